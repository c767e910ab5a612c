// The desktop's XRandR layout kept and given back whole. SDL switches a mode by resizing the screen to
// that mode and puts the desktop's back the same way, which on several monitors shrinks the screen under
// the others and leaves an output off. So the layout is read before the first switch and written on the
// root window, the card's own output alone is kept switched while it plays, and the layout goes back
// exactly on every way out: the exit paths, a crash signal, and, after a kill, the next card's start.
#include "desktop_internal.h"
#include "screen_layout.h"

#if CARDS_HAVE_X11 && CARDS_HAVE_XRANDR
#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>
#undef None

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vcl {

namespace {

constexpr const char* kRecordName = "_GREETING_CARD_DESKTOP_LAYOUT";

// The desktop's layout, read before the first switch, and a connection of our own to put it back on,
// open until then: a crash signal finds both ready.
struct Keeper {
    Display* Connection = nullptr;
    desktop::ScreenLayout Desktop;
    bool Saved = false;
};
Keeper keeper;

int refusals = 0;
int CountRefusal(Display*, XErrorEvent*) {
    ++refusals;
    return 0;
}

bool OnX11() {
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver && std::strcmp(driver, "x11") == 0;
}

std::pair<int, int> ModeSize(const XRRScreenResources* resources, unsigned long mode, unsigned rotation) {
    for (int i = 0; i < resources->nmode; ++i) {
        const XRRModeInfo& info = resources->modes[i];
        if (info.id != mode) continue;
        const int width = static_cast<int>(info.width), height = static_cast<int>(info.height);
        if (rotation & (RR_Rotate_90 | RR_Rotate_270)) return {height, width};
        return {width, height};
    }
    return {0, 0};
}

bool ReadLayout(Display* display, desktop::ScreenLayout& layout) {
    const ::Window root = DefaultRootWindow(display);
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
    if (!resources) return false;
    ::Window unusedRoot = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    XGetGeometry(display, root, &unusedRoot, &x, &y, &width, &height, &border, &depth);
    layout = {};
    layout.Width = static_cast<int>(width);
    layout.Height = static_cast<int>(height);
    layout.WidthMm = DisplayWidthMM(display, DefaultScreen(display));
    layout.HeightMm = DisplayHeightMM(display, DefaultScreen(display));
    layout.Primary = XRRGetOutputPrimary(display, root);
    for (int i = 0; i < resources->ncrtc; ++i) {
        XRRCrtcInfo* info = XRRGetCrtcInfo(display, resources, resources->crtcs[i]);
        if (!info) continue;
        desktop::CrtcLayout crtc;
        crtc.Crtc = resources->crtcs[i];
        crtc.X = info->x;
        crtc.Y = info->y;
        crtc.Mode = info->mode;
        crtc.Rotation = info->rotation;
        crtc.Outputs.assign(info->outputs, info->outputs + info->noutput);
        layout.Crtcs.push_back(std::move(crtc));
        XRRFreeCrtcInfo(info);
    }
    XRRFreeScreenResources(resources);
    return true;
}

// Puts `wanted` on the server in one grab: the CRTCs that change are switched off first, so that the
// screen can take its new size, then set anew; those that keep their place and mode are not touched.
bool ApplyLayout(Display* display, const desktop::ScreenLayout& wanted) {
    desktop::ScreenLayout now;
    if (!ReadLayout(display, now)) return false;
    if (now.Width == wanted.Width && now.Height == wanted.Height && now.Primary == wanted.Primary &&
        now.Crtcs == wanted.Crtcs)
        return true;
    const ::Window root = DefaultRootWindow(display);
    XSync(display, False);
    refusals = 0;
    auto* previousHandler = XSetErrorHandler(CountRefusal);
    XGrabServer(display);
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
    std::vector<const desktop::CrtcLayout*> changed;
    for (const desktop::CrtcLayout& crtc : wanted.Crtcs) {
        const auto current = std::find_if(now.Crtcs.begin(), now.Crtcs.end(),
                                          [&](const desktop::CrtcLayout& c) { return c.Crtc == crtc.Crtc; });
        if (current == now.Crtcs.end() || *current == crtc) continue;
        changed.push_back(&crtc);
        if (current->Mode != 0 && resources)
            XRRSetCrtcConfig(display, resources, crtc.Crtc, CurrentTime, 0, 0, 0, RR_Rotate_0, nullptr, 0);
    }
    if (now.Width != wanted.Width || now.Height != wanted.Height)
        XRRSetScreenSize(display, root, wanted.Width, wanted.Height, wanted.WidthMm, wanted.HeightMm);
    for (const desktop::CrtcLayout* crtc : changed) {
        if (crtc->Mode == 0 || !resources) continue;
        std::vector<RROutput> outputs(crtc->Outputs.begin(), crtc->Outputs.end());
        XRRSetCrtcConfig(display, resources, crtc->Crtc, CurrentTime, crtc->X, crtc->Y, crtc->Mode,
                         static_cast<Rotation>(crtc->Rotation), outputs.data(),
                         static_cast<int>(outputs.size()));
    }
    if (now.Primary != wanted.Primary) XRRSetOutputPrimary(display, root, wanted.Primary);
    if (resources) XRRFreeScreenResources(resources);
    XUngrabServer(display);
    XSync(display, False);
    XSetErrorHandler(previousHandler);
    return resources && refusals == 0;
}

bool ReadRecord(Display* display, desktop::ScreenLayout& layout) {
    const Atom record = XInternAtom(display, kRecordName, True);
    if (record == 0) return false;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(display, DefaultRootWindow(display), record, 0, 65536, False, XA_STRING, &type,
                           &format, &count, &after, &data) == Success &&
        type == XA_STRING && format == 8 && data)
        found = desktop::Parse(std::string(reinterpret_cast<const char*>(data), count), layout);
    if (data) XFree(data);
    return found;
}

void WriteRecord(Display* display, const desktop::ScreenLayout& layout) {
    const std::string text = desktop::Serialize(layout);
    XChangeProperty(display, DefaultRootWindow(display), XInternAtom(display, kRecordName, False), XA_STRING,
                    8, PropModeReplace, reinterpret_cast<const unsigned char*>(text.data()),
                    static_cast<int>(text.size()));
    XSync(display, False);
}

void ClearRecord(Display* display) {
    const Atom record = XInternAtom(display, kRecordName, True);
    if (record != 0) XDeleteProperty(display, DefaultRootWindow(display), record);
    XSync(display, False);
}

} // namespace

bool XServerIsXWayland(SDL_Window* window) {
    Display* display = XWindowOf(window).Connection;
    if (!display) return false;
    int opcode = 0, event = 0, error = 0;
    if (XQueryExtension(display, "XWAYLAND", &opcode, &event, &error)) return true;
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
    if (!resources) return false;
    bool xwayland = false;
    for (int i = 0; i < resources->noutput && !xwayland; ++i) {
        XRROutputInfo* output = XRRGetOutputInfo(display, resources, resources->outputs[i]);
        if (output && output->name && std::strncmp(output->name, "XWAYLAND", 8) == 0) xwayland = true;
        if (output) XRRFreeOutputInfo(output);
    }
    XRRFreeScreenResources(resources);
    return xwayland;
}

void XLayoutRecoverLeft(const std::string& program) {
    if (!OnX11()) return;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    desktop::ScreenLayout left;
    if (ReadRecord(display, left)) {
        // Only a card that ended without giving the screen back leaves the record: the hold is ours now.
        const bool back = ApplyLayout(display, left);
        ClearRecord(display);
        std::fprintf(stderr, "%s: %s the desktop's screen layout that a card left switched\n",
                     program.c_str(), back ? "put back" : "could not wholly put back");
    }
    XCloseDisplay(display);
}

void XLayoutBeforeSwitch() {
    if (keeper.Saved || !OnX11()) return;
    if (!keeper.Connection) keeper.Connection = XOpenDisplay(nullptr);
    if (!keeper.Connection) return;
    // A record left behind holds the desktop's layout; what the screen shows now may be a card's.
    if (!ReadRecord(keeper.Connection, keeper.Desktop)) {
        if (!ReadLayout(keeper.Connection, keeper.Desktop)) return;
        WriteRecord(keeper.Connection, keeper.Desktop);
    }
    keeper.Saved = true;
}

void XLayoutAfterSwitch() {
    if (!keeper.Saved || !keeper.Connection) return;
    desktop::ScreenLayout now;
    if (!ReadLayout(keeper.Connection, now)) return;
    XRRScreenResources* resources =
        XRRGetScreenResourcesCurrent(keeper.Connection, DefaultRootWindow(keeper.Connection));
    if (!resources) return;
    const desktop::ScreenLayout wanted =
        desktop::WithSwitchedModes(keeper.Desktop, now, [&](unsigned long mode, unsigned rotation) {
            return ModeSize(resources, mode, rotation);
        });
    XRRFreeScreenResources(resources);
    ApplyLayout(keeper.Connection, wanted);
}

void XLayoutGiveBack(bool last) {
    if (!keeper.Saved || !keeper.Connection) return;
    const bool back = ApplyLayout(keeper.Connection, keeper.Desktop);
    if (!last) return;
    // A layout that would not go back stays recorded, for the next card to try.
    if (back) ClearRecord(keeper.Connection);
    keeper.Saved = false;
    XCloseDisplay(keeper.Connection);
    keeper.Connection = nullptr;
}

void XLayoutGiveBackInCrash() {
    // The process is dying: the connection stays open for the server to close.
    if (keeper.Saved && keeper.Connection && ApplyLayout(keeper.Connection, keeper.Desktop))
        ClearRecord(keeper.Connection);
}

} // namespace vcl
#else
namespace vcl {
#if CARDS_HAVE_X11
bool XServerIsXWayland(SDL_Window*) {
    return false;
}
#endif
void XLayoutRecoverLeft(const std::string&) {}
void XLayoutBeforeSwitch() {}
void XLayoutAfterSwitch() {}
void XLayoutGiveBack(bool) {}
void XLayoutGiveBackInCrash() {}
} // namespace vcl
#endif
