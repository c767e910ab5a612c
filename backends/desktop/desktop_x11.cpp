// X11 workarounds: questions SDL does not answer (the screen's depth before a window exists; direct
// rendering and a running window manager, on SDL's own connection), the window taken off the screen before
// the mode changes, and the hold that keeps a second card from switching a screen that another card has
// switched already.
#include "desktop_internal.h"

#if CARDS_HAVE_X11
#include <X11/Xatom.h>
#undef None

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace vcl {

namespace {
bool HasDirectRendering(Display* display) {
    int opcode = 0, event = 0, error = 0;
    return XQueryExtension(display, "DRI3", &opcode, &event, &error) ||
           XQueryExtension(display, "DRI2", &opcode, &event, &error);
}
} // namespace

// On a connection of its own: SDL has no window yet to lend its own. SDL's connection stays open
// meanwhile, so closing this one does not reset the server.
XScreenFacts XDefaultScreenFacts() {
    XScreenFacts facts;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return facts;
    facts.DirectRendering = HasDirectRendering(display);
    const Visual* visual = DefaultVisual(display, DefaultScreen(display));
    facts.Described = "depth " + std::to_string(DefaultDepth(display, DefaultScreen(display))) +
                      (visual->c_class == TrueColor ? "" : ", colour-mapped");
    XCloseDisplay(display);
    return facts;
}

// True when the window's X server offers no direct rendering (neither DRI3 nor DRI2), as Xvfb and remote
// displays do: GL there is Mesa's software rasteriser, which for these frames costs a quarter of a core,
// about 90 MB and a second of start-up, where SDL's software renderer needs a few percent, 15 MB and no
// GL. Asked on SDL's own connection: a connection of our own would, when it closes as the server's only
// client, make the server reset and keep SDL waiting some 70 ms.
bool XServerHasNoDirectRendering(SDL_Window* window) {
    Display* display = XWindowOf(window).Connection;
    return display && !HasDirectRendering(display);
}

// True when a window manager runs on the window's X server (it names its check window on the root
// window, and that window names itself). Without one, asking for full screen is a request nobody answers:
// SDL waits about 100 ms for a change that never comes.
bool XWindowManagerRunning(SDL_Window* window) {
    Display* display = XWindowOf(window).Connection;
    if (!display) return true; // not X: leave full screen to SDL
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == 0) return false;
    auto checkWindowOf = [&](::Window of) -> ::Window {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        ::Window named = 0;
        if (XGetWindowProperty(display, of, check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                               &data) == Success &&
            type == XA_WINDOW && format == 32 && count == 1 && data)
            named = *reinterpret_cast<::Window*>(data);
        if (data) XFree(data);
        return named;
    };
    // A window manager that died leaves its property behind, naming a window that is gone: that error
    // must not end the program.
    XSync(display, False);
    auto* previousHandler = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const ::Window named = checkWindowOf(DefaultRootWindow(display));
    const bool running = named != 0 && checkWindowOf(named) == named;
    XSync(display, False);
    XSetErrorHandler(previousHandler);
    return running;
}

bool XWithdrawNow(SDL_Window* window) {
    const XWindowOf x(window);
    if (!x.Connection) return false;
    // Withdrawn rather than only unmapped, so that a window manager lets go of it too.
    XWithdrawWindow(x.Connection, x.Id, DefaultScreen(x.Connection));
    XSync(x.Connection, False);
    return true;
}

void XAskFullScreen(SDL_Window* window) {
    const XWindowOf x(window);
    if (!x.Connection) return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = x.Id;
    event.xclient.message_type = XInternAtom(x.Connection, "_NET_WM_STATE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 1; // add
    event.xclient.data.l[1] = static_cast<long>(XInternAtom(x.Connection, "_NET_WM_STATE_FULLSCREEN", False));
    event.xclient.data.l[3] = 1; // from an application
    XSendEvent(x.Connection, DefaultRootWindow(x.Connection), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(x.Connection);
}

namespace {
// The selection that names the program holding the screen's mode; one per screen of a server.
std::string HoldSelection(Display* display) {
    return "_GREETING_CARD_MODE_S" + std::to_string(DefaultScreen(display));
}
} // namespace

bool XDisplayHold::Take(const std::string& name, std::string& holder) {
    if (connection_) return true;
    if (std::strcmp(SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "", "x11") != 0) return true;
    // A connection of our own, open for the whole run: the hold lasts as long as it does.
    Display* display = XOpenDisplay(nullptr);
    if (!display) return true;
    connection_ = display;
    const Atom selection = XInternAtom(display, HoldSelection(display).c_str(), False);
    owner_ = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    Rename(name);
    const long pid = getpid();
    XChangeProperty(display, owner_, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    // Looked at and taken in one step, so that two cards started together cannot both win.
    XGrabServer(display);
    const ::Window current = XGetSelectionOwner(display, selection);
    if (current == 0) XSetSelectionOwner(display, selection, owner_, CurrentTime);
    XUngrabServer(display);
    XSync(display, False);
    if (current == 0 && XGetSelectionOwner(display, selection) == owner_) return true;

    char* text = nullptr;
    holder = current != 0 && XFetchName(display, current, &text) && text && *text ? text : "another card";
    if (text) XFree(text);
    Release();
    return false;
}

void XDisplayHold::Keep(void* display, std::uint32_t nowMs) {
    if (!connection_ || !display || nowMs - checkedMs_ < 1000) return;
    checkedMs_ = nowMs;
    auto* asked = static_cast<Display*>(display);
    const Atom selection = XInternAtom(asked, HoldSelection(asked).c_str(), False);
    if (XGetSelectionOwner(asked, selection) == owner_) return;
    // The hold's connection is gone: left alone, since any use of it now would end the program.
    connection_ = nullptr;
    owner_ = 0;
    std::string holder;
    if (!Take(name_, holder))
        std::fprintf(stderr, "%s: lost the hold of the screen to %s\n", name_.c_str(), holder.c_str());
}

void XDisplayHold::Rename(const std::string& name) {
    name_ = name;
    auto* display = static_cast<Display*>(connection_);
    if (!display || !owner_) return;
    XStoreName(display, owner_, name.c_str());
    XFlush(display);
}

void XDisplayHold::Release() {
    auto* display = static_cast<Display*>(connection_);
    if (!display) return;
    if (owner_) XDestroyWindow(display, owner_);
    XCloseDisplay(display);
    connection_ = nullptr;
    owner_ = 0;
}

} // namespace vcl
#else
namespace vcl {
bool XDisplayHold::Take(const std::string&, std::string&) {
    return true;
}
void XDisplayHold::Rename(const std::string&) {}
void XDisplayHold::Keep(void*, std::uint32_t) {}
void XDisplayHold::Release() {}
} // namespace vcl
#endif
