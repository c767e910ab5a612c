// The flower script of card 2: a fixed table of tick ranges. On every tick each row whose range holds the
// tick runs, in table order: a step moves the pen walker (WalkA, WalkB) and draws one line from the pen's
// position, a set-up moves the pen and gives the walker new start values. Ticks 1 to 1949 draw 1882 lines.
#pragma once

#include "platform/types.h"

namespace penwyn {

// The gold of the outer rings.
constexpr vcl::TColor clGold = 0x0000C8FF;

// What the script draws with: the back surface's canvas in the program, a recorder in tests.
class PenTarget {
  public:
    virtual ~PenTarget() = default;
    virtual void SetPenColor(vcl::TColor color) = 0;
    virtual void MoveTo(vcl::TPoint to) = 0;
    virtual void LineTo(vcl::TPoint to) = 0;
};

// Runs the script's rows for `tick`; reads and writes the unit's WalkA, WalkB, OffsetX and OffsetY.
void RunPenScript(int tick, PenTarget& pen);

} // namespace penwyn
