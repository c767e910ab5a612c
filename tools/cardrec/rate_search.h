// The search behind --max-size: the lowest rate factor (the best quality) whose MP4 fits a size limit,
// found in a few encodings. Each guess comes from the sizes seen so far (a file's size falls about
// exponentially as the rate factor rises), stays within [finest, poorest], and once one encoding fits
// and another does not, inside that bracket. It stops when a file fits within a tenth of the limit,
// when the bracket is down to one step, at the finest rate factor, or after a few encodings (the last
// of them at the poorest rate factor while nothing has fit); the same
// sizes always give the same guesses.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace cardrec {

class RateSearch {
  public:
    RateSearch(std::uint64_t maxBytes, double first, double finest, double poorest);

    // The rate factor to encode with next, or nothing when the search is over.
    std::optional<double> Next() const { return next_; }
    // An encoding at `rateFactor` took `bytes`.
    void Tried(double rateFactor, std::uint64_t bytes);
    // The lowest rate factor tried whose file fit, if any did.
    std::optional<double> Best() const;

    static constexpr double kStep = 0.25;
    static constexpr int kMostEncodings = 6;

  private:
    struct Point {
        double RateFactor;
        double LogBytes;
    };
    std::uint64_t maxBytes_;
    double finest_, poorest_;
    std::vector<Point> tried_;
    std::optional<Point> fit_, over_; // the lowest that fit, the highest that did not
    std::optional<double> next_;
};

} // namespace cardrec
