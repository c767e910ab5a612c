// Window and display mode: the one borderless window, switching it into a 16-bit mode and giving the
// desktop's mode back, the pointer, and tearing the window down. (The modes offered per display size are
// worked out in desktop_backend.cpp.)
#include "desktop_internal.h"

#include <algorithm>
#include <cstring>

namespace vcl {

int DesktopBackend::WindowDisplay() const {
    const int display = window_ ? SDL_GetWindowDisplayIndex(window_) : 0;
    return display < 0 ? 0 : display;
}

DisplayFailure DesktopBackend::OpenDisplay() {
    if (!started_) return DisplayFailure::CannotInitialize;
    if (window_) return DisplayFailure::None;
    // A signal has asked the program to end: nothing is opened, so nothing has to be given back.
    if (EndingSignal() != 0) {
        endingBeforeDisplay_ = true;
        return DisplayFailure::CannotInitialize;
    }

    SDL_Rect bounds{0, 0, 640, 480};
    if (SDL_GetDisplayBounds(0, &bounds) != 0) Report("display bounds");
    // Hidden until a mode is set, so no half-made window flashes on the desktop.
    window_ = SDL_CreateWindow(windowTitle_.empty() ? title_.c_str() : windowTitle_.c_str(), bounds.x,
                               bounds.y, bounds.w, bounds.h, SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN);
    if (!window_) {
        Report("window");
        return DisplayFailure::PrimarySurface;
    }
#if CARDS_HAVE_X11
    // Without a GPU, converting into SDL's window surface beats GL emulated on the CPU. A render driver
    // named in the environment still gets its renderer.
    if (XServerHasNoDirectRendering(window_)) {
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        if (EnvText("SDL_RENDER_DRIVER").empty()) windowSurfacePath_ = true;
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
    }
#endif
    if (!windowSurfacePath_) {
        renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
        if (!renderer_) {
            Report("accelerated renderer");
            renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
        }
        if (!renderer_) {
            Report("renderer");
            DestroyDisplay();
            return DisplayFailure::PrimarySurface;
        }
    }
#if CARDS_HAVE_X11
    // Known only now: making a GL renderer may have made the window anew.
    xWindow_ = XWindowOf(window_).Id;
    if (xWindow_) SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
#endif
    if (windowSurfacePath_) {
        // Nothing waits for the vertical blank here: the schedule paces the presents.
        vblank_ = VBlankSource::Timer;
        return DisplayFailure::None;
    }
    SDL_RendererInfo info{};
    SDL_GetRendererInfo(renderer_, &info);
    // SDL's software renderer only imitates the wait, with a millisecond timer that runs faster than
    // 60 Hz; the schedule here does better.
    const bool software = (info.flags & SDL_RENDERER_SOFTWARE) || std::strcmp(info.name, "software") == 0;
    vblank_ =
        (info.flags & SDL_RENDERER_PRESENTVSYNC) && !software ? VBlankSource::Unknown : VBlankSource::Timer;
    driverVSyncOn_ = true;
    if (vblank_ == VBlankSource::Timer) SetDriverVSync(false);
    return DisplayFailure::None;
}

std::vector<DisplayMode> DesktopBackend::DisplayModes() {
    if (!started_) return {};
    const int display = WindowDisplay();
    std::vector<DisplayMode> reported;
    const int count = SDL_GetNumDisplayModes(display);
    if (count < 0) Report("display modes");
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
        Report("desktop display mode");
    }
    return desktop::OfferedModes(reported, desktopMode);
}

bool DesktopBackend::SetDisplayMode(const DisplayMode& mode) {
    if (!window_ || (!renderer_ && !windowSurfacePath_)) return false;
    const std::vector<DisplayMode> offered = DisplayModes();
    const auto found = std::find(offered.begin(), offered.end(), mode);
    if (found == offered.end()) return false;

    const int display = WindowDisplay();
    SDL_DisplayMode desktopMode{};
    SDL_GetDesktopDisplayMode(display, &desktopMode);
    const bool desktopSize = mode.Width == desktopMode.w && mode.Height == desktopMode.h;

    if (fullScreen_) SDL_SetWindowFullscreen(window_, 0);
    // With no window manager nothing moves a full-screen window over the display, so put it there first.
    SDL_Rect bounds{0, 0, mode.Width, mode.Height};
    SDL_GetDisplayBounds(display, &bounds);
    SDL_SetWindowPosition(window_, bounds.x, bounds.y);
    SDL_SetWindowSize(window_, mode.Width, mode.Height);

    int refreshHz = desktopMode.refresh_rate;
    bool askForFullScreen = true;
#if CARDS_HAVE_X11
    // The window already covers the display; with no window manager that is all full screen means.
    askForFullScreen = XWindowManagerRunning(window_);
#endif
    if (desktopSize) {
        if (askForFullScreen && SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) {
            Report("full screen");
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
            Report("display mode " + std::to_string(mode.Width) + "x" + std::to_string(mode.Height));
            return false;
        }
        if (SDL_SetWindowDisplayMode(window_, &closest) != 0 ||
            SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN) != 0) {
            Report("display mode " + std::to_string(mode.Width) + "x" + std::to_string(mode.Height));
            SDL_SetWindowFullscreen(window_, 0);
            SDL_HideWindow(window_);
            return false;
        }
        refreshHz = closest.refresh_rate;
    }
    fullScreen_ = true;
    SDL_ShowWindow(window_);
    SDL_RaiseWindow(window_);
    SDL_SetWindowInputFocus(window_);

    schedule_.SetRefresh(refreshHz);
    if (vblank_ == VBlankSource::Driver) vblank_ = VBlankSource::Unknown; // a new mode, a new check
    watchedPresents_ = fastPresents_ = 0;
    lastPresentNs_ = 0;
    lastVBlankStartNs_ = 0;
    return true;
}

void DesktopBackend::RestoreDisplayMode() {
    // Once hidden, the window is never shown again by the exit path: it is destroyed next.
    if (!window_ || windowGone_ || !fullScreen_) return;
    fullScreen_ = false;
    // Off the screen before the mode changes: the other way round, the last frame would stand in the
    // corner of the desktop until the window went. SDL's own hide gives the mode back first.
#if CARDS_HAVE_X11
    XWithdrawNow(window_);
#endif
    if (SDL_SetWindowFullscreen(window_, 0) != 0) Report("leaving full screen");
    SDL_HideWindow(window_);
}

void DesktopBackend::ShowForm(int left, int top, int clientWidth, int clientHeight) {
    if (!window_ || windowGone_ || formShown_) return;
    formShown_ = true;
    if (fullScreen_) RestoreDisplayMode();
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

void DesktopBackend::PaintForm(TColor color) {
    formColor_ = color;
    if (!window_ || windowGone_ || fullScreen_ || (SDL_GetWindowFlags(window_) & SDL_WINDOW_HIDDEN)) return;
    const Uint8 red = static_cast<Uint8>(GetRValue(color)), green = static_cast<Uint8>(GetGValue(color)),
                blue = static_cast<Uint8>(GetBValue(color));
    if (windowSurfacePath_) {
        SDL_Surface* screen = SDL_GetWindowSurface(window_);
        if (!screen || SDL_FillRect(screen, nullptr, SDL_MapRGB(screen->format, red, green, blue)) != 0 ||
            SDL_UpdateWindowSurface(window_) != 0) {
            Report("window paint");
            return;
        }
        drawnScreen_ = nullptr; // holds no frame now
        return;
    }
    if (!renderer_) return;
    SDL_SetRenderDrawColor(renderer_, red, green, blue, 255);
    if (SDL_RenderClear(renderer_) != 0) {
        Report("window paint");
        return;
    }
    SDL_RenderPresent(renderer_);
}

void DesktopBackend::ShowCursor(bool visible) {
    if (started_) SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
}

void DesktopBackend::DestroyDisplay() {
    if (texture_) SDL_DestroyTexture(texture_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    // A window another client destroyed is left to the end of the process.
    if (window_ && !windowGone_) SDL_DestroyWindow(window_);
    texture_ = nullptr;
    textureSource_ = nullptr;
    renderer_ = nullptr;
    window_ = nullptr;
    textureWidth_ = textureHeight_ = 0;
    drawnScreen_ = nullptr;
    drawnSource_ = nullptr;
    fullScreen_ = false;
}

} // namespace vcl
