/*
 * Redraws one stderr line in place: Draw starts with a carriage return and prints no newline, so
 * Done or Abandon must end the line before other text follows. drawn_ records that a line is open.
 * Both clear it, which also lets the next Update draw without waiting out the throttle.
 */
#include "progress.h"

#include <unistd.h> // isatty: the recorder is a tool, not a card

#include <algorithm>
#include <cstdio>

namespace cardrec {

namespace {
constexpr int kCells = 30;
}

ProgressBar::ProgressBar(std::string label, double totalSeconds)
    : label_(std::move(label)), total_(totalSeconds), enabled_(isatty(2) == 1) {}

void ProgressBar::Update(double seconds) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    if (drawn_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
    lastDraw_ = now;
    // A total of zero or less shows 0 %; otherwise 0.99 is the cap, filling 29 of 30 cells.
    Draw(seconds, std::min(total_ > 0 ? seconds / total_ : 0.0, 0.99));
}

void ProgressBar::Done(double seconds, const std::string& summary) {
    if (!enabled_) return;
    Draw(seconds, 1.0);
    std::fprintf(stderr, "\n%s\n", summary.c_str());
    drawn_ = false;
}

void ProgressBar::Abandon() {
    if (enabled_ && drawn_) std::fputc('\n', stderr);
    drawn_ = false;
}

void ProgressBar::Draw(double seconds, double fraction) {
    const int filled = static_cast<int>(fraction * kCells);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.resize(kCells, '-');
    std::fprintf(stderr, "\r%s [%s] %3d%%  %6.2f s of card time", label_.c_str(), bar.c_str(),
                 static_cast<int>(fraction * 100), seconds);
    std::fflush(stderr);
    drawn_ = true;
}

} // namespace cardrec
