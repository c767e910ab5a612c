// The headless backend: a virtual clock in microseconds that only moves when the program sleeps, waits
// or presents, scripted events kept in order by due time or by timer tick, and the frames handed to the
// capture callback as they are presented. It has no window, no pixels of its own and no real time: a
// script that ends leaves the loop with nothing to wait for.
#include "headless_backend.h"

#include <algorithm>
#include <cstdio>

namespace vcl {

HeadlessBackend::HeadlessBackend(HeadlessConfig config) : config_(std::move(config)) {
    nowMicroseconds_ = static_cast<std::uint64_t>(config_.StartMilliseconds) * 1000;
}

bool HeadlessBackend::Start(std::string& error) {
    if (config_.NoDisplay) {
        error = "no display available";
        return false;
    }
    return true;
}

void HeadlessBackend::At(std::uint32_t milliseconds, Event event) {
    // Times are on the clock as programs read it; relative to the start, so a wrapped clock works too.
    const std::uint64_t due = static_cast<std::uint64_t>(config_.StartMilliseconds) * 1000 +
                              static_cast<std::uint64_t>(milliseconds - config_.StartMilliseconds) * 1000;
    auto at = std::upper_bound(byTime_.begin(), byTime_.end(), due,
                               [](std::uint64_t d, const Timed& t) { return d < t.Due; });
    byTime_.insert(at, {due, event});
}

void HeadlessBackend::AtTick(int tick, Event event) {
    const auto due = static_cast<std::uint64_t>(std::max(tick, 0));
    auto at = std::upper_bound(byTick_.begin(), byTick_.end(), due,
                               [](std::uint64_t d, const Timed& t) { return d < t.Due; });
    byTick_.insert(at, {due, event});
}

bool HeadlessBackend::PollEvent(Event& event) {
    if (!pending_.empty()) {
        event = pending_.front();
        pending_.erase(pending_.begin());
        return true;
    }
    if (!byTick_.empty() && byTick_.front().Due <= static_cast<std::uint64_t>(ticks_)) {
        event = byTick_.front().What;
        byTick_.erase(byTick_.begin());
        return true;
    }
    if (!byTime_.empty() && byTime_.front().Due <= nowMicroseconds_) {
        event = byTime_.front().What;
        byTime_.erase(byTime_.begin());
        return true;
    }
    return false;
}

bool HeadlessBackend::WaitEvent(std::uint32_t deadline, bool hasDeadline) {
    std::uint64_t target = 0;
    bool haveTarget = false;
    if (hasDeadline) {
        const auto ahead = static_cast<std::int32_t>(deadline - Milliseconds());
        if (ahead <= 0) return true;
        // The first microsecond at which the millisecond clock reads `deadline`.
        target = (nowMicroseconds_ / 1000 + static_cast<std::uint64_t>(ahead)) * 1000;
        haveTarget = true;
    }
    if (!byTime_.empty() && (!haveTarget || byTime_.front().Due < target)) {
        target = byTime_.front().Due;
        haveTarget = true;
    }
    if (!haveTarget) return !pending_.empty();
    nowMicroseconds_ = std::max(nowMicroseconds_, target);
    return true;
}

std::uint32_t HeadlessBackend::Milliseconds() {
    return static_cast<std::uint32_t>(nowMicroseconds_ / 1000);
}

void HeadlessBackend::Sleep(std::uint32_t ms) {
    sleeps_.push_back({Milliseconds(), ms, ticks_});
    nowMicroseconds_ += static_cast<std::uint64_t>(ms) * 1000;
}

bool HeadlessBackend::SetDisplayMode(const DisplayMode& mode) {
    for (const DisplayMode& offered : config_.Modes) {
        if (offered == mode) {
            currentMode_ = offered;
            fullScreen_ = true;
            return true;
        }
    }
    return false;
}

void HeadlessBackend::RestoreDisplayMode() {
    if (!fullScreen_) return;
    fullScreen_ = false;
    currentMode_ = {};
    ++modeRestores_;
}

std::uint64_t HeadlessBackend::NextVerticalBlank() const {
    // Blank k starts at k / hz seconds, rounded up to the microsecond, so 60 Hz does not drift.
    const int rate = currentMode_.RefreshRate > 0 ? currentMode_.RefreshRate : config_.RefreshRate;
    const std::uint64_t hz = static_cast<std::uint64_t>(rate > 0 ? rate : kDefaultRefreshHz);
    const std::uint64_t k = nowMicroseconds_ * hz / 1000000 + 1;
    return (k * 1000000 + hz - 1) / hz;
}

bool HeadlessBackend::Present(const SurfaceView& surface, int x, int y, bool waitVBlank) {
    return PresentChanged(surface, x, y, waitVBlank, {0, 0, surface.Width, surface.Height});
}

bool HeadlessBackend::PresentChanged(const SurfaceView& surface, int x, int y, bool waitVBlank,
                                     const TRect& changed) {
    if (waitVBlank) {
        nowMicroseconds_ = std::max(nowMicroseconds_ + 1, NextVerticalBlank());
    }
    if (OnFrame) OnFrame({surface, x, y, nowMicroseconds_, presents_, waitVBlank, changed});
    ++presents_;
    return true;
}

void HeadlessBackend::ShowErrorBox(const std::string& title, const std::string& message) {
    errorBoxes_.push_back(message);
    if (config_.EchoErrors) std::fprintf(stderr, "%s: %s\n", title.c_str(), message.c_str());
}

} // namespace vcl
