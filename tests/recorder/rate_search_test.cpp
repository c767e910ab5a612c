// The --max-size search against made-up size curves: it must end with a file that fits whenever the
// poorest quality fits, close to the limit or at a quality one step short of one that does not fit, in
// a few encodings, and say so when nothing fits.
#include "rate_search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>

namespace {

using cardrec::RateSearch;

constexpr double kFinest = 14, kPoorest = 36, kFirst = 21.5;

struct SearchCase {
    const char* name;
    std::function<double(double)> bytesAt; // the file's size at a rate factor
    double limit;
};
void PrintTo(const SearchCase& c, std::ostream* out) {
    *out << c.name;
}

// A size halving every `halving` steps of rate factor, `at21` bytes at 21.5, with a wobble of up to
// `wobble` (a share) that no smooth guess foresees.
std::function<double(double)> Curve(double at21, double halving, double wobble = 0) {
    return
        [=](double r) { return at21 * std::exp2((kFirst - r) / halving) * (1 + wobble * std::sin(r * 7.3)); };
}

class Search : public ::testing::TestWithParam<SearchCase> {};

TEST_P(Search, EndsWithTheBestFitInAFewEncodings) {
    const SearchCase& c = GetParam();
    const auto limit = static_cast<std::uint64_t>(c.limit);
    const auto fits = [&](double r) { return c.bytesAt(r) <= c.limit; };
    RateSearch search(limit, kFirst, kFinest, kPoorest);
    int encodings = 0;
    double last = 0;
    while (const std::optional<double> r = search.Next()) {
        ASSERT_GE(*r, kFinest);
        ASSERT_LE(*r, kPoorest);
        ASSERT_LT(++encodings, 10) << "does not end";
        search.Tried(*r, static_cast<std::uint64_t>(c.bytesAt(*r)));
        last = *r;
    }
    EXPECT_LE(encodings, RateSearch::kMostEncodings);
    if (!fits(kPoorest)) {
        EXPECT_FALSE(search.Best().has_value());
        EXPECT_EQ(last, kPoorest) << "the lowest quality was tried before giving up";
        return;
    }
    ASSERT_TRUE(search.Best().has_value());
    const double best = *search.Best();
    EXPECT_TRUE(fits(best)) << best;
    // Close to the limit, or as fine as allowed, or one step finer no longer fits.
    EXPECT_TRUE(c.bytesAt(best) >= 0.9 * c.limit || best == kFinest || !fits(best - RateSearch::kStep))
        << "stopped at " << best << ": " << c.bytesAt(best) << " bytes";
}

INSTANTIATE_TEST_SUITE_P(
    RateSearch, Search,
    ::testing::Values(
        // Card 1's own curve (a tenth smaller per unit) under limits below and above its default size.
        SearchCase{"card1_8M", Curve(9.9e6, 10), 8e6}, SearchCase{"card1_16M", Curve(9.9e6, 10), 16e6},
        SearchCase{"card1_25M", Curve(9.9e6, 10), 25e6},
        // Steeper and flatter than guessed, and wobbling.
        SearchCase{"steep", Curve(9.9e6, 3), 2e6}, SearchCase{"flat", Curve(9.9e6, 25), 6e6},
        SearchCase{"wobbling", Curve(9.9e6, 8, 0.04), 7e6},
        // Card 2 is small: a large limit stops at the finest quality, a tiny one finds nothing.
        SearchCase{"small_file_large_limit", Curve(1.1e6, 6), 16e6},
        SearchCase{"nothing_fits", Curve(1.1e6, 6), 1000}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
