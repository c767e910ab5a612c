// The Wayland seat check: before SDL starts, the compositor named by WAYLAND_DISPLAY is asked once for its
// globals (within a timeout, so a compositor that never answers cannot hang the start), and the video
// drivers SDL may try are planned from the answer. A socket handed over in WAYLAND_SOCKET is left alone:
// asking on it would use it up.
#include "wayland_seat.h"

#include "desktop_env.h"

#include <SDL.h>

#if CARDS_HAVE_WAYLAND
#include <wayland-client.h>

#include <cerrno>
#include <chrono>
#include <poll.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vcl {
namespace desktop {

namespace {

std::string Lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

#if CARDS_HAVE_WAYLAND
struct RegistryScan {
    bool Seat = false;
    bool Done = false;
};

void OnGlobal(void* data, wl_registry*, std::uint32_t, const char* interface, std::uint32_t) {
    if (std::strcmp(interface, wl_seat_interface.name) == 0) static_cast<RegistryScan*>(data)->Seat = true;
}
void OnGlobalRemove(void*, wl_registry*, std::uint32_t) {}
void OnSyncDone(void* data, wl_callback*, std::uint32_t) {
    static_cast<RegistryScan*>(data)->Done = true;
}

const wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};
const wl_callback_listener kSyncListener = {OnSyncDone};

// wl_display_roundtrip with a deadline: a compositor that never answers must not hang the card before it
// has a window. The answer to the sync request comes after every global has been announced.
bool RoundTrip(wl_display* display, RegistryScan& scan, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!scan.Done) {
        if (wl_display_prepare_read(display) != 0) {
            if (wl_display_dispatch_pending(display) < 0) return false;
            continue;
        }
        if (wl_display_flush(display) < 0 && errno != EAGAIN) {
            wl_display_cancel_read(display);
            return false;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        pollfd fd{wl_display_get_fd(display), POLLIN, 0};
        const int ready = left > 0 ? poll(&fd, 1, static_cast<int>(left)) : 0;
        if (ready <= 0) {
            wl_display_cancel_read(display);
            if (ready < 0 && errno == EINTR) continue;
            return false;
        }
        if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0) return false;
    }
    return true;
}
#endif

} // namespace

SeatAnswer AskWaylandForSeat(int timeoutMs) {
#if CARDS_HAVE_WAYLAND
    if (!EnvText("WAYLAND_SOCKET").empty()) return SeatAnswer::Unanswered;
    wl_display* display = wl_display_connect(nullptr);
    if (!display) return SeatAnswer::Unanswered;
    RegistryScan scan;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistryListener, &scan);
    wl_callback* sync = wl_display_sync(display);
    wl_callback_add_listener(sync, &kSyncListener, &scan);
    const bool answered = RoundTrip(display, scan, timeoutMs);
    wl_callback_destroy(sync);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    if (!answered) return SeatAnswer::Unanswered;
    return scan.Seat ? SeatAnswer::Offered : SeatAnswer::Missing;
#else
    (void)timeoutMs;
    return SeatAnswer::Unanswered;
#endif
}

VideoDriverPlan PlanVideoDrivers(const std::string& drivers, const std::string& xDisplay,
                                 const std::string& waylandDisplay,
                                 const std::function<SeatAnswer()>& askSeat) {
    VideoDriverPlan plan;
    // SDL's own order on this system when no list is given.
    const std::string list = Lower(drivers.empty() ? "x11,wayland" : drivers);
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        const std::string name = list.substr(start, comma - start);
        start = comma + 1;
        // SDL's X11 driver gives up without DISPLAY and SDL goes on to the next name.
        if (name == "x11" && xDisplay.empty()) continue;
        if (name != "wayland") return plan;
        plan.Asked = true;
        if (askSeat() != SeatAnswer::Missing) return plan;
        const std::string compositor = "the Wayland compositor at WAYLAND_DISPLAY=" +
                                       (waylandDisplay.empty() ? "wayland-0" : waylandDisplay);
        if (xDisplay.empty()) {
            plan.Error = "no display available (" + compositor +
                         " offers no seat, so no keyboard, and DISPLAY is unset for X11)";
        } else {
            plan.UseDrivers = "x11";
            plan.Note = compositor + " offers no seat, so no keyboard; using X11 at DISPLAY=" + xDisplay;
        }
        return plan;
    }
    return plan;
}

bool SteerClearOfSeatlessWayland(const std::string& program, std::string& error) {
    // SDL's hint answers with SDL_VIDEODRIVER when that is set, else with the list the backend gave it.
    const char* drivers = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    const VideoDriverPlan plan =
        PlanVideoDrivers(drivers ? drivers : "", EnvText("DISPLAY"), EnvText("WAYLAND_DISPLAY"),
                         [] { return AskWaylandForSeat(); });
    if (!plan.Error.empty()) {
        error = plan.Error;
        return false;
    }
    if (!plan.Note.empty()) std::fprintf(stderr, "%s: %s\n", program.c_str(), plan.Note.c_str());
    // Over SDL_VIDEODRIVER too: a Wayland driver named there would crash the same way.
    if (!plan.UseDrivers.empty())
        SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, plan.UseDrivers.c_str(), SDL_HINT_OVERRIDE);
    return true;
}

} // namespace desktop
} // namespace vcl
