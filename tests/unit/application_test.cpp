// The application object, forms, display start-up and the frame timer, driven on the headless backend.
#include "headless_backend.h"
#include "platform/application.h"
#include "platform/display.h"
#include "platform/timer.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

using namespace vcl;

namespace {

// What the probe form is built with; set before CreateForm, as a form resource would be.
struct ProbeSettings {
    int width = 800, height = 600;
    int interval = 30;
    bool activeOnly = false;
    bool enabledAtLoad = false;
    // Ticks are counted from 1, so the default of -1 here and in closeAtTick matches no tick and
    // switches the action off.
    int stallAtTick = -1; // the tick that sleeps
    std::uint32_t stallMs = 0;
    int closeAtTick = -1;
    bool throwOnKey = false;
    bool outOfMemoryOnKey = false;
};
// Shared by the form and the tests. The constructor copies some fields into components, while the
// stall, close and throw fields are read as ticks and keys arrive, so a test sets what it needs
// before calling Start.
ProbeSettings settings;

// A form that records what happens to it instead of showing a card. The constructor wires each
// event to a log entry, and each counted tick also stores its clock time and lag count, so the
// tests can check order and timing afterwards.
class ProbeForm : public TForm {
  public:
    TDXDraw* DXDraw1;
    TMemo* Memo1;
    TDXTimer* DXTimer1;
    std::vector<std::string> log;
    // Runs in step with lags: index i in both belongs to tick i + 1.
    std::vector<std::uint32_t> tickTimes;
    std::vector<int> lags;
    int ticks = 0;

    explicit ProbeForm(TComponent* owner) : TForm(owner) {
        BorderStyle = TFormBorderStyle::bsNone;
        DXDraw1 = CreateComponent<TDXDraw>("DXDraw1");
        DXDraw1->Display = {settings.width, settings.height, 16, true, true, false};
        DXDraw1->Options = doFullScreen | doWaitVBlank | doCenter;
        // The timer starts only once the display is up, so a failed mode change leaves it disabled
        // and the form without ticks. DXTimer1 is created further down; the lambda captures this
        // and reads the member when it runs, so it must not fire before the constructor has got
        // that far.
        DXDraw1->OnInitialize = [this](TObject*) {
            log.push_back("initialize");
            DXTimer1->SetEnabled(true);
        };
        // Exists to be absent from the log: an entry here would mean that a key went to the
        // display component instead of the form.
        DXDraw1->OnKeyUp = [this](TObject*, std::uint16_t&, TShiftState) { log.push_back("display key"); };
        Memo1 = CreateComponent<TMemo>("Memo1");
        Memo1->Visible = false;
        Memo1->Lines.Add("zero");
        DXTimer1 = CreateComponent<TDXTimer>("DXTimer1");
        DXTimer1->Interval = settings.interval;
        DXTimer1->ActiveOnly = settings.activeOnly;
        DXTimer1->SetEnabled(settings.enabledAtLoad);
        DXTimer1->OnTimer = Bind(this, &ProbeForm::DXTimer1Timer);
        OnCreate = [this](TObject*) { log.push_back("create"); };
        OnPaint = [this](TObject*) { log.push_back("paint"); };
        OnKeyUp = Bind(this, &ProbeForm::FormKeyUp);
    }

    void DXTimer1Timer(TObject*, int lagCount) {
        // Leaves before counting, so ticks, tickTimes and lags cover only the timer calls that
        // could draw.
        if (!DXDraw1->CanDraw()) return;
        ++ticks;
        // A run of ticks leaves a single entry, so the expected log does not depend on how many
        // ticks went by before the test looked.
        if (log.empty() || log.back() != "tick") log.push_back("tick");
        // Taken before the stall below, so a sleep shows up in the gap to the next tick and in
        // that tick's lag count, not in its own.
        tickTimes.push_back(timeGetTime());
        lags.push_back(lagCount);
        if (ticks == settings.stallAtTick) Sleep(settings.stallMs);
        // Close does not leave the handler: the fill and Present below still run, and the test of
        // closing counts that frame.
        if (ticks == settings.closeAtTick) Close();
        // Solid red gives the lost-surface test a pixel it can tell from the black of a restored
        // surface.
        DXDraw1->Surface()->Fill(Rgb565(255, 0, 0));
        DXDraw1->Present();
    }

    void FormKeyUp(TObject*, std::uint16_t& key, TShiftState) {
        log.push_back("key " + std::to_string(key));
        // Both throws come after the log entry and before the Escape check, so with either setting
        // on, Escape is logged but does not end the program.
        if (settings.throwOnKey) throw Exception("Key handler failed");
        if (settings.outOfMemoryOnKey) throw std::bad_alloc();
        if (key == VK_ESCAPE) Application->Terminate();
    }
};

class AppTest : public ::testing::Test {
  protected:
    // The settings are global and would otherwise leak from one test into the next.
    void SetUp() override { settings = {}; }

    // Builds backend, application and form in that order. The application takes ownership of the
    // backend, and the plain pointer kept here is for steering and inspecting it. A test that
    // starts twice calls app.reset() first, because the assignment below would otherwise build the
    // new application while the old one still exists.
    void Start(HeadlessConfig config = {}) {
        auto owned = std::make_unique<HeadlessBackend>(config);
        backend = owned.get();
        app = std::make_unique<TApplication>(std::move(owned));
        app->Title = "probe";
        app->Initialize();
        app->CreateForm(form);
    }
    // Runs passes of the loop until `done` or the loop ends; returns whether the loop is still going.
    template <class Done> bool RunUntil(Done done, int maxSteps = 100000) {
        // The condition is checked before each pass, so it sees the state between passes. Running
        // out of maxSteps also returns true; callers that ignore the result must check the state
        // they waited for.
        for (int i = 0; i < maxSteps && !done(); ++i)
            if (!app->Step()) return false;
        return true;
    }

    HeadlessBackend* backend = nullptr;
    std::unique_ptr<TApplication> app;
    ProbeForm* form = nullptr;
};

TEST_F(AppTest, StartUpOrderIsCreateInitializePaintThenTicks) {
    Start();
    RunUntil([&] { return form->ticks >= 2; });
    const std::vector<std::string> expected = {"create", "initialize", "paint", "tick"};
    EXPECT_EQ(form->log, expected);
    EXPECT_EQ(form->DXDraw1->Surface()->Width(), 800);
    EXPECT_EQ(form->DXDraw1->Surface()->Height(), 600);
    EXPECT_TRUE(backend->FullScreen());
}

TEST_F(AppTest, KeysReachTheFormNotTheDisplayAndEscapeEndsTheLoop) {
    Start();
    backend->AtTick(3, HeadlessBackend::Key(EventKind::KeyUp, 'A'));
    backend->AtTick(3, HeadlessBackend::Key(EventKind::KeyUp, VK_ESCAPE));
    // A condition that never holds runs the loop until something ends it. If nothing did, the step
    // limit would return true and fail the check.
    EXPECT_FALSE(RunUntil([] { return false; }));
    EXPECT_EQ(form->ticks, 3);
    EXPECT_EQ(std::count(form->log.begin(), form->log.end(), "display key"), 0);
    EXPECT_NE(std::find(form->log.begin(), form->log.end(), "key 65"), form->log.end());
    EXPECT_EQ(app->ExitCode(), 0);
}

TEST_F(AppTest, ClosingTheMainFormFinishesTheTickThenEndsTheLoop) {
    settings.closeAtTick = 5;
    Start();
    int framesAtClose = -1;
    EXPECT_FALSE(RunUntil([&] {
        if (form->ticks == 5 && framesAtClose < 0) framesAtClose = backend->Presents();
        return false;
    }));
    EXPECT_EQ(form->ticks, 5);
    // The closing tick still presented: the restore's black frame, the paint's, then one per tick.
    EXPECT_EQ(backend->Presents(), 2 + 5);
}

TEST_F(AppTest, AnExceptionFromAHandlerIsShownAndTheProgramCarriesOn) {
    settings.throwOnKey = true;
    Start();
    backend->AtTick(2, HeadlessBackend::Key(EventKind::KeyUp, 'B'));
    RunUntil([&] { return form->ticks >= 10; });
    ASSERT_EQ(backend->ErrorBoxes().size(), 1u);
    // The exception text has no full stop; the error box adds it, by the rule tested in
    // ErrorBoxText below.
    EXPECT_EQ(backend->ErrorBoxes()[0], "Key handler failed.");
    EXPECT_EQ(form->ticks, 10);
}

// Out of memory is said in words, not as the name of a C++ type; a tool may take it over instead.
TEST_F(AppTest, OutOfMemoryInAHandlerIsShownInWordsOrPassedOn) {
    settings.outOfMemoryOnKey = true;
    Start();
    backend->AtTick(2, HeadlessBackend::Key(EventKind::KeyUp, 'B'));
    RunUntil([&] { return form->ticks >= 10; });
    EXPECT_EQ(backend->ErrorBoxes(), std::vector<std::string>{"Out of memory."});
    EXPECT_EQ(form->ticks, 10);

    // Drops the first application with its error box, so the empty list checked below belongs to
    // the second run alone.
    app.reset();
    Start();
    app->PassOutOfMemory = true;
    backend->AtTick(2, HeadlessBackend::Key(EventKind::KeyUp, 'B'));
    // The exception leaves through Step and RunUntil, so the wait for ten ticks is cut short.
    EXPECT_THROW(RunUntil([&] { return form->ticks >= 10; }), std::bad_alloc);
    EXPECT_TRUE(backend->ErrorBoxes().empty());
    EXPECT_LT(form->ticks, 10);
}

TEST_F(AppTest, NoAcceptableModeIsReportedAndKeysStillWork) {
    HeadlessConfig config;
    // Neither mode can serve 800x600 at 16 bits: the first is too small, the second is large
    // enough but has 32 bits.
    config.Modes = {{640, 480, 16, 60}, {1024, 768, 32, 60}};
    Start(config);
    // Set by clock time, in milliseconds, because with no display there will be no tick to hang
    // the key on.
    backend->At(500, HeadlessBackend::Key(EventKind::KeyUp, VK_ESCAPE));
    EXPECT_FALSE(RunUntil([] { return false; }));
    ASSERT_EQ(backend->ErrorBoxes().size(), 1u);
    EXPECT_EQ(backend->ErrorBoxes()[0], "Display mode cannot be changed (800x600 16bit)");
    EXPECT_FALSE(form->DXDraw1->Initialized());
    EXPECT_FALSE(form->DXTimer1->Enabled());
    EXPECT_EQ(form->ticks, 0);
    EXPECT_NE(std::find(form->log.begin(), form->log.end(), "key 27"), form->log.end());
    // The form still gets its first paint, with no back surface to draw on.
    EXPECT_NE(std::find(form->log.begin(), form->log.end(), "paint"), form->log.end());
    EXPECT_FALSE(backend->FullScreen());
}

TEST_F(AppTest, DisplayFailuresCarryTheirMessages) {
    const std::pair<DisplayFailure, const char*> cases[] = {
        {DisplayFailure::NotLoaded, "DDraw.dll not loaded."},
        {DisplayFailure::CannotInitialize, "DirectDraw cannot be initialized."},
        {DisplayFailure::NoDirectX7, "Necessary since DirectX 7."},
        {DisplayFailure::PrimarySurface, "Primary Surface cannot be made."},
    };
    for (const auto& [failure, message] : cases) {
        HeadlessConfig config;
        config.OpenFailure = failure;
        Start(config);
        // No tick will come to wait for, so the run is bounded by one second of the backend's
        // clock or 50 passes, whichever is first.
        RunUntil([&] { return backend->Microseconds() > 1000000; }, 50);
        ASSERT_EQ(backend->ErrorBoxes().size(), 1u) << message;
        EXPECT_EQ(backend->ErrorBoxes()[0], message);
        EXPECT_FALSE(form->DXDraw1->CanDraw());
        // A paint with no back surface draws on an empty canvas: nothing happens, nothing breaks.
        form->DXDraw1->Surface()->Canvas()->LineTo(395, 650);
        app.reset();
    }
}

TEST_F(AppTest, NoDisplayEndsTheProgramBeforeAnyFormShows) {
    HeadlessConfig config;
    config.NoDisplay = true;
    Start(config);
    EXPECT_FALSE(app->Step());
    EXPECT_NE(app->ExitCode(), 0);
    EXPECT_EQ(form->log, std::vector<std::string>{});
}

TEST_F(AppTest, ASubstituteModeSizesTheBackSurface) {
    HeadlessConfig config;
    // 1280x1024 comes first but is 5:4. 1024x768 has the 4:3 ratio of the requested 800x600 and is
    // chosen, and its 75 Hz shows that the refresh rate comes along with the listed mode.
    config.Modes = {{1280, 1024, 16, 60}, {1024, 768, 16, 75}, {640, 480, 16, 60}};
    Start(config);
    RunUntil([&] { return form->ticks >= 1; });
    EXPECT_EQ(form->DXDraw1->Display.Width, 1024);
    EXPECT_EQ(form->DXDraw1->Display.Height, 768);
    EXPECT_EQ(form->DXDraw1->Surface()->Width(), 1024);
    EXPECT_EQ(backend->CurrentMode().RefreshRate, 75);
}

TEST_F(AppTest, TicksAreAtLeastTheIntervalApartAndAStallRaisesLagCount) {
    settings.stallAtTick = 4;
    settings.stallMs = 95;
    Start();
    RunUntil([&] { return form->ticks >= 8; });
    for (std::size_t i = 1; i < form->tickTimes.size(); ++i)
        EXPECT_GE(form->tickTimes[i] - form->tickTimes[i - 1], 30u) << i;
    // Tick 4 began, slept 95 ms and presented: tick 5 comes at once, three intervals late.
    EXPECT_EQ(form->lags[3], 1);
    // 95 ms hold three whole intervals of 30. The missed ticks are reported in one count and not
    // replayed, so the tick after this one is back to 1.
    EXPECT_EQ(form->lags[4], 3);
    EXPECT_EQ(form->lags[5], 1);
}

TEST_F(AppTest, TheClocksWrapKeepsSpacingAndLagCount) {
    HeadlessConfig config;
    config.StartMilliseconds = 0xFFFFFFFFu - 100; // wraps 100 ms after the start
    Start(config);
    RunUntil([&] { return form->ticks >= 12; });
    bool wrapped = false;
    for (std::size_t i = 1; i < form->tickTimes.size(); ++i) {
        wrapped = wrapped || form->tickTimes[i] < form->tickTimes[i - 1];
        // Unsigned 32-bit subtraction stays right across the wrap: from 0xFFFFFFF0 to 0x0000000E
        // it gives 14 + 16 = 30. The raw comparison above is true only for the pair that straddles
        // the wrap, which proves that the run really crossed it.
        const std::uint32_t gap = form->tickTimes[i] - form->tickTimes[i - 1];
        EXPECT_GE(gap, 30u);
        EXPECT_LT(gap, 60u);
        EXPECT_EQ(form->lags[i], 1);
    }
    EXPECT_TRUE(wrapped);
}

TEST_F(AppTest, AStallAcrossTheWrapCountsTheMissedIntervals) {
    HeadlessConfig config;
    config.StartMilliseconds = 0xFFFFFFFFu - 100;
    settings.stallAtTick = 2; // about 40 ms before the wrap
    settings.stallMs = 95;
    Start(config);
    RunUntil([&] { return form->ticks >= 3; });
    ASSERT_GE(form->tickTimes.size(), 3u);
    EXPECT_LT(form->tickTimes[2], form->tickTimes[1]); // the wrap lies between them
    const std::uint32_t gap = form->tickTimes[2] - form->tickTimes[1];
    EXPECT_GE(gap, 95u);
    // The expected count comes from the measured gap, since the tick may start a little after the
    // 95 ms; a gap of 95 to 119 gives 3.
    EXPECT_EQ(form->lags[2], static_cast<int>(gap / 30));
}

TEST_F(AppTest, IntervalZeroTicksOnEveryPassWithElapsedMilliseconds) {
    // With no interval to divide by, the lag count carries the milliseconds since the previous
    // tick. The loop below starts at 1 because the first tick has no earlier one to compare with.
    settings.interval = 0;
    Start();
    RunUntil([&] { return form->ticks >= 5; });
    // Each tick presents and waits for the 60 Hz blank: 16 or 17 ms apart, and LagCount says so.
    for (std::size_t i = 1; i < form->lags.size(); ++i) {
        EXPECT_EQ(static_cast<std::uint32_t>(form->lags[i]), form->tickTimes[i] - form->tickTimes[i - 1]);
        EXPECT_GE(form->lags[i], 16);
        EXPECT_LE(form->lags[i], 17);
    }
}

TEST_F(AppTest, ActiveOnlyTimerStopsWhileInactiveAndLostSurfacesComeBackBlack) {
    settings.activeOnly = true;
    Start();
    backend->AtTick(3, {EventKind::Deactivate, 0, 0});
    backend->AtTick(3, {EventKind::SurfacesLost, 0, 0});
    backend->At(2000, {EventKind::Activate, 0, 0});
    backend->At(2000, {EventKind::Paint, 0, 0});
    // Stops 100 ms short of the activation, to look at the form while it is inactive. The surface
    // still holds the red of tick 3, as nothing has restored it yet.
    RunUntil([&] { return backend->Microseconds() >= 1900000; });
    EXPECT_EQ(form->ticks, 3);
    EXPECT_FALSE(form->DXDraw1->CanDraw());
    EXPECT_EQ(form->DXDraw1->Surface()->Pixels().Pixel(10, 10), Rgb565(255, 0, 0));
    std::size_t paintsBefore = std::count(form->log.begin(), form->log.end(), "paint");
    // Starts as neither black nor red, so the check for 0 passes only if a restored surface was
    // really read.
    std::uint16_t restoredPixel = 1;
    RunUntil([&] {
        // Catches the passes between the restore and tick 4. One tick later the surface would be
        // red again and the black could not be seen.
        if (form->ticks == 3 && !form->DXDraw1->IsLost())
            restoredPixel = form->DXDraw1->Surface()->Pixels().Pixel(10, 10);
        return form->ticks >= 4;
    });
    EXPECT_EQ(restoredPixel, 0);
    EXPECT_EQ(std::count(form->log.begin(), form->log.end(), "paint"), paintsBefore + 1);
    // The resumed timer counts from the activation, not from the last tick before it.
    EXPECT_EQ(form->lags[3], 1);
    // Activation at 2000 ms plus one full interval of 30.
    EXPECT_GE(form->tickTimes[3], 2030u);
}

TEST_F(AppTest, AQuitRequestEndsTheLoopWithExitCodeZero) {
    Start();
    backend->AtTick(2, {EventKind::Quit, 0, 0});
    EXPECT_FALSE(RunUntil([] { return false; }));
    EXPECT_EQ(form->ticks, 2);
    EXPECT_EQ(app->ExitCode(), 0);
}

TEST(ErrorBoxText, AppendsAFullStopAfterCharactersThatSortAfterIt) {
    // The last character decides. ')' and '!' sort before '.', so those texts stay as they are;
    // '/' sorts just after it and gets a full stop, as do digits and letters. The Cyrillic case
    // ends in a UTF-8 byte above 0x7F, which must not be compared as a negative char. An empty
    // message stays empty.
    const std::pair<const char*, const char*> cases[] = {
        {"Surface cannot be made", "Surface cannot be made."},
        {"Display mode cannot be changed (800x600 16bit)", "Display mode cannot be changed (800x600 16bit)"},
        {"Done.", "Done."},
        {"Wow!", "Wow!"},
        {"a/b/", "a/b/."},
        {"version 7", "version 7."},
        {"", ""},
        {"Привет", "Привет."},
    };
    for (const auto& [message, shown] : cases)
        EXPECT_EQ(TApplication::ErrorBoxText(message), shown) << message;
}

TEST(Memo, LinesPastTheLastReadAsEmpty) {
    TStrings lines;
    lines.Add("one");
    lines.Add("");
    EXPECT_EQ(lines.Count(), 2);
    EXPECT_EQ(lines[0], "one");
    // Index 1 is a stored empty line, 2 is the first past the end, and -1 lies before the start;
    // all read the same.
    for (int i : {1, 2, 9, 199, -1})
        EXPECT_EQ(lines[i], "") << i;
}

// Mode choice, with a display that accepts exactly the modes it lists.
struct ModeCase {
    const char* name;
    DisplayModeRequest request;
    std::vector<DisplayMode> modes;
    // Empty when no mode may be set.
    std::optional<DisplayMode> expected;
};

TEST(ModeChoice, FollowsExactThenSameRatioThenAnyLargerMode) {
    const DisplayModeRequest card800{800, 600, 16, true, true, false};
    const DisplayModeRequest card1024{1024, 768, 16, true, true, false};
    // The lists are out of order on purpose: among modes that qualify, the narrowest wins, then
    // the lowest, wherever it stands. For card 2, 1152x864 beats the earlier 1600x1200, and
    // 1280x800 beats 1280x1024. The bit count must match throughout, and the last flag of a
    // request, when true, rules out any substitute.
    const std::vector<ModeCase> cases = {
        {"exact", card800, {{640, 480, 16}, {800, 600, 16}, {1024, 768, 16}}, DisplayMode{800, 600, 16}},
        {"4:3 substitute",
         card800,
         {{1280, 1024, 16}, {1024, 768, 16}, {800, 600, 32}},
         DisplayMode{1024, 768, 16}},
        {"4:3 substitute, card 2",
         card1024,
         {{1280, 1024, 16}, {1600, 1200, 16}, {1152, 864, 16}, {1280, 960, 16}},
         DisplayMode{1152, 864, 16}},
        {"other ratio",
         card800,
         {{1440, 900, 16}, {1280, 1024, 16}, {1024, 768, 32}},
         DisplayMode{1280, 1024, 16}},
        {"other ratio by width then height",
         card1024,
         {{1280, 1024, 16}, {1280, 800, 16}, {1366, 768, 16}},
         DisplayMode{1280, 800, 16}},
        {"nothing large enough", card800, {{640, 480, 16}, {1024, 768, 32}, {800, 600, 8}}, std::nullopt},
        {"no modes", card1024, {}, std::nullopt},
        {"zero width", {0, 600, 16, true, true, false}, {{800, 600, 16}}, std::nullopt},
        {"bad bit count", {800, 600, 15, true, true, false}, {{800, 600, 15}}, std::nullopt},
        {"fixed size", {800, 600, 16, true, true, true}, {{1024, 768, 16}}, std::nullopt},
    };
    for (const ModeCase& c : cases) {
        auto accept = [&](const DisplayMode& m) {
            return std::find(c.modes.begin(), c.modes.end(), m) != c.modes.end();
        };
        const auto chosen = ChooseDisplayMode(c.request, c.modes, accept);
        // An assertion, so that the comparison below dereferences expected only when both sides
        // hold a mode.
        ASSERT_EQ(chosen.has_value(), c.expected.has_value()) << c.name;
        if (chosen) {
            EXPECT_EQ(*chosen, *c.expected) << c.name;
        }
    }
}

TEST(ModeChoice, ARefusedSubstituteIsNotReplacedByALaterOne) {
    const std::vector<DisplayMode> modes = {{1024, 768, 16}, {1280, 1024, 16}};
    std::vector<DisplayMode> tried;
    auto accept = [&](const DisplayMode& m) {
        tried.push_back(m);
        // Accepts only the mode that the search should never reach. If it went on after a refusal,
        // 1280x1024 would be set and the result would not be empty.
        return m.Width == 1280;
    };
    // Exact (refused), the first 4:3 substitute (refused), the first larger mode of any ratio, which is
    // 1024 x 768 again (refused): each search takes its first match only, so no mode is set.
    EXPECT_FALSE(ChooseDisplayMode({800, 600, 16, true, true, false}, modes, accept));
    // The requested 800x600 is tried first even though the list does not contain it.
    const std::vector<DisplayMode> expected = {{800, 600, 16}, {1024, 768, 16}, {1024, 768, 16}};
    EXPECT_EQ(tried, expected);
}

TEST(ModeChoice, FailureMessageNamesTheRequestedMode) {
    EXPECT_EQ(DisplayModeFailureMessage({1024, 768, 16, true, true, false}),
              "Display mode cannot be changed (1024x768 16bit)");
}

} // namespace
