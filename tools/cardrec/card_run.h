// Runs one card, unchanged, on the headless backend with a virtual 60 Hz display offering one 16-bit mode,
// reporting every presented frame as the whole screen with its virtual time. Steered only as a user could
// (seed, keys, display); the same plan always gives the same frames at the same times.
// With the PNG writer this is the card runner library, which the icon and site tools use without the
// recorder's encoders.
#pragma once

#include "catalogue.h"
#include "screen.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace cardrec {

// The virtual display's refresh: the one the catalogue's timings are for.
constexpr int kRefreshRate = cards::kTimedRefreshRate;
// The largest time an option may name; a run counts as stuck this long after the last key it is given.
constexpr double kLongestRunSeconds = 3600;
// How long one refresh of the virtual display lasts, rounded up.
constexpr std::uint64_t kRefreshMicroseconds = (1000000 + kRefreshRate - 1) / kRefreshRate;

struct RunPlan {
    cards::Card Card = cards::Card::Florrin;
    std::uint32_t Seed = 1;
    int ModeWidth = 800;
    int ModeHeight = 600;
    // Florrin: when a key is released; by default 3 s after the greeting lines have met.
    std::optional<double> KeyAtSeconds;
    std::optional<double> EscapeAtSeconds;
    std::optional<std::vector<std::string>> Lines; // the memo's lines instead of the resource's
    bool Gentle = false;                           // florrin: the version that does not flash
};

class RunObserver {
  public:
    virtual ~RunObserver() = default;
    // A frame reached the screen; `ticksDone` timer ticks had completed before it. The screen is only
    // valid during the call; outside `changed` (whole rows) it is as it was at the call before. An
    // exception thrown here ends the run and leaves RunCard as it was thrown.
    virtual void Presented(const Screen& screen, const Rect& changed, std::uint64_t microseconds,
                           int ticksDone) = 0;
    // Asked after every pass of the message loop; false ends the run there.
    virtual bool KeepRunning(std::uint64_t microseconds, int ticksDone) = 0;
};

struct RunEnd {
    std::uint64_t Microseconds = 0; // the virtual clock when the run ended or was stopped
    int Ticks = 0;
    bool CardClosed = false; // the card ended by itself (or by Escape), not stopped by the observer
};

// The run cannot give what was asked; ExitCode 2 when an option is at fault.
class RunError : public std::runtime_error {
  public:
    RunError(const std::string& message, int exitCode) : std::runtime_error(message), ExitCode(exitCode) {}
    int ExitCode;
};

RunEnd RunCard(const RunPlan& plan, RunObserver& observer);

// The card's screen, on its own display mode with seed 1, as it stands once timer tick `tick` has run;
// a runtime_error when no frame was presented by then.
Screen ScreenAtTick(cards::Card card, int tick);

// The main block of a tool that cuts pictures from the cards' screens, run as `tool OUTDIR SIZE...` (each
// size 1 to 1024 px): `make` writes them. Returns the exit code: 2 for a short command line (with `usage`),
// 1 with the message of whatever `make` or a bad size throws, else 0.
int PictureToolMain(
    int argc, char** argv, const char* usage,
    const std::function<void(const std::filesystem::path& outdir, const std::vector<int>& sizes)>& make);

// Card time past which a run counts as stuck: an hour after the last key the plan presses.
double LongestRunSeconds(const RunPlan& plan);

// About how many seconds of card time the plan's run lasts, or takes to reach timer tick `untilTick`,
// for a progress bar.
double ExpectedRunSeconds(const RunPlan& plan, std::optional<int> untilTick = std::nullopt);

} // namespace cardrec
