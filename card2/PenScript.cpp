#include "PenScript.h"

#include "Unit1.h"

#include <cmath>
#include <cstdint>

namespace penwyn {

namespace {

using vcl::clLime;
using vcl::clRed;
using vcl::clYellow;
using vcl::TColor;
using vcl::TPoint;

enum class StepKind { Stem, LeafOut, LeafBack, Ring, SetUp };

struct Step {
    StepKind Kind;
    int Radius = 0; // rings
    int Turn = 0;   // rings: radians added to both walker values per step
    // Set-ups: WalkA := A, WalkB := B, or (KeepA) WalkB := WalkA + B.
    bool KeepA = false;
    int A = 0;
    int B = 0;
};

constexpr Step Stem{StepKind::Stem};
constexpr Step LeafOut{StepKind::LeafOut};
constexpr Step LeafBack{StepKind::LeafBack};
constexpr Step Ring(int radius, int turn) {
    return {StepKind::Ring, radius, turn};
}
constexpr Step SetWalker(int a, int b) {
    return {StepKind::SetUp, 0, 0, false, a, b};
}
constexpr Step SetWalkBFromA(int gap) {
    return {StepKind::SetUp, 0, 0, true, 0, gap};
}

enum class ColourTime { Unchanged, Before, After };

struct PenColour {
    ColourTime When = ColourTime::Unchanged;
    TColor Colour = 0;
};

constexpr PenColour Before(TColor colour) {
    return {ColourTime::Before, colour};
}
constexpr PenColour After(TColor colour) {
    return {ColourTime::After, colour};
}
constexpr PenColour Unchanged{};

struct Row {
    int First, Last; // ticks, inclusive
    Step What;
    PenColour Colour;
    TPoint Point; // a step's base point; where a set-up puts the pen
};

// Each flower: stem, set-up, leaf out and back, set-up, then the rings of its blossom. Where ranges share
// a tick, the earlier row runs first (a stem's last step before its set-up, the r = 17 ring before r = 5).
// clang-format off
constexpr Row kScript[] = {
    // ticks     step                  pen colour         base point, or where the pen goes
    {1, 100,     Stem,                 Before(clLime),    {403, 595}},
    {100, 100,   SetWalker(25, 13),    Unchanged,         {405, 619}},
    {126, 149,   LeafOut,              Before(clLime),    {400, 600}},
    {151, 174,   LeafBack,             Before(clLime),    {400, 600}},
    {200, 200,   SetWalkBFromA(3),     Unchanged,         {405, 317}},
    {201, 374,   Ring(17, 8),          Before(clYellow),  {420, 300}},
    {341, 374,   Ring(5, 8),           Before(clYellow),  {420, 300}},
    {376, 449,   Ring(50, 8),          After(clRed),      {420, 300}},
    {451, 599,   Ring(82, 8),          Unchanged,         {420, 300}},
    {601, 649,   Ring(100, 9),         Before(clGold),    {420, 300}},

    {650, 650,   SetWalker(0, 0),      Unchanged,         {595, 670}},
    {652, 750,   Stem,                 Before(clLime),    {603, 615}},
    {750, 750,   SetWalker(35, 15),    Unchanged,         {605, 620}},
    {776, 799,   LeafOut,              Before(clLime),    {600, 620}},
    {801, 824,   LeafBack,             Before(clLime),    {600, 620}},
    {850, 850,   SetWalkBFromA(7),     Unchanged,         {605, 317}},
    {851, 1024,  Ring(17, 8),          Before(clYellow),  {620, 320}},
    {991, 1024,  Ring(5, 8),           Before(clYellow),  {620, 320}},
    {1026, 1099, Ring(50, 8),          After(clRed),      {620, 320}},
    {1101, 1249, Ring(82, 8),          Unchanged,         {620, 320}},
    {1251, 1299, Ring(100, 9),         Before(clGold),    {620, 320}},

    {1300, 1300, SetWalker(0, 0),      Unchanged,         {205, 615}},
    {1302, 1400, Stem,                 Before(clLime),    {203, 615}},
    {1400, 1400, SetWalker(35, 15),    Unchanged,         {205, 620}},
    {1426, 1449, LeafOut,              Before(clLime),    {200, 620}},
    {1451, 1474, LeafBack,             Before(clLime),    {200, 620}},
    {1500, 1500, SetWalkBFromA(10),    Unchanged,         {205, 317}},
    {1501, 1674, Ring(17, 8),          Before(clYellow),  {220, 320}},
    {1641, 1674, Ring(5, 8),           Before(clYellow),  {220, 320}},
    {1676, 1749, Ring(50, 8),          After(clRed),      {220, 320}},
    {1751, 1899, Ring(82, 8),          Unchanged,         {220, 320}},
    {1901, 1949, Ring(100, 9),         Before(clGold),    {220, 320}},
};
// clang-format on

// Adds with 32-bit wrap-around: a walker carried over many restarted runs must not overflow.
std::int32_t Add(std::int32_t value, std::int32_t delta) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) + static_cast<std::uint32_t>(delta));
}

// floor(sqrt(|value|)), exactly: a floating-point root could round up to the next integer.
std::int32_t FloorSqrtOfMagnitude(std::int32_t value) {
    std::uint64_t rest = value < 0 ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
    std::uint64_t root = 0;
    std::uint64_t bit = std::uint64_t{1} << 62;
    while (bit > rest)
        bit >>= 2;
    while (bit != 0) {
        if (rest >= root + bit) {
            rest -= root + bit;
            root = (root >> 1) + bit;
        } else {
            root >>= 1;
        }
        bit >>= 2;
    }
    return static_cast<std::int32_t>(root);
}

// Advances the walker and sets both offsets from its new values.
void Walk(const Step& step) {
    switch (step.Kind) {
    case StepKind::Stem:
        WalkA = Add(WalkA, -3);
        WalkB = Add(WalkB, -3);
        OffsetX = FloorSqrtOfMagnitude(WalkB);
        OffsetY = WalkB;
        break;
    case StepKind::LeafOut:
        WalkA = Add(WalkA, -30);
        WalkB = Add(WalkB, -4);
        OffsetX = FloorSqrtOfMagnitude(WalkA);
        OffsetY = WalkB;
        break;
    case StepKind::LeafBack:
        WalkA = Add(WalkA, 27);
        WalkB = Add(WalkB, 3);
        OffsetX = FloorSqrtOfMagnitude(WalkA);
        OffsetY = WalkB;
        break;
    case StepKind::Ring:
        // The walker values are angles in radians; the products are truncated toward zero.
        WalkA = Add(WalkA, step.Turn);
        WalkB = Add(WalkB, step.Turn);
        OffsetX = static_cast<std::int32_t>(std::sin(static_cast<double>(WalkA)) * step.Radius);
        OffsetY = static_cast<std::int32_t>(std::cos(static_cast<double>(WalkB)) * step.Radius);
        break;
    case StepKind::SetUp:
        break;
    }
}

void RunRow(const Row& row, PenTarget& pen) {
    if (row.What.Kind == StepKind::SetUp) {
        pen.MoveTo(row.Point);
        if (row.What.KeepA) {
            WalkB = Add(WalkA, row.What.B);
        } else {
            WalkA = row.What.A;
            WalkB = row.What.B;
        }
        return;
    }
    if (row.Colour.When == ColourTime::Before) pen.SetPenColor(row.Colour.Colour);
    Walk(row.What);
    pen.LineTo({Add(row.Point.X, OffsetX), Add(row.Point.Y, OffsetY)});
    if (row.Colour.When == ColourTime::After) pen.SetPenColor(row.Colour.Colour);
}

} // namespace

void RunPenScript(int tick, PenTarget& pen) {
    for (const Row& row : kScript)
        if (tick >= row.First && tick <= row.Last) RunRow(row, pen);
}

} // namespace penwyn
