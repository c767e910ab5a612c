// The flash analyser: synthetic sequences whose answer follows from the rule, then the cards themselves
// and recordings of them through cardrec --flash-report (exit 0 passes, 1 fails, 2 bad input).
#include "flash_analyser.h"
#include "recorder_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

using cardrec::FlashAnalyser;
using cardrec::FlashReport;
using namespace recorder_support;

namespace {

using Rgb = std::array<std::uint8_t, 3>;
constexpr int kWidth = 80, kHeight = 60;
constexpr int kFrameMs = 25; // 40 frames a second, so 2 and 4 Hz change on whole frames

// Plays `seconds` of frames where pixel (x, y) of frame k shows colour(k, x, y).
FlashReport Analyse(double seconds, const std::function<Rgb(int, int, int)>& colour) {
    FlashAnalyser analyser(kWidth, kHeight);
    std::vector<std::uint8_t> pixels(kWidth * kHeight * 3);
    const int frames = static_cast<int>(seconds * 1000 / kFrameMs);
    for (int k = 0; k < frames; ++k) {
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const Rgb c = colour(k, x, y);
                std::copy(c.begin(), c.end(), &pixels[(std::size_t(y) * kWidth + x) * 3]);
            }
        analyser.Frame(pixels.data(), 3, kWidth * 3, k * kFrameMs);
    }
    return analyser.Finish(frames * kFrameMs);
}

bool Everywhere(int, int) {
    return true;
}

// A square wave between two colours at `hertz` over the pixels `inside` picks.
std::function<Rgb(int, int, int)> Square(double hertz, Rgb a, Rgb b,
                                         std::function<bool(int, int)> inside = Everywhere) {
    const int half = static_cast<int>(std::lround(500 / hertz / kFrameMs)); // frames per half period
    return [=](int k, int x, int y) { return inside(x, y) && (k / half) % 2 ? b : a; };
}

const Rgb kBlack{0, 0, 0}, kWhite{255, 255, 255}, kRed{255, 0, 0};

struct SequenceCase {
    const char* name;
    std::function<Rgb(int, int, int)> colour;
    bool passes;
    int general, red; // the worst flash counts over the rule's area
    std::vector<int> failingSeconds;
};

class FlashSequences : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(FlashSequences, JudgedAsTheRuleSays) {
    const SequenceCase& c = GetParam();
    const FlashReport report = Analyse(3, c.colour);
    EXPECT_EQ(report.Passes(), c.passes);
    EXPECT_EQ(report.WorstGeneral, c.general);
    EXPECT_EQ(report.WorstRed, c.red);
    std::vector<int> seconds;
    for (const cardrec::FailingSecond& s : report.Failing)
        seconds.push_back(s.Second);
    EXPECT_EQ(seconds, c.failingSeconds);
    EXPECT_EQ(report.Frames, 120);
}

// At 4 Hz a pixel makes 8 transitions, 4 flashes, in every window that has filled: from the window
// ending at 1 s on, so seconds 1 and 2 fail and second 0 (7 transitions at most) does not.
INSTANTIATE_TEST_SUITE_P(
    Analyser, FlashSequences,
    ::testing::Values(
        SequenceCase{"black_white_2hz_passes", Square(2, kBlack, kWhite), true, 2, 0, {}},
        SequenceCase{"black_white_4hz_fails", Square(4, kBlack, kWhite), false, 4, 0, {1, 2}},
        // A tenth of the screen is under the rule's 11.1 %; an eighth is over it.
        SequenceCase{"4hz_over_a_tenth_passes",
                     Square(4, kBlack, kWhite, [](int x, int) { return x < kWidth / 10; }),
                     true,
                     0,
                     0,
                     {}},
        SequenceCase{"4hz_over_an_eighth_fails",
                     Square(4, kBlack, kWhite, [](int x, int) { return x < kWidth / 8; }),
                     false,
                     4,
                     0,
                     {1, 2}},
        SequenceCase{"saturated_red_on_black_4hz_fails_as_red", Square(4, kBlack, kRed), false, 4, 4, {1, 2}},
        // Dark green (0, 128, 0) is within 0.1 of red's luminance: only the red rule sees the flash.
        SequenceCase{"red_on_green_of_like_luminance_fails_as_red_only",
                     Square(4, Rgb{0, 128, 0}, kRed),
                     false,
                     0,
                     4,
                     {1, 2}},
        // Orange (255, 100, 0) is not saturated red: red / sum is 0.72.
        SequenceCase{"orange_on_dark_orange_is_no_red_flash",
                     Square(4, Rgb{40, 16, 0}, Rgb{255, 100, 0}),
                     false,
                     4,
                     0,
                     {1, 2}},
        SequenceCase{"five_percent_flicker_passes",
                     Square(10, Rgb{128, 128, 128}, Rgb{138, 138, 138}),
                     true,
                     0,
                     0,
                     {}},
        // Both states above 0.8: no transition however fast.
        SequenceCase{
            "flicker_between_bright_states_passes", Square(10, Rgb{235, 235, 235}, kWhite), true, 0, 0, {}},
        SequenceCase{"slow_fade_passes",
                     [](int k, int, int) {
                         const auto v = static_cast<std::uint8_t>(std::min(255, k * 255 / 119));
                         return Rgb{v, v, v};
                     },
                     true,
                     0,
                     0,
                     {}}),
    [](const auto& info) { return std::string(info.param.name); });

// --------------------------------------------------------------------------- cardrec --flash-report

class FlashReportRun : public TempFolder {
  protected:
    Outcome Report(std::vector<std::string> arguments, std::string& out) {
        const fs::path printed = folder / "report.txt";
        std::string command = Quoted(CARDREC_BINARY);
        for (const std::string& a : arguments)
            command += " " + Quoted(a);
        command += " >" + Quoted(printed.string()) + " 2>" + Quoted((folder / "errors.txt").string());
        const int status = std::system(command.c_str());
        const std::vector<std::uint8_t> bytes = ReadBytes(printed), errors = ReadBytes(folder / "errors.txt");
        out.assign(bytes.begin(), bytes.end());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(errors.begin(), errors.end())};
    }
    // The seconds the report names as failing.
    static std::vector<int> Seconds(const std::string& report) {
        std::vector<int> seconds;
        for (std::size_t at = report.find("\nsecond "); at != std::string::npos;
             at = report.find("\nsecond ", at + 1))
            seconds.push_back(std::stoi(report.substr(at + 8)));
        return seconds;
    }
};

TEST_F(FlashReportRun, CardOneFailsInItsTilesAndBarsItsGentleVersionAndCardTwoPass) {
    std::string out;
    Outcome outcome = Report({"florrin", "--flash-report"}, out);
    ASSERT_EQ(outcome.ExitCode, 1) << outcome.Errors;
    const std::vector<int> seconds = Seconds(out);
    // All 192 tiles flicker for the first 350 ticks (10.5 s), so every second from 0 to 9 fails; the
    // bars end the run, so its last second fails too, and the greeting (from 18.3 s on, for 7.8 s
    // until the lines meet and 3 s more until the key) does not.
    ASSERT_GE(seconds.size(), 12u) << out;
    for (int s = 0; s < 10; ++s)
        EXPECT_EQ(seconds[static_cast<std::size_t>(s)], s) << out;
    const double length = std::stod(out.substr(out.find(" frames, ") + 9));
    EXPECT_EQ(seconds.back(), static_cast<int>(length)) << out;
    for (const int s : seconds)
        EXPECT_FALSE(s >= 19 && s < 29) << "second " << s << " of the greeting\n" << out;
    EXPECT_NE(out.find("FAIL"), std::string::npos);
    EXPECT_NE(out.find("11.1 % of the screen"), std::string::npos) << "the report states the rule's area";

    outcome = Report({"florrin", "--gentle", "--flash-report"}, out);
    EXPECT_EQ(outcome.ExitCode, 0) << out << outcome.Errors;
    EXPECT_TRUE(Seconds(out).empty()) << out;
    // With margin: no second reaches even 3 flashes over the rule's area.
    EXPECT_NE(out.find("PASS: at most "), std::string::npos) << out;
    const std::size_t worst = out.find("PASS: at most ") + 14;
    EXPECT_LE(std::stoi(out.substr(worst)), 2) << out;
    EXPECT_LE(std::stoi(out.substr(out.find(" and ", worst) + 5)), 2) << out;

    outcome = Report({"penwyn", "--flash-report"}, out);
    EXPECT_EQ(outcome.ExitCode, 0) << out << outcome.Errors;
    EXPECT_TRUE(Seconds(out).empty()) << out;
}

TEST_F(FlashReportRun, RecordingsAreDecodedAndTheWarningHoldsStillForThreeSeconds) {
    std::string out;
    const std::string webp = (folder / "florrin.webp").string(), mp4 = (folder / "florrin.mp4").string();
    ASSERT_EQ(Report({"florrin", webp, "--to", "3"}, out).ExitCode, 0);
    ASSERT_EQ(Report({"florrin", mp4, "--to", "3", "--no-warning"}, out).ExitCode, 0);
    ASSERT_EQ(Report({"florrin", (folder / "gentle.webp").string(), "--to", "3", "--gentle"}, out).ExitCode,
              0);

    // The WebP starts with 3 s of warning: its first failing second is the fourth.
    Outcome outcome = Report({"--flash-report", webp}, out);
    EXPECT_EQ(outcome.ExitCode, 1) << outcome.Errors;
    ASSERT_FALSE(Seconds(out).empty()) << out;
    EXPECT_EQ(Seconds(out).front(), 3) << out;
    // The MP4 without it fails from its first second.
    outcome = Report({"--flash-report", mp4}, out);
    EXPECT_EQ(outcome.ExitCode, 1) << outcome.Errors;
    ASSERT_FALSE(Seconds(out).empty()) << out;
    EXPECT_EQ(Seconds(out).front(), 0) << out;
    EXPECT_EQ(Report({"--flash-report", (folder / "gentle.webp").string()}, out).ExitCode, 0) << out;
}

TEST_F(FlashReportRun, BadInputExitsWithTwo) {
    std::string out;
    const fs::path text = folder / "notes.webp";
    std::ofstream(text) << "not a picture";
    struct Bad {
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::vector<Bad> cases = {
        {{"--flash-report", (folder / "missing.mp4").string()}, "cannot read"},
        {{"--flash-report", text.string()}, "notes.webp"},
        {{"--flash-report"}, "--flash-report needs"},
        {{"penwyn", "--gentle", "--flash-report"}, "florrin only"},
        {{"florrin", "--flash-report", "--to", "3"}, "whole run"},
    };
    for (const Bad& bad : cases) {
        const Outcome outcome = Report(bad.arguments, out);
        EXPECT_EQ(outcome.ExitCode, 2) << bad.arguments[0] << " " << outcome.Errors;
        EXPECT_NE(outcome.Errors.find(bad.message), std::string::npos) << outcome.Errors;
    }
}

} // namespace
