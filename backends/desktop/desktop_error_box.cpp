// The error box: a modal box over the form's window with the stop icon (a red disc with a white cross),
// the message wrapped to the screen and one OK button. SDL's own box has no icon, waits out signals and on
// Wayland needs an extra program, so the box is drawn here: on X11 with Xlib on a connection of its own,
// elsewhere as a panel drawn into the form's own window. It closes on OK, Return, Escape, Space, the window
// manager's close, and at once when a signal asks the program to end; keys sent to the form meanwhile are
// dropped. SDL's box stands in only when there is no window to draw in.
#include "desktop_internal.h"

#include "platform/canvas.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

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

namespace {

constexpr int kMargin = 12;
constexpr int kIconSize = 32;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;
constexpr int kTextLeft = kMargin * 3 + kIconSize;
constexpr std::size_t kLineLimit = 64; // characters before a line wraps at a blank

// Breaks the message into lines at blanks, each at most kLineLimit characters and `fits` wide; a word
// wider than a line is cut where it must be.
template <class Fits> std::vector<std::string> WrapLines(const std::string& text, Fits fits) {
    auto fitsLine = [&](const std::string& line) { return line.size() <= kLineLimit && fits(line); };
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line;
        std::size_t at = start;
        while (at < end) {
            std::size_t blank = text.find(' ', at);
            if (blank == std::string::npos || blank > end) blank = end;
            std::string word = text.substr(at, blank - at);
            at = blank + 1;
            const std::string joined = line.empty() ? word : line + " " + word;
            if (fitsLine(joined)) {
                line = joined;
                continue;
            }
            if (!line.empty()) lines.push_back(line);
            while (word.size() > 1 && !fitsLine(word)) {
                std::size_t cut = word.size() - 1;
                while (cut > 1 && !fitsLine(word.substr(0, cut)))
                    --cut;
                lines.push_back(word.substr(0, cut));
                word.erase(0, cut);
            }
            line = word;
        }
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

} // namespace

#if CARDS_HAVE_X11
namespace {

class XErrorBox {
  public:
    XErrorBox(Display* display, ::Window parent, const std::string& title, const std::string& message)
        : display_(display), parent_(parent) {
        const int screen = DefaultScreen(display_);
        font_ = XLoadQueryFont(display_, "-misc-fixed-medium-r-normal--13-*-*-*-*-*-iso10646-1");
        if (!font_) font_ = XLoadQueryFont(display_, "fixed");
        if (!font_) return;
        // The message wraps to the screen: the box and its one-pixel border stay on it, however small.
        const int textRoom = DisplayWidth(display_, screen) - 2 - kTextLeft - kMargin;
        lines_ = WrapLines(message, [&](const std::string& line) {
            return XTextWidth(font_, line.c_str(), static_cast<int>(line.size())) <= textRoom;
        });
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
        width_ = std::max(kTextLeft + textWidth + kMargin, kButtonWidth + kMargin * 2);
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
        // Whose box it is, for a window manager (and a script) that looks for the program's windows.
        const long pid = getpid();
        XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
        const Atom dialog = XInternAtom(display_, "_NET_WM_WINDOW_TYPE_DIALOG", False);
        XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&dialog), 1);
        if (parent_) {
            XSetTransientForHint(display_, window_, parent_);
            // Modal for its form: a window manager keeps it above the form and hands it the focus.
            const Atom modal = XInternAtom(display_, "_NET_WM_STATE_MODAL", False);
            XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_STATE", False), XA_ATOM, 32,
                            PropModeReplace, reinterpret_cast<const unsigned char*>(&modal), 1);
            // Told when the form takes the focus (a click on it), to take it back.
            XSelectInput(display_, parent_, FocusChangeMask);
        }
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
        if (parent_) XSelectInput(display_, parent_, NoEventMask);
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
        case FocusIn:
            // The form has the focus while the box is open: the box takes it back, as a modal box does.
            if (event.xfocus.window == parent_ && event.xfocus.mode == NotifyNormal) {
                XRaiseWindow(display_, window_);
                XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
            }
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
        const int textLeft = kTextLeft;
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

bool ShowRefusalBox(const std::string& title, const std::string& message) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    // The keyboard goes back to whoever had it, the card that holds the screen.
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    XCloseDisplay(display);
    const bool shown = ShowXErrorBox(nullptr, title, message);
    if (shown && focus > 1 && (display = XOpenDisplay(nullptr)) != nullptr) {
        XSync(display, False);
        auto* previousHandler = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        XSetInputFocus(display, focus, revert, CurrentTime);
        XSync(display, False);
        XSetErrorHandler(previousHandler);
        XCloseDisplay(display);
    }
    return shown;
}
#else
bool ShowRefusalBox(const std::string&, const std::string&) {
    return false;
}
#endif

namespace {

constexpr int kTitleHeight = 18;
constexpr TColor kFace = RGB(212, 208, 200), kShadow = RGB(128, 128, 128), kCaption = RGB(0, 0, 128);

// The box drawn as a panel on a picture of the form's window: where it stands, and where its button.
struct Panel {
    int Left = 0, Top = 0, Width = 0, Height = 0;
    int ButtonLeft = 0, ButtonTop = 0;
    std::vector<std::string> Lines;

    Panel(const TCanvas& canvas, int windowWidth, int windowHeight, const std::string& message) {
        const int textRoom = windowWidth - 2 - kTextLeft - kMargin;
        Lines =
            WrapLines(message, [&](const std::string& line) { return canvas.TextWidth(line) <= textRoom; });
        int textWidth = 0;
        for (const std::string& line : Lines)
            textWidth = std::max(textWidth, canvas.TextWidth(line));
        const int lineHeight = canvas.TextHeight("OK");
        const int textHeight = lineHeight * static_cast<int>(Lines.size());
        Width = std::max(kTextLeft + textWidth + kMargin, kButtonWidth + kMargin * 2) + 2;
        Height =
            kTitleHeight + kMargin + std::max(kIconSize, textHeight) + kMargin + kButtonHeight + kMargin + 2;
        Left = std::max(0, (windowWidth - Width) / 2);
        Top = std::max(0, (windowHeight - Height) / 2);
        ButtonLeft = Left + (Width - kButtonWidth) / 2;
        ButtonTop = Top + Height - 1 - kMargin - kButtonHeight;
    }

    bool OnButton(int x, int y) const {
        return x >= ButtonLeft && x < ButtonLeft + kButtonWidth && y >= ButtonTop &&
               y < ButtonTop + kButtonHeight;
    }

    void Draw(TCanvas& canvas, const std::string& title, bool buttonDown) const {
        const auto line = [&](TColor colour, int x0, int y0, int x1, int y1) {
            canvas.Pen.Color = colour;
            canvas.MoveTo(x0, y0);
            canvas.LineTo(x1, y1);
        };
        canvas.Pen.Width = 1;
        canvas.Pen.Color = clBlack;
        canvas.Brush.Color = kFace;
        canvas.Rectangle(Left, Top, Left + Width, Top + Height);
        canvas.Pen.Color = kCaption;
        canvas.Brush.Color = kCaption;
        canvas.Rectangle(Left + 1, Top + 1, Left + Width - 1, Top + 1 + kTitleHeight);
        canvas.Font.Color = clWhite;
        canvas.TextOut(Left + 6, Top + 1 + (kTitleHeight - canvas.TextHeight(title)) / 2, title);
        // The stop icon: a red disc with a white cross.
        const int iconLeft = Left + 1 + kMargin, iconTop = Top + 1 + kTitleHeight + kMargin;
        canvas.Pen.Width = kIconSize;
        line(RGB(255, 0, 0), iconLeft + kIconSize / 2, iconTop + kIconSize / 2, iconLeft + kIconSize / 2 + 1,
             iconTop + kIconSize / 2);
        canvas.Pen.Width = 4;
        const int a = 10, b = kIconSize - 10;
        line(clWhite, iconLeft + a, iconTop + a, iconLeft + b, iconTop + b);
        line(clWhite, iconLeft + a, iconTop + b, iconLeft + b, iconTop + a);
        canvas.Pen.Width = 1;
        // The message, beside the icon.
        const int lineHeight = canvas.TextHeight("OK");
        const int textHeight = lineHeight * static_cast<int>(Lines.size());
        canvas.Brush.Color = kFace;
        canvas.Font.Color = clBlack;
        for (std::size_t i = 0; i < Lines.size(); ++i)
            canvas.TextOut(Left + 1 + kTextLeft,
                           iconTop + std::max(0, (kIconSize - textHeight) / 2) +
                               lineHeight * static_cast<int>(i),
                           Lines[i]);
        // The one button, the default: a black frame, raised (sunken while pressed).
        const int x = ButtonLeft, y = ButtonTop, w = kButtonWidth, h = kButtonHeight;
        canvas.Pen.Color = clBlack;
        canvas.Rectangle(x, y, x + w, y + h);
        const TColor light = buttonDown ? kShadow : clWhite, dark = buttonDown ? clWhite : kShadow;
        line(light, x + 1, y + 1, x + w - 2, y + 1);
        line(light, x + 1, y + 1, x + 1, y + h - 2);
        line(dark, x + 2, y + h - 2, x + w - 1, y + h - 2);
        line(dark, x + w - 2, y + 2, x + w - 2, y + h - 1);
        const int shift = buttonDown ? 1 : 0;
        canvas.TextOut(x + (w - canvas.TextWidth("OK")) / 2 + shift, y + (h - lineHeight) / 2 + shift, "OK");
    }
};

} // namespace

namespace desktop {

bool Presenter::ShowPicture(const FullScreenWindow& window, const Surface565& picture) {
    if (window.SurfacePath()) {
        SDL_Surface* screen = SDL_GetWindowSurface(window.Handle());
        if (!screen ||
            SDL_ConvertPixels(std::min(picture.Width(), screen->w), std::min(picture.Height(), screen->h),
                              SDL_PIXELFORMAT_RGB565, picture.Data(), picture.Width() * 2,
                              screen->format->format, screen->pixels, screen->pitch) != 0 ||
            SDL_UpdateWindowSurface(window.Handle()) != 0)
            return false;
        drawnScreen_ = nullptr; // holds no frame now
        return true;
    }
    SDL_Renderer* renderer = window.Renderer();
    if (!renderer) return false;
    SDL_Texture* texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB565, SDL_TEXTUREACCESS_STATIC,
                                             picture.Width(), picture.Height());
    const bool shown = texture &&
                       SDL_UpdateTexture(texture, nullptr, picture.Data(), picture.Width() * 2) == 0 &&
                       SDL_RenderCopy(renderer, texture, nullptr, nullptr) == 0;
    if (texture) SDL_DestroyTexture(texture);
    if (shown) SDL_RenderPresent(renderer);
    return shown;
}

} // namespace desktop

bool DesktopBackend::ShowPanelBox(const std::string& title, const std::string& message) {
    int width = 0, height = 0;
    SDL_GetWindowSize(window_.Handle(), &width, &height);
    if (width <= 0 || height <= 0) return false;
    Surface565 picture(width, height);
    TCanvas canvas;
    canvas.SetTarget(picture.View());
    const Panel panel(canvas, width, height, message);
    bool buttonDown = false, closed = false;
    SDL_Keycode pressedKey = SDLK_UNKNOWN;
    auto draw = [&] {
        // Over the form as it stands: its colour while it shows as a form, black over a frame.
        picture.Fill(window_.FullScreen() ? 0 : ColorTo565(window_.FormColor()));
        panel.Draw(canvas, title, buttonDown);
        return presenter_.ShowPicture(window_, picture);
    };
    if (!draw()) return false;
    const auto isCloseKey = [](SDL_Keycode key) {
        return key == SDLK_RETURN || key == SDLK_KP_ENTER || key == SDLK_SPACE || key == SDLK_ESCAPE;
    };
    while (!closed && EndingSignal() == 0) {
        SDL_Event event;
        if (!SDL_WaitEventTimeout(&event, 100)) continue;
        switch (event.type) {
        case SDL_KEYDOWN:
            if (event.key.repeat) break;
            pressedKey = event.key.keysym.sym;
            if (pressedKey != SDLK_ESCAPE && isCloseKey(pressedKey)) {
                buttonDown = true;
                draw();
            }
            break;
        case SDL_KEYUP:
            // On the release, as a button does, so that the key's release does not reach the form after.
            if (event.key.keysym.sym == pressedKey && isCloseKey(pressedKey)) closed = true;
            break;
        case SDL_MOUSEBUTTONDOWN:
            if (event.button.button == SDL_BUTTON_LEFT && panel.OnButton(event.button.x, event.button.y)) {
                buttonDown = true;
                draw();
            }
            break;
        case SDL_MOUSEBUTTONUP:
            if (event.button.button == SDL_BUTTON_LEFT && buttonDown) {
                buttonDown = false;
                if (panel.OnButton(event.button.x, event.button.y)) closed = true;
                draw();
            }
            break;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
                closed = true;
            } else if (event.window.event == SDL_WINDOWEVENT_EXPOSED) {
                draw();
            } else {
                Translate(event); // focus and the like still count
            }
            break;
        case SDL_TEXTINPUT:
        case SDL_MOUSEMOTION:
        case SDL_MOUSEWHEEL:
            break;
        default:
            Translate(event);
            break;
        }
    }
    // The form shows again as it was; a frame is presented anew in full.
    if (window_.FullScreen()) {
        presenter_.Forget();
        pending_.push_back({EventKind::Paint});
    } else {
        PaintForm(window_.FormColor());
    }
    return true;
}

// A terminal on stderr or stdin means a user typed the command; a menu or launcher gives neither.
void DesktopBackend::WarnOnTerminal(const std::string& text) {
    if (isatty(STDERR_FILENO) || isatty(STDIN_FILENO)) std::fputs(text.c_str(), stderr);
}

void DesktopBackend::ShowErrorBox(const std::string& title, const std::string& message) {
    // The display was not opened because the program is ending: no error to tell of.
    if (endingBeforeDisplay_) return;
    std::fprintf(stderr, "%s: %s\n", title.c_str(), message.c_str());
    std::fflush(stderr);
    if (!started_) return;
    // Parented to the form's window whenever it shows, full screen or not, so the box takes the keys.
    SDL_Window* window = window_.Handle();
    SDL_Window* parent = window && !(SDL_GetWindowFlags(window) & SDL_WINDOW_HIDDEN) ? window : nullptr;
    bool shown = false;
#if CARDS_HAVE_X11
    shown = ShowXErrorBox(parent, title, message);
#endif
    // Not on X: the box as a panel in the form's own window, which every display server shows.
    if (!shown && parent && EndingSignal() == 0) shown = ShowPanelBox(title, message);
    if (!shown && EndingSignal() == 0) {
        // No window to draw in: SDL's box, without the icon.
        shown = SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title.c_str(), message.c_str(), parent) == 0;
        if (!shown) report_("error box");
    }
    if (parent) {
        // The keyboard comes back to the form's window.
        SDL_RaiseWindow(parent);
        SDL_SetWindowInputFocus(parent);
    }
    DropKeysSentMeanwhile();
}

void DesktopBackend::DropKeysSentMeanwhile() {
    // The box was modal: keys that reached the form's window while it was open are dropped, not played
    // to the form once it has closed. Those the server has not handed over yet are fetched first.
#if CARDS_HAVE_X11
    if (const XWindowOf x(window_.Handle()); x.Connection) XSync(x.Connection, False);
#endif
    SDL_Event event;
    SDL_PumpEvents();
    while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1)
        Translate(event);
    std::erase_if(pending_, [](const Event& pending) {
        return pending.Kind == EventKind::KeyDown || pending.Kind == EventKind::KeyUp;
    });
}

} // namespace vcl
