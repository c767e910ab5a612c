#include "timeline.h"

#include <algorithm>
#include <utility>

namespace cardrec {

Timeline::Timeline(FrameSink& sink, std::uint64_t fromMicroseconds,
                   std::optional<std::uint64_t> toMicroseconds, std::uint64_t refreshMicroseconds)
    : sink_(sink), from_(fromMicroseconds), to_(toMicroseconds), refresh_(refreshMicroseconds) {}

std::int64_t Timeline::MillisecondsFromStart(std::uint64_t microseconds) const {
    const std::uint64_t since = microseconds > *origin_ ? microseconds - *origin_ : 0;
    return static_cast<std::int64_t>((since + 500) / 1000);
}

void Timeline::Presented(const Screen& screen, std::uint64_t microseconds) {
    if (to_ && microseconds >= *to_) return;
    // What was on screen when the stretch begins counts as shown from its start.
    const std::uint64_t at = std::max(microseconds, from_);
    if (!origin_) origin_ = at;
    const std::int64_t start = MillisecondsFromStart(at);

    if (havePending_) {
        if (start == pendingStart_) {
            // The pending picture was replaced before it could be seen.
            if (written_ > 0 && screen == lastWritten_) {
                havePending_ = false;
                return;
            }
            pending_ = screen;
            return;
        }
        if (screen == pending_) return;
        EmitPending();
    } else if (written_ > 0 && screen == lastWritten_) {
        return;
    }
    pending_ = screen;
    pendingStart_ = start;
    havePending_ = true;
}

void Timeline::EmitPending() {
    sink_.Frame(pending_, pendingStart_);
    std::swap(lastWritten_, pending_);
    lastWrittenStart_ = pendingStart_;
    havePending_ = false;
    ++written_;
}

std::optional<std::int64_t> Timeline::Finish(std::uint64_t microseconds) {
    // A run over before the stretch began left only its last picture, dated to the start: not a recording.
    if (microseconds <= from_) return std::nullopt;
    if (havePending_) EmitPending();
    if (written_ == 0) return std::nullopt;
    std::uint64_t endAt = microseconds;
    if (to_) endAt = std::min(endAt, *to_);
    std::int64_t end = std::max(MillisecondsFromStart(endAt),
                                lastWrittenStart_ + static_cast<std::int64_t>((refresh_ + 999) / 1000));
    if (to_) end = std::min(end, MillisecondsFromStart(*to_));
    end = std::max(end, lastWrittenStart_ + 1);
    sink_.Finish(end);
    return end;
}

} // namespace cardrec
