// Card 1 played on the headless backend, tick by tick: what each frame shows, when the phases change,
// what the keys do, and the pause on the virtual clock.
#include "card1/Unit1.h"
#include "headless_backend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace vcl;
namespace fl = florrin;

namespace {

// The greeting as the card must show it, leading blanks included.
const std::array<std::string, 9> kGreeting = {
    "       Привет!!!!",
    "Поздравляю тебя с",
    "Праздником Всех Женщин!",
    "Пусть исполнятся все твои мечты!",
    "",
    "                             Лумвик",
    "",
    "",
    "[Press any key]",
};

// Ticks 351 to 542 take one tile each: 350 + 192 = 542.
constexpr int kLastTileTick = 542; // tick 351 removes the first of 192 tiles
// The tick that finds no tile left and holds the pause. Greeting tick n is therefore tick 543 + n
// of the run.
constexpr int kGreetingEntryTick = 543;

// A copy of a frame, so it can be kept past the tick that drew it.
struct Frame {
    // Pixels are 16-bit 5-6-5 values, row after row without gaps. At does no range check.
    int Width = 0, Height = 0;
    std::vector<std::uint16_t> Pixels;
    std::uint16_t At(int x, int y) const { return Pixels[std::size_t(y) * Width + x]; }
};

Frame Copy(const Surface565& surface) {
    Frame frame{surface.Width(), surface.Height(), {}};
    frame.Pixels.assign(surface.Data(), surface.Data() + std::size_t(surface.Width()) * surface.Height());
    return frame;
}

// Division in C++ rounds toward zero, which would put pixels just left of or above the map's
// origin into tile 0. Here -1 / 50 gives -((1 + 49) / 50) = -1 and -51 / 50 gives -2. The divisor
// must be positive.
int FloorDiv(int a, int b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}
// The % operator keeps the sign of a, so b is added before the second %: for -1 and 12 this gives
// 11, the last map row.
int PositiveMod(int a, int b) {
    return ((a % b) + b) % b;
}

class Card1 : public ::testing::Test {
  protected:
    // Called by each test rather than from SetUp, because the display configuration differs and
    // some tests play several runs. A test that starts again resets app first, so that the old
    // application is gone before the unit's state is reset.
    void Start(HeadlessConfig config = {}) {
        fl::ResetUnitState();
        auto owned = std::make_unique<HeadlessBackend>(std::move(config));
        backend = owned.get();
        app = std::make_unique<TApplication>(std::move(owned));
        app->Initialize();
        app->Title = "Florrin";
        // CreateForm fills the unit's own global form pointer, which the fixture then copies.
        app->CreateForm(fl::Form1);
        form = fl::Form1;
    }
    void TearDown() override {
        // Tests that already reset app in a loop arrive here with an empty pointer, for which
        // reset does nothing.
        app.reset();
        fl::ResetUnitState();
    }

    // Runs the loop until `count` more ticks have run; false when it ended first.
    bool RunTicks(int count) {
        // The target is relative to the ticks already run, so calls can be chained. A step need
        // not run a tick, hence the loop on the tick count and not on steps.
        const int target = backend->Ticks() + count;
        while (backend->Ticks() < target)
            if (!app->Step()) return false;
        return true;
    }
    // Runs to the end of the dissolve: the next tick is greeting tick 1.
    void RunThroughDissolve() { ASSERT_TRUE(RunTicks(kGreetingEntryTick)); }

    Frame CurrentFrame() const { return Copy(form->DXDraw1->Surface()->Pixels()); }
    TSpriteEngine& Engine() const { return *form->DXSpriteEngine1->Engine(); }
    // Sparks in the engine's order, oldest first; the cast leaves the backdrop out. The pointers
    // belong to the engine and must not be followed once a spark has been removed.
    std::vector<fl::TPart*> Parts() const {
        std::vector<fl::TPart*> parts;
        for (int i = 0; i < Engine().Count(); ++i)
            if (auto* part = dynamic_cast<fl::TPart*>(Engine().Items(i))) parts.push_back(part);
        return parts;
    }
    int GoneCount() const {
        int gone = 0;
        for (int c = 0; c < fl::kMapColumns; ++c)
            for (int r = 0; r < fl::kMapRows; ++r)
                gone += fl::GoneMap[c][r] == -1;
        // A comparison adds 1 when true, so this counts the cells marked -1.
        return gone;
    }

    // The greeting lines written white and bold on black, line i at (xOf(i), 15 i + dy), on an
    // otherwise black frame of the given size.
    static Frame ExpectedText(int width, int height, const std::function<int(int)>& xOf, int dy) {
        // Drawn with the same canvas class and font settings as a reference, so a comparison tests
        // where the lines stand and not how the letters are shaped.
        Surface565 surface(width, height);
        TCanvas canvas;
        canvas.SetTarget(surface.View());
        canvas.Brush.Color = clBlack;
        canvas.Font.Color = clWhite;
        canvas.Font.Style = fsBold;
        for (int i = 0; i < int(kGreeting.size()); ++i)
            canvas.TextOut(xOf(i), 15 * i + dy, kGreeting[i]);
        return Copy(surface);
    }

    // Compares a frame with the expected one everywhere but under live sparks (2 x 2 at their truncated
    // position); returns the number of pixels that differ and describes the first.
    int DiffOutsideSparks(const Frame& actual, const Frame& expected, std::string& first) const {
        // Fading sparks blend with what lies under them, so their pixels are left out instead of
        // predicted. The full 2 x 2 block is masked even for patterns that light one pixel.
        std::vector<bool> spark(actual.Pixels.size(), false);
        for (const fl::TPart* part : Parts())
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const int x = int(part->X) + dx, y = int(part->Y) + dy;
                    // Sparks may fly past the edges of the frame; without this check the index
                    // would leave the mask or land in a neighbouring row.
                    if (x >= 0 && y >= 0 && x < actual.Width && y < actual.Height)
                        spark[std::size_t(y) * actual.Width + x] = true;
                }
        int differ = 0;
        for (int y = 0; y < actual.Height; ++y)
            for (int x = 0; x < actual.Width; ++x) {
                if (spark[std::size_t(y) * actual.Width + x] || actual.At(x, y) == expected.At(x, y))
                    continue;
                // Only the first difference is described, and the text stays untouched when the
                // frames agree.
                if (differ++ == 0)
                    first = "(" + std::to_string(x) + ", " + std::to_string(y) +
                            "): " + std::to_string(actual.At(x, y)) + " instead of " +
                            std::to_string(expected.At(x, y));
            }
        return differ;
    }

    HeadlessBackend* backend = nullptr;
    std::unique_ptr<TApplication> app;
    fl::TForm1* form = nullptr;
};

// ------------------------------------------------------------------------------------------- dissolve

// The "back" picture in the display's format, to predict tile pixels.
struct BackPicture {
    TPicture picture = TPicture::FromDib(fl::pictures::back_bmp, fl::pictures::back_bmp_size);
    std::uint16_t At(int pattern, int x, int y) const {
        // The patterns share the picture's rows, so pattern 2 starts 100 pixels to the right in
        // the same row.
        const std::uint8_t* p = &picture.Rgb[(std::size_t(y) * picture.Width + 50 * pattern + x) * 3];
        return Rgb565(p[0], p[1], p[2]);
    }
};

// Pixels that differ from the backdrop's map drawn at (x, y) and repeated every 800 x 600 px, gone
// (chip -1) tiles black.
int BackdropMismatches(const Frame& frame, int x, int y, const BackPicture& back, std::string& first) {
    int differ = 0;
    for (int py = 0; py < frame.Height; ++py) {
        // With y = 6, screen row 0 gives FloorDiv(-6, 50) = -1, so it shows map row 11 of 12, and
        // ty = 0 - 6 + 50 = 44 is the row inside that tile.
        const int row = FloorDiv(py - y, 50);
        const int mapRow = PositiveMod(row, fl::kMapRows), ty = py - y - 50 * row;
        for (int px = 0; px < frame.Width; ++px) {
            const int column = FloorDiv(px - x, 50);
            const int mapColumn = PositiveMod(column, fl::kMapColumns), tx = px - x - 50 * column;
            // The chips are read from the live backdrop because they are drawn at random. The
            // check is that the frame agrees with them, not which picture a tile has.
            const int chip = fl::Backdrop->Chips(mapColumn, mapRow);
            const std::uint16_t expected = chip < 0 ? 0 : back.At(chip, tx, ty);
            if (frame.At(px, py) == expected) continue;
            if (differ++ == 0) first = "(" + std::to_string(px) + ", " + std::to_string(py) + ")";
        }
    }
    return differ;
}

// One display setup and the ticks to look at. Ticks must rise, since the run only goes forward; an
// empty mode list keeps the backend's default modes.
struct BackdropCase {
    const char* name;
    std::vector<DisplayMode> modes;
    int width, height;
    std::vector<std::array<int, 3>> ticks; // tick, expected x, expected y
};

TEST_F(Card1, BackdropDriftsBobsRepeatsAndCoversTheScreen) {
    // The expected positions move right one pixel per tick and follow 250 * sin(pi * tick / 128)
    // vertically, cut toward zero: tick 1 gives 6.1 and so 6, tick 64 the peak of 250, tick 500
    // about -72.6 and so -72. Ticks 351 and 500 also cover frames with gone tiles.
    const std::vector<BackdropCase> cases = {
        {"800 x 600",
         {},
         800,
         600,
         {{1, 1, 6}, {64, 64, 250}, {128, 128, 0}, {192, 192, -250}, {351, 351, 181}, {500, 500, -72}}},
        {"only 1024 x 768", {{1024, 768, 16, 60}}, 1024, 768, {{1, 1, 6}, {192, 192, -250}}},
        {"4:3 before other ratios",
         {{1280, 1024, 16, 60}, {1600, 1200, 16, 60}},
         1600,
         1200,
         {{64, 64, 250}}},
    };
    const BackPicture back;
    for (const BackdropCase& c : cases) {
        SCOPED_TRACE(c.name);
        HeadlessConfig config;
        if (!c.modes.empty()) config.Modes = c.modes;
        Start(config);
        std::vector<int> previousChips;
        for (const auto& [tick, x, y] : c.ticks) {
            ASSERT_TRUE(RunTicks(tick - backend->Ticks()));
            SCOPED_TRACE("tick " + std::to_string(tick));
            ASSERT_EQ(form->DXDraw1->Surface()->Width(), c.width);
            ASSERT_EQ(form->DXDraw1->Surface()->Height(), c.height);
            EXPECT_EQ(fl::Backdrop->X, double(x));
            // The height is a fraction, so only its whole part is compared; the horizontal
            // position is exact.
            EXPECT_EQ(int(fl::Backdrop->Y), y);
            // Present tiles show one of the three pictures, gone ones nothing.
            std::vector<int> chips;
            for (int col = 0; col < fl::kMapColumns; ++col)
                for (int row = 0; row < fl::kMapRows; ++row) {
                    const int chip = fl::Backdrop->Chips(col, row);
                    chips.push_back(chip);
                    if (fl::GoneMap[col][row] == -1)
                        EXPECT_EQ(chip, -1);
                    else
                        EXPECT_TRUE(chip >= 0 && chip < 3) << chip;
                }
            // Every tick draws the pictures anew (192 equal draws in a row would be a 3^-192 chance).
            EXPECT_NE(chips, previousChips);
            // The list starts empty, so the comparison above holds trivially at the first tick
            // looked at.
            previousChips = chips;
            std::string first;
            EXPECT_EQ(BackdropMismatches(CurrentFrame(), x, y, back, first), 0) << "first at " << first;
        }
        app.reset();
    }
}

TEST_F(Card1, OneTileGoesPerTickFrom351AndTheLastTickBeforeThePauseIsBlack) {
    Start();
    // The map's columns lie one after another in memory, so the range from the first column's
    // start to the last one's end covers all 192 cells.
    std::vector<std::int8_t> before(std::begin(fl::GoneMap[0]), std::end(fl::GoneMap[fl::kMapColumns - 1]));
    for (int tick = 1; tick <= kLastTileTick; ++tick) {
        ASSERT_TRUE(RunTicks(1));
        ASSERT_EQ(fl::DissolveTick, tick);
        // Nothing goes up to tick 350; tick 351 gives 1 and tick 542 gives 192.
        ASSERT_EQ(GoneCount(), std::max(0, tick - 350)) << "tick " << tick;
        // Gone stays gone: the count rose by one, so exactly one present tile went.
        const std::vector<std::int8_t> now(std::begin(fl::GoneMap[0]),
                                           std::end(fl::GoneMap[fl::kMapColumns - 1]));
        for (std::size_t i = 0; i < now.size(); ++i)
            if (before[i] == -1) {
                ASSERT_EQ(now[i], -1) << "tick " << tick;
            }
        before = now;
    }
    // The last tile is gone, but the phase changes and the pause comes only on the following tick.
    EXPECT_EQ(fl::ScenePhase, 0);
    EXPECT_TRUE(backend->Sleeps().empty());
    const Frame last = CurrentFrame();
    EXPECT_EQ(std::count(last.Pixels.begin(), last.Pixels.end(), 0), std::ptrdiff_t(last.Pixels.size()));
}

TEST_F(Card1, TheTickThatFindsEveryTileGoneSleepsTwoSecondsAndPresentsNothing) {
    Start();
    ASSERT_TRUE(RunTicks(kLastTileTick));
    // Counter and clock are read before the tick, so what follows measures this one tick alone.
    const int presents = backend->Presents();
    const std::uint64_t start = backend->Microseconds();
    ASSERT_TRUE(RunTicks(1));

    EXPECT_EQ(backend->Presents(), presents);
    ASSERT_EQ(backend->Sleeps().size(), 1u);
    EXPECT_EQ(backend->Sleeps()[0].Milliseconds, 2000u);
    // The sleep is recorded while tick 543 is still running, so 542 ticks have been completed at
    // that point.
    EXPECT_EQ(backend->Sleeps()[0].AfterTicks, kLastTileTick);
    // A lower bound only, because the wait for the tick adds to the two seconds.
    EXPECT_GE(backend->Microseconds() - start, 2000000u);
    EXPECT_EQ(fl::ScenePhase, 1);
    // The text's starting positions, both off an 800-pixel screen. At 5 pixels a tick they meet at
    // 300 after 260 ticks: -1000 + 1300 and 1600 - 1300.
    EXPECT_EQ(fl::LeftX, -1000);
    EXPECT_EQ(fl::RightX, 1600);
    // The backdrop moved once more but did not bob, and waits for the next sweep.
    EXPECT_EQ(fl::Backdrop->X, double(kGreetingEntryTick));
    EXPECT_EQ(fl::BobStep, kLastTileTick);
    // Marked dead but still counted by the engine; the sweep in the next tick brings the count to
    // 0.
    EXPECT_TRUE(fl::Backdrop->IsDead());
    EXPECT_EQ(Engine().AllCount(), 1);

    ASSERT_TRUE(RunTicks(1));
    EXPECT_EQ(Engine().AllCount(), 0);
    EXPECT_EQ(fl::PhaseTick, 1);
    EXPECT_EQ(backend->Presents(), presents + 1);
}

// ------------------------------------------------------------------------------------------- greeting

TEST_F(Card1, GreetingLinesSlideInAndMeetAtThreeHundredOnTick260) {
    Start();
    RunThroughDissolve();
    struct Expect {
        int tick, left, right;
    };
    // Left is -1000 + 5t and right is 1600 - 5t up to tick 260, so tick 230 gives 150 and 450.
    // Ticks 261 and 400 show that the lines then stand still and do not cross.
    const Expect expectations[] = {{1, -995, 1595}, {199, -5, 605},  {200, 0, 600},   {230, 150, 450},
                                   {259, 295, 305}, {260, 300, 300}, {261, 300, 300}, {400, 300, 300}};
    for (const Expect& e : expectations) {
        ASSERT_TRUE(RunTicks(e.tick - fl::PhaseTick));
        SCOPED_TRACE("greeting tick " + std::to_string(e.tick));
        ASSERT_EQ(fl::PhaseTick, e.tick);
        EXPECT_EQ(fl::LeftX, e.left);
        EXPECT_EQ(fl::RightX, e.right);
        // Even lines come from the left and odd ones from the right.
        const auto lineX = [&](int i) { return i % 2 == 0 ? e.left : e.right; };
        const Frame expected = ExpectedText(800, 600, lineX, 0);
        std::string first;
        EXPECT_EQ(DiffOutsideSparks(CurrentFrame(), expected, first), 0) << "first at " << first;
    }
}

TEST_F(Card1, BurstsComeEveryFifteenGreetingTicksFromOnePoint) {
    Start();
    RunThroughDissolve();
    // Ninety-five ticks hold six bursts, at 15, 30 and so on to 90, and the quiet ticks between
    // them.
    for (int tick = 1; tick <= 95; ++tick) {
        ASSERT_TRUE(RunTicks(1));
        SCOPED_TRACE("greeting tick " + std::to_string(tick));
        std::vector<fl::TPart*> fresh;
        for (fl::TPart* part : Parts())
            if (part->Steps == 0) fresh.push_back(part);
        // A spark made in this tick has not moved yet, so a step count of 0 tells a new burst from
        // the older sparks still in flight.
        if (tick % 15 != 0) {
            EXPECT_TRUE(fresh.empty());
            continue;
        }
        ASSERT_GE(fresh.size(), 31u);
        ASSERT_LE(fresh.size(), 40u);
        // The first spark gives the burst's point, a whole pixel on the screen, which the others
        // must share exactly.
        const double x0 = fresh[0]->X, y0 = fresh[0]->Y;
        EXPECT_TRUE(x0 >= 0 && x0 < 800 && x0 == int(x0)) << x0;
        EXPECT_TRUE(y0 >= 0 && y0 < 600 && y0 == int(y0)) << y0;
        for (const fl::TPart* part : fresh) {
            EXPECT_EQ(part->X, x0);
            EXPECT_EQ(part->Y, y0);
            EXPECT_EQ(part->Alpha, 255);
            EXPECT_TRUE(part->PatternNo >= 0 && part->PatternNo < 8);
            EXPECT_EQ(part->AnimPos, part->PatternNo);
            EXPECT_EQ(part->Image, form->DXImageList1->Items(1));
            EXPECT_EQ(part->Width, 2);
            EXPECT_EQ(part->Height, 2);
            // Tenths from -4.0 to 4.9 across, -6.0 to -1.1 up.
            const double vx10 = part->VX * 10, vy10 = part->VY * 10;
            // Ten times the speed must be a whole number. The small margins allow for tenths such
            // as 0.1 that a double cannot hold exactly.
            EXPECT_TRUE(vx10 >= -40.001 && vx10 <= 49.001 && std::abs(vx10 - std::round(vx10)) < 1e-9)
                << part->VX;
            EXPECT_TRUE(vy10 >= -60.001 && vy10 <= -10.999 && std::abs(vy10 - std::round(vy10)) < 1e-9)
                << part->VY;
        }
    }
}

TEST_F(Card1, ANewBurstIsDrawnOpaqueWithWhiteLeftOut) {
    Start();
    RunThroughDissolve();
    ASSERT_TRUE(RunTicks(15)); // the first burst; the text is still off screen
    const std::vector<fl::TPart*> parts = Parts();
    ASSERT_FALSE(parts.empty());
    // The burst was made in this tick, so its sparks still share one point and are at full alpha.
    const int x0 = int(parts[0]->X), y0 = int(parts[0]->Y);
    const std::uint16_t colours[4] = {Rgb565(255, 0, 0), Rgb565(255, 255, 0), Rgb565(0, 255, 0),
                                      Rgb565(0, 0, 255)};
    // Equal depth draws the newest first, so each pixel shows the oldest spark that covers it: patterns
    // 0..3 cover the top-left pixel only, 4..7 all four.
    Frame expected{800, 600, std::vector<std::uint16_t>(800 * 600, 0)};
    // Walking from newest to oldest lets the older spark overwrite, as on the screen.
    for (auto it = parts.rbegin(); it != parts.rend(); ++it)
        for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx) {
                const int x = x0 + dx, y = y0 + dy;
                if ((dx != 0 || dy != 0) && (*it)->PatternNo < 4) continue;
                // A burst at the right or bottom edge is cut off there. The point itself is never
                // negative, so the upper limits are enough.
                if (x < 800 && y < 600)
                    expected.Pixels[std::size_t(y) * 800 + x] = colours[(*it)->PatternNo % 4];
            }
    // The whole frame is compared, so nothing but the burst may show. At greeting tick 15 the
    // lines are at -925 and 1525, outside the screen.
    EXPECT_EQ(CurrentFrame().Pixels, expected.Pixels);
}

TEST_F(Card1, SparksAreDrawnOverTheText) {
    Start();
    RunThroughDissolve();
    // By tick 300 the text has come to rest at 300, so the reference still holds on the next tick.
    // Tick 301 brings no burst that could cover the spot.
    ASSERT_TRUE(RunTicks(300));
    const auto lineX = [](int) { return 300; };
    const Frame text = ExpectedText(800, 600, lineX, 0);
    // A white pixel of the first line, and a spark steered onto it for the next tick, opaque and red.
    int wx = -1;
    // Row 5 lies inside the first line. The search goes right from its start because the line
    // begins with blanks.
    for (int x = 300; x < 800 && wx < 0; ++x)
        if (text.At(x, 5) == 0xFFFF) wx = x;
    ASSERT_GE(wx, 0);
    std::vector<fl::TPart*> parts = Parts();
    ASSERT_FALSE(parts.empty());
    fl::TPart* spark = parts.front(); // the oldest is drawn last
    spark->X = wx;
    spark->Y = 5;
    // Without speed the spark stays on the chosen pixel through its next move.
    spark->VX = spark->VY = 0;
    spark->Steps = 0;
    // One move takes 2 from the alpha, so 257 is 255 when the spark is drawn.
    spark->Alpha = 257;
    // Pattern 4 is the full red block, so the top-left pixel is surely lit.
    spark->PatternNo = 4;
    ASSERT_TRUE(RunTicks(1));
    EXPECT_EQ(CurrentFrame().At(wx, 5), Rgb565(255, 0, 0));
}

TEST_F(Card1, SparksFlyOnThroughTheFallFadeAndDieBelowAThousand) {
    Start();
    // The key arrives right after the first burst, so the fall starts on the next tick and no
    // second burst mixes with the sparks followed here.
    backend->AtTick(kGreetingEntryTick + 15, HeadlessBackend::Key(EventKind::KeyUp, 'A'));
    RunThroughDissolve();
    ASSERT_TRUE(RunTicks(15));
    // The burst's sparks, and where each must be, modelled move by move.
    struct Model {
        // The expected course of one spark. The part pointer may outlive its spark, so it is
        // followed only after the spark was found among the living; a diedAfter of 0 means still
        // in flight.
        fl::TPart* part;
        double x, y, vx, vy;
        int pattern;
        int diedAfter = 0;
    };
    std::vector<Model> models;
    for (fl::TPart* part : Parts())
        models.push_back({part, part->X, part->Y, part->VX, part->VY, part->PatternNo});
    ASSERT_GE(models.size(), 31u);
    for (int move = 1; move <= 120; ++move) {
        ASSERT_TRUE(RunTicks(1));
        ASSERT_EQ(fl::ScenePhase, 2);
        const std::vector<fl::TPart*> alive = Parts();
        ASSERT_LE(alive.size(), models.size()); // no bursts while falling
        for (Model& m : models) {
            if (m.diedAfter != 0) continue;
            // Position first, then gravity after each third move. Adding in the same order as the
            // spark keeps the rounding the same, so the doubles can be compared exactly.
            m.x += m.vx;
            m.y += m.vy;
            if (move % 3 == 0) m.vy += 1.0;
            const bool present = std::find(alive.begin(), alive.end(), m.part) != alive.end();
            if (m.y > 1000) {
                EXPECT_FALSE(present) << "move " << move;
                m.diedAfter = move;
                continue;
            }
            ASSERT_TRUE(present) << "move " << move;
            EXPECT_EQ(m.part->X, m.x);
            EXPECT_EQ(m.part->Y, m.y);
            EXPECT_EQ(m.part->Steps, move);
            EXPECT_EQ(m.part->Alpha, 255 - 2 * move);
            EXPECT_EQ(m.part->AnimPos, m.pattern);
        }
    }
    for (const Model& m : models) {
        // The limits follow from the burst's ranges. Starting at 599 with -1.1, a spark is at
        // 998.6 after 54 moves and at 1015.5 after 55; starting at 0 with -6.0, it is at 990 after
        // 99 moves and at 1017 after 100. The loop's 120 moves therefore see them all die.
        EXPECT_GE(m.diedAfter, 55);
        EXPECT_LE(m.diedAfter, 100);
    }
    EXPECT_EQ(Engine().AllCount(), 0);
}

// -------------------------------------------------------------------------------------- fall and bars

TEST_F(Card1, AKeyLetsTheTextFallThenBarsFlashAndTheLastBarsTickClosesAfterPresenting) {
    Start();
    // At greeting tick 210 left is -1000 + 1050 and right is 1600 - 1050. Stopping before the
    // lines meet makes it visible which x the falling text uses.
    const int keyTick = kGreetingEntryTick + 210; // LeftX 50, RightX 550
    backend->AtTick(keyTick, HeadlessBackend::Key(EventKind::KeyUp, VK_SPACE));
    ASSERT_TRUE(RunTicks(keyTick));
    ASSERT_EQ(fl::LeftX, 50);
    for (int fall = 1; fall <= 161; ++fall) {
        ASSERT_TRUE(RunTicks(1));
        SCOPED_TRACE("fall tick " + std::to_string(fall));
        ASSERT_EQ(fl::FallY, 5 * fall);
        // The text falls 5 pixels a tick: it reaches 800 on tick 160, still in the fall, and 805
        // on tick 161, which switches to the bars.
        ASSERT_EQ(fl::ScenePhase, fall < 161 ? 2 : 3);
        if (fall == 10) {
            // Every line, odd ones too, at the even lines' x.
            std::string first;
            EXPECT_EQ(DiffOutsideSparks(CurrentFrame(),
                                        ExpectedText(
                                            800, 600, [](int) { return 50; }, 50),
                                        first),
                      0)
                << "first at " << first;
        }
    }
    // The change of phase starts the tick count again but leaves the text positions where the key
    // caught them.
    EXPECT_EQ(fl::PhaseTick, 0);
    EXPECT_EQ(fl::LeftX, 50);
    EXPECT_EQ(fl::RightX, 550);
    // The last burst came on greeting tick 210, just before the key, and a spark lives at most 100
    // moves, fewer than the 161 ticks of the fall.
    EXPECT_EQ(Engine().AllCount(), 0); // the last sparks died during the fall

    for (int bars = 1; bars <= 61; ++bars) {
        SCOPED_TRACE("bars tick " + std::to_string(bars));
        // The seed is kept from before the tick so that the same random numbers can be drawn again
        // for the reference.
        const std::uint32_t seed = RandSeed;
        const int presents = backend->Presents();
        ASSERT_TRUE(RunTicks(1));
        EXPECT_EQ(fl::PhaseTick, bars);
        EXPECT_EQ(backend->Presents(), presents + 1);
        if (bars == 1 || bars == 61) {
            // Thirteen full-width bars from the bottom up, colour then extra height drawn per bar.
            const std::uint32_t after = RandSeed;
            RandSeed = seed;
            Surface565 bars565(800, 600);
            TCanvas canvas;
            canvas.SetTarget(bars565.View());
            // The order fixes both the random sequence and the overlap: each bar reaches up to 24
            // pixels into the one below, which is already painted. Bar 12 starts at row 600, off
            // the screen, but its two random numbers must still be drawn.
            for (int n = 12; n >= 0; --n) {
                const TColor colour = Random(100000);
                // Pen and brush share the colour, so the bars have no visible outline.
                canvas.Pen.Color = canvas.Brush.Color = colour;
                const int extra = Random(25);
                canvas.Rectangle(0, 50 * n, 800, 50 * n + 50 + extra);
            }
            // The replay used up random numbers, so the card's own seed is put back and its later
            // ticks run as if nothing had been drawn here.
            RandSeed = after;
            EXPECT_EQ(CurrentFrame().Pixels, Copy(bars565).Pixels);
        }
    }
    // Tick 61 still presents its frame, as checked above; the loop ends only afterwards. The total
    // is 753 + 161 + 61 = 975 ticks.
    EXPECT_FALSE(app->Step());
    EXPECT_EQ(backend->Ticks(), keyTick + 161 + 61);
    EXPECT_EQ(app->ExitCode(), 0);
}

TEST_F(Card1, AKeyDuringThePauseStartsAFallWithNoTextToSee) {
    Start();
    ASSERT_TRUE(RunTicks(kLastTileTick));
    // One second from now falls inside the two-second sleep of the next tick.
    const std::uint32_t duringPause = backend->Milliseconds() + 1000;
    backend->At(duringPause, HeadlessBackend::Key(EventKind::KeyUp, 'X'));
    ASSERT_TRUE(RunTicks(1));
    ASSERT_EQ(backend->Sleeps().size(), 1u);
    // These two checks make sure that the key really came during the sleep; otherwise the test
    // would be about another moment.
    ASSERT_LT(backend->Sleeps()[0].AtMilliseconds, duringPause);
    ASSERT_GT(backend->Sleeps()[0].AtMilliseconds + 2000, duringPause);
    for (int fall = 1; fall <= 161; ++fall) {
        ASSERT_TRUE(RunTicks(1));
        ASSERT_EQ(fl::ScenePhase, fall < 161 ? 2 : 3);
        // The text never left its starting place 1000 pixels to the left, so it falls unseen and
        // each frame stays black.
        ASSERT_EQ(fl::LeftX, -1000);
        const Frame frame = CurrentFrame();
        ASSERT_EQ(std::count(frame.Pixels.begin(), frame.Pixels.end(), 0),
                  std::ptrdiff_t(frame.Pixels.size()))
            << "fall tick " << fall;
    }
    EXPECT_EQ(fl::PhaseTick, 0);
    EXPECT_EQ(Engine().AllCount(), 0); // not one greeting tick, so no burst
}

// ------------------------------------------------------------------------------------------------ keys

struct KeyCase {
    const char* name;
    std::vector<std::pair<int, Event>> keys; // after which tick, what
    bool ends;
    int phase;
};

Event Up(std::uint16_t key) {
    return HeadlessBackend::Key(EventKind::KeyUp, key);
}
Event Down(std::uint16_t key) {
    return HeadlessBackend::Key(EventKind::KeyDown, key);
}

TEST_F(Card1, KeysInEveryPhase) {
    // Tick 600 is greeting tick 57 and tick 650 is fall tick 50. The fall takes ticks 601 to 761,
    // so tick 780 is bars tick 19, well before the bars end by themselves.
    constexpr int dissolve = 10, greeting = 600, fall = 650, bars = 780; // the fall starts at 601
    const std::vector<KeyCase> cases = {
        {"Escape in the dissolve ends", {{dissolve, Up(VK_ESCAPE)}}, true, 0},
        {"another key in the dissolve does nothing", {{dissolve, Up('A')}}, false, 0},
        {"pressing Escape does nothing", {{dissolve, Down(VK_ESCAPE)}}, false, 0},
        {"Escape in the greeting lets the text fall", {{greeting, Up(VK_ESCAPE)}}, false, 2},
        {"any key in the greeting lets the text fall", {{greeting, Up(VK_RETURN)}}, false, 2},
        {"pressing a key in the greeting does nothing", {{greeting, Down('A')}}, false, 1},
        {"Escape in the fall ends", {{greeting, Up('A')}, {fall, Up(VK_ESCAPE)}}, true, 2},
        {"another key in the fall does nothing", {{greeting, Up('A')}, {fall, Up('B')}}, false, 2},
        {"Escape in the bars ends", {{greeting, Up('A')}, {bars, Up(VK_ESCAPE)}}, true, 3},
        {"another key in the bars does nothing", {{greeting, Up('A')}, {bars, Up('B')}}, false, 3},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        Start();
        for (const auto& [tick, event] : c.keys)
            backend->AtTick(tick, event);
        const int last = c.keys.back().first;
        // Three ticks beyond the last key are enough to show its effect. A key that ends the card
        // is handled before another tick runs, so the count then stays at the key's tick.
        const bool running = RunTicks(last + 3);
        EXPECT_EQ(running, !c.ends);
        EXPECT_EQ(backend->Ticks(), c.ends ? last : last + 3);
        EXPECT_EQ(fl::ScenePhase, c.phase);
        if (c.ends) {
            // Once ended, the loop must stay ended and report success.
            EXPECT_FALSE(app->Step());
            EXPECT_EQ(app->ExitCode(), 0);
        }
        app.reset();
    }
}

// ------------------------------------------------------------------------------------- the display

TEST_F(Card1, NothingMovesWhileTheDisplayCannotDraw) {
    Start();
    // Both events come after tick 5: the card loses the foreground and its surfaces as well.
    backend->AtTick(5, {EventKind::Deactivate, 0, 0});
    backend->AtTick(5, {EventKind::SurfacesLost, 0, 0});
    backend->At(3000, {EventKind::Activate, 0, 0});
    ASSERT_TRUE(RunTicks(5));
    const int presents = backend->Presents();
    const Frame before = CurrentFrame();
    // The timer goes on while the card is in the background, but the ticks do nothing.
    ASSERT_TRUE(RunTicks(20));
    // Twenty-five ticks of 30 ms are about 750 ms, so the card is still in the background here.
    EXPECT_LT(backend->Milliseconds(), 3000u);
    EXPECT_EQ(fl::DissolveTick, 5);
    EXPECT_EQ(fl::Backdrop->X, 5.0);
    EXPECT_EQ(backend->Presents(), presents);
    EXPECT_EQ(CurrentFrame().Pixels, before.Pixels);
    // Back in front: the scene resumes where it stopped.
    while (fl::DissolveTick == 5) {
        ASSERT_TRUE(RunTicks(1));
        // Stops the loop with a failure if the scene never resumes; at 30 ms a tick, 3000 ms are
        // reached after about 100.
        ASSERT_LT(backend->Ticks(), 1000);
    }
    EXPECT_GE(backend->Milliseconds(), 3000u);
    // The scene goes on with tick 6; the ticks that passed in the background are not caught up.
    EXPECT_EQ(fl::DissolveTick, 6);
    EXPECT_EQ(fl::Backdrop->X, 6.0);
}

TEST_F(Card1, WithoutADisplayModeNoTickRunsButEscapeStillEnds) {
    HeadlessConfig config;
    // Neither mode will do: the first is smaller than 800 x 600 and the second is 32-bit instead
    // of 16-bit.
    config.Modes = {{640, 480, 16, 60}, {1024, 768, 32, 60}};
    Start(config);
    backend->At(1000, Up(VK_ESCAPE));
    // The steps do all the work; the loop ends when Escape closes the application.
    while (app->Step()) {
    }
    ASSERT_EQ(backend->ErrorBoxes().size(), 1u);
    EXPECT_EQ(backend->ErrorBoxes()[0], "Display mode cannot be changed (800x600 16bit)");
    // The timer never ran a tick, so Escape must work without the scene's help.
    EXPECT_EQ(backend->Ticks(), 0);
    EXPECT_GE(backend->Milliseconds(), 1000u);
    EXPECT_EQ(app->ExitCode(), 0);
}

} // namespace
