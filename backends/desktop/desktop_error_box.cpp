// The error box: SDL's message box over the form's window, with the keyboard handed to it when no window
// manager does.
#include "desktop_internal.h"

#include <cstdio>

#if CARDS_HAVE_X11
#include <atomic>
#include <chrono>
#include <thread>
#endif

namespace vcl {

namespace {

#if CARDS_HAVE_X11
// With no window manager nobody gives the error box the keyboard: it stays with the full-screen window,
// so Return and Escape never reach the box. While the box is up this hands the focus over once, on a
// connection of its own. Under a window manager the box sits in a frame, is never found, and the window
// manager's focus stands.
class ErrorBoxFocus {
  public:
    explicit ErrorBoxFocus(SDL_Window* parent) {
        parent_ = XWindowOf(parent).Id;
        if (!parent_) return;
        thread_ = std::thread([this] { Watch(); });
    }
    ~ErrorBoxFocus() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }
    ErrorBoxFocus(const ErrorBoxFocus&) = delete;
    ErrorBoxFocus& operator=(const ErrorBoxFocus&) = delete;

  private:
    static int IgnoreError(Display*, XErrorEvent*) { return 0; }

    void Watch() {
        // The box is shown from a forked child: touch no lock (Xlib, malloc) until the fork is behind us,
        // or the child can inherit a held lock and hang.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        if (done_) return;
        Display* display = XOpenDisplay(nullptr);
        if (!display) return;
        // The box may close between finding it and focusing it; that error must not end the program.
        auto* previousHandler = XSetErrorHandler(IgnoreError);
        while (!done_) {
            if (const ::Window box = FindBox(display)) {
                ::Window focus = 0;
                int revert = 0;
                XGetInputFocus(display, &focus, &revert);
                if (focus == parent_) XSetInputFocus(display, box, RevertToParent, CurrentTime);
                XSync(display, False);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        XSetErrorHandler(previousHandler);
        XCloseDisplay(display);
    }

    // A mapped top-level window that declares itself transient for ours.
    ::Window FindBox(Display* display) const {
        ::Window root = 0, parent = 0;
        ::Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return 0;
        ::Window found = 0;
        for (unsigned i = 0; i < count && !found; ++i) {
            ::Window transientFor = 0;
            XWindowAttributes attributes{};
            if (XGetTransientForHint(display, children[i], &transientFor) && transientFor == parent_ &&
                XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable)
                found = children[i];
        }
        if (children) XFree(children);
        return found;
    }

    ::Window parent_ = 0;
    std::atomic<bool> done_{false};
    std::thread thread_;
};
#else
class ErrorBoxFocus {
  public:
    explicit ErrorBoxFocus(SDL_Window*) {}
};
#endif

} // namespace

void DesktopBackend::ShowErrorBox(const std::string& title, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", title.c_str(), message.c_str());
    std::fflush(stderr);
    if (!started_) return;
    // Parented to the form's window whenever it shows, full screen or not, so the box takes the keys.
    SDL_Window* parent = window_ && !(SDL_GetWindowFlags(window_) & SDL_WINDOW_HIDDEN) ? window_ : nullptr;
    int shown = 0;
    {
        ErrorBoxFocus focus(parent);
        shown = SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title.c_str(), message.c_str(), parent);
    }
    if (shown != 0) Report("error box");
    if (parent) {
        // The keyboard comes back to the full-screen window.
        SDL_RaiseWindow(window_);
        SDL_SetWindowInputFocus(window_);
    }
}

} // namespace vcl
