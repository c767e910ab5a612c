// Card 2 run as a program on the headless backend, tick by tick: what each tick leaves on the back
// surface (compared pixel for pixel with the same strokes drawn by a canvas of our own), the greeting
// lines, the pauses, the close at tick 2200, repaints, keys, switching away and a display that fails.
#include "card2/Unit1.h"
#include "headless_backend.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using vcl::EventKind;
using vcl::HeadlessBackend;
using vcl::Surface565;
using vcl::TColor;
using vcl::TPoint;

constexpr TColor kGold = 0x0000C8FF;

struct Stroke {
    TPoint to;
    TColor colour;
};

// `before` with 5-pixel strokes drawn on it from `from`, as the card's pen draws them.
Surface565 WithStrokes(Surface565 before, TPoint from, const std::vector<Stroke>& strokes) {
    vcl::TCanvas canvas;
    canvas.SetTarget(before.View());
    canvas.Pen.Width = 5;
    canvas.MoveTo(from.X, from.Y);
    for (const Stroke& s : strokes) {
        canvas.Pen.Color = s.colour;
        canvas.LineTo(s.to.X, s.to.Y);
    }
    return before;
}

// `before` with greeting lines written as the card writes them: lime, bold 14 pt, on black.
Surface565 WithText(Surface565 before, const std::vector<std::pair<TPoint, std::string>>& texts) {
    vcl::TCanvas canvas;
    canvas.SetTarget(before.View());
    canvas.Font.Color = vcl::clLime;
    canvas.Font.Style = vcl::fsBold;
    canvas.Font.Size = 14;
    canvas.Brush.Color = vcl::clBlack;
    for (const auto& [at, text] : texts)
        canvas.TextOut(at.X, at.Y, text);
    return before;
}

int DifferingPixels(const Surface565& a, const Surface565& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height()) return -1;
    int count = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x)
            count += a.Pixel(x, y) != b.Pixel(x, y);
    return count;
}

class PenwynRun : public ::testing::Test {
  protected:
    // A fresh program: the unit's state starts at zero.
    void Start(vcl::HeadlessConfig config = {}) {
        penwyn::ResetUnitState();
        auto owned = std::make_unique<HeadlessBackend>(std::move(config));
        backend = owned.get();
        app = std::make_unique<vcl::TApplication>(std::move(owned));
        app->Initialize();
        app->Title = "Penwyn";
        app->CreateForm(penwyn::Form1);
        form = penwyn::Form1;
    }
    // Runs the loop until TickNo is `tick` (1 or more); false if the loop ended first.
    bool StepTo(int tick) {
        for (int guard = 0; guard < 100000; ++guard) {
            if (penwyn::TickNo == tick) return true;
            if (!app->Step()) return false;
        }
        return false;
    }
    // Runs the loop to its end; false if it had not ended after `maxSteps` passes.
    bool RunToEnd(int maxSteps = 100000) {
        for (int i = 0; i < maxSteps; ++i)
            if (!app->Step()) return true;
        return false;
    }
    Surface565 Pixels() const { return form->Dr1->Surface()->Pixels(); }
    vcl::TCanvas& Canvas() const { return *form->Dr1->Surface()->Canvas(); }

    HeadlessBackend* backend = nullptr;
    std::unique_ptr<vcl::TApplication> app;
    penwyn::TForm1* form = nullptr;
};

TEST_F(PenwynRun, TheFirstTickDrawsFromTheStemFootOnABlack1024By768Surface) {
    Start();
    ASSERT_TRUE(app->Step()); // shows the form and serves the paint; the first tick follows
    EXPECT_EQ(form->Dr1->Surface()->Width(), 1024);
    EXPECT_EQ(form->Dr1->Surface()->Height(), 768);
    EXPECT_EQ(penwyn::TickNo, 1);
    // The paint's line to the foot is black on black; tick 1 starts there with the paint's width.
    const Surface565 black(1024, 768);
    EXPECT_EQ(DifferingPixels(Pixels(), WithStrokes(black, {395, 650}, {{{404, 592}, vcl::clLime}})), 0);
}

struct TickStrokes {
    int tick;
    std::optional<TPoint> from;
    std::vector<Stroke> strokes;
};

TEST_F(PenwynRun, EachTickAddsItsStrokesToThePicture) {
    const TickStrokes cases[] = {
        {2, std::nullopt, {{{405, 589}, vcl::clLime}}},
        {126, TPoint{405, 619}, {{{402, 609}, vcl::clLime}}},
        {150, std::nullopt, {}},
        {341, std::nullopt, {{{424, 284}, vcl::clYellow}, {{424, 301}, vcl::clYellow}}},
        {376, std::nullopt, {{{385, 339}, vcl::clYellow}}},
        {377, std::nullopt, {{{391, 265}, vcl::clRed}}},
        {601, std::nullopt, {{{322, 333}, kGold}}},
        {652, TPoint{595, 670}, {{{604, 612}, vcl::clLime}}},
        {1302, TPoint{205, 615}, {{{204, 612}, vcl::clLime}}},
    };
    Start();
    for (const TickStrokes& c : cases) {
        SCOPED_TRACE(testing::Message() << "tick " << c.tick);
        ASSERT_TRUE(StepTo(c.tick - 1));
        const Surface565 before = Pixels();
        const TPoint from = Canvas().PenPos();
        if (c.from) {
            EXPECT_EQ(from, *c.from);
        }
        const int presents = backend->Presents();
        ASSERT_TRUE(StepTo(c.tick));
        EXPECT_EQ(DifferingPixels(Pixels(), WithStrokes(before, from, c.strokes)), 0);
        EXPECT_EQ(backend->Presents(), presents + 1);
    }
}

TEST_F(PenwynRun, GreetingLinesAfterThePauseThenTheFormClosesAtTick2200) {
    Start();
    ASSERT_TRUE(StepTo(1949));
    const Surface565 flowers = Pixels();
    ASSERT_TRUE(StepTo(2000));
    EXPECT_EQ(DifferingPixels(Pixels(), flowers), 0) << "ticks 1950 to 2000 draw nothing";

    ASSERT_TRUE(StepTo(2001));
    EXPECT_EQ(DifferingPixels(Pixels(), WithText(flowers, {{{512, 35}, "Поздравляю тебя с 8 марта!"}})), 0);

    EXPECT_TRUE(RunToEnd());
    EXPECT_EQ(penwyn::TickNo, 2200);
    EXPECT_EQ(backend->Ticks(), 2200);
    // The restore's black frame, the paint's frame, then one per tick, the closing tick's included.
    EXPECT_EQ(backend->Presents(), 2 + 2200);

    // Lines 1 to 199 at y = 25 i + 10; past the memo's seven lines nothing shows. Line 0 never appears.
    const std::vector<std::string> memo = {"Привет!!!",
                                           "Поздравляю тебя с 8 марта!",
                                           "Желаю тебе все, что ты сама себе желаешь ",
                                           "+ много денег +ещё больше удачи, счастья и тд.",
                                           "",
                                           "",
                                           "    Осмэ"};
    std::vector<std::pair<TPoint, std::string>> written;
    for (int i = 1; i <= 199; ++i)
        written.push_back({{512, 25 * i + 10}, i < 7 ? memo[static_cast<std::size_t>(i)] : ""});
    EXPECT_EQ(DifferingPixels(Pixels(), WithText(flowers, written)), 0);

    // Ticks 2001 to 2009 each pause 110 ms before writing; tick 2010 and later do not.
    ASSERT_EQ(backend->Sleeps().size(), 9u);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(backend->Sleeps()[static_cast<std::size_t>(i)].Milliseconds, 110u);
        EXPECT_EQ(backend->Sleeps()[static_cast<std::size_t>(i)].AfterTicks, 2000 + i);
    }
    // 2200 frames at 60 Hz plus the nine pauses: about 38 s on the virtual clock.
    EXPECT_NEAR(static_cast<double>(backend->Microseconds()) / 1e6, 2200.0 / 60 + 0.99, 0.1);
}

TEST_F(PenwynRun, ARepaintRestartsTheRunAtTickOneOverTheOldPicture) {
    Start();
    ASSERT_TRUE(StepTo(300));
    const Surface565 before = Pixels();

    app->PostEvent({EventKind::Paint, 0, 0});
    ASSERT_TRUE(app->Step()); // the paint, then the next tick
    EXPECT_EQ(penwyn::TickNo, 1);
    // No stroke back to the stem's foot: the pen only moves there, and the first stem starts afresh.
    EXPECT_EQ(DifferingPixels(Pixels(), WithStrokes(before, {395, 650}, {{{404, 592}, vcl::clLime}})), 0);

    EXPECT_TRUE(RunToEnd());
    EXPECT_EQ(penwyn::TickNo, 2200);
    EXPECT_EQ(backend->Ticks(), 300 + 2200);
}

TEST_F(PenwynRun, ARestartedRunEndsOnThePictureOfAnUninterruptedOne) {
    Start();
    ASSERT_TRUE(RunToEnd());
    const Surface565 uninterrupted = Pixels();
    ASSERT_GT(DifferingPixels(uninterrupted, Surface565(1024, 768)), 50000); // three flowers and the text
    app.reset();

    // Repaints in the first stem, after the whole script (the walker at its largest) and in the text.
    const struct {
        const char* When;
        std::vector<int> Ticks;
    } cases[] = {{"tick 50", {50}}, {"tick 1990", {1990}}, {"ticks 300, 1990 and 2100", {300, 1990, 2100}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.When);
        Start();
        for (int tick : c.Ticks) {
            ASSERT_TRUE(StepTo(tick));
            app->PostEvent({EventKind::Paint, 0, 0});
            ASSERT_TRUE(app->Step());
            ASSERT_EQ(penwyn::TickNo, 1);
        }
        ASSERT_TRUE(RunToEnd());
        EXPECT_EQ(penwyn::TickNo, 2200);
        EXPECT_EQ(DifferingPixels(Pixels(), uninterrupted), 0);
        app.reset();
    }
}

struct KeyCase {
    const char* name;
    int atTick;
    EventKind kind;
    std::uint16_t key;
    bool ends;
};

TEST_F(PenwynRun, EscapePressedEndsTheRunInEveryPhaseAndNothingElseDoes) {
    const KeyCase cases[] = {
        {"Escape while drawing", 5, EventKind::KeyDown, vcl::VK_ESCAPE, true},
        {"Escape in the pause", 1960, EventKind::KeyDown, vcl::VK_ESCAPE, true},
        {"Escape while the lines pause", 2004, EventKind::KeyDown, vcl::VK_ESCAPE, true},
        {"another key", 5, EventKind::KeyDown, 'A', false},
        {"space", 5, EventKind::KeyDown, vcl::VK_SPACE, false},
        {"Escape released", 5, EventKind::KeyUp, vcl::VK_ESCAPE, false},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        Start();
        backend->AtTick(c.atTick, HeadlessBackend::Key(c.kind, c.key));
        const bool running = StepTo(c.atTick + 10);
        EXPECT_EQ(running, !c.ends);
        if (c.ends) {
            EXPECT_EQ(penwyn::TickNo, c.atTick) << "no tick after the Escape";
            EXPECT_EQ(app->ExitCode(), 0);
        }
        app.reset();
    }
}

TEST_F(PenwynRun, SwitchingAwayStopsTheTicksAndComingBackStartsOverOnBlack) {
    Start();
    backend->AtTick(50, {EventKind::Deactivate, 0, 0});
    backend->AtTick(50, {EventKind::SurfacesLost, 0, 0});
    backend->At(5000, {EventKind::Activate, 0, 0});
    backend->At(5000, {EventKind::Paint, 0, 0});
    ASSERT_TRUE(StepTo(50));
    const int presents = backend->Presents();
    for (int i = 0; i < 1000 && backend->Microseconds() < 4900000; ++i)
        ASSERT_TRUE(app->Step());
    EXPECT_EQ(penwyn::TickNo, 50);
    EXPECT_EQ(backend->Ticks(), 50);
    EXPECT_EQ(backend->Presents(), presents);

    for (int i = 0; i < 1000 && backend->Ticks() == 50; ++i)
        ASSERT_TRUE(app->Step());
    EXPECT_EQ(penwyn::TickNo, 1);
    // The restore cleared the picture; tick 1's stroke from the stem's foot is all there is.
    const Surface565 black(1024, 768);
    EXPECT_EQ(DifferingPixels(Pixels(), WithStrokes(black, {395, 650}, {{{404, 592}, vcl::clLime}})), 0);
}

TEST_F(PenwynRun, ASubstituteModeKeepsTheAspectRatioAndTheBitCount) {
    vcl::HeadlessConfig config;
    config.Modes = {{1024, 768, 32, 60}, {1280, 800, 16, 60}, {1400, 1050, 16, 60}};
    Start(config);
    ASSERT_TRUE(StepTo(1));
    EXPECT_EQ(backend->CurrentMode(), (vcl::DisplayMode{1400, 1050, 16, 60}));
    EXPECT_EQ(form->Dr1->Surface()->Width(), 1400);
    EXPECT_EQ(form->Dr1->Surface()->Height(), 1050);
}

TEST_F(PenwynRun, WithoutAUsableModeNothingIsDrawnAndEscapeStillEndsIt) {
    vcl::HeadlessConfig config;
    config.Modes = {{800, 600, 16, 60}, {1024, 768, 32, 60}};
    Start(config);
    backend->At(5000, HeadlessBackend::Key(EventKind::KeyDown, vcl::VK_ESCAPE));
    ASSERT_TRUE(app->Step());
    ASSERT_EQ(backend->ErrorBoxes().size(), 1u);
    EXPECT_EQ(backend->ErrorBoxes()[0], "Display mode cannot be changed (1024x768 16bit)");
    // The first paint still comes and draws on a canvas with no surface behind it: only the pen moves.
    EXPECT_TRUE(Canvas().Target().Empty());
    EXPECT_TRUE(RunToEnd());
    EXPECT_EQ(Canvas().PenPos(), (TPoint{395, 650}));
    // With no display the loop waits for the key: a tick between messages, not one on every idle pass
    // (thousands in these 5 s).
    EXPECT_GE(backend->Milliseconds(), 5000u);
    EXPECT_LE(backend->Ticks(), 2);
    EXPECT_EQ(penwyn::TickNo, 0);
    EXPECT_EQ(backend->Presents(), 0);
}

} // namespace
