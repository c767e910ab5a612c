// The window and the mode: the one borderless window, switched into a 16-bit mode and full screen, and
// the desktop's mode given back with the window off the screen first; the form shown in the desktop's
// mode after a failed start; the pointer. Only the display the window is on is switched. (The modes
// offered per display size are worked out in desktop_backend.cpp.)
#include "desktop_internal.h"

#include <algorithm>
#include <cstring>

namespace vcl {

namespace desktop {

int FullScreenWindow::DisplayIndex() const {
    const int display = window_ ? SDL_GetWindowDisplayIndex(window_) : 0;
    return display < 0 ? 0 : display;
}

DisplayFailure FullScreenWindow::Open(const std::string& title) {
    SDL_Rect bounds{0, 0, 640, 480};
    if (SDL_GetDisplayBounds(0, &bounds) != 0) report_("display bounds");
    // Hidden until a mode is set, so no half-made window flashes on the desktop.
    window_ = SDL_CreateWindow(title.c_str(), bounds.x, bounds.y, bounds.w, bounds.h,
                               SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN);
    if (!window_) {
        report_("window");
        return DisplayFailure::PrimarySurface;
    }
#if CARDS_HAVE_X11
    // Without a GPU, converting into SDL's window surface beats GL emulated on the CPU. A render driver
    // named in the environment still gets its renderer.
    if (XServerHasNoDirectRendering(window_)) {
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        if (EnvText("SDL_RENDER_DRIVER").empty()) surfacePath_ = true;
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
    }
#endif
    if (!surfacePath_) {
        renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
        if (!renderer_) {
            report_("accelerated renderer");
            renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
        }
        if (!renderer_) {
            report_("renderer");
            Destroy();
            return DisplayFailure::PrimarySurface;
        }
    }
#if CARDS_HAVE_X11
    // Known only now: making a GL renderer may have made the window anew.
    xWindow_ = XWindowOf(window_).Id;
    if (xWindow_) SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
#endif
    return DisplayFailure::None;
}

bool FullScreenWindow::DriverMayWait() const {
    if (!renderer_) return false;
    SDL_RendererInfo info{};
    SDL_GetRendererInfo(renderer_, &info);
    // SDL's software renderer only imitates the wait, with a millisecond timer that runs faster than
    // 60 Hz; the grid does better.
    const bool software = (info.flags & SDL_RENDERER_SOFTWARE) || std::strcmp(info.name, "software") == 0;
    return (info.flags & SDL_RENDERER_PRESENTVSYNC) && !software;
}

bool FullScreenWindow::ShowsFrames() const {
    if ((!renderer_ && !surfacePath_) || !fullScreen_) return false;
    return !(SDL_GetWindowFlags(window_) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN));
}

std::vector<DisplayMode> FullScreenWindow::Modes() const {
    const int display = DisplayIndex();
    std::vector<DisplayMode> reported;
    const int count = SDL_GetNumDisplayModes(display);
    if (count < 0) report_("display modes");
    for (int i = 0; i < count; ++i) {
        SDL_DisplayMode mode{};
        if (SDL_GetDisplayMode(display, i, &mode) == 0)
            reported.push_back({mode.w, mode.h, 16, mode.refresh_rate});
    }
    SDL_DisplayMode current{};
    DisplayMode desktopMode;
    if (SDL_GetDesktopDisplayMode(display, &current) == 0) {
        desktopMode = {current.w, current.h, 16, current.refresh_rate};
    } else {
        report_("desktop display mode");
    }
    return OfferedModes(reported, desktopMode);
}

bool FullScreenWindow::ModesReallySwitch() const {
    // A Wayland compositor only pretends to switch, by scaling the window to the whole output.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || std::strcmp(driver, "x11") != 0) return false;
#if CARDS_HAVE_X11
    // XWayland pretends too, and shows the window unscaled in the corner of the output.
    if (XServerIsXWayland(window_)) return false;
#endif
    return true;
}

bool FullScreenWindow::SetMode(const DisplayMode& mode, int& refreshHz) {
    if (!window_ || (!renderer_ && !surfacePath_)) return false;
    const std::vector<DisplayMode> offered = Modes();
    const auto found = std::find(offered.begin(), offered.end(), mode);
    if (found == offered.end()) return false;

    const int display = DisplayIndex();
    SDL_DisplayMode desktopMode{};
    SDL_GetDesktopDisplayMode(display, &desktopMode);
    const bool desktopSize = mode.Width == desktopMode.w && mode.Height == desktopMode.h;
    // Where the mode cannot really change, the window stays in the desktop's mode and the presenter
    // scales the picture to fit.
    const bool emulated = !desktopSize && !ModesReallySwitch();

    if (!emulated) XLayoutBeforeSwitch();
    // SDL's switches ask the server for screen sizes other monitors rule out; the layout is set after.
    QuietXRefusals(true);
    if (fullScreen_) SDL_SetWindowFullscreen(window_, 0);
    // With no window manager nothing moves a full-screen window over the display, so put it there first.
    SDL_Rect bounds{0, 0, mode.Width, mode.Height};
    SDL_GetDisplayBounds(display, &bounds);
    SDL_SetWindowPosition(window_, bounds.x, bounds.y);
    if (emulated) {
        SDL_SetWindowSize(window_, bounds.w, bounds.h);
    } else {
        SDL_SetWindowSize(window_, mode.Width, mode.Height);
    }

    refreshHz = desktopMode.refresh_rate;
    bool askForFullScreen = true;
#if CARDS_HAVE_X11
    // The window already covers the display; with no window manager that is all full screen means.
    askForFullScreen = XWindowManagerRunning(window_);
#endif
    if (desktopSize || emulated) {
        if (askForFullScreen && SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) {
            QuietXRefusals(false);
            XLayoutGiveBack(true); // nothing switched: the record goes
            report_("full screen");
            return false;
        }
    } else {
        SDL_DisplayMode wanted{};
        wanted.w = mode.Width;
        wanted.h = mode.Height;
        wanted.refresh_rate = found->RefreshRate;
        SDL_DisplayMode closest{};
        if (!SDL_GetClosestDisplayMode(display, &wanted, &closest) || closest.w != mode.Width ||
            closest.h != mode.Height) {
            QuietXRefusals(false);
            XLayoutGiveBack(true); // nothing switched: the record goes
            report_("display mode " + std::to_string(mode.Width) + "x" + std::to_string(mode.Height));
            return false;
        }
        if (SDL_SetWindowDisplayMode(window_, &closest) != 0 ||
            SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN) != 0) {
            report_("display mode " + std::to_string(mode.Width) + "x" + std::to_string(mode.Height));
            SDL_SetWindowFullscreen(window_, 0);
            SDL_HideWindow(window_);
            QuietXRefusals(false);
            XLayoutGiveBack(true);
            return false;
        }
        refreshHz = closest.refresh_rate;
    }
    QuietXRefusals(false);
    if (!emulated) XLayoutAfterSwitch();
    modeWidth_ = mode.Width;
    modeHeight_ = mode.Height;
    fullScreen_ = true;
    SDL_ShowWindow(window_);
#if CARDS_HAVE_X11
    // XWayland's window manager now and then misses the state SDL set before the window was mapped.
    if (emulated && askForFullScreen) XAskFullScreen(window_);
#endif
    SDL_RaiseWindow(window_);
    SDL_SetWindowInputFocus(window_);
    return true;
}

void FullScreenWindow::Restore() {
    // Once hidden, the window is never shown again by the exit path: it is destroyed next.
    if (!window_ || gone_ || !fullScreen_) return;
    fullScreen_ = false;
    // Off the screen before the mode changes: the other way round, the last frame would stand in the
    // corner of the desktop until the window went. SDL's own hide gives the mode back first.
#if CARDS_HAVE_X11
    XWithdrawNow(window_);
#endif
    QuietXRefusals(true);
    if (SDL_SetWindowFullscreen(window_, 0) != 0) report_("leaving full screen");
    SDL_HideWindow(window_);
    QuietXRefusals(false);
    XLayoutGiveBack(true);
}

void FullScreenWindow::ShowForm(int left, int top, int clientWidth, int clientHeight) {
    if (!window_ || gone_ || formShown_) return;
    formShown_ = true;
    if (fullScreen_) Restore();
    // In the desktop's mode, where the form stores itself, so that it takes the keys (Escape still ends
    // the program) once the error box is closed, and the desktop around it keeps its pointer.
    if (clientWidth > 0 && clientHeight > 0) {
        SDL_SetWindowSize(window_, clientWidth, clientHeight);
        SDL_SetWindowPosition(window_, left, top);
    }
    SDL_ShowWindow(window_);
    SDL_RaiseWindow(window_);
    SDL_SetWindowInputFocus(window_);
}

bool FullScreenWindow::PaintForm(TColor color) {
    formColor_ = color;
    if (!window_ || gone_ || fullScreen_ || (SDL_GetWindowFlags(window_) & SDL_WINDOW_HIDDEN)) return false;
    const Uint8 red = static_cast<Uint8>(GetRValue(color)), green = static_cast<Uint8>(GetGValue(color)),
                blue = static_cast<Uint8>(GetBValue(color));
    if (surfacePath_) {
        SDL_Surface* screen = SDL_GetWindowSurface(window_);
        if (!screen || SDL_FillRect(screen, nullptr, SDL_MapRGB(screen->format, red, green, blue)) != 0 ||
            SDL_UpdateWindowSurface(window_) != 0) {
            report_("window paint");
            return false;
        }
        return true;
    }
    if (!renderer_) return false;
    SDL_SetRenderDrawColor(renderer_, red, green, blue, 255);
    if (SDL_RenderClear(renderer_) != 0) {
        report_("window paint");
        return false;
    }
    SDL_RenderPresent(renderer_);
    return true;
}

void FullScreenWindow::SetTitle(const std::string& title) {
    if (window_) SDL_SetWindowTitle(window_, title.c_str());
}

void FullScreenWindow::Destroy() {
    if (renderer_) SDL_DestroyRenderer(renderer_);
    // A window another client destroyed is left to the end of the process.
    if (window_ && !gone_) SDL_DestroyWindow(window_);
    renderer_ = nullptr;
    window_ = nullptr;
    fullScreen_ = false;
}

} // namespace desktop

DisplayFailure DesktopBackend::OpenDisplay() {
    if (!started_) return DisplayFailure::CannotInitialize;
    if (window_.Handle()) return DisplayFailure::None;
    // A signal has asked the program to end: nothing is opened, so nothing has to be given back.
    if (EndingSignal() != 0) {
        endingBeforeDisplay_ = true;
        return DisplayFailure::CannotInitialize;
    }
    const DisplayFailure failure = window_.Open(windowTitle_.empty() ? title_ : windowTitle_);
    if (failure != DisplayFailure::None) return failure;
    pacer_.Open(window_.Renderer(), window_.DriverMayWait());
    return DisplayFailure::None;
}

std::vector<DisplayMode> DesktopBackend::DisplayModes() {
    if (!started_) return {};
    return window_.Modes();
}

bool DesktopBackend::SetDisplayMode(const DisplayMode& mode) {
    int refreshHz = 0;
    if (!window_.SetMode(mode, refreshHz)) return false;
    pacer_.NewMode(refreshHz);
    return true;
}

void DesktopBackend::RestoreDisplayMode() {
    window_.Restore();
}

void DesktopBackend::ShowForm(int left, int top, int clientWidth, int clientHeight) {
    window_.ShowForm(left, top, clientWidth, clientHeight);
}

void DesktopBackend::PaintForm(TColor color) {
    // The window holds no frame now.
    if (window_.PaintForm(color)) presenter_.ScreenLost();
}

void DesktopBackend::ShowCursor(bool visible) {
    if (started_) SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
}

void DesktopBackend::DestroyDisplay() {
    presenter_.Release();
    pacer_.Close();
    window_.Destroy();
}

} // namespace vcl
