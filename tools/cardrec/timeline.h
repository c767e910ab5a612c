// Turns the frames a run presents into a recording's frames: whole milliseconds from the stretch's start,
// a picture replaced within its millisecond dropped, identical neighbours merged, the stretch cut to
// [from, to); the last picture lasts to the run's end and at least one refresh, as on a screen.
#pragma once

#include "screen.h"

#include <cstdint>
#include <optional>

namespace cardrec {

// Where the recording's frames go, in order, each starting later than the one before.
class FrameSink {
  public:
    virtual ~FrameSink() = default;
    // `changed` bounds the pixels that differ from the frame before (the whole screen for the first, or
    // when the size changed); the screen is only valid during the call.
    virtual void Frame(const Screen& screen, const Rect& changed, std::int64_t startMs) = 0;
    // The recording ends at `endMs`, after the last frame's start.
    virtual void Finish(std::int64_t endMs) = 0;
};

class Timeline {
  public:
    Timeline(FrameSink& sink, std::uint64_t fromMicroseconds, std::optional<std::uint64_t> toMicroseconds,
             std::uint64_t refreshMicroseconds);

    // Outside `changed` (whole rows) the screen is as at the call before.
    void Presented(const Screen& screen, const Rect& changed, std::uint64_t microseconds);
    // The run ended (or was stopped) at `microseconds`. Returns the recording's length in milliseconds,
    // or nothing when the run ended before the stretch began or presented nothing in it (the sink then
    // got no call at all).
    std::optional<std::int64_t> Finish(std::uint64_t microseconds);

    int FramesWritten() const { return written_; }

  private:
    std::int64_t MillisecondsFromStart(std::uint64_t microseconds) const;
    void EmitPending();

    FrameSink& sink_;
    std::uint64_t from_;
    std::optional<std::uint64_t> to_;
    std::uint64_t refresh_;
    std::optional<std::uint64_t> origin_; // the recording's time 0 on the virtual clock

    bool LiveIsLastWritten();

    // What is on screen now. Unless it is the last written picture it is pending: written once a
    // different picture follows.
    Screen live_;
    bool haveLive_ = false;
    std::int64_t pendingStart_ = 0;
    bool havePending_ = false;
    Screen lastWritten_;
    // Rows outside [dirtyTop_, dirtyBottom_) are alike in live_ and lastWritten_.
    int dirtyTop_ = 0, dirtyBottom_ = 0;
    std::int64_t lastWrittenStart_ = 0;
    int written_ = 0;
};

} // namespace cardrec
