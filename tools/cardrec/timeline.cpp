#include "timeline.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace cardrec {

namespace {

bool SameSize(const Screen& a, const Screen& b) {
    return a.Width == b.Width && a.Height == b.Height;
}

bool RowAlike(const Screen& a, const Screen& b, int y) {
    return std::memcmp(a.Row(y), b.Row(y), static_cast<std::size_t>(a.Width) * sizeof(std::uint16_t)) == 0;
}

bool RowsAlike(const Screen& a, const Screen& b, int top, int bottom) {
    return top >= bottom ||
           std::memcmp(a.Row(top), b.Row(top),
                       static_cast<std::size_t>(bottom - top) * a.Width * sizeof(std::uint16_t)) == 0;
}

// Narrows [top, bottom) to its first and last rows that differ; empty when none does.
void Narrow(const Screen& a, const Screen& b, int& top, int& bottom) {
    while (top < bottom && RowAlike(a, b, top))
        ++top;
    while (bottom > top && RowAlike(a, b, bottom - 1))
        --bottom;
}

// The columns of rows [top, bottom) that differ, all of them at the most.
Rect Differing(const Screen& a, const Screen& b, int top, int bottom) {
    int left = a.Width, right = 0;
    for (int y = top; y < bottom; ++y) {
        const std::uint16_t *p = a.Row(y), *q = b.Row(y);
        int l = 0;
        while (l < left && p[l] == q[l])
            ++l;
        left = l;
        int r = a.Width;
        while (r > right && p[r - 1] == q[r - 1])
            --r;
        right = r;
    }
    return {left, top, right, bottom};
}

} // namespace

Timeline::Timeline(FrameSink& sink, std::uint64_t fromMicroseconds,
                   std::optional<std::uint64_t> toMicroseconds, std::uint64_t refreshMicroseconds)
    : sink_(sink), from_(fromMicroseconds), to_(toMicroseconds), refresh_(refreshMicroseconds) {}

std::int64_t Timeline::MillisecondsFromStart(std::uint64_t microseconds) const {
    const std::uint64_t since = microseconds > *origin_ ? microseconds - *origin_ : 0;
    return static_cast<std::int64_t>((since + 500) / 1000);
}

bool Timeline::LiveIsLastWritten() {
    if (written_ == 0 || !SameSize(live_, lastWritten_)) return false;
    Narrow(live_, lastWritten_, dirtyTop_, dirtyBottom_);
    return dirtyTop_ >= dirtyBottom_;
}

void Timeline::Presented(const Screen& screen, const Rect& changed, std::uint64_t microseconds) {
    if (to_ && microseconds >= *to_) return;
    // What was on screen when the stretch begins counts as shown from its start.
    const std::uint64_t at = std::max(microseconds, from_);
    if (!origin_) origin_ = at;
    const std::int64_t start = MillisecondsFromStart(at);

    const bool resized = !haveLive_ || !SameSize(screen, live_);
    const bool unchanged = !resized && RowsAlike(screen, live_, changed.Top, changed.Bottom);
    // The pending picture has been seen for a millisecond or more and another follows.
    if (havePending_ && start != pendingStart_ && !unchanged) EmitPending();

    if (resized) {
        live_ = screen;
        haveLive_ = true;
        dirtyTop_ = 0, dirtyBottom_ = screen.Height;
    } else if (!unchanged) {
        std::copy(screen.Row(changed.Top), screen.Row(changed.Bottom), live_.Row(changed.Top));
        if (dirtyTop_ >= dirtyBottom_) {
            dirtyTop_ = changed.Top, dirtyBottom_ = changed.Bottom;
        } else {
            dirtyTop_ = std::min(dirtyTop_, changed.Top);
            dirtyBottom_ = std::max(dirtyBottom_, changed.Bottom);
        }
    }

    if (havePending_) {
        // Replaced before it could be seen; back to the written picture means nothing is pending.
        if (start == pendingStart_) {
            if (LiveIsLastWritten()) havePending_ = false;
            return;
        }
        if (unchanged) return;
    } else if (unchanged || LiveIsLastWritten()) {
        return;
    }
    pendingStart_ = start;
    havePending_ = true;
}

void Timeline::EmitPending() {
    const bool whole = written_ == 0 || !SameSize(live_, lastWritten_);
    Rect changed = Rect::Whole(live_);
    if (!whole) {
        Narrow(live_, lastWritten_, dirtyTop_, dirtyBottom_);
        changed = Differing(live_, lastWritten_, dirtyTop_, dirtyBottom_);
    }
    sink_.Frame(live_, changed, pendingStart_);
    if (whole)
        lastWritten_ = live_;
    else
        std::copy(live_.Row(changed.Top), live_.Row(changed.Bottom), lastWritten_.Row(changed.Top));
    dirtyTop_ = dirtyBottom_ = 0;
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
