// The frame schedule's grid; the deadline is arithmetic enough to live in the header.
#include "frame_pacing.h"

#include <algorithm>

namespace vcl {

void FrameSchedule::SetRefresh(int refreshHz) {
    if (refreshHz <= 0) refreshHz = kDefaultRefreshHz;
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
    // A clock read before the anchor (it cannot go back, but a caller may pass an old reading) counts as
    // the anchor itself.
    const std::int64_t since = std::max<std::int64_t>(nowNs - originNs_, 0);
    std::int64_t slot = (since + periodNs_ - 1) / periodNs_;
    if (slot <= lastSlot_) slot = lastSlot_ + 1;
    lastSlot_ = slot;
    return originNs_ + slot * periodNs_;
}

} // namespace vcl
