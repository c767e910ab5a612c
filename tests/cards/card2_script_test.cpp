// Card 2's flower script on its own: every line of whole runs recorded and checked against the points,
// colours and counts the card must draw.
#include "card2/PenScript.h"
#include "card2/Unit1.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

namespace {

using vcl::TColor;
using vcl::TPoint;

struct Line {
    int tick;
    TPoint from, to;
    TColor colour;
};

class Recorder : public penwyn::PenTarget {
  public:
    int tick = 0;
    TPoint pos{395, 650}; // where a paint leaves the pen
    TColor colour = vcl::clYellow;
    std::vector<Line> lines;
    std::vector<std::pair<int, TPoint>> moves;

    void SetPenColor(TColor c) override { colour = c; }
    void MoveTo(TPoint p) override {
        moves.push_back({tick, p});
        pos = p;
    }
    void LineTo(TPoint p) override {
        lines.push_back({tick, pos, p, colour});
        pos = p;
    }
};

constexpr int kTicks = 2200;

struct RecordedRun {
    Recorder pen;
    std::vector<std::pair<int, int>> walkerAfter; // (WalkA, WalkB) after each tick, index = tick
    std::vector<Line> LinesOf(int tick) const {
        std::vector<Line> of;
        for (const Line& l : pen.lines)
            if (l.tick == tick) of.push_back(l);
        return of;
    }
};

// Runs ticks 1..2200 with the walker as it stands, as after a paint.
RecordedRun RecordRun() {
    RecordedRun run;
    run.walkerAfter.resize(kTicks + 1);
    for (int tick = 1; tick <= kTicks; ++tick) {
        run.pen.tick = tick;
        penwyn::RunPenScript(tick, run.pen);
        run.walkerAfter[tick] = {penwyn::WalkA, penwyn::WalkB};
    }
    return run;
}

class PenScript : public ::testing::Test {
  protected:
    // The first run from the program's start, and a second run right after it, from the walker a repaint
    // leaves (reset) while the offsets stay as the first run left them.
    static void SetUpTestSuite() {
        penwyn::ResetUnitState();
        first = new RecordedRun(RecordRun());
        penwyn::WalkA = penwyn::WalkB = 0;
        second = new RecordedRun(RecordRun());
    }
    static void TearDownTestSuite() {
        delete first;
        delete second;
    }
    static RecordedRun* first;
    static RecordedRun* second;
};
RecordedRun* PenScript::first = nullptr;
RecordedRun* PenScript::second = nullptr;

const TColor kGold = 0x0000C8FF;

struct Anchor {
    int tick;
    int linesThatTick;
    int index; // which line of the tick
    std::optional<TPoint> from;
    TPoint to;
    TColor colour;
};

TEST_F(PenScript, AnchorTicksDrawTheseLines) {
    const Anchor anchors[] = {
        {1, 1, 0, TPoint{395, 650}, {404, 592}, vcl::clLime},
        {2, 1, 0, std::nullopt, {405, 589}, vcl::clLime},
        {100, 1, 0, std::nullopt, {420, 295}, vcl::clLime},
        {126, 1, 0, TPoint{405, 619}, {402, 609}, vcl::clLime},
        {149, 1, 0, std::nullopt, {426, 517}, vcl::clLime},
        {151, 1, 0, std::nullopt, {425, 520}, vcl::clLime},
        {174, 1, 0, std::nullopt, {406, 589}, vcl::clLime},
        {201, 1, 0, TPoint{405, 317}, {404, 298}, vcl::clYellow},
        {341, 2, 0, std::nullopt, {424, 284}, vcl::clYellow},
        {341, 2, 1, TPoint{424, 284}, {424, 301}, vcl::clYellow},
        {362, 2, 0, std::nullopt, {418, 316}, vcl::clYellow}, // y: 16.9999999 truncates to 16
        {376, 1, 0, std::nullopt, {385, 339}, vcl::clYellow}, // red is set only after this line
        {377, 1, 0, std::nullopt, {391, 265}, vcl::clRed},
        {601, 1, 0, std::nullopt, {322, 333}, kGold},
        {649, 1, 0, std::nullopt, {436, 395}, kGold},
        {652, 1, 0, TPoint{595, 670}, {604, 612}, vcl::clLime},
        {750, 1, 0, std::nullopt, {620, 318}, vcl::clLime},
        {776, 1, 0, TPoint{605, 620}, {602, 631}, vcl::clLime},
        {1302, 1, 0, TPoint{205, 615}, {204, 612}, vcl::clLime},
        {1400, 1, 0, std::nullopt, {220, 318}, vcl::clLime},
    };
    for (const Anchor& a : anchors) {
        SCOPED_TRACE(testing::Message() << "tick " << a.tick << " line " << a.index);
        const std::vector<Line> lines = first->LinesOf(a.tick);
        ASSERT_EQ(static_cast<int>(lines.size()), a.linesThatTick);
        const Line& line = lines[static_cast<std::size_t>(a.index)];
        if (a.from) {
            EXPECT_EQ(line.from, *a.from);
        }
        EXPECT_EQ(line.to, a.to);
        EXPECT_EQ(line.colour, a.colour);
    }
}

TEST_F(PenScript, LinesPerTickFollowTheTable) {
    // Ticks that draw nothing, and ticks where two ring rows draw; every other tick up to 1949 draws one.
    const std::pair<int, int> quiet[] = {
        {101, 125},   {150, 150},   {175, 200},   {375, 375},   {450, 450},   {600, 600},   {650, 651},
        {751, 775},   {800, 800},   {825, 850},   {1025, 1025}, {1100, 1100}, {1250, 1250}, {1300, 1301},
        {1401, 1425}, {1450, 1450}, {1475, 1500}, {1675, 1675}, {1750, 1750}, {1900, 1900}, {1950, kTicks}};
    const std::pair<int, int> doubled[] = {{341, 374}, {991, 1024}, {1641, 1674}};
    auto within = [](int tick, const auto& ranges) {
        for (const auto& [lo, hi] : ranges)
            if (tick >= lo && tick <= hi) return true;
        return false;
    };
    std::vector<int> perTick(kTicks + 1, 0);
    for (const Line& l : first->pen.lines)
        ++perTick[static_cast<std::size_t>(l.tick)];
    for (int tick = 1; tick <= kTicks; ++tick) {
        const int expected = within(tick, quiet) ? 0 : within(tick, doubled) ? 2 : 1;
        EXPECT_EQ(perTick[static_cast<std::size_t>(tick)], expected) << "tick " << tick;
    }
}

TEST_F(PenScript, WholeRunDrawsItsLinesInsideTheFlowerArea) {
    const auto& lines = first->pen.lines;
    EXPECT_EQ(lines.size(), 1882u);
    int perFlower[3] = {0, 0, 0};
    for (const Line& l : lines)
        ++perFlower[l.tick < 650 ? 0 : l.tick < 1300 ? 1 : 2];
    EXPECT_EQ(perFlower[0], 628);
    EXPECT_EQ(perFlower[1], 627);
    EXPECT_EQ(perFlower[2], 627);
    for (const Line& l : lines) {
        EXPECT_TRUE(l.to.X >= 121 && l.to.X <= 719 && l.to.Y >= 201 && l.to.Y <= 670)
            << "tick " << l.tick << " ends at (" << l.to.X << ", " << l.to.Y << ")";
    }
    // The picture is one polyline broken only by the set-ups' pen moves.
    const std::vector<std::pair<int, TPoint>> moves = {
        {100, {405, 619}}, {200, {405, 317}},  {650, {595, 670}},  {750, {605, 620}},
        {850, {605, 317}}, {1300, {205, 615}}, {1400, {205, 620}}, {1500, {205, 317}}};
    EXPECT_EQ(first->pen.moves, moves);
}

TEST_F(PenScript, WalkerValuesAfterSetUpsAndAtTheEnd) {
    const struct {
        int tick, walkA, walkB;
    } cases[] = {{100, 25, 13}, {200, -47, -44},    {650, 0, 0},
                 {750, 35, 15}, {1949, 3852, 3862}, {kTicks, 3852, 3862}};
    for (const auto& c : cases) {
        EXPECT_EQ(first->walkerAfter[static_cast<std::size_t>(c.tick)], std::make_pair(c.walkA, c.walkB))
            << "tick " << c.tick;
    }
}

TEST_F(PenScript, ARestartedRunDrawsEveryLineOfTheFirst) {
    // Nothing but the walker carries over from one run to the next: the offsets left behind by the
    // first run are set again before they are read.
    const std::vector<Line> tick1 = second->LinesOf(1);
    ASSERT_EQ(tick1.size(), 1u);
    EXPECT_EQ(tick1[0].from, (TPoint{395, 650}));
    EXPECT_EQ(tick1[0].to, (TPoint{404, 592}));
    ASSERT_EQ(first->pen.lines.size(), second->pen.lines.size());
    for (std::size_t i = 0; i < first->pen.lines.size(); ++i) {
        const Line &a = first->pen.lines[i], &b = second->pen.lines[i];
        ASSERT_EQ(a.tick, b.tick);
        ASSERT_EQ(a.from, b.from) << "tick " << a.tick;
        ASSERT_EQ(a.to, b.to) << "tick " << a.tick;
        ASSERT_EQ(a.colour, b.colour) << "tick " << a.tick;
    }
}

} // namespace
