// The pacer: frames never come faster than the display's refresh. Where the renderer offers a vertical
// blank wait, presents at the first frame tell whether it is real; a real wait paces the frames, and is
// watched afterwards (a wait that turns out not to be real hands over to the grid). Elsewhere, and on the
// window-surface path, a grid of refresh periods paces them with a sleep to each grid point. The limits:
// the grid knows the refresh only as SDL reports it (whole hertz), and the sleep is the kernel's.
#include "desktop_internal.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <utility>

namespace vcl {

namespace desktop {

namespace {
std::int64_t Median(std::vector<std::int64_t> values) {
    if (values.empty()) return 0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

constexpr int kCheckPresents = 10;
// Under a real wait, presents never come much closer than a period once the driver's queue is full; many
// that do mean the wait is not real after all.
constexpr int kWatchWindow = 16;
constexpr int kFastPresentsToDistrust = 8;

void SleepUntilNs(std::int64_t deadlineNs) {
    timespec at{};
    at.tv_sec = static_cast<time_t>(deadlineNs / 1'000'000'000);
    at.tv_nsec = static_cast<long>(deadlineNs % 1'000'000'000);
    // Signals interrupt the sleep; they arrive as events later, so just sleep on.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}
} // namespace

bool DriverWaitsForVBlank(std::vector<std::int64_t> gapsWithWaitNs,
                          std::vector<std::int64_t> gapsWithoutWaitNs, std::int64_t periodNs) {
    const std::int64_t with = Median(std::move(gapsWithWaitNs));
    const std::int64_t without = Median(std::move(gapsWithoutWaitNs));
    return with >= periodNs * 3 / 4 && with - without >= periodNs / 3;
}

void Pacer::Open(SDL_Renderer* renderer, bool driverMayWait) {
    renderer_ = renderer;
    if (!renderer_) {
        // Nothing waits for the vertical blank on the window surface: the grid paces the presents.
        source_ = Source::Timer;
        return;
    }
    source_ = driverMayWait ? Source::Unknown : Source::Timer;
    driverWaitOn_ = true; // the renderer is made with the wait asked for
    if (source_ == Source::Timer) SetDriverWait(false);
}

void Pacer::NewMode(int refreshHz) {
    schedule_.SetRefresh(refreshHz);
    if (source_ == Source::Driver) source_ = Source::Unknown;
    watchedPresents_ = fastPresents_ = 0;
    lastPresentNs_ = 0;
    lastVBlankStartNs_ = 0;
}

void Pacer::SetDriverWait(bool on) {
    if (driverWaitOn_ == on || !renderer_) return;
    driverWaitOn_ = on;
    if (SDL_RenderSetVSync(renderer_, on ? 1 : 0) != 0 && on) {
        report_("vertical blank wait");
        source_ = Source::Timer;
    }
}

void Pacer::Check(const std::function<void()>& present) {
    // The same frame shown again and again, so the check cannot be seen.
    auto presentGaps = [&](bool withWait) {
        SetDriverWait(withWait);
        std::vector<std::int64_t> gaps;
        std::int64_t previous = MonotonicNs();
        for (int i = 0; i < kCheckPresents; ++i) {
            present();
            const std::int64_t now = MonotonicNs();
            gaps.push_back(now - previous);
            previous = now;
        }
        return gaps;
    };
    std::vector<std::int64_t> without = presentGaps(false);
    std::vector<std::int64_t> with = presentGaps(true);
    if (source_ == Source::Timer) return;
    if (DriverWaitsForVBlank(std::move(with), std::move(without), schedule_.PeriodNs())) {
        source_ = Source::Driver;
    } else {
        source_ = Source::Timer;
        SetDriverWait(false);
    }
}

void Pacer::WaitForSlot(std::int64_t readyNs, bool waitVBlank) {
    if (waitVBlank) {
        std::int64_t due = readyNs;
        if (source_ == Source::Timer) {
            due = schedule_.NextFrame(readyNs);
        } else if (lastVBlankStartNs_ != 0) {
            // Free under a real wait, where presents are a period apart anyway; a wait that is not quite
            // real still never gets frames faster than the refresh.
            due = std::max(readyNs, lastVBlankStartNs_ + schedule_.PeriodNs());
        }
        if (due > readyNs) SleepUntilNs(due);
    }
    if (source_ != Source::Timer) SetDriverWait(waitVBlank);
    waitNs_ += MonotonicNs() - readyNs;
}

void Pacer::Presented(std::int64_t startNs, std::int64_t endNs, bool waitVBlank) {
    if (!waitVBlank) return;
    if (source_ == Source::Driver) {
        if (lastPresentNs_ != 0 && endNs - lastPresentNs_ < schedule_.PeriodNs() * 3 / 4) ++fastPresents_;
        lastPresentNs_ = endNs;
        if (++watchedPresents_ >= kWatchWindow) {
            if (fastPresents_ >= kFastPresentsToDistrust) {
                source_ = Source::Timer;
                SetDriverWait(false);
            }
            watchedPresents_ = fastPresents_ = 0;
        }
    }
    const std::int64_t gap = startNs - lastVBlankStartNs_;
    if (lastVBlankStartNs_ != 0 && (minGapNs_ == 0 || gap < minGapNs_)) minGapNs_ = gap;
    lastVBlankStartNs_ = startNs;
}

void Pacer::SkipSlot() {
    SleepUntilNs(schedule_.NextFrame(MonotonicNs()));
}

const char* Pacer::SourceName() const {
    return source_ == Source::Timer ? "timer" : source_ == Source::Driver ? "driver" : "none";
}

} // namespace desktop

std::int64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

} // namespace vcl
