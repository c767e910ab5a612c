// Card 2, Penwyn: the form unit. The form draws three flowers one pen stroke per tick on the display's
// back surface, which is never cleared, then writes its greeting lines one per tick and closes itself at
// tick 2200; Escape ends it at any time. The unit includes no backend: the program picks one at link time.
#pragma once

#include "platform/application.h"
#include "platform/controls.h"
#include "platform/display.h"
#include "platform/timer.h"

#include <cstdint>

namespace penwyn {

class TForm1 : public vcl::TForm {
  public:
    // The form resource: builds the components with their stored settings (TFORM1.cpp).
    explicit TForm1(vcl::TComponent* owner);

    vcl::TDXDraw* Dr1 = nullptr;
    vcl::TMemo* Memo1 = nullptr;
    vcl::TDXTimer* DXTimer1 = nullptr;

    void FormCreate(vcl::TObject* Sender);
    // Restarts the run: the next tick is tick 1, drawn over whatever the surface holds.
    void FormPaint(vcl::TObject* Sender);
    void FormKeyDown(vcl::TObject* Sender, std::uint16_t& Key, vcl::TShiftState Shift);
    void Dr1KeyDown(vcl::TObject* Sender, std::uint16_t& Key, vcl::TShiftState Shift);
    // One tick: the drawing script, the greeting lines from tick 2001, the close at tick 2200.
    void DXTimer1Timer(vcl::TObject* Sender, int LagCount);
    // Writes the greeting line that belongs to the current tick.
    void RevealGreetingLine();
};

extern TForm1* Form1;

// The program's title and the display mode its form asks for (16 bits per pixel); the tools and the web
// build read them from here.
constexpr const char* kTitle = "Penwyn";
constexpr int kDisplayWidth = 1024;
constexpr int kDisplayHeight = 768;

// How a run unfolds (the catalogue reads these): one tick per refresh; the greeting lines come on the
// ticks after kTextFrom, and tick kCloseAt closes the form. The ticks before kPausedTextUntil that write
// a line pause kTextPauseMs each, so the first lines appear one by one.
constexpr int kTextFrom = 2000;
constexpr int kCloseAt = 2200;
constexpr int kPausedTextUntil = 2010;
constexpr int kTextPauseMs = 110;
// Greeting line i stands at x = kTextLeft, y = kTextTop + kLineStep i, in the kFontSize-point face.
constexpr int kTextLeft = 512;
constexpr int kTextTop = 10;
constexpr int kLineStep = 25;
constexpr int kFontSize = 14;

// The run's state, zero at program start.
extern std::int32_t TickNo;           // the current tick; 0 after a paint
extern std::int32_t WalkA, WalkB;     // the pen walker's running values
extern std::int32_t OffsetX, OffsetY; // the walker's last offsets from a figure's base point

// Puts the unit's state back as at program start, so another run can follow in the same process (the
// recorder, the tests). The form must be gone already.
void ResetUnitState();

} // namespace penwyn
