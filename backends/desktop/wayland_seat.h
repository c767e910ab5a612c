// Guards the start of SDL's Wayland video driver. SDL 2.26 crashes inside its video start-up when the
// compositor offers no seat (Weston's headless backend, for one), and a card with no seat could not read
// a key anyway. So before SDL starts, when SDL would take Wayland, the compositor is asked once for its
// globals; without a wl_seat SDL is sent to X11 where DISPLAY is set, else the start fails with a reason.
// Built without libwayland-client, nothing is asked and SDL is left to its own choice.
#pragma once

#include <functional>
#include <string>

namespace vcl {
namespace desktop {

enum class SeatAnswer {
    Offered,
    Missing,
    // No compositor reached, no answer in time, or no way to ask: SDL's own start-up decides.
    Unanswered,
};

// The compositor libwayland connects to (WAYLAND_DISPLAY, else wayland-0), asked with one registry round
// trip whether it lists a wl_seat. Gives up after `timeoutMs`. Leaves WAYLAND_SOCKET alone: a socket
// handed over can be connected only once, and that once belongs to SDL.
SeatAnswer AskWaylandForSeat(int timeoutMs = 5000);

struct VideoDriverPlan {
    bool Asked = false;     // whether the compositor was asked
    std::string UseDrivers; // when not empty, the driver list SDL must take instead of its own
    std::string Error;      // when not empty, no driver is left: the reason to end with
    std::string Note;       // when not empty, a line to say on stderr
};

// Walks SDL's driver list ("x11,wayland"; empty means SDL's default order) the way SDL tries it: X11 is
// taken when DISPLAY is set, Wayland is asked about with `askSeat`, any other driver is left to SDL.
VideoDriverPlan PlanVideoDrivers(const std::string& drivers, const std::string& xDisplay,
                                 const std::string& waylandDisplay,
                                 const std::function<SeatAnswer()>& askSeat);

// Applies the plan to SDL's video-driver hint; call before SDL starts its video. False, with `error`,
// when the card must end instead.
bool SteerClearOfSeatlessWayland(const std::string& program, std::string& error);

} // namespace desktop
} // namespace vcl
