// The desktop backend's pure parts: the key table, the mode list, the wrapping deadline and the frame
// schedule that stands in for a missing vertical blank. The parts that need a display run in run_e2e.py.
#include "desktop_backend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using vcl::DisplayMode;
using namespace vcl::desktop;

TEST(DesktopKeys, MapToVirtualKeyCodes) {
    struct Case {
        const char* SdlName;
        std::uint16_t Vk;
    };
    const Case cases[] = {
        {"Escape", 27},      {"Return", 13},    {"Keypad Enter", 13},
        {"Space", 32},       {"Tab", 9},        {"Backspace", 8},
        {"A", 65},           {"a", 65},         {"Z", 90},
        {"0", 48},           {"9", 57},         {"F1", 112},
        {"F12", 123},        {"Left", 37},      {"Up", 38},
        {"Right", 39},       {"Down", 40},      {"Left Shift", 16},
        {"Right Shift", 16}, {"Left Ctrl", 17}, {"Right Ctrl", 17},
        {"Left Alt", 18},    {"Right Alt", 18}, {"Pause", 19},
        {"PageUp", 33},      {"PageDown", 34},  {"End", 35},
        {"Home", 36},        {"Insert", 45},    {"Delete", 46},
        {"Keypad 0", 96},    {"Keypad 1", 97},  {"Keypad 9", 105},
        {";", 186},          {"`", 192},        {"Mute", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VirtualKeyNamed(c.SdlName), c.Vk) << c.SdlName;
}

DisplayMode Mode(int w, int h, int hz) {
    return {w, h, 32, hz};
}

const DisplayMode* Find(const std::vector<DisplayMode>& modes, int w, int h) {
    const auto it = std::find_if(modes.begin(), modes.end(),
                                 [&](const DisplayMode& m) { return m.Width == w && m.Height == h; });
    return it == modes.end() ? nullptr : &*it;
}

TEST(DesktopModes, OneSixteenBitModePerSizeAtTheDefaultRefresh) {
    const std::vector<DisplayMode> reported = {Mode(800, 600, 60), Mode(800, 600, 75), Mode(1024, 768, 85),
                                               Mode(640, 480, 0),  Mode(0, 0, 0),      Mode(1024, 768, 60)};
    const auto offered = OfferedModes(reported, Mode(1024, 768, 60));

    ASSERT_EQ(offered.size(), 3u);
    for (const DisplayMode& m : offered) {
        EXPECT_EQ(m.BitCount, 16);
        EXPECT_EQ(std::count(offered.begin(), offered.end(), m), 1);
    }
    ASSERT_NE(Find(offered, 800, 600), nullptr);
    // Not the highest listed: the cards run at the refresh, so 75 Hz would run them a quarter faster.
    EXPECT_EQ(Find(offered, 800, 600)->RefreshRate, 60);
    // The desktop's size keeps the desktop's refresh: that is the mode the screen stays in.
    EXPECT_EQ(Find(offered, 1024, 768)->RefreshRate, 60);
    EXPECT_EQ(Find(offered, 640, 480)->RefreshRate, 0);
}

TEST(DesktopModes, ASizeWithoutTheDesktopsRateGetsTheNearestListed) {
    const struct {
        std::vector<int> Listed;
        int DesktopHz, Chosen;
    } cases[] = {
        {{144, 120, 60}, 60, 60},                                         // a gaming screen lists 144 first
        {{144, 75}, 60, 75},      {{85, 72}, 60, 72}, {{50, 70}, 60, 50}, // a tie goes to the lower
        {{144, 120}, 120, 120},   {{75, 60}, 0, 60},                      // unknown desktop rate: 60
    };
    for (const auto& c : cases) {
        std::vector<DisplayMode> reported;
        for (int hz : c.Listed)
            reported.push_back(Mode(800, 600, hz));
        const auto offered = OfferedModes(reported, Mode(1920, 1080, c.DesktopHz));
        ASSERT_NE(Find(offered, 800, 600), nullptr);
        EXPECT_EQ(Find(offered, 800, 600)->RefreshRate, c.Chosen)
            << c.Listed.front() << " desktop " << c.DesktopHz;
    }
}

TEST(DesktopModes, DesktopSizeOfferedWhenTheDisplayListsNoModes) {
    // A virtual X server may report nothing usable.
    const auto offered = OfferedModes({Mode(0, 0, 0)}, Mode(1024, 768, 0));
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0], (DisplayMode{1024, 768, 16, 0}));
}

TEST(DesktopClock, MillisecondsLeftAcrossTheWrap) {
    struct Case {
        std::uint32_t Deadline, Now, Left;
    };
    const Case cases[] = {
        {100, 40, 60}, {40, 100, 0}, {7, 7, 0}, {5, 0xFFFFFFF0u, 21}, {0xFFFFFFF0u, 5, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MillisecondsLeft(c.Deadline, c.Now), c.Left) << c.Deadline << " " << c.Now;
}

TEST(FrameScheduleTest, PeriodIsNeverShorterThanTheRefresh) {
    const struct {
        int Hz;
        std::int64_t PeriodNs;
    } cases[] = {{60, 16'666'667}, {0, 16'666'667}, {-5, 16'666'667}, {75, 13'333'334}, {100, 10'000'000}};
    for (const auto& c : cases) {
        FrameSchedule schedule(c.Hz);
        EXPECT_EQ(schedule.PeriodNs(), c.PeriodNs) << c.Hz;
    }
}

TEST(FrameScheduleTest, BackToBackFramesComeOnePeriodApart) {
    FrameSchedule schedule(60);
    const std::int64_t period = schedule.PeriodNs();
    std::int64_t now = 1'000'000;
    std::int64_t previous = schedule.NextFrame(now);
    EXPECT_EQ(previous, now);
    for (int i = 0; i < 100; ++i) {
        now = previous + 1000; // drawing is quick: the next frame is asked for at once
        const std::int64_t due = schedule.NextFrame(now);
        EXPECT_EQ(due - previous, period) << i;
        previous = due;
    }
}

TEST(FrameScheduleTest, LateFramesDoNotShiftTheGrid) {
    FrameSchedule schedule(60);
    const std::int64_t period = schedule.PeriodNs();
    const std::int64_t origin = 5'000'000'000;
    schedule.NextFrame(origin);
    // Frames asked for at uneven moments inside each period land exactly on the grid, however many.
    for (std::int64_t k = 0; k < 1000; ++k) {
        const std::int64_t jitter = 1 + (k * 7919) % (period - 1);
        EXPECT_EQ(schedule.NextFrame(origin + k * period + jitter), origin + (k + 1) * period) << k;
    }
}

TEST(FrameScheduleTest, AfterAStallFramesDoNotBunchUp) {
    FrameSchedule schedule(60);
    const std::int64_t period = schedule.PeriodNs();
    schedule.NextFrame(0);
    const std::int64_t afterStall = schedule.NextFrame(10 * period + period / 3);
    EXPECT_EQ(afterStall, 11 * period);
    // The next one waits a whole period; it does not catch up on the missed ones.
    EXPECT_EQ(schedule.NextFrame(afterStall + 1), 12 * period);
}

TEST(FrameScheduleTest, SetRefreshStartsANewGrid) {
    FrameSchedule schedule(60);
    schedule.NextFrame(0);
    schedule.NextFrame(1);
    schedule.SetRefresh(100);
    EXPECT_EQ(schedule.NextFrame(123), 123);
    EXPECT_EQ(schedule.NextFrame(124), 123 + 10'000'000);
}

TEST(VBlankCheck, TellsARealWaitFromSlowPresents) {
    const std::int64_t p = 16'666'667;
    const std::int64_t ms = 1'000'000;
    using Gaps = std::vector<std::int64_t>;
    const struct {
        const char* What;
        Gaps With, Without;
        bool Real;
    } cases[] = {
        {"real wait, cheap presents, three frames queued",
         {0, 0, 0, p, p, p, p, p, p, p},
         {ms, ms, ms, ms, ms, ms, ms, ms, ms, ms},
         true},
        {"real wait, presents cost half a period",
         {p, p, p, p, p, 2 * p, p, p, p, p},
         {p / 2, p / 2, p / 2, p / 2, p / 2, p / 2, p / 2, p / 2, p / 2, p / 2},
         true},
        // Measured under Xvfb: each present costs about a period, with long stalls now and then.
        {"no wait, presents cost a period, stalls",
         {19 * ms, 9 * ms, 113 * ms, 16 * ms, 17 * ms, 35 * ms, 15 * ms},
         {155 * ms, 6 * ms, 18 * ms, 16 * ms, 15 * ms, 107 * ms, 17 * ms},
         false},
        {"no wait, cheap presents", {ms, ms, 2 * ms, ms, ms, ms, ms}, {ms, ms, ms, ms, ms, ms, ms}, false},
        {"no wait, one slow phase", {p, p, p, p, p, p, p}, {p, p, p, p, p, p, p}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DriverWaitsForVBlank(c.With, c.Without, p), c.Real) << c.What;
}

} // namespace
