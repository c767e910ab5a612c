#include "card_run.h"

#include "greeting_lines.h"
#include "headless_backend.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <sstream>

namespace cardrec {

namespace {

using vcl::EventKind;
using vcl::HeadlessBackend;

// Florrin's greeting waits for a key this long after its lines have met, unless told otherwise.
constexpr std::uint32_t kDefaultKeyDelayMs = cards::kRecordedKeyDelayMs;

// Rounds to the nearest millisecond, so 1.2346 s gives 1235 where a bare cast would give 1234.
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
    // Without a display size the screen takes the surface's own. Update works out its Placement by
    // the same rule, and the two must agree.
    screen.Width = mode.Width > 0 ? mode.Width : view.Width;
    screen.Height = mode.Height > 0 ? mode.Height : view.Height;
    screen.Pixels.assign(static_cast<std::size_t>(screen.Width) * screen.Height, 0);
    if (view.Empty()) return;
    // Clips the surface to the screen: 100 pixels wide at X = -10 fills screen columns 0 to 89,
    // read from surface column 10 on. A surface wholly off one side leaves the screen black.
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
    // The sizes of -1 match no real surface, so the first frame is composed in full.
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
    // A moved or resized surface would leave old pixels where it used to lie, so everything is
    // redrawn and the whole screen is reported as changed.
    if (now != placed) {
        Compose(frame, mode, screen);
        placed = now;
        return Rect::Whole(screen);
    }
    // Changed counts rows of the surface, so frame.Y turns them into screen rows, clipped to both.
    // With Y = 100, rows 20 to 50 of the surface become 120 to 150, the bottom row excluded.
    const int top = std::max(frame.Y + std::max(frame.Changed.Top, 0), 0);
    const int bottom = std::min(frame.Y + std::min(frame.Changed.Bottom, view.Height), screen.Height);
    const int left = std::max(frame.X, 0), right = std::min(frame.X + view.Width, screen.Width);
    if (top >= bottom || left >= right) return {};
    for (int y = top; y < bottom; ++y)
        std::memcpy(screen.Row(y) + left, view.Row(y - frame.Y) + (left - frame.X),
                    static_cast<std::size_t>(right - left) * sizeof(std::uint16_t));
    return Rect::Rows(screen, top, bottom);
}

// A stream drops trailing zeros, so messages say 2.5 where std::to_string would say 2.500000.
std::string FormatSeconds(double seconds) {
    std::ostringstream text;
    text << seconds;
    return text.str();
}

// Keeps the screen as it stands once tick N has run.
class TickGrabber : public RunObserver {
  public:
    explicit TickGrabber(int tick) : tick_(tick) {}
    void Presented(const Screen& screen, const Rect&, std::uint64_t, int ticksDone) override {
        // Each frame overwrites the last. A frame drawn during tick 5 still reports 4 ticks done
        // and is kept for N = 5; one that reports 5 comes too late.
        if (ticksDone < tick_) grabbed = screen;
    }
    bool KeepRunning(std::uint64_t, int ticksDone) override { return ticksDone < tick_; }
    std::optional<Screen> grabbed;

  private:
    int tick_;
};

} // namespace

RunEnd RunCard(const RunPlan& plan, RunObserver& observer) {
    vcl::HeadlessConfig config;
    config.RefreshRate = kRefreshRate;
    config.Modes = {{plan.ModeWidth, plan.ModeHeight, 16, kRefreshRate}};
    config.RandomSeed = plan.Seed;
    auto owned = std::make_unique<HeadlessBackend>(config);
    HeadlessBackend& backend = *owned;

    Screen screen;
    Placement placed;
    std::optional<std::uint64_t> linesMetAt;
    // A failure of the observer must not reach the card, which would show it as its own error.
    std::exception_ptr observerFailed;
    backend.OnFrame = [&](const vcl::CapturedFrame& frame) {
        if (!linesMetAt && cards::GreetingLinesMet(plan.Card)) linesMetAt = frame.TimeMicroseconds;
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
    bool defaultKeySet = plan.KeyAtSeconds.has_value() || !cards::WaitsForKey(plan.Card);
    if (plan.EscapeAtSeconds) TapAt(backend, ToMilliseconds(*plan.EscapeAtSeconds), vcl::VK_ESCAPE);

    cards::ResetUnit(plan.Card, plan.Gentle);
    RunEnd end;
    {
        vcl::TApplication application(std::move(owned));
        // Out of memory, even in the card's display start, is the recorder's to report.
        application.PassOutOfMemory = true;
        if (plan.Lines)
            application.OnFormLoaded = [&](vcl::TForm& form) { greeting::PutLines(form, *plan.Lines); };
        application.Initialize();
        application.Title = cards::CardTitle(plan.Card);
        cards::CreateForm(application, plan.Card);
        const char* name = cards::CardName(plan.Card);
        for (;;) {
            // Keys due now are taken at the start of the next pass, before any tick.
            if (keyDue && backend.Microseconds() >= *keyDue) {
                if (!cards::GreetingBegun(plan.Card))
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
    cards::ResetUnit(plan.Card);
    return end;
}

double LongestRunSeconds(const RunPlan& plan) {
    // The later key counts, not the sum: a key at 10 s and Escape at 20 s allow 3620 s.
    return kLongestRunSeconds + std::max(plan.KeyAtSeconds.value_or(0), plan.EscapeAtSeconds.value_or(0));
}

double ExpectedRunSeconds(const RunPlan& plan, std::optional<int> untilTick) {
    double seconds = cards::SecondsToRest(plan.Card);
    // KeyAtSeconds is counted from the start of the run, so it replaces the time to rest instead
    // of adding to it; only the default delay is added.
    if (cards::WaitsForKey(plan.Card))
        seconds = plan.KeyAtSeconds.value_or(seconds + kDefaultKeyDelayMs / 1000.0) +
                  cards::SecondsAfterKey(plan.Card);
    // The run ends at whichever comes first, so a tick or an Escape can only shorten the estimate.
    if (untilTick) seconds = std::min(seconds, cards::SecondsAtTick(plan.Card, *untilTick));
    if (plan.EscapeAtSeconds) seconds = std::min(seconds, *plan.EscapeAtSeconds);
    return seconds;
}

int PictureToolMain(
    int argc, char** argv, const char* usage,
    const std::function<void(const std::filesystem::path& outdir, const std::vector<int>& sizes)>& make) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s\n", usage);
        return 2;
    }
    try {
        std::vector<int> sizes;
        for (int i = 2; i < argc; ++i) {
            const int size = std::atoi(argv[i]);
            // atoi gives 0 for text that is no number, so the range check refuses that too.
            if (size < 1 || size > 1024) throw std::runtime_error(std::string("bad size ") + argv[i]);
            sizes.push_back(size);
        }
        // Called once all sizes have been checked, so a bad one stops the tool before anything is
        // made.
        make(argv[1], sizes);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", std::filesystem::path(argv[0]).filename().c_str(), error.what());
        return 1;
    }
    return 0;
}

Screen ScreenAtTick(cards::Card card, int tick) {
    // Seed and keys stay at the plan's defaults, so a card that waits for a key gets the default
    // one and can go on to later ticks.
    RunPlan plan;
    plan.Card = card;
    const cards::Mode mode = cards::CardMode(card);
    plan.ModeWidth = mode.Width;
    plan.ModeHeight = mode.Height;
    TickGrabber grabber(tick);
    RunCard(plan, grabber);
    if (!grabber.grabbed)
        throw std::runtime_error(std::string(cards::CardName(card)) + ": no frame by tick " +
                                 std::to_string(tick));
    return *grabber.grabbed;
}

} // namespace cardrec
