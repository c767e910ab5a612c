#include "card_run.h"

#include "card1/Unit1.h"
#include "card2/Unit1.h"
#include "greeting_lines.h"
#include "headless_backend.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <sstream>

namespace cardrec {

namespace {

using vcl::EventKind;
using vcl::HeadlessBackend;

// Florrin's greeting waits for a key this long after its lines have met, unless told otherwise.
constexpr std::uint32_t kDefaultKeyDelayMs = 3000;

std::uint32_t ToMilliseconds(double seconds) {
    return static_cast<std::uint32_t>(std::llround(seconds * 1000));
}

// A key pressed and released at one moment, as a quick tap gives it.
void TapAt(HeadlessBackend& backend, std::uint32_t ms, std::uint16_t key) {
    backend.At(ms, HeadlessBackend::Key(EventKind::KeyDown, key));
    backend.At(ms, HeadlessBackend::Key(EventKind::KeyUp, key));
}

// Copies the presented surface onto a black screen of the display's size at the place it was put.
void Compose(const vcl::CapturedFrame& frame, const vcl::DisplayMode& mode, Screen& screen) {
    const vcl::SurfaceView& view = frame.Pixels;
    screen.Width = mode.Width > 0 ? mode.Width : view.Width;
    screen.Height = mode.Height > 0 ? mode.Height : view.Height;
    screen.Pixels.assign(static_cast<std::size_t>(screen.Width) * screen.Height, 0);
    if (view.Empty()) return;
    const int left = std::max(frame.X, 0), right = std::min(frame.X + view.Width, screen.Width);
    if (left >= right) return;
    for (int y = std::max(frame.Y, 0); y < std::min(frame.Y + view.Height, screen.Height); ++y) {
        const std::uint16_t* from = view.Row(y - frame.Y) + (left - frame.X);
        std::memcpy(&screen.Pixels[static_cast<std::size_t>(y) * screen.Width + left], from,
                    static_cast<std::size_t>(right - left) * sizeof(std::uint16_t));
    }
}

// Where the presented surface was put; a frame placed otherwise is composed afresh.
struct Placement {
    int X = 0, Y = 0, Width = -1, Height = -1, ScreenWidth = -1, ScreenHeight = -1;
    friend bool operator==(const Placement&, const Placement&) = default;
};

// Brings the screen up to date with a frame, copying only the rows the display says changed when the
// frame lies where the one before did. Returns the screen rows that may differ.
Rect Update(const vcl::CapturedFrame& frame, const vcl::DisplayMode& mode, Placement& placed,
            Screen& screen) {
    const vcl::SurfaceView& view = frame.Pixels;
    const Placement now{frame.X,
                        frame.Y,
                        view.Width,
                        view.Height,
                        mode.Width > 0 ? mode.Width : view.Width,
                        mode.Height > 0 ? mode.Height : view.Height};
    if (now != placed) {
        Compose(frame, mode, screen);
        placed = now;
        return Rect::Whole(screen);
    }
    const int top = std::max(frame.Y + std::max(frame.Changed.Top, 0), 0);
    const int bottom = std::min(frame.Y + std::min(frame.Changed.Bottom, view.Height), screen.Height);
    const int left = std::max(frame.X, 0), right = std::min(frame.X + view.Width, screen.Width);
    if (top >= bottom || left >= right) return {};
    for (int y = top; y < bottom; ++y)
        std::memcpy(screen.Row(y) + left, view.Row(y - frame.Y) + (left - frame.X),
                    static_cast<std::size_t>(right - left) * sizeof(std::uint16_t));
    return Rect::Rows(screen, top, bottom);
}

std::string FormatSeconds(double seconds) {
    std::ostringstream text;
    text << seconds;
    return text.str();
}

void ResetCard(CardId card) {
    if (card == CardId::Florrin) {
        florrin::ResetUnitState();
    } else {
        penwyn::ResetUnitState();
    }
}

} // namespace

RunPlan PlanFrom(const Options& options) {
    RunPlan plan;
    plan.Card = options.Card;
    plan.Seed = options.Seed;
    plan.ModeWidth = options.ModeWidth;
    plan.ModeHeight = options.ModeHeight;
    plan.KeyAtSeconds = options.KeyAtSeconds;
    plan.EscapeAtSeconds = options.EscapeAtSeconds;
    plan.Gentle = options.Gentle;
    return plan;
}

RunEnd RunCard(const RunPlan& plan, RunObserver& observer) {
    vcl::HeadlessConfig config;
    config.RefreshRate = kRefreshRate;
    config.Modes = {{plan.ModeWidth, plan.ModeHeight, 16, kRefreshRate}};
    config.RandomSeed = plan.Seed;
    auto owned = std::make_unique<HeadlessBackend>(config);
    HeadlessBackend& backend = *owned;
    const bool florrinCard = plan.Card == CardId::Florrin;

    Screen screen;
    Placement placed;
    std::optional<std::uint64_t> linesMetAt;
    // A failure of the observer must not reach the card, which would show it as its own error.
    std::exception_ptr observerFailed;
    backend.OnFrame = [&](const vcl::CapturedFrame& frame) {
        if (florrinCard && !linesMetAt && florrin::ScenePhase == 1 && florrin::LeftX == florrin::RightX)
            linesMetAt = frame.TimeMicroseconds;
        if (observerFailed) return;
        try {
            const Rect changed = Update(frame, backend.CurrentMode(), placed, screen);
            observer.Presented(screen, changed, frame.TimeMicroseconds, backend.Ticks());
        } catch (...) {
            observerFailed = std::current_exception();
        }
    };

    std::optional<std::uint64_t> keyDue; // an explicit key not yet known to have reached the greeting
    if (plan.KeyAtSeconds) {
        const std::uint32_t ms = ToMilliseconds(*plan.KeyAtSeconds);
        TapAt(backend, ms, vcl::VK_SPACE);
        keyDue = static_cast<std::uint64_t>(ms) * 1000;
    }
    bool defaultKeySet = plan.KeyAtSeconds.has_value() || !florrinCard;
    if (plan.EscapeAtSeconds) TapAt(backend, ToMilliseconds(*plan.EscapeAtSeconds), vcl::VK_ESCAPE);

    ResetCard(plan.Card);
    if (florrinCard) florrin::Gentle = plan.Gentle;
    RunEnd end;
    {
        vcl::TApplication application(std::move(owned));
        if (plan.Lines)
            application.OnFormLoaded = [&](vcl::TForm& form) { greeting::PutLines(form, *plan.Lines); };
        application.Initialize();
        if (florrinCard) {
            application.Title = "Florrin";
            application.CreateForm(florrin::Form1);
        } else {
            application.Title = "Penwyn";
            application.CreateForm(penwyn::Form1);
        }
        const char* name = CardName(plan.Card);
        for (;;) {
            // Keys due now are taken at the start of the next pass, before any tick.
            if (keyDue && backend.Microseconds() >= *keyDue) {
                if (florrin::ScenePhase == 0)
                    throw RunError("--key-at " + FormatSeconds(*plan.KeyAtSeconds) +
                                       ": the greeting has not begun by then, and florrin ignores keys "
                                       "before it",
                                   2);
                keyDue.reset();
            }
            const bool running = application.Step();
            if (observerFailed) std::rethrow_exception(observerFailed);
            // A card that cannot take the display shows its error and then waits for Escape alone.
            if (!backend.ErrorBoxes().empty())
                throw RunError(std::string(name) + " failed on a " + std::to_string(plan.ModeWidth) + "x" +
                                   std::to_string(plan.ModeHeight) + " display: " + backend.ErrorBoxes()[0],
                               1);
            if (!running) {
                end.CardClosed = true;
                break;
            }
            if (!defaultKeySet && linesMetAt) {
                TapAt(backend, static_cast<std::uint32_t>((*linesMetAt + 999) / 1000) + kDefaultKeyDelayMs,
                      vcl::VK_SPACE);
                defaultKeySet = true;
            }
            if (!observer.KeepRunning(backend.Microseconds(), backend.Ticks())) break;
            if (backend.Microseconds() > static_cast<std::uint64_t>(LongestRunSeconds(plan) * 1e6))
                throw RunError(std::string(name) + " was still running after " +
                                   FormatSeconds(LongestRunSeconds(plan)) + " s of card time",
                               1);
        }
        end.Microseconds = backend.Microseconds();
        end.Ticks = backend.Ticks();
        backend.OnFrame = nullptr; // the forms are destroyed with the application
    }
    ResetCard(plan.Card);
    return end;
}

double LongestRunSeconds(const RunPlan& plan) {
    return kLongestRunSeconds + std::max(plan.KeyAtSeconds.value_or(0), plan.EscapeAtSeconds.value_or(0));
}

double ExpectedRunSeconds(const RunPlan& plan, std::optional<int> untilTick) {
    double seconds = 0;
    if (plan.Card == CardId::Penwyn) {
        // 2200 ticks, one per refresh, nine of them pausing 110 ms.
        seconds = 2200.0 / kRefreshRate + 9 * 0.1;
        if (untilTick) seconds = std::min(seconds, *untilTick / static_cast<double>(kRefreshRate));
    } else {
        // A tick every 30 ms, so every second refresh: 543 dissolve ticks and a 2-s pause, 260 ticks
        // until the lines meet, then after the key 161 falling and 61 bars ticks.
        constexpr double tick = 2.0 / kRefreshRate;
        const double key =
            plan.KeyAtSeconds.value_or(543 * tick + 2 + 260 * tick + kDefaultKeyDelayMs / 1000.0);
        seconds = key + 222 * tick;
        if (untilTick) seconds = std::min(seconds, *untilTick * tick + (*untilTick > 543 ? 2 : 0));
    }
    if (plan.EscapeAtSeconds) seconds = std::min(seconds, *plan.EscapeAtSeconds);
    return seconds;
}

} // namespace cardrec
