// Card 1's handlers: start-up, the tick with its four scene phases, the keys, the backdrop and its
// dissolve, and the firework bursts.
#include "Unit1.h"

#include "platform/pixels.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace florrin {

using namespace vcl;

TForm1* Form1 = nullptr;

int ScenePhase = 0;
int PhaseTick = 0;
int LeftX = 0;
int RightX = 0;
int FallY = 0;

TBackgroundSprite* Backdrop = nullptr;
int DissolveTick = 0;
int BobStep = 0;
std::int8_t GoneMap[kMapColumns][kMapRows + 1] = {};
bool AllGone = false;

bool Gentle = false;
int GentleBarColour[13] = {};
int GentleBarOverlap[13] = {};

namespace {

constexpr int kPhaseDissolve = 0;
constexpr int kPhaseGreeting = 1;
constexpr int kPhaseFall = 2;
constexpr int kPhaseBars = 3;

constexpr std::int8_t kGone = -1;

constexpr double kBobHeight = 250;
constexpr int kBurstEvery = 15;

} // namespace

void ResetUnitState() {
    Form1 = nullptr;
    ScenePhase = 0;
    PhaseTick = 0;
    LeftX = 0;
    RightX = 0;
    FallY = 0;
    Backdrop = nullptr;
    DissolveTick = 0;
    BobStep = 0;
    for (auto& column : GoneMap)
        for (std::int8_t& mark : column)
            mark = 0;
    AllGone = false;
    Gentle = false;
    for (int n = 0; n < 13; ++n)
        GentleBarColour[n] = GentleBarOverlap[n] = 0;
}

void MakeGentle(TPicture& picture) {
    // Linear light scaled so the brightest tile, yellow, stays under 0.1 of full luminance: every pixel
    // of every tile is then within 0.1 of black and of every other.
    constexpr double kScale = 0.1;
    std::uint8_t toGentle[256];
    for (int i = 0; i < 256; ++i) {
        const double c = i / 255.0;
        const double linear = (c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4)) * kScale;
        const double back = linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
        toGentle[i] = static_cast<std::uint8_t>(std::lround(back * 255));
    }
    // Saturated red is linear red at least 0.8 of the linear sum (4 times green and blue); a red flash
    // needs one, so there is none, neither as drawn nor on the 565 screen that shows it.
    const auto linear = [](int v) {
        const double c = v / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const auto saturated = [&](int r, int g, int b) {
        return r > 0 && linear(r) >= 4 * (linear(g) + linear(b));
    };
    const auto shownSaturated = [&](int r, int g, int b) {
        const std::uint16_t shown = Rgb565(r, g, b);
        return saturated(Red8(shown), Green8(shown), Blue8(shown));
    };
    for (std::size_t i = 0; i + 2 < picture.Rgb.size(); i += 3) {
        const int r = toGentle[picture.Rgb[i]], b = toGentle[picture.Rgb[i + 2]];
        int g = toGentle[picture.Rgb[i + 1]];
        // The digit turns the least green amber that is clear of saturated red.
        while (g < 255 && (saturated(r, g, b) || shownSaturated(r, g, b)))
            ++g;
        picture.Rgb[i] = static_cast<std::uint8_t>(r);
        picture.Rgb[i + 1] = static_cast<std::uint8_t>(g);
        picture.Rgb[i + 2] = static_cast<std::uint8_t>(b);
    }
}

// ------------------------------------------------------------------------------------------ start-up

void TForm1::FormCreate(TObject*) {
    DXDraw1->SetCursor(crNone);
    Randomize();
    SetUpBackdrop();
}

void TForm1::DXTimer1Activate(TObject*) {
    DXTimer1->SetEnabled(true);
}

void TForm1::SetUpBackdrop() {
    Backdrop = new TBackgroundSprite(DXSpriteEngine1->Engine());
    Backdrop->SetMapSize(kMapColumns, kMapRows);
    Backdrop->Image = DXImageList1->Items(0);
    Backdrop->SetZ(-2); // under the sparks
    Backdrop->Tile = true;
    for (int c = 0; c < Backdrop->MapWidth(); ++c)
        for (int r = 0; r < Backdrop->MapHeight(); ++r)
            Backdrop->SetChip(c, r, Random(3));
}

// -------------------------------------------------------------------------------------------- the tick

void TForm1::DXTimer1Timer(TObject*, int LagCount) {
    if (!DXDraw1->CanDraw()) return;
    DXSpriteEngine1->Move(LagCount);
    DXSpriteEngine1->Dead();
    DXDraw1->Surface()->Fill(0);
    switch (ScenePhase) {
    case kPhaseDissolve:
        if (!DissolveStep()) return; // the greeting entry neither draws nor presents
        break;
    case kPhaseGreeting:
        GreetingStep();
        break;
    case kPhaseFall:
        FallStep();
        break;
    case kPhaseBars:
        BarsStep();
        break;
    default:
        break;
    }
    DXSpriteEngine1->Draw();
    DXDraw1->Present();
}

bool TForm1::DissolveStep() {
    Backdrop->X = Backdrop->X + 1.0;
    ++DissolveTick;

    AllGone = true;
    for (int c = 0; c < kMapColumns; ++c)
        for (int r = 0; r < kMapRows; ++r)
            if (GoneMap[c][r] != kGone) AllGone = false;
    if (AllGone) {
        EnterGreeting();
        return false;
    }

    if (DissolveTick > kTilesStayFor) {
        // Redraw until a present tile comes up, so every present tile has the same chance.
        int c = 0, r = 0;
        do {
            c = Random(kMapColumns);
            r = Random(kMapRows);
        } while (GoneMap[c][r] == kGone);
        GoneMap[c][r] = kGone;
    }

    ++BobStep;
    Backdrop->Y = kBobHeight * std::sin(2 * std::numbers::pi * (BobStep % 256) / 256);

    // The gentle version draws the same pictures but shows them only every kGentleEvery ticks.
    const bool showPictures = !Gentle || DissolveTick % kGentleEvery == 1;
    for (int c = 0; c < Backdrop->MapWidth(); ++c)
        for (int r = 0; r < Backdrop->MapHeight(); ++r) {
            if (GoneMap[c][r] == kGone) {
                Backdrop->SetChip(c, r, -1);
                continue;
            }
            const int picture = Random(3);
            if (showPictures) Backdrop->SetChip(c, r, picture);
        }
    return true;
}

void TForm1::EnterGreeting() {
    ScenePhase = kPhaseGreeting;
    // The whole program pauses; the screen keeps the last, all-black frame.
    Sleep(kGreetingPauseMs);
    Backdrop->Dead();
    LeftX = kLeftStart;
    RightX = kRightStart;
    TDirectDrawSurfaceCanvas* canvas = DXDraw1->Surface()->Canvas();
    canvas->Brush.Color = clBlack;
    canvas->Font.Color = clWhite;
    canvas->Font.Style = fsBold;
    canvas->Font.Size = kFontSize;
}

void TForm1::GreetingStep() {
    ++PhaseTick;
    if (PhaseTick % kBurstEvery == 0) BOOM();
    if (LeftX != RightX) LeftX += kMeetStep;
    if (LeftX != RightX) RightX -= kMeetStep;

    TDirectDrawSurfaceCanvas* canvas = DXDraw1->Surface()->Canvas();
    for (int i = 0; i < Memo1->Lines.Count(); ++i)
        canvas->TextOut(i % 2 == 0 ? LeftX : RightX, kLineStep * i, Memo1->Lines[i]);
    canvas->Release();
}

void TForm1::FallStep() {
    FallY += kFallStep;
    TDirectDrawSurfaceCanvas* canvas = DXDraw1->Surface()->Canvas();
    for (int i = 0; i < Memo1->Lines.Count(); ++i)
        canvas->TextOut(LeftX, kLineStep * i + FallY, Memo1->Lines[i]);
    canvas->Release();
    if (FallY > kFallEnd) {
        ScenePhase = kPhaseBars;
        PhaseTick = 0;
    }
}

void TForm1::BarsStep() {
    ++PhaseTick;
    TDirectDrawSurfaceCanvas* canvas = DXDraw1->Surface()->Canvas();
    // Bottom up, each bar 50 to 74 px tall, so it covers the top of the one below.
    // The gentle version keeps each bar's colour and border for kGentleEvery ticks.
    const bool newBars = PhaseTick % kGentleEvery == 1;
    for (int n = 12; n >= 0; --n) {
        TColor colour = Random(100000);
        int overlap = Random(25);
        if (Gentle) {
            if (newBars) {
                GentleBarColour[n] = colour;
                GentleBarOverlap[n] = overlap;
            }
            colour = GentleBarColour[n];
            overlap = GentleBarOverlap[n];
        }
        canvas->Pen.Color = colour;
        canvas->Brush.Color = colour;
        canvas->Rectangle(0, 50 * n, 800, 50 * n + 50 + overlap);
    }
    canvas->Release();
    if (PhaseTick > kBarsTicks) Close(); // this tick still draws and presents
}

// -------------------------------------------------------------------------------------------- the keys

void TForm1::FormKeyUp(TObject*, std::uint16_t& Key, TShiftState) {
    if (ScenePhase != kPhaseGreeting && Key == VK_ESCAPE) Application->Terminate();
    if (ScenePhase == kPhaseGreeting) ScenePhase = kPhaseFall;
}

void TForm1::DXDraw1KeyUp(TObject*, std::uint16_t& Key, TShiftState) {
    if (ScenePhase == kPhaseGreeting) return;
    if (Key == VK_ESCAPE)
        Application->Terminate();
    else
        ScenePhase = kPhaseFall;
}

// ------------------------------------------------------------------------------------------- fireworks

void TForm1::BOOM() {
    const int y0 = Random(600);
    const int x0 = Random(800);
    const int count = 31 + Random(10);
    for (int i = 0; i < count; ++i) {
        auto* part = new TPart(DXSpriteEngine1->Engine());
        part->Image = DXImageList1->Items(1);
        part->PatternNo = Random(8);
        part->AnimPos = part->PatternNo;
        part->Y = y0;
        part->X = x0;
        part->Width = part->Image->Width();
        part->Height = part->Image->Height();
        part->VX = (Random(90) - 40) / 10.0;
        part->VY = (Random(50) - 60) / 10.0;
    }
}

TPart::TPart(TSprite* parent) : TImageSpriteEx(parent) {}

TPart::~TPart() = default;

void TPart::DoMove(int moveCount) {
    TImageSpriteEx::DoMove(moveCount);
    AnimPos = PatternNo;
    X += VX;
    Y += VY;
    ++Steps;
    Alpha -= 2;
    if (Steps % 3 == 0) VY += 1.0; // gravity acts every third move
    if (Y > 1000) Dead();
}

} // namespace florrin
