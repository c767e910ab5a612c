// What the desktop, web and Windows backends share about time: the wrap-safe deadline on the layer's
// 32-bit millisecond clock, and the grid of refresh periods that paces frames where no vertical blank
// wait is real. Pure arithmetic: no clock is read here, so every case can be checked without a display.
#pragma once

#include "display_defaults.h"

#include <cstdint>

namespace vcl {

// Milliseconds from `now` until `deadline` on the wrapping 32-bit clock; 0 once the deadline has passed.
// A deadline up to about 24 days ahead counts as ahead, one up to as long behind as passed.
constexpr std::uint32_t MillisecondsLeft(std::uint32_t deadline, std::uint32_t now) {
    const auto left = static_cast<std::int32_t>(deadline - now);
    return left > 0 ? static_cast<std::uint32_t>(left) : 0;
}

// Frames on a grid of refresh periods anchored at the first frame, so late frames never shift later ones
// and no two frames share a period. The period is the refresh's, rounded up to the nanosecond: rounded
// down, the grid would gain on the screen and, once in a long run, put two frames in one refresh.
class FrameSchedule {
  public:
    explicit FrameSchedule(int refreshHz = kDefaultRefreshHz) { SetRefresh(refreshHz); }
    // Starts a new grid; 0 Hz (unknown) or less counts as the default refresh.
    void SetRefresh(int refreshHz);
    std::int64_t PeriodNs() const { return periodNs_; }
    // When the frame asked for at `nowNs` may be shown: the first grid point not before now that comes
    // after the previous frame's. The first frame after SetRefresh goes at once and anchors the grid.
    std::int64_t NextFrame(std::int64_t nowNs);

  private:
    std::int64_t periodNs_ = 0;
    std::int64_t originNs_ = 0;
    std::int64_t lastSlot_ = 0;
    bool started_ = false;
};

} // namespace vcl
