// The desktop backend's start-up, its event loop (SDL events turned into the layer's, keys included), the
// modes offered for a display's sizes and the say-once reporter its parts share. The backend composes three
// parts with their own state: the window and mode (desktop_window.cpp), the presenter (desktop_present.cpp,
// which also holds the present that drives all three) and the pacer (desktop_pacer.cpp). The rest lives by
// concern: key_map.cpp (keys to virtual-key codes), desktop_error_box.cpp, desktop_x11.cpp (X11
// workarounds), desktop_exit.cpp (signals and the exit safety net) and wayland_seat.cpp (a compositor
// without a seat).
#include "desktop_backend.h"

#include "desktop_internal.h"
#include "key_map.h"
#include "wayland_seat.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <unistd.h>

namespace vcl {
namespace desktop {

std::vector<DisplayMode> OfferedModes(const std::vector<DisplayMode>& reported, const DisplayMode& desktop) {
    std::vector<DisplayMode> offered;
    // Whether `rate` is nearer than `than` to the rate the driver runs when nobody asks for one, taken as
    // the desktop's (60 Hz when unknown); the lower one on a tie.
    const int defaultRate = desktop.RefreshRate > 0 ? desktop.RefreshRate : kDefaultRefreshHz;
    auto closerRate = [&](int rate, int than) {
        const int distance = std::abs(rate - defaultRate), thanDistance = std::abs(than - defaultRate);
        return distance < thanDistance || (distance == thanDistance && rate < than);
    };
    auto offer = [&](const DisplayMode& mode) {
        if (mode.Width <= 0 || mode.Height <= 0) return;
        const bool isDesktop = mode.Width == desktop.Width && mode.Height == desktop.Height;
        for (DisplayMode& known : offered) {
            if (known.Width == mode.Width && known.Height == mode.Height) {
                if (!isDesktop && closerRate(mode.RefreshRate, known.RefreshRate))
                    known.RefreshRate = mode.RefreshRate;
                return;
            }
        }
        offered.push_back({mode.Width, mode.Height, 16, isDesktop ? desktop.RefreshRate : mode.RefreshRate});
    };
    offer(desktop);
    for (const DisplayMode& mode : reported)
        offer(mode);
    return offered;
}

} // namespace desktop

std::string EnvText(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

namespace {

bool IsStandInDriver(const char* driver) {
    return driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
}

std::string NoDisplayReason(const std::string& sdlError) {
    const std::string x11 = EnvText("DISPLAY");
    const std::string wayland = EnvText("WAYLAND_DISPLAY");
    if (x11.empty() && wayland.empty()) return "no display available (DISPLAY is unset)";
    if (!x11.empty()) return "no display available (cannot open DISPLAY=" + x11 + ")";
    return "no display available (cannot open WAYLAND_DISPLAY=" + wayland + ": " + sdlError + ")";
}

std::string ChosenDriverReason(const std::string& sdlError) {
    return "the video driver SDL_VIDEODRIVER=" + EnvText("SDL_VIDEODRIVER") + " cannot start: " + sdlError;
}

} // namespace

namespace desktop {

Reporter::Reporter() {
#if defined(__GLIBC__)
    program_ = program_invocation_short_name;
#else
    program_ = "program";
#endif
}

void Reporter::operator()(const std::string& what) {
    if (!reported_.insert(what).second) return;
    std::fprintf(stderr, "%s: %s not available: %s\n", program_.c_str(), what.c_str(), SDL_GetError());
}

} // namespace desktop

DesktopBackend::DesktopBackend() : title_(report_.Program()) {
    printStats_ = !EnvText("CARDS_PRESENT_STATS").empty();
}

DesktopBackend::~DesktopBackend() {
    RestoreDisplayMode();
    DestroyDisplay();
    // SDL's shutdown destroys the windows it still knows; with one gone it would wait forever.
    if (started_ && !window_.Gone()) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    if (liveBackend == this) liveBackend = nullptr;
    // Last, once the mode is back: another card may switch the screen from now on.
    hold_.reset();
    if (printStats_ && statPresents_ > 0) {
        const double presents = static_cast<double>(statPresents_);
        std::fprintf(stderr,
                     "%s: presents %lld: upload+draw avg %.2f ms, present call avg %.2f ms, pacing wait avg "
                     "%.2f ms, closest vblank presents %.2f ms apart, vblank from %s, rows uploaded %.1f%%\n",
                     report_.Program().c_str(), static_cast<long long>(statPresents_),
                     statPrepareNs_ / 1e6 / presents, statPresentCallNs_ / 1e6 / presents,
                     pacer_.WaitNs() / 1e6 / presents, pacer_.MinGapNs() / 1e6, pacer_.SourceName(),
                     presenter_.SurfaceRows() > 0
                         ? 100.0 * static_cast<double>(presenter_.UploadedRows()) / presenter_.SurfaceRows()
                         : 0.0);
    }
    // Everything is given back: a signal that asked for the end now ends the process, and one that comes
    // later ends it as if no handler had been installed.
    EndBySignal();
}

void DesktopBackend::SetTitle(const std::string& title) {
    // The layer may pass the title before the program has set it.
    title_ = title.empty() ? report_.Program() : title;
    if (hold_) hold_->Rename(title_);
    if (windowTitle_.empty()) window_.SetTitle(title_);
}

void DesktopBackend::SetWindowTitle(const std::string& title) {
    windowTitle_ = title;
    window_.SetTitle(title.empty() ? title_ : title);
}

bool DesktopBackend::Start(std::string& error) {
    if (started_) return true;
    const bool driverChosen = !EnvText("SDL_VIDEODRIVER").empty();
#if defined(__unix__) && !defined(__APPLE__)
    // Try only the display servers the environment names; otherwise SDL probes them all and ends up on
    // a stand-in driver that draws nowhere.
    if (!driverChosen) {
        std::string candidates;
        if (!EnvText("DISPLAY").empty()) candidates = "x11";
        if (!EnvText("WAYLAND_DISPLAY").empty()) candidates += candidates.empty() ? "wayland" : ",wayland";
        if (candidates.empty()) {
            error = NoDisplayReason("");
            return false;
        }
        SDL_SetHint(SDL_HINT_VIDEODRIVER, candidates.c_str());
    }
#endif
    if (!desktop::SteerClearOfSeatlessWayland(title_, error)) return false;
    // A close request from the window manager must stay a close request, not turn into a quit.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    // Every terminating signal becomes a Quit event here; SDL's own handlers would cover only two.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    InstallSignalHandlers();
    InstallExitSafetyNet();

    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        // A driver named in the environment failed for its own reason, whatever DISPLAY says.
        error = driverChosen ? ChosenDriverReason(SDL_GetError()) : NoDisplayReason(SDL_GetError());
        return false;
    }
    if (!driverChosen && IsStandInDriver(SDL_GetCurrentVideoDriver())) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        error = NoDisplayReason(SDL_GetError());
        return false;
    }
    // A screen whose pixels nothing here can write ends the program now, not after a run unseen.
    if (std::string problem = UnshowableScreen(); !problem.empty()) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        error = std::move(problem);
        return false;
    }
    hold_ = std::make_unique<XDisplayHold>();
    if (std::string holder; !hold_->Take(title_, holder)) {
        hold_.reset();
        // True whether the holder shows now or has been put in the background.
        error = "the screen is held by " + holder +
                ", which is still running; one card at a time: " + "start this one once " + holder +
                " has ended";
        // Started from a menu, nobody sees stderr: the box says it where the user looks.
        if (!isatty(STDERR_FILENO)) ShowRefusalBox(title_, error);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    // A card killed while it had the screen switched left the desktop's layout recorded: put it back.
    XLayoutRecoverLeft(title_);
    SDL_StopTextInput();
    started_ = true;
    liveBackend = this;
    InstallExitSafetyNet();
    return true;
}

void DesktopBackend::PostSignalQuit() {
    // Checked here, not only woken by the watcher: a signal that came before SDL's queue existed could
    // not be put into it.
    if (signalQuitPosted_ || EndingSignal() == 0) return;
    signalQuitPosted_ = true;
    pending_.push_back({EventKind::Quit});
}

void DesktopBackend::KeepHold() {
#if CARDS_HAVE_X11
    if (hold_) hold_->Keep(XWindowOf(window_.Handle()).Connection, SDL_GetTicks());
#endif
}

bool DesktopBackend::PollEvent(Event& event) {
    PostSignalQuit();
    KeepHold();
    if (pending_.empty() && started_) {
        SDL_Event sdlEvent;
        while (pending_.empty() && SDL_PollEvent(&sdlEvent))
            Translate(sdlEvent);
    }
    if (pending_.empty()) return false;
    event = pending_.front();
    pending_.pop_front();
    return true;
}

bool DesktopBackend::WaitEvent(std::uint32_t deadline, bool hasDeadline) {
    PostSignalQuit();
    KeepHold();
    if (!pending_.empty()) return true;
    if (!started_) {
        if (hasDeadline) SDL_Delay(MillisecondsLeft(deadline, Milliseconds()));
        return true;
    }
    SDL_Event sdlEvent;
    while (pending_.empty() && SDL_PollEvent(&sdlEvent))
        Translate(sdlEvent);
    // Events that mean nothing to the layer (mouse motion, text) keep the wait going.
    while (pending_.empty()) {
        if (hasDeadline) {
            const std::uint32_t left = MillisecondsLeft(deadline, Milliseconds());
            if (left == 0) return true;
            if (SDL_WaitEventTimeout(&sdlEvent, static_cast<int>(std::min<std::uint32_t>(left, 0x7fffffff))))
                Translate(sdlEvent);
        } else if (SDL_WaitEvent(&sdlEvent)) {
            Translate(sdlEvent);
        } else {
            // A broken wait would make the caller spin: say so and pause briefly.
            report_("event wait");
            SDL_Delay(10);
            return true;
        }
    }
    return true;
}

std::uint32_t DesktopBackend::Milliseconds() {
    return SDL_GetTicks();
}

void DesktopBackend::Sleep(std::uint32_t ms) {
    // In short steps, so that a signal asking the program to end is not kept waiting by a long pause.
    const std::uint32_t end = Milliseconds() + ms;
    while (EndingSignal() == 0) {
        const std::uint32_t left = MillisecondsLeft(end, Milliseconds());
        if (left == 0) return;
        SDL_Delay(std::min<std::uint32_t>(left, 50));
    }
}

std::uint32_t DesktopBackend::RandomSeed() {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return static_cast<std::uint32_t>(us) ^ static_cast<std::uint32_t>(static_cast<std::uint64_t>(us) >> 32);
}

void DesktopBackend::Translate(const SDL_Event& event) {
    switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        const std::uint16_t key = desktop::VirtualKey(event.key.keysym.sym, event.key.keysym.scancode,
                                                      (event.key.keysym.mod & KMOD_NUM) != 0);
        TShiftState shift = 0;
        if (event.key.keysym.mod & KMOD_SHIFT) shift |= ssShift;
        if (event.key.keysym.mod & KMOD_CTRL) shift |= ssCtrl;
        if (event.key.keysym.mod & KMOD_ALT) shift |= ssAlt;
        pending_.push_back({event.type == SDL_KEYDOWN ? EventKind::KeyDown : EventKind::KeyUp, key, shift});
        return;
    }
    case SDL_WINDOWEVENT:
        if (!window_.Handle() || event.window.windowID != SDL_GetWindowID(window_.Handle())) return;
        switch (event.window.event) {
        case SDL_WINDOWEVENT_FOCUS_LOST:
        case SDL_WINDOWEVENT_MINIMIZED:
            // SDL has given its mode back as it minimised the window, the way that breaks other monitors.
            XLayoutGiveBack(false);
            Deactivated();
            return;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
        case SDL_WINDOWEVENT_RESTORED:
            XLayoutAfterSwitch();
            Activated();
            return;
        case SDL_WINDOWEVENT_EXPOSED:
            presenter_.ScreenLost(); // the server lost what it showed: the next present sends it all
            pending_.push_back({EventKind::Paint});
            return;
        case SDL_WINDOWEVENT_CLOSE:
            pending_.push_back({EventKind::Close});
            return;
        default:
            return;
        }
#if CARDS_HAVE_X11
    case SDL_SYSWMEVENT: {
        if (!event.syswm.msg || event.syswm.msg->subsystem != SDL_SYSWM_X11) return;
        const XEvent& raw = event.syswm.msg->msg.x11.event;
        // Another client destroyed the window: the same as the user closing it.
        if (window_.XId() != 0 && raw.type == DestroyNotify && raw.xdestroywindow.window == window_.XId() &&
            !window_.Gone()) {
            window_.MarkGone();
            pending_.push_back({EventKind::Close});
        }
        if (raw.type == KeyPress || raw.type == KeyRelease) TranslateUnnamedKey(&raw);
        return;
    }
#endif
    case SDL_QUIT:
        pending_.push_back({EventKind::Quit});
        return;
    case SDL_RENDER_DEVICE_RESET:
        // Every texture died with the device.
        presenter_.TextureLost();
        pending_.push_back({EventKind::SurfacesLost});
        return;
    case SDL_RENDER_TARGETS_RESET:
        pending_.push_back({EventKind::SurfacesLost});
        return;
    default:
        return;
    }
}

#if CARDS_HAVE_X11
namespace {
// SDL's next event, already in its queue: SDL queues the raw X event and its own for it together.
bool PeekNext(SDL_Event& next) {
    return SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1;
}
} // namespace

void DesktopBackend::TranslateUnnamedKey(const void* rawEvent) {
    // A key SDL has no scan code for reaches SDL only as the raw X event: SDL drops it. Such keys (media
    // keys, keys bound to a spare key code) arrive here from their keysym, as any other key would.
    XKeyEvent key = static_cast<const XEvent*>(rawEvent)->xkey;
    SDL_Event next;
    const bool haveNext = PeekNext(next);
    const auto down = std::find(unnamedKeysDown_.begin(), unnamedKeysDown_.end(), key.keycode);
    if (key.type == KeyPress) {
        if (haveNext && next.type == SDL_KEYDOWN) return; // SDL's own
        if (down == unnamedKeysDown_.end()) unnamedKeysDown_.push_back(key.keycode);
    } else {
        if (down == unnamedKeysDown_.end()) return; // SDL's own, or an auto-repeat SDL has dropped
        // Held down, the key repeats as a release and a press at the same moment: only the press counts.
        if (haveNext && next.type == SDL_SYSWMEVENT && next.syswm.msg &&
            next.syswm.msg->subsystem == SDL_SYSWM_X11 && next.syswm.msg->msg.x11.event.type == KeyPress &&
            next.syswm.msg->msg.x11.event.xkey.keycode == key.keycode &&
            next.syswm.msg->msg.x11.event.xkey.time == key.time)
            return;
        unnamedKeysDown_.erase(down);
    }
    TShiftState shift = 0;
    if (key.state & ShiftMask) shift |= ssShift;
    if (key.state & ControlMask) shift |= ssCtrl;
    if (key.state & Mod1Mask) shift |= ssAlt;
    const auto keysym = static_cast<std::uint32_t>(XLookupKeysym(&key, 0));
    pending_.push_back({key.type == KeyPress ? EventKind::KeyDown : EventKind::KeyUp,
                        desktop::VirtualKeyForKeysym(keysym), shift});
}
#endif

void DesktopBackend::Deactivated() {
    if (!active_) return;
    active_ = false;
    pending_.push_back({EventKind::Deactivate});
    pending_.push_back({EventKind::SurfacesLost});
}

void DesktopBackend::Activated() {
    if (active_) return;
    active_ = true;
    presenter_.ScreenLost();
    pending_.push_back({EventKind::Activate});
    pending_.push_back({EventKind::Paint});
}

} // namespace vcl
