// Headless backend: runs a program with no screen, on a virtual clock. Sleep advances the clock, a
// present that waits for the vertical blank advances it to the next blank of a virtual display at the
// chosen refresh rate, waiting for events jumps to the next scripted event or timer deadline. Input,
// activation, surface loss, repaints and close requests are scripted by virtual time or by timer tick;
// every presented frame is handed to a capture callback. Deterministic: the same script gives the same run.
#pragma once

#include "display_defaults.h"
#include "platform/backend.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vcl {

// The common sizes at 16 and at 32 bits per pixel, all at the default refresh.
inline std::vector<DisplayMode> OfferedModes() {
    std::vector<DisplayMode> modes;
    for (const int bits : {16, 32})
        for (const OfferedSize& size : kOfferedSizes)
            modes.push_back({size.Width, size.Height, bits, kDefaultRefreshHz});
    return modes;
}

struct HeadlessConfig {
    int RefreshRate = kDefaultRefreshHz;             // Hz of the virtual vertical blank
    std::vector<DisplayMode> Modes = OfferedModes(); // what the virtual display offers
    std::uint32_t StartMilliseconds = 0;             // the clock's reading at start
    std::uint32_t RandomSeed = 1;                    // what Randomize() seeds with
    DisplayFailure OpenFailure = DisplayFailure::None;
    bool NoDisplay = false;  // Start() fails as on a machine without a screen
    bool EchoErrors = false; // also print error boxes on stderr
};

struct CapturedFrame {
    SurfaceView Pixels; // valid only during the callback
    int X = 0, Y = 0;   // where on the screen its top-left lies
    std::uint64_t TimeMicroseconds = 0;
    int Index = 0; // 0 for the first frame presented
    bool WaitedForVBlank = false;
    TRect Changed; // what the display says changed since the frame before: the whole or less
};

class HeadlessBackend : public Backend {
  public:
    explicit HeadlessBackend(HeadlessConfig config = {});

    // Scripting. Events at a time are delivered once the clock has reached it; events at a tick once that
    // many timer ticks have completed; pushed events at the next poll.
    void At(std::uint32_t milliseconds, Event event);
    void AtTick(int tick, Event event);
    void Push(Event event) { pending_.push_back(event); }
    static Event Key(EventKind kind, std::uint16_t key) { return {kind, key, 0}; }

    std::function<void(const CapturedFrame&)> OnFrame;

    // What happened.
    std::uint64_t Microseconds() const { return nowMicroseconds_; }
    int Ticks() const { return ticks_; }
    int Presents() const { return presents_; }
    const std::vector<std::string>& ErrorBoxes() const { return errorBoxes_; }
    struct SleepRecord {
        std::uint32_t AtMilliseconds;
        std::uint32_t Milliseconds;
        int AfterTicks;
    };
    const std::vector<SleepRecord>& Sleeps() const { return sleeps_; }
    const DisplayMode& CurrentMode() const { return currentMode_; }
    bool FullScreen() const { return fullScreen_; }
    bool CursorVisible() const { return cursorVisible_; }
    int ModeRestores() const { return modeRestores_; }
    // Moves the clock on, as time passing outside the program would.
    void Advance(std::uint64_t microseconds) { nowMicroseconds_ += microseconds; }

    // Backend
    bool Start(std::string& error) override;
    bool PollEvent(Event& event) override;
    bool WaitEvent(std::uint32_t deadline, bool hasDeadline) override;
    std::uint32_t Milliseconds() override;
    void Sleep(std::uint32_t ms) override;
    std::uint32_t RandomSeed() override { return config_.RandomSeed; }
    DisplayFailure OpenDisplay() override { return config_.OpenFailure; }
    std::vector<DisplayMode> DisplayModes() override { return config_.Modes; }
    bool SetDisplayMode(const DisplayMode& mode) override;
    void RestoreDisplayMode() override;
    bool Present(const SurfaceView& surface, int x, int y, bool waitVBlank) override;
    // Captures the whole frame all the same; the changed rectangle goes with it.
    bool PresentChanged(const SurfaceView& surface, int x, int y, bool waitVBlank,
                        const TRect& changed) override;
    void ShowCursor(bool visible) override { cursorVisible_ = visible; }
    void ShowErrorBox(const std::string& title, const std::string& message) override;
    void TimerTicked() override { ++ticks_; }

  private:
    struct Timed {
        std::uint64_t Due; // microseconds, or ticks
        Event What;
    };
    // The start of the next vertical blank strictly after now.
    std::uint64_t NextVerticalBlank() const;

    HeadlessConfig config_;
    std::uint64_t nowMicroseconds_ = 0;
    std::vector<Timed> byTime_; // kept sorted, stable
    std::vector<Timed> byTick_;
    std::vector<Event> pending_;
    std::vector<std::string> errorBoxes_;
    std::vector<SleepRecord> sleeps_;
    DisplayMode currentMode_;
    bool fullScreen_ = false;
    bool cursorVisible_ = true;
    int modeRestores_ = 0;
    int ticks_ = 0;
    int presents_ = 0;
};

} // namespace vcl
