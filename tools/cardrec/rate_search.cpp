#include "rate_search.h"

#include <algorithm>
#include <cmath>

namespace cardrec {

namespace {
// Aim this far under the limit, and stop once a file fits this close to it.
constexpr double kAim = 0.95;
constexpr double kCloseEnough = 0.9;
// How much log(bytes) falls per unit of rate factor until two sizes tell: a little less than card 1's
// own slope, so the first guess overshoots the rate factor rather than falls short.
constexpr double kGuessedSlope = -0.08;
} // namespace

RateSearch::RateSearch(std::uint64_t maxBytes, double first, double finest, double poorest)
    : maxBytes_(maxBytes), finest_(finest), poorest_(poorest), next_(std::clamp(first, finest, poorest)) {}

std::optional<double> RateSearch::Best() const {
    if (!fit_) return std::nullopt;
    return fit_->RateFactor;
}

void RateSearch::Tried(double rateFactor, std::uint64_t bytes) {
    const Point point{rateFactor, std::log(static_cast<double>(std::max<std::uint64_t>(bytes, 1)))};
    tried_.push_back(point);
    if (bytes <= maxBytes_) {
        if (!fit_ || rateFactor < fit_->RateFactor) fit_ = point;
    } else if (!over_ || rateFactor > over_->RateFactor) {
        over_ = point;
    }
    next_.reset();
    const double limit = std::log(static_cast<double>(maxBytes_));
    if (static_cast<int>(tried_.size()) >= kMostEncodings) return;
    if (fit_ && (fit_->LogBytes >= limit + std::log(kCloseEnough) || fit_->RateFactor <= finest_)) return;
    if (over_ && !fit_ && over_->RateFactor >= poorest_) return;
    if (fit_ && over_ && fit_->RateFactor - over_->RateFactor <= kStep) return;

    // The slope through the bracket, or through the last two tried, or the guess.
    double slope = kGuessedSlope;
    if (fit_ && over_) {
        slope = (fit_->LogBytes - over_->LogBytes) / (fit_->RateFactor - over_->RateFactor);
    } else if (tried_.size() >= 2) {
        const Point& a = tried_[tried_.size() - 2];
        if (a.RateFactor != point.RateFactor)
            slope = (point.LogBytes - a.LogBytes) / (point.RateFactor - a.RateFactor);
    }
    if (!(slope < -0.01)) slope = kGuessedSlope;
    double guess = point.RateFactor + (limit + std::log(kAim) - point.LogBytes) / slope;
    guess = std::round(guess / kStep) * kStep;
    guess = std::clamp(guess, finest_, poorest_);
    // With nothing fitting yet, the last encoding tries the lowest quality.
    if (!fit_ && static_cast<int>(tried_.size()) == kMostEncodings - 1) guess = poorest_;
    if (over_) guess = std::max(guess, over_->RateFactor + kStep);
    if (fit_) guess = std::min(guess, fit_->RateFactor - kStep);
    for (const Point& t : tried_)
        if (std::abs(t.RateFactor - guess) < kStep / 2) return;
    next_ = guess;
}

} // namespace cardrec
