// Card 1, Florrin: the form unit. TForm1 plays the whole card tick by tick (a flickering tile backdrop
// that dissolves, a greeting that slides in under fireworks, falls away on a key, then colour bars) and
// TPart is one firework spark. The animation state lives in the namespace-level variables below.
#pragma once

#include "platform/application.h"
#include "platform/controls.h"
#include "platform/display.h"
#include "platform/imagelist.h"
#include "platform/sprites.h"
#include "platform/timer.h"

#include <cstddef>
#include <cstdint>

namespace florrin {

class TForm1 : public vcl::TDXForm {
  public:
    // The form resource: creates the components with their stored settings and binds the handlers.
    explicit TForm1(vcl::TComponent* owner);

    vcl::TDXDraw* DXDraw1 = nullptr;
    vcl::TMemo* Memo1 = nullptr;
    vcl::TDXSpriteEngine* DXSpriteEngine1 = nullptr;
    vcl::TDXTimer* DXTimer1 = nullptr;
    vcl::TDXImageList* DXImageList1 = nullptr;

    void FormCreate(vcl::TObject* Sender);
    void FormKeyUp(vcl::TObject* Sender, std::uint16_t& Key, vcl::TShiftState Shift);
    void DXTimer1Activate(vcl::TObject* Sender);
    void DXTimer1Timer(vcl::TObject* Sender, int LagCount);
    // Bound to the display, which never holds the keyboard focus: it receives no key.
    void DXDraw1KeyUp(vcl::TObject* Sender, std::uint16_t& Key, vcl::TShiftState Shift);
    // One firework burst: 31 to 40 sparks from one random point.
    void BOOM();

  private:
    void SetUpBackdrop();
    // One tick of the dissolve; false when it ended the tick by entering the greeting.
    bool DissolveStep();
    void EnterGreeting();
    void GreetingStep();
    void FallStep();
    void BarsStep();
};

// A firework spark: flies by (VX, VY) per move, gains 1 px of downward speed every third move, fades
// by 2 alpha per move and dies once below y = 1000.
class TPart : public vcl::TImageSpriteEx {
  public:
    explicit TPart(vcl::TSprite* parent);
    ~TPart() override;

    int Steps = 0;
    int PatternNo = 0;
    double VX = 0;
    double VY = 0;

    void DoMove(int moveCount) override;
};

extern TForm1* Form1;

// The program's title and the display mode its form asks for (16 bits per pixel); the tools and the web
// build read them from here.
constexpr const char* kTitle = "Florrin";
constexpr int kDisplayWidth = 800;
constexpr int kDisplayHeight = 600;

// The backdrop's map of tiles.
constexpr int kMapColumns = 16;
constexpr int kMapRows = 12;

// How a run unfolds, for the card and for everything that estimates it (the catalogue reads these).
// The form's timer ticks every kTimerInterval ms, whatever the display's refresh.
constexpr int kTimerInterval = 30;
// The dissolve: every tile stays kTilesStayFor ticks, then one goes per tick; the tick after the last
// has gone pauses the whole program for kGreetingPauseMs and enters the greeting.
constexpr int kTilesStayFor = 350;
constexpr int kGreetingPauseMs = 2000;
// The greeting: the even lines come in from kLeftStart, the odd ones from kRightStart, kMeetStep px per
// tick each, line i at y = kLineStep i in the kFontSize-point face, until they meet at kLinesMeetX.
constexpr int kLeftStart = -1000;
constexpr int kRightStart = 1600;
constexpr int kMeetStep = 5;
constexpr int kLineStep = 15;
constexpr int kFontSize = 8;
// After the key: the text block falls kFallStep px per tick until it passes kFallEnd, then the colour
// bars run kBarsTicks ticks and the tick after them closes the form.
constexpr int kFallStep = 5;
constexpr int kFallEnd = 800;
constexpr int kBarsTicks = 60;
// The tick counts these make: the dissolve's ticks up to the greeting's entry, the greeting's until the
// lines meet, and those from the key to the close.
constexpr int kDissolveTicks = kTilesStayFor + kMapColumns * kMapRows + 1;
constexpr int kGreetingTicks = (kRightStart - kLeftStart) / (2 * kMeetStep);
constexpr int kLinesMeetX = kLeftStart + kGreetingTicks * kMeetStep;
constexpr int kTicksAfterKey = (kFallEnd / kFallStep + 1) + (kBarsTicks + 1);

// Scene phases: 0 dissolve, 1 greeting, 2 fall, 3 bars.
extern int ScenePhase;
// Greeting ticks (burst timing); from the bars phase on, that phase's ticks.
extern int PhaseTick;
// x of the even and of the odd greeting lines.
extern int LeftX;
extern int RightX;
// How far the text block has fallen.
extern int FallY;

// The tile map; the sprite engine owns it.
extern vcl::TBackgroundSprite* Backdrop;
extern int DissolveTick;
extern int BobStep;
// Per column, per row: 0 while the tile is there, -1 once it has gone. Room for 13 rows, 12 used.
extern std::int8_t GoneMap[kMapColumns][kMapRows + 1];
extern bool AllGone;

// The gentle version, for viewers who are sensitive to flashing: the same card on the same random draws
// and tick counts (one seed, one card in both versions), drawn so that nothing in it flashes more than
// three times a second. The tiles show a dim, low-contrast palette with no saturated red, so neither
// their drift and bob nor the holes the dissolve leaves change a pixel's luminance by 0.1; they take
// the pictures drawn for them only every kGentleEvery ticks, and the bars their colours and borders too.
// Set before the form is created; false, the card as it is, by default.
extern bool Gentle;
constexpr int kGentleEvery = 15;
// The bars last shown in the gentle version, bar n from the top.
extern int GentleBarColour[13];
extern int GentleBarOverlap[13];
// Turns the picture "back" into the gentle version's palette.
void MakeGentle(vcl::TPicture& picture);

// The photosensitivity warning, one line a line, in the card's own face; lines may be empty. Its text
// is card1/flash_warning.txt, made into these at build time.
extern const char* const kFlashWarning[];
extern const int kFlashWarningLines;

// Puts every variable above back to its start value (Gentle too), so tests can run the card more than once in
// one process. The program itself never calls it.
void ResetUnitState();

// The pictures "back" and "particle" as BMP files, embedded at build time.
namespace pictures {
extern const unsigned char back_bmp[];
extern const std::size_t back_bmp_size;
extern const unsigned char particle_bmp[];
extern const std::size_t particle_bmp_size;
} // namespace pictures

} // namespace florrin
