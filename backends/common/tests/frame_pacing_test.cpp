// The pieces the backends share: the wrap-safe deadline and the grid of refresh periods that paces frames
// where no vertical blank wait is real.
#include "frame_pacing.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using vcl::FrameSchedule;
using vcl::MillisecondsLeft;

TEST(Deadline, MillisecondsLeftAcrossTheWrap) {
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
    } cases[] = {{60, 16'666'667}, {0, 16'666'667},   {-5, 16'666'667},
                 {75, 13'333'334}, {100, 10'000'000}, {144, 6'944'445}};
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

} // namespace
