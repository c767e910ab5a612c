#include "desktop_backend.h"

#include "key_map.h"
#include "pixel_convert.h"
#include "wayland_seat.h"

#include <SDL.h>
#include <SDL_syswm.h>

#if CARDS_HAVE_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>
// Xlib's None would hide DisplayFailure::None.
#undef None

#include <atomic>
#include <chrono>
#include <thread>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <utility>

namespace vcl {
namespace desktop {

std::vector<DisplayMode> OfferedModes(const std::vector<DisplayMode>& reported, const DisplayMode& desktop) {
    std::vector<DisplayMode> offered;
    auto offer = [&](const DisplayMode& mode) {
        if (mode.Width <= 0 || mode.Height <= 0) return;
        const bool isDesktop = mode.Width == desktop.Width && mode.Height == desktop.Height;
        for (DisplayMode& known : offered) {
            if (known.Width == mode.Width && known.Height == mode.Height) {
                if (!isDesktop) known.RefreshRate = std::max(known.RefreshRate, mode.RefreshRate);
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

std::uint32_t MillisecondsLeft(std::uint32_t deadline, std::uint32_t now) {
    const auto left = static_cast<std::int32_t>(deadline - now);
    return left > 0 ? static_cast<std::uint32_t>(left) : 0;
}

void FrameSchedule::SetRefresh(int refreshHz) {
    if (refreshHz <= 0) refreshHz = 60;
    // Rounded up, so the grid is never faster than the refresh.
    periodNs_ = (1'000'000'000 + refreshHz - 1) / refreshHz;
    started_ = false;
}

std::int64_t FrameSchedule::NextFrame(std::int64_t nowNs) {
    if (!started_) {
        started_ = true;
        originNs_ = nowNs;
        lastSlot_ = 0;
        return nowNs;
    }
    const std::int64_t since = std::max<std::int64_t>(nowNs - originNs_, 0);
    std::int64_t slot = (since + periodNs_ - 1) / periodNs_;
    if (slot <= lastSlot_) slot = lastSlot_ + 1;
    lastSlot_ = slot;
    return originNs_ + slot * periodNs_;
}

namespace {
std::int64_t Median(std::vector<std::int64_t> values) {
    if (values.empty()) return 0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}
} // namespace

bool DriverWaitsForVBlank(std::vector<std::int64_t> gapsWithWaitNs,
                          std::vector<std::int64_t> gapsWithoutWaitNs, std::int64_t periodNs) {
    const std::int64_t with = Median(std::move(gapsWithWaitNs));
    const std::int64_t without = Median(std::move(gapsWithoutWaitNs));
    return with >= periodNs * 3 / 4 && with - without >= periodNs / 3;
}

} // namespace desktop

#if CARDS_HAVE_X11
struct DisplayLossHandler {
    static int Lost(Display* display);
    static int Refused(Display* display, XErrorEvent* error);
    static pid_t owner; // the process that reports the loss
};
pid_t DisplayLossHandler::owner = 0;

#endif

namespace {

DesktopBackend* liveBackend = nullptr;
std::terminate_handler previousTerminate = nullptr;

// A display mode left behind outlives the process on X11, so every way out gives it back.
void RestoreAtExit() {
    if (liveBackend) liveBackend->RestoreDisplayMode();
}

[[noreturn]] void RestoreOnTerminate() {
    RestoreAtExit();
    if (previousTerminate) previousTerminate();
    std::abort();
}

void InstallExitSafetyNet() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    std::atexit(RestoreAtExit);
    previousTerminate = std::set_terminate(RestoreOnTerminate);
#if CARDS_HAVE_X11
    // Xlib's own handler calls exit(), and the exit handlers then ask the dead server to leave full
    // screen: SDL waits for its answer in a loop that never ends, and no signal gets through.
    DisplayLossHandler::owner = getpid();
    XSetIOErrorHandler(DisplayLossHandler::Lost);
    XSetErrorHandler(DisplayLossHandler::Refused);
#endif
}

std::int64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void SleepUntilNs(std::int64_t deadlineNs) {
    timespec at{};
    at.tv_sec = static_cast<time_t>(deadlineNs / 1'000'000'000);
    at.tv_nsec = static_cast<long>(deadlineNs % 1'000'000'000);
    // Signals interrupt the sleep; they arrive as events later, so just sleep on.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

std::string EnvText(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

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

constexpr int kCalibrationPresents = 10;
// Under a real wait, presents never come much closer than a period once the driver's queue is full; many
// that do mean the wait is not real after all.
constexpr int kWatchWindow = 16;
constexpr int kFastPresentsToDistrust = 8;

#if CARDS_HAVE_X11
// SDL's X connection and X window for a window; both null when the window is not on X.
struct XWindowOf {
    Display* Connection = nullptr;
    ::Window Id = 0;
    explicit XWindowOf(SDL_Window* window) {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
        Connection = info.info.x11.display;
        Id = info.info.x11.window;
    }
};

// True when the window's X server offers no direct rendering (neither DRI3 nor DRI2), as Xvfb and remote
// displays do: GL there is Mesa's software rasteriser, which for these frames costs a quarter of a core,
// about 90 MB and a second of start-up, where SDL's software renderer needs a few percent, 15 MB and no
// GL. Asked on SDL's own connection: a connection of our own would, when it closes as the server's only
// client, make the server reset and keep SDL waiting some 70 ms.
bool XServerHasNoDirectRendering(SDL_Window* window) {
    Display* display = XWindowOf(window).Connection;
    if (!display) return false;
    int opcode = 0, event = 0, error = 0;
    return !XQueryExtension(display, "DRI3", &opcode, &event, &error) &&
           !XQueryExtension(display, "DRI2", &opcode, &event, &error);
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
#endif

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

#if CARDS_HAVE_X11
// A protocol error is the server refusing one request, for instance a wake-up that SDL sends to a window
// that is being destroyed as the program shuts down. Xlib's own handler would end the program with code
// 1 for it; here each kind is said once on stderr and the program goes on.
int DisplayLossHandler::Refused(Display* display, XErrorEvent* error) {
    static std::pair<int, int> seen[16];
    static int count = 0;
    const std::pair<int, int> kind{error->error_code, error->request_code};
    for (int i = 0; i < count; ++i)
        if (seen[i] == kind) return 0;
    if (count < 16) seen[count++] = kind;
    char text[128] = "";
    XGetErrorText(display, error->error_code, text, sizeof text);
    const char* name = liveBackend && !liveBackend->title_.empty() ? liveBackend->title_.c_str() : "program";
    std::fprintf(stderr, "%s: the X server refused a request (%s, request code %d); going on\n", name, text,
                 error->request_code);
    return 0;
}

// Called by Xlib, on whichever thread, once the connection to the X server is broken; it must not return.
// Every window, mode and grab died with the server, and nothing may talk to it again, so no exit
// handler or destructor runs: one line on stderr, the output flushed, and out.
int DisplayLossHandler::Lost(Display* display) {
    // The error box's forked child says nothing: the program reports the loss once.
    if (getpid() != owner) _exit(1);
    const char* name = liveBackend && !liveBackend->title_.empty() ? liveBackend->title_.c_str() : "program";
    const char* server = display ? DisplayString(display) : "";
    std::fprintf(stderr, "%s: lost the display: the X server at %s closed the connection\n", name,
                 server && *server ? server : "(unknown)");
    std::fflush(nullptr);
    _exit(1);
}
#endif

DesktopBackend::DesktopBackend() {
#if defined(__GLIBC__)
    programName_ = program_invocation_short_name;
#else
    programName_ = "program";
#endif
    title_ = programName_;
    printStats_ = !EnvText("CARDS_PRESENT_STATS").empty();
}

DesktopBackend::~DesktopBackend() {
    RestoreDisplayMode();
    DestroyDisplay();
    // SDL's shutdown destroys the windows it still knows; with one gone it would wait forever.
    if (started_ && !windowGone_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    if (liveBackend == this) liveBackend = nullptr;
    if (printStats_ && statPresents_ > 0) {
        const char* source = vblank_ == VBlankSource::Timer    ? "timer"
                             : vblank_ == VBlankSource::Driver ? "driver"
                                                               : "none";
        const double presents = static_cast<double>(statPresents_);
        std::fprintf(stderr,
                     "%s: presents %lld: upload+draw avg %.2f ms, present call avg %.2f ms, pacing wait avg "
                     "%.2f ms, closest vblank presents %.2f ms apart, vblank from %s, rows uploaded %.1f%%\n",
                     programName_.c_str(), static_cast<long long>(statPresents_),
                     statPrepareNs_ / 1e6 / presents, statPresentCallNs_ / 1e6 / presents,
                     statPacingWaitNs_ / 1e6 / presents, statMinVBlankGapNs_ / 1e6, source,
                     statSurfaceRows_ > 0 ? 100.0 * statUploadedRows_ / statSurfaceRows_ : 0.0);
    }
}

void DesktopBackend::SetTitle(const std::string& title) {
    // The layer may pass the title before the program has set it.
    title_ = title.empty() ? programName_ : title;
    if (window_ && windowTitle_.empty()) SDL_SetWindowTitle(window_, title_.c_str());
}

void DesktopBackend::SetWindowTitle(const std::string& title) {
    windowTitle_ = title;
    if (window_) SDL_SetWindowTitle(window_, title.empty() ? title_.c_str() : title.c_str());
}

void DesktopBackend::Report(const std::string& what) {
    if (!reported_.insert(what).second) return;
    std::fprintf(stderr, "%s: %s not available: %s\n", programName_.c_str(), what.c_str(), SDL_GetError());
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
    // SDL's own SIGINT/SIGTERM handlers turn the signals into SDL_QUIT, which becomes a Quit event.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "0");

    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        error = NoDisplayReason(SDL_GetError());
        return false;
    }
    if (!driverChosen && IsStandInDriver(SDL_GetCurrentVideoDriver())) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        error = NoDisplayReason(SDL_GetError());
        return false;
    }
    SDL_StopTextInput();
    started_ = true;
    liveBackend = this;
    InstallExitSafetyNet();
    return true;
}

bool DesktopBackend::PollEvent(Event& event) {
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
    if (!started_) {
        if (hasDeadline) SDL_Delay(desktop::MillisecondsLeft(deadline, Milliseconds()));
        return true;
    }
    SDL_Event sdlEvent;
    while (pending_.empty() && SDL_PollEvent(&sdlEvent))
        Translate(sdlEvent);
    // Events that mean nothing to the layer (mouse motion, text) keep the wait going.
    while (pending_.empty()) {
        if (hasDeadline) {
            const std::uint32_t left = desktop::MillisecondsLeft(deadline, Milliseconds());
            if (left == 0) return true;
            if (SDL_WaitEventTimeout(&sdlEvent, static_cast<int>(std::min<std::uint32_t>(left, 0x7fffffff))))
                Translate(sdlEvent);
        } else if (SDL_WaitEvent(&sdlEvent)) {
            Translate(sdlEvent);
        } else {
            // A broken wait would make the caller spin: say so and pause briefly.
            Report("event wait");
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
    SDL_Delay(ms);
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
        if (!window_ || event.window.windowID != SDL_GetWindowID(window_)) return;
        switch (event.window.event) {
        case SDL_WINDOWEVENT_FOCUS_LOST:
        case SDL_WINDOWEVENT_MINIMIZED:
            Deactivated();
            return;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
        case SDL_WINDOWEVENT_RESTORED:
            Activated();
            return;
        case SDL_WINDOWEVENT_EXPOSED:
            drawnScreen_ = nullptr; // the server lost what it showed: the next present sends it all
            pending_.push_back({EventKind::Paint});
            return;
        case SDL_WINDOWEVENT_CLOSE:
            pending_.push_back({EventKind::Close});
            return;
        default:
            return;
        }
#if CARDS_HAVE_X11
    case SDL_SYSWMEVENT:
        // Another client destroyed the window: the same as the user closing it.
        if (event.syswm.msg && event.syswm.msg->subsystem == SDL_SYSWM_X11 && xWindow_ != 0 &&
            event.syswm.msg->msg.x11.event.type == DestroyNotify &&
            event.syswm.msg->msg.x11.event.xdestroywindow.window == xWindow_ && !windowGone_) {
            windowGone_ = true;
            pending_.push_back({EventKind::Close});
        }
        return;
#endif
    case SDL_QUIT:
        pending_.push_back({EventKind::Quit});
        return;
    case SDL_RENDER_DEVICE_RESET:
        // Every texture died with the device.
        if (texture_) SDL_DestroyTexture(texture_);
        texture_ = nullptr;
        textureSource_ = nullptr;
        textureWidth_ = textureHeight_ = 0;
        pending_.push_back({EventKind::SurfacesLost});
        return;
    case SDL_RENDER_TARGETS_RESET:
        pending_.push_back({EventKind::SurfacesLost});
        return;
    default:
        return;
    }
}

void DesktopBackend::Deactivated() {
    if (!active_) return;
    active_ = false;
    pending_.push_back({EventKind::Deactivate});
    pending_.push_back({EventKind::SurfacesLost});
}

void DesktopBackend::Activated() {
    if (active_) return;
    active_ = true;
    drawnScreen_ = nullptr;
    pending_.push_back({EventKind::Activate});
    pending_.push_back({EventKind::Paint});
}

int DesktopBackend::WindowDisplay() const {
    const int display = window_ ? SDL_GetWindowDisplayIndex(window_) : 0;
    return display < 0 ? 0 : display;
}

DisplayFailure DesktopBackend::OpenDisplay() {
    if (!started_) return DisplayFailure::CannotInitialize;
    if (window_) return DisplayFailure::None;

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
    if (!window_ || windowGone_) return;
    if (!fullScreen_) {
        // No mode could be set: the form's window still shows, in the desktop's mode, so that it takes
        // the keys (Escape still ends the program) once the error box is closed.
        if (SDL_GetWindowFlags(window_) & SDL_WINDOW_HIDDEN) {
            SDL_ShowWindow(window_);
            SDL_RaiseWindow(window_);
            SDL_SetWindowInputFocus(window_);
            desktop::GiveShownWindowAFrame(window_, renderer_);
        }
        return;
    }
    fullScreen_ = false;
    if (SDL_SetWindowFullscreen(window_, 0) != 0) Report("leaving full screen");
    SDL_HideWindow(window_);
}

bool DesktopBackend::EnsureTexture(int width, int height) {
    if (texture_ && textureWidth_ == width && textureHeight_ == height) return true;
    if (texture_) SDL_DestroyTexture(texture_);
    textureSource_ = nullptr; // a new texture holds no frame yet
    // 32-bit, converted here row by row as rows change: the renderer then copies without converting.
    texture_ =
        SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, width, height);
    if (!texture_) {
        textureWidth_ = textureHeight_ = 0;
        Report("streaming texture");
        return false;
    }
    textureWidth_ = width;
    textureHeight_ = height;
    return true;
}

namespace {
// Whether the frame, placed at (x, y), hides every pixel of a width x height screen.
bool FrameCovers(const SurfaceView& surface, int x, int y, int width, int height) {
    return !surface.Empty() && x <= 0 && y <= 0 && x + surface.Width >= width && y + surface.Height >= height;
}
} // namespace

bool DesktopBackend::DrawFrame(const SurfaceView& surface, int x, int y) {
    // Black around the frame only where the frame leaves some of the screen uncovered: a clear under a
    // frame that covers it all is a second full-screen write for nothing.
    int outputWidth = 0, outputHeight = 0;
    const bool covers = SDL_GetRendererOutputSize(renderer_, &outputWidth, &outputHeight) == 0 &&
                        FrameCovers(surface, x, y, outputWidth, outputHeight);
    if (!covers) {
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        if (SDL_RenderClear(renderer_) != 0) {
            Report("screen clear");
            return false;
        }
    }
    if (surface.Empty()) return true;
    const SDL_Rect target{x, y, surface.Width, surface.Height};
    if (SDL_RenderCopy(renderer_, texture_, nullptr, &target) != 0) {
        Report("texture copy");
        return false;
    }
    return true;
}

bool DesktopBackend::DrawIntoWindowSurface(const SurfaceView& surface, int x, int y, const TRect& changed,
                                           SDL_Rect& update) {
    SDL_Surface* screen = SDL_GetWindowSurface(window_);
    if (!screen) {
        Report("window surface");
        return false;
    }
    // Whole rows of the frame, as on the texture path; all of it when the window surface holds
    // something else.
    int top = std::clamp(changed.Top, 0, std::max(surface.Height, 0));
    int bottom = std::clamp(changed.Bottom, top, std::max(surface.Height, 0));
    const bool full = screen != drawnScreen_ || screen->w != drawnWidth_ || screen->h != drawnHeight_ ||
                      surface.Pixels != drawnSource_ || x != drawnX_ || y != drawnY_;
    if (full) {
        top = 0;
        bottom = std::max(surface.Height, 0);
        if (!FrameCovers(surface, x, y, screen->w, screen->h) &&
            SDL_FillRect(screen, nullptr, SDL_MapRGB(screen->format, 0, 0, 0)) != 0) {
            Report("screen clear");
            return false;
        }
    }
    // The frame's rows and columns that land on the window.
    const int firstRow = std::max(top, -y), endRow = std::min(bottom, screen->h - y);
    const int firstColumn = std::max(0, -x), endColumn = std::min(surface.Width, screen->w - x);
    if (!surface.Empty() && firstRow < endRow && firstColumn < endColumn) {
        if (SDL_MUSTLOCK(screen) && SDL_LockSurface(screen) != 0) {
            Report("window surface lock");
            return false;
        }
        const bool xrgb = screen->format->format == SDL_PIXELFORMAT_RGB888 ||
                          screen->format->format == SDL_PIXELFORMAT_ARGB8888;
        const int width = endColumn - firstColumn;
        for (int r = firstRow; r < endRow; ++r) {
            auto* target = static_cast<std::uint8_t*>(screen->pixels) +
                           static_cast<std::ptrdiff_t>(y + r) * screen->pitch +
                           static_cast<std::ptrdiff_t>(x + firstColumn) * screen->format->BytesPerPixel;
            const std::uint16_t* source = surface.Row(r) + firstColumn;
            if (xrgb) {
                desktop::Convert565ToXrgb8888(source, reinterpret_cast<std::uint32_t*>(target),
                                              static_cast<std::size_t>(width));
            } else {
                SDL_ConvertPixels(width, 1, SDL_PIXELFORMAT_RGB565, source, width * 2, screen->format->format,
                                  target, screen->pitch);
            }
        }
        if (SDL_MUSTLOCK(screen)) SDL_UnlockSurface(screen);
    }
    drawnScreen_ = screen;
    drawnSource_ = surface.Pixels;
    drawnX_ = x;
    drawnY_ = y;
    drawnWidth_ = screen->w;
    drawnHeight_ = screen->h;
    if (full) {
        update = {0, 0, screen->w, screen->h};
    } else if (firstRow < endRow) {
        update = {0, y + firstRow, screen->w, endRow - firstRow};
    } else {
        update = {0, 0, 0, 0};
    }
    statUploadedRows_ += std::max(0, bottom - top);
    statSurfaceRows_ += std::max(surface.Height, 0);
    return true;
}

void DesktopBackend::SetDriverVSync(bool on) {
    if (driverVSyncOn_ == on) return;
    driverVSyncOn_ = on;
    if (SDL_RenderSetVSync(renderer_, on ? 1 : 0) != 0 && on) {
        Report("vertical blank wait");
        vblank_ = VBlankSource::Timer;
    }
}

void DesktopBackend::CalibrateVBlank(const SurfaceView& surface, int x, int y) {
    // The same frame shown again and again, so the check cannot be seen.
    auto presentGaps = [&](bool withWait) {
        SetDriverVSync(withWait);
        std::vector<std::int64_t> gaps;
        std::int64_t previous = MonotonicNs();
        for (int i = 0; i < kCalibrationPresents; ++i) {
            DrawFrame(surface, x, y);
            SDL_RenderPresent(renderer_);
            const std::int64_t now = MonotonicNs();
            gaps.push_back(now - previous);
            previous = now;
        }
        return gaps;
    };
    std::vector<std::int64_t> without = presentGaps(false);
    std::vector<std::int64_t> with = presentGaps(true);
    if (vblank_ == VBlankSource::Timer) return;
    if (desktop::DriverWaitsForVBlank(std::move(with), std::move(without), schedule_.PeriodNs())) {
        vblank_ = VBlankSource::Driver;
    } else {
        vblank_ = VBlankSource::Timer;
        SetDriverVSync(false);
    }
}

void DesktopBackend::WatchDriverVBlank(std::int64_t presentedNs) {
    if (lastPresentNs_ != 0 && presentedNs - lastPresentNs_ < schedule_.PeriodNs() * 3 / 4) ++fastPresents_;
    lastPresentNs_ = presentedNs;
    if (++watchedPresents_ < kWatchWindow) return;
    if (fastPresents_ >= kFastPresentsToDistrust) {
        vblank_ = VBlankSource::Timer;
        SetDriverVSync(false);
    }
    watchedPresents_ = fastPresents_ = 0;
}

bool DesktopBackend::Present(const SurfaceView& surface, int x, int y, bool waitVBlank) {
    return PresentChanged(surface, x, y, waitVBlank, {0, 0, surface.Width, surface.Height});
}

bool DesktopBackend::PresentChanged(const SurfaceView& surface, int x, int y, bool waitVBlank,
                                    const TRect& changed) {
    if ((!renderer_ && !windowSurfacePath_) || !fullScreen_) return false;
    if (SDL_GetWindowFlags(window_) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) return false;

    const std::int64_t prepareStart = MonotonicNs();
    SDL_Rect update{};
    if (windowSurfacePath_) {
        if (!DrawIntoWindowSurface(surface, x, y, changed, update)) return false;
    } else if (!surface.Empty()) {
        if (!EnsureTexture(surface.Width, surface.Height)) return false;
        // Whole rows: the surface's rows are contiguous in the upload, and strokes rarely span the width.
        SDL_Rect rows{0, std::clamp(changed.Top, 0, surface.Height), surface.Width, 0};
        rows.h = std::clamp(changed.Bottom, rows.y, surface.Height) - rows.y;
        if (textureSource_ != surface.Pixels) rows = {0, 0, surface.Width, surface.Height};
        if (rows.h > 0) {
            void* pixels = nullptr;
            int pitch = 0;
            if (SDL_LockTexture(texture_, &rows, &pixels, &pitch) != 0) {
                textureSource_ = nullptr;
                Report("texture upload");
                return false;
            }
            for (int r = 0; r < rows.h; ++r)
                desktop::Convert565ToXrgb8888(
                    surface.Row(rows.y + r),
                    reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(pixels) + r * pitch),
                    static_cast<std::size_t>(surface.Width));
            SDL_UnlockTexture(texture_);
        }
        textureSource_ = surface.Pixels;
        statUploadedRows_ += rows.h;
        statSurfaceRows_ += surface.Height;
    }
    if (!windowSurfacePath_ && !DrawFrame(surface, x, y)) return false;
    const std::int64_t prepared = MonotonicNs();
    if (waitVBlank && vblank_ == VBlankSource::Unknown) {
        CalibrateVBlank(surface, x, y);
        // Presenting leaves the back buffer undefined.
        if (!DrawFrame(surface, x, y)) return false;
    }

    const std::int64_t ready = MonotonicNs();
    if (waitVBlank) {
        std::int64_t due = ready;
        if (vblank_ == VBlankSource::Timer) {
            due = schedule_.NextFrame(ready);
        } else if (lastVBlankStartNs_ != 0) {
            // Free under a real wait, where presents are a period apart anyway; a wait that is not quite
            // real still never gets frames faster than the refresh.
            due = std::max(ready, lastVBlankStartNs_ + schedule_.PeriodNs());
        }
        if (due > ready) SleepUntilNs(due);
    }
    if (vblank_ != VBlankSource::Timer) SetDriverVSync(waitVBlank);
    const std::int64_t presentStart = MonotonicNs();
    if (!windowSurfacePath_) {
        SDL_RenderPresent(renderer_);
    } else if (update.w > 0 && update.h > 0 && SDL_UpdateWindowSurfaceRects(window_, &update, 1) != 0) {
        Report("window update");
        drawnScreen_ = nullptr; // redraw it all next time
        return false;
    }
    const std::int64_t presented = MonotonicNs();
    if (waitVBlank && vblank_ == VBlankSource::Driver) WatchDriverVBlank(presented);

    ++statPresents_;
    if (printStats_ && statPresents_ == 1) {
        // Wall-clock time, so a script can tell how long the program took from exec to its first frame.
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        std::fprintf(stderr, "%s: first present at %lld.%09ld\n", programName_.c_str(),
                     static_cast<long long>(now.tv_sec), now.tv_nsec);
    }
    statPrepareNs_ += prepared - prepareStart;
    statPacingWaitNs_ += presentStart - ready;
    statPresentCallNs_ += presented - presentStart;
    if (waitVBlank) {
        const std::int64_t gap = presentStart - lastVBlankStartNs_;
        if (lastVBlankStartNs_ != 0 && (statMinVBlankGapNs_ == 0 || gap < statMinVBlankGapNs_))
            statMinVBlankGapNs_ = gap;
        lastVBlankStartNs_ = presentStart;
    }
    return true;
}

void DesktopBackend::ShowCursor(bool visible) {
    if (started_) SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
}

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
