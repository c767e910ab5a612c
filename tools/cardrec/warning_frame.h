// The photosensitivity warning a recording of card 1 starts with: card 1's warning lines, white on black
// in the card's own 8-point face, centred on a screen of the recording's size, held for 3 seconds before
// the card's first frame, whose times all move on by as much.
#pragma once

#include "catalogue.h"
#include "timeline.h"

#include <cstdint>

namespace cardrec {

constexpr std::int64_t kWarningMs = cards::kWarningShownMs;

// The warning on a black screen of the given size.
Screen WarningScreen(int width, int height);

// Passes a recording's frames on to `next`, after the warning.
class WarningFirst : public FrameSink {
  public:
    explicit WarningFirst(FrameSink& next) : next_(next) {}
    void Frame(const Screen& screen, const Rect& changed, std::int64_t startMs) override;
    void Finish(std::int64_t endMs) override;

  private:
    FrameSink& next_;
    bool shown_ = false;
};

} // namespace cardrec
