// The error box: a modal box over the form's window with the stop icon (a red disc with a white cross),
// the message and one OK button. SDL's own box has no icon and waits out signals, so on X11 the box is
// drawn here with Xlib on a connection of its own; it closes on OK, Return, Escape, Space, the window
// manager's close, and at once when a signal asks the program to end. Elsewhere SDL's box stands in.
#include "desktop_internal.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

#if CARDS_HAVE_X11
#include <X11/Xatom.h>
#include <X11/keysym.h>
#undef None

#include <poll.h>

#include <algorithm>
#include <string>
#include <vector>
#endif

namespace vcl {

#if CARDS_HAVE_X11
namespace {

constexpr int kMargin = 12;
constexpr int kIconSize = 32;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;
constexpr std::size_t kLineLimit = 64; // characters before a line wraps at a blank

std::vector<std::string> WrapLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        while (line.size() > kLineLimit) {
            std::size_t cut = line.rfind(' ', kLineLimit);
            if (cut == std::string::npos || cut == 0) cut = kLineLimit;
            lines.push_back(line.substr(0, cut));
            line.erase(0, line[cut] == ' ' ? cut + 1 : cut);
        }
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

class XErrorBox {
  public:
    XErrorBox(Display* display, ::Window parent, const std::string& title, const std::string& message)
        : display_(display), parent_(parent), lines_(WrapLines(message)) {
        const int screen = DefaultScreen(display_);
        font_ = XLoadQueryFont(display_, "-misc-fixed-medium-r-normal--13-*-*-*-*-*-iso10646-1");
        if (!font_) font_ = XLoadQueryFont(display_, "fixed");
        if (!font_) return;
        face_ = Colour(212, 208, 200);
        red_ = Colour(255, 0, 0);
        darkRed_ = Colour(128, 0, 0);
        shadow_ = Colour(128, 128, 128);
        white_ = WhitePixel(display_, screen);
        black_ = BlackPixel(display_, screen);

        lineHeight_ = font_->ascent + font_->descent;
        int textWidth = 0;
        for (const std::string& line : lines_)
            textWidth = std::max(textWidth, XTextWidth(font_, line.c_str(), static_cast<int>(line.size())));
        const int textHeight = lineHeight_ * static_cast<int>(lines_.size());
        width_ = std::max(kMargin * 3 + kIconSize + textWidth + kMargin, kButtonWidth + kMargin * 2);
        textTop_ = kMargin + std::max(0, (kIconSize - textHeight) / 2);
        buttonTop_ = kMargin + std::max(kIconSize, textHeight) + kMargin;
        height_ = buttonTop_ + kButtonHeight + kMargin;
        buttonLeft_ = (width_ - kButtonWidth) / 2;

        const int x = std::max(0, (DisplayWidth(display_, screen) - width_) / 2);
        const int y = std::max(0, (DisplayHeight(display_, screen) - height_) / 2);
        window_ =
            XCreateSimpleWindow(display_, RootWindow(display_, screen), x, y, static_cast<unsigned>(width_),
                                static_cast<unsigned>(height_), 1, black_, face_);
        XStoreName(display_, window_, title.c_str());
        XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_NAME", False),
                        XInternAtom(display_, "UTF8_STRING", False), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
        const Atom dialog = XInternAtom(display_, "_NET_WM_WINDOW_TYPE_DIALOG", False);
        XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&dialog), 1);
        if (parent_) XSetTransientForHint(display_, window_, parent_);
        deleteWindow_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
        XSetWMProtocols(display_, window_, &deleteWindow_, 1);
        // A fixed size, placed by us: window managers then neither resize nor move it.
        XSizeHints* size = XAllocSizeHints();
        size->flags = PPosition | PMinSize | PMaxSize;
        size->x = x;
        size->y = y;
        size->min_width = size->max_width = width_;
        size->min_height = size->max_height = height_;
        XSetWMNormalHints(display_, window_, size);
        XFree(size);
        XWMHints* hints = XAllocWMHints();
        hints->flags = InputHint;
        hints->input = True;
        XSetWMHints(display_, window_, hints);
        XFree(hints);
        XSelectInput(display_, window_,
                     ExposureMask | KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                         StructureNotifyMask);
        gc_ = XCreateGC(display_, window_, 0, nullptr);
        XSetFont(display_, gc_, font_->fid);
    }

    ~XErrorBox() {
        if (gc_) XFreeGC(display_, gc_);
        if (window_) XDestroyWindow(display_, window_);
        if (font_) XFreeFont(display_, font_);
        XSync(display_, False);
    }
    XErrorBox(const XErrorBox&) = delete;
    XErrorBox& operator=(const XErrorBox&) = delete;

    // Shows the box until it is closed; false when it could not be made.
    bool Run() {
        if (!window_) return false;
        XMapRaised(display_, window_);
        XFlush(display_);
        const int fd = ConnectionNumber(display_);
        while (!closed_) {
            while (!closed_ && XPending(display_)) {
                XEvent event;
                XNextEvent(display_, &event);
                Handle(event);
            }
            // A signal asking the program to end closes the box; the loop then ends on its quit event.
            if (closed_ || EndingSignal() != 0) break;
            pollfd wait{fd, POLLIN, 0};
            poll(&wait, 1, 100);
        }
        return true;
    }

  private:
    unsigned long Colour(int red, int green, int blue) {
        XColor colour{};
        colour.red = static_cast<unsigned short>(red * 257);
        colour.green = static_cast<unsigned short>(green * 257);
        colour.blue = static_cast<unsigned short>(blue * 257);
        colour.flags = DoRed | DoGreen | DoBlue;
        if (!XAllocColor(display_, DefaultColormap(display_, DefaultScreen(display_)), &colour))
            return red + green + blue > 382 ? WhitePixel(display_, DefaultScreen(display_))
                                            : BlackPixel(display_, DefaultScreen(display_));
        return colour.pixel;
    }

    bool OnButton(int x, int y) const {
        return x >= buttonLeft_ && x < buttonLeft_ + kButtonWidth && y >= buttonTop_ &&
               y < buttonTop_ + kButtonHeight;
    }

    void Handle(const XEvent& event) {
        switch (event.type) {
        case MapNotify:
            // Nobody else may hand the box the keyboard (no window manager), so take it.
            XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
            break;
        case Expose:
            if (event.xexpose.count == 0) Draw();
            break;
        case KeyPress:
            pressedKey_ = XLookupKeysym(const_cast<XKeyEvent*>(&event.xkey), 0);
            if (pressedKey_ == XK_Return || pressedKey_ == XK_KP_Enter || pressedKey_ == XK_space) {
                buttonDown_ = true;
                Draw();
            }
            break;
        case KeyRelease: {
            // On the release, as a button does, so that the key's release does not reach the form after.
            const KeySym key = XLookupKeysym(const_cast<XKeyEvent*>(&event.xkey), 0);
            if (key == pressedKey_ &&
                (key == XK_Return || key == XK_KP_Enter || key == XK_space || key == XK_Escape))
                closed_ = true;
            break;
        }
        case ButtonPress:
            if (event.xbutton.button == Button1 && OnButton(event.xbutton.x, event.xbutton.y)) {
                buttonDown_ = true;
                Draw();
            }
            break;
        case ButtonRelease:
            if (event.xbutton.button == Button1 && buttonDown_) {
                buttonDown_ = false;
                if (OnButton(event.xbutton.x, event.xbutton.y)) closed_ = true;
                Draw();
            }
            break;
        case ClientMessage:
            if (static_cast<Atom>(event.xclient.data.l[0]) == deleteWindow_) closed_ = true;
            break;
        default:
            break;
        }
    }

    void Draw() {
        XSetForeground(display_, gc_, face_);
        XFillRectangle(display_, window_, gc_, 0, 0, static_cast<unsigned>(width_),
                       static_cast<unsigned>(height_));
        // The stop icon.
        XSetForeground(display_, gc_, red_);
        XFillArc(display_, window_, gc_, kMargin, kMargin, kIconSize, kIconSize, 0, 360 * 64);
        XSetForeground(display_, gc_, darkRed_);
        XDrawArc(display_, window_, gc_, kMargin, kMargin, kIconSize - 1, kIconSize - 1, 0, 360 * 64);
        XSetForeground(display_, gc_, white_);
        XSetLineAttributes(display_, gc_, 4, LineSolid, CapButt, JoinMiter);
        const int a = kMargin + 10, b = kMargin + kIconSize - 10;
        XDrawLine(display_, window_, gc_, a, a, b, b);
        XDrawLine(display_, window_, gc_, a, b, b, a);
        XSetLineAttributes(display_, gc_, 1, LineSolid, CapButt, JoinMiter);
        // The message.
        XSetForeground(display_, gc_, black_);
        const int textLeft = kMargin * 2 + kIconSize + kMargin;
        for (std::size_t i = 0; i < lines_.size(); ++i)
            XDrawString(display_, window_, gc_, textLeft,
                        textTop_ + lineHeight_ * static_cast<int>(i) + font_->ascent, lines_[i].c_str(),
                        static_cast<int>(lines_[i].size()));
        // The one button, the default: a black frame, raised (sunken while pressed), with the focus mark.
        const int x = buttonLeft_, y = buttonTop_, w = kButtonWidth, h = kButtonHeight;
        XSetForeground(display_, gc_, black_);
        XDrawRectangle(display_, window_, gc_, x, y, w - 1, h - 1);
        XSetForeground(display_, gc_, buttonDown_ ? shadow_ : white_);
        XDrawLine(display_, window_, gc_, x + 1, y + 1, x + w - 3, y + 1);
        XDrawLine(display_, window_, gc_, x + 1, y + 1, x + 1, y + h - 3);
        XSetForeground(display_, gc_, buttonDown_ ? white_ : shadow_);
        XDrawLine(display_, window_, gc_, x + 2, y + h - 2, x + w - 2, y + h - 2);
        XDrawLine(display_, window_, gc_, x + w - 2, y + 2, x + w - 2, y + h - 2);
        XSetForeground(display_, gc_, black_);
        const char* ok = "OK";
        const int okWidth = XTextWidth(font_, ok, 2);
        const int shift = buttonDown_ ? 1 : 0;
        XDrawString(display_, window_, gc_, x + (w - okWidth) / 2 + shift,
                    y + (h + font_->ascent - font_->descent) / 2 + shift, ok, 2);
        XSetLineAttributes(display_, gc_, 1, LineOnOffDash, CapButt, JoinMiter);
        XDrawRectangle(display_, window_, gc_, x + 4, y + 4, w - 9, h - 9);
        XSetLineAttributes(display_, gc_, 1, LineSolid, CapButt, JoinMiter);
        XFlush(display_);
    }

    Display* display_;
    ::Window parent_;
    std::vector<std::string> lines_;
    XFontStruct* font_ = nullptr;
    ::Window window_ = 0;
    GC gc_ = nullptr;
    Atom deleteWindow_ = 0;
    unsigned long face_ = 0, red_ = 0, darkRed_ = 0, shadow_ = 0, white_ = 0, black_ = 0;
    int width_ = 0, height_ = 0, lineHeight_ = 0, textTop_ = 0, buttonTop_ = 0, buttonLeft_ = 0;
    KeySym pressedKey_ = 0;
    bool buttonDown_ = false;
    bool closed_ = false;
};

// Shows the box on the X server of `parent` (or DISPLAY's); false when there is no X server to show it on.
bool ShowXErrorBox(SDL_Window* parent, const std::string& title, const std::string& message) {
    if (std::strcmp(SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "", "x11") != 0) return false;
    const XWindowOf owner(parent);
    Display* display = XOpenDisplay(owner.Connection ? DisplayString(owner.Connection) : nullptr);
    if (!display) return false;
    bool shown = false;
    {
        XErrorBox box(display, owner.Id, title, message);
        shown = box.Run();
    }
    XCloseDisplay(display);
    return shown;
}

} // namespace
#endif

// A terminal on stderr or stdin means a user typed the command; a menu or launcher gives neither.
void DesktopBackend::WarnOnTerminal(const std::string& text) {
    if (isatty(STDERR_FILENO) || isatty(STDIN_FILENO)) std::fputs(text.c_str(), stderr);
}

void DesktopBackend::ShowErrorBox(const std::string& title, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", title.c_str(), message.c_str());
    std::fflush(stderr);
    if (!started_) return;
    // Parented to the form's window whenever it shows, full screen or not, so the box takes the keys.
    SDL_Window* parent = window_ && !(SDL_GetWindowFlags(window_) & SDL_WINDOW_HIDDEN) ? window_ : nullptr;
    bool shown = false;
#if CARDS_HAVE_X11
    shown = ShowXErrorBox(parent, title, message);
#endif
    if (!shown && EndingSignal() == 0) {
        // Not on X: SDL's box, without the icon.
        shown = SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title.c_str(), message.c_str(), parent) == 0;
        if (!shown) Report("error box");
    }
    if (parent) {
        // The keyboard comes back to the form's window.
        SDL_RaiseWindow(window_);
        SDL_SetWindowInputFocus(window_);
    }
}

} // namespace vcl
