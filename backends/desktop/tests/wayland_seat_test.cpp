// Which video driver SDL is sent to around a compositor with no seat. The compositor itself is asked
// for real in run_wayland.py; here the answer is given, to see when it is asked and what follows.
#include "wayland_seat.h"

#include <gtest/gtest.h>

using vcl::desktop::PlanVideoDrivers;
using vcl::desktop::SeatAnswer;

namespace {

// Each row gives PlanVideoDrivers a driver list, a DISPLAY value and a canned seat answer, and the
// first test compares the resulting plan with the row's last three fields. The second test checks
// the wording of the messages. The answer comes from a lambda, so neither test starts SDL or
// connects to a compositor.
struct Case {
    const char* What;
    const char* Drivers;
    const char* XDisplay;
    SeatAnswer Answer;
    // Rows that expect no question still carry Missing, so asking by mistake would also change the
    // plan and not only the count.
    bool Asked;
    const char* UseDrivers;
    bool Fails;
};

// With "x11,wayland" and no DISPLAY, x11 is skipped, wayland is asked about, and Missing then
// gives an error.
const Case kCases[] = {
    {"X11 first with DISPLAY: Wayland never starts", "x11,wayland", ":1", SeatAnswer::Missing, false, "",
     false},
    {"X11 first without DISPLAY: Wayland is next", "x11,wayland", "", SeatAnswer::Offered, true, "", false},
    {"Wayland with a seat", "wayland", "", SeatAnswer::Offered, true, "", false},
    {"no seat, no DISPLAY: the start fails", "x11,wayland", "", SeatAnswer::Missing, true, "", true},
    {"no seat, DISPLAY set: X11 instead", "wayland", ":1", SeatAnswer::Missing, true, "x11", false},
    {"no seat, driver named in capitals", "Wayland", "", SeatAnswer::Missing, true, "", true},
    {"no compositor answered: SDL decides", "wayland", "", SeatAnswer::Unanswered, true, "", false},
    {"another driver first is SDL's affair", "dummy,wayland", "", SeatAnswer::Missing, false, "", false},
    {"SDL's default order without DISPLAY", "", "", SeatAnswer::Missing, true, "", true},
    {"SDL's default order with DISPLAY", "", ":0", SeatAnswer::Missing, false, "", false},
};

TEST(WaylandSeat, DriverPlanForEachSetting) {
    for (const Case& c : kCases) {
        // Counts calls per row, since plan.Asked is a bool and could not reveal a second question.
        int asked = 0;
        const auto plan = PlanVideoDrivers(c.Drivers, c.XDisplay, "wl-test", [&] {
            ++asked;
            return c.Answer;
        });
        EXPECT_EQ(asked, c.Asked ? 1 : 0) << c.What;
        EXPECT_EQ(plan.Asked, c.Asked) << c.What;
        EXPECT_EQ(plan.UseDrivers, c.UseDrivers) << c.What;
        EXPECT_EQ(!plan.Error.empty(), c.Fails) << c.What;
        // A note is due exactly when the driver is replaced; a failing plan explains itself in
        // Error instead.
        EXPECT_EQ(!plan.Note.empty(), *c.UseDrivers != '\0') << c.What;
    }
}

TEST(WaylandSeat, ReasonsNameTheCompositorAndTheDisplay) {
    const auto missing = [] { return SeatAnswer::Missing; };
    const auto fails = PlanVideoDrivers("wayland", "", "wl-headless", missing);
    EXPECT_NE(fails.Error.find("no display available"), std::string::npos) << fails.Error;
    EXPECT_NE(fails.Error.find("WAYLAND_DISPLAY=wl-headless"), std::string::npos) << fails.Error;
    EXPECT_NE(fails.Error.find("no seat"), std::string::npos) << fails.Error;
    // libwayland's own default when WAYLAND_DISPLAY is unset.
    EXPECT_NE(PlanVideoDrivers("wayland", "", "", missing).Error.find("wayland-0"), std::string::npos);
    // The same missing seat with DISPLAY set fills Note, not Error.
    const auto falls = PlanVideoDrivers("wayland", ":7", "wl-headless", missing);
    EXPECT_NE(falls.Note.find("X11 at DISPLAY=:7"), std::string::npos) << falls.Note;
}

} // namespace
