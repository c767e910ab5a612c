// The flash analyser: synthetic sequences whose answer follows from the rule, then the cards themselves
// and recordings of them through cardrec --flash-report (exit 0 passes, 1 fails, 2 bad input).
#include "card1/Unit1.h"
#include "flash_analyser.h"
#include "platform/pixels.h"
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
// The screen the rule's field is given for: a 10-degree field is 341 x 256 of it, a tenth of a degree
// 3.4 px.
constexpr int kWidth = 1024, kHeight = 768;
constexpr int kFieldArea = 341 * 256;

using Picture = std::function<Rgb(int, int, int)>; // frame, x, y

// Plays `seconds` at `fps` where pixel (x, y) of frame k shows colour(k, x, y).
FlashReport Analyse(double seconds, int fps, const Picture& colour) {
    FlashAnalyser analyser(kWidth, kHeight);
    std::vector<std::uint8_t> pixels(std::size_t(kWidth) * kHeight * 3);
    const int frames = static_cast<int>(std::lround(seconds * fps));
    for (int k = 0; k < frames; ++k) {
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const Rgb c = colour(k, x, y);
                std::copy(c.begin(), c.end(), &pixels[(std::size_t(y) * kWidth + x) * 3]);
            }
        analyser.Frame(pixels.data(), 3, kWidth * 3, k * 1000.0 / fps);
    }
    return analyser.Finish(frames * 1000.0 / fps);
}

using Inside = std::function<bool(int, int)>;
const Inside kEverywhere = [](int, int) { return true; };

// A square wave between two colours, `framesPerHalf` frames each, over the pixels `inside` picks.
Picture Square(int framesPerHalf, Rgb a, Rgb b, Inside inside = kEverywhere) {
    return [=](int k, int x, int y) { return inside(x, y) && (k / framesPerHalf) % 2 ? b : a; };
}

// One box of `share` of the screen at (left, top), as near square as whole pixels allow.
Inside OneBox(double share, int left, int top) {
    const int w = static_cast<int>(std::lround(std::sqrt(share * kWidth * kHeight))), h = w;
    return [=](int x, int y) { return x >= left && x < left + w && y >= top && y < top + h; };
}

// The same share as 16 boxes, one in the middle of each quarter-width, quarter-height cell: a field
// (a third of each side) holds at most four, so at most a quarter of the share's pixels.
Inside SpreadBoxes(double share) {
    const int side = static_cast<int>(std::lround(std::sqrt(share * kWidth * kHeight / 16)));
    return [=](int x, int y) {
        const int cx = x % (kWidth / 4) - (kWidth / 8 - side / 2),
                  cy = y % (kHeight / 4) - (kHeight / 8 - side / 2);
        return cx >= 0 && cx < side && cy >= 0 && cy < side;
    };
}

// A checkerboard of `square`-pixel squares that inverts every frame.
Picture Dither(int square) {
    return [=](int k, int x, int y) {
        const bool white = ((x / square + y / square + k) % 2) != 0;
        return white ? Rgb{255, 255, 255} : Rgb{0, 0, 0};
    };
}

// A colour as the cards' 565 screens show it.
Rgb Shown(Rgb c) {
    const std::uint16_t p = vcl::Rgb565(c[0], c[1], c[2]);
    return {vcl::Red8(p), vcl::Green8(p), vcl::Blue8(p)};
}

// The gentle card's tile colours: the pictures' red digit and two green grounds, through its palette.
Rgb Gentle(Rgb original) {
    vcl::TPicture picture;
    picture.Width = picture.Height = 1;
    picture.Rgb.assign(original.begin(), original.end());
    florrin::MakeGentle(picture);
    return Shown({picture.Rgb[0], picture.Rgb[1], picture.Rgb[2]});
}

const Rgb kBlack{0, 0, 0}, kWhite{255, 255, 255}, kRed{255, 0, 0};
const Rgb kDigit{255, 0, 0}, kGround{0, 128, 0}, kBrightGround{0, 255, 0};
// The dark orange the gentle palette gave the digit before it was judged on linear light.
const Rgb kOldGentleDigit{90, 36, 0};

struct RuleCase {
    const char* name;
    int fps;
    Picture colour;
    bool passes;
    int general, red, chroma; // the worst flash counts over a quarter of some field
    std::vector<int> failingSeconds;
};

class FlashRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(FlashRule, JudgedAsTheRuleSays) {
    const RuleCase& c = GetParam();
    const FlashReport report = Analyse(3, c.fps, c.colour);
    EXPECT_EQ(report.Passes(), c.passes);
    EXPECT_EQ(report.WorstGeneral, c.general);
    EXPECT_EQ(report.WorstRed, c.red);
    EXPECT_EQ(report.WorstChroma, c.chroma);
    std::vector<int> seconds;
    for (const cardrec::FailingSecond& s : report.Failing)
        seconds.push_back(s.Second);
    EXPECT_EQ(seconds, c.failingSeconds);
    EXPECT_EQ(report.Frames, 3 * c.fps);
}

// The rule: more than 3 flashes in a second over more than a quarter of a 10-degree field fails. At
// 40 frames a second, 2 and 4 Hz are 10 and 5 frames a half period, 10 Hz 2. A 4 Hz pixel makes 8
// transitions, 4 flashes, only in windows that have filled, from 1 s on, so seconds 1 and 2 fail and
// second 0 does not; at 10 Hz the eighth transition comes at 0.4 s.
// clang-format off: one case a row, which formatters of different versions would reflow differently
INSTANTIATE_TEST_SUITE_P(
    Conformance, FlashRule,
    ::testing::Values(
        RuleCase{"full_screen_2hz_passes_two_flashes_a_second", 40, Square(10, kBlack, kWhite), true, 2, 0, 0, {}},
        RuleCase{"full_screen_4hz_fails_four_flashes_a_second", 40, Square(5, kBlack, kWhite), false, 4, 0, 0, {1, 2}},
        // A quarter of the field is 21824 px, 2.8 % of the screen.
        RuleCase{"10hz_over_2_percent_in_one_field_passes_under_a_quarter_of_it", 40,
                 Square(2, kBlack, kWhite, OneBox(0.02, 850, 600)), true, 0, 0, 0, {}},
        RuleCase{"10hz_over_3_percent_in_one_field_fails_over_a_quarter_of_it", 40,
                 Square(2, kBlack, kWhite, OneBox(0.03, 850, 600)), false, 10, 0, 0, {0, 1, 2}},
        RuleCase{"10hz_over_5_percent_in_one_field_fails", 40, Square(2, kBlack, kWhite, OneBox(0.05, 0, 0)), false,
                 10, 0, 0, {0, 1, 2}},
        RuleCase{"10hz_over_2_percent_spread_passes", 40, Square(2, kBlack, kWhite, SpreadBoxes(0.02)), true, 0, 0,
                 0, {}},
        RuleCase{"10hz_over_3_percent_spread_passes", 40, Square(2, kBlack, kWhite, SpreadBoxes(0.03)), true, 0, 0,
                 0, {}},
        RuleCase{"10hz_over_5_percent_spread_passes_no_field_a_quarter_full", 40,
                 Square(2, kBlack, kWhite, SpreadBoxes(0.05)), true, 0, 0, 0, {}},
        // Saturated red against black changes luminance by 0.21, the red measure by 320 and u'v' by 0.26
        // (black taken as the white point): every reading fails.
        RuleCase{"red_on_black_4hz_fails_every_reading", 40, Square(5, kBlack, kRed), false, 4, 4, 4, {1, 2}},
        // Green (0, 148, 0) is within 0.001 of red's luminance: only the red readings see the flash.
        RuleCase{"red_against_green_of_like_luminance_fails_as_red_only", 40, Square(5, Rgb{0, 148, 0}, kRed), false,
                 0, 4, 4, {1, 2}},
        // On linear light (255, 100, 0) is saturated red (0.89 of the sum; 0.72 on the coded values)
        // and its red measure changes by 274 against (40, 16, 0); both are orange in u'v' (0.05 apart).
        RuleCase{"bright_orange_is_saturated_red_on_linear_light", 40, Square(5, Rgb{40, 16, 0}, Rgb{255, 100, 0}),
                 false, 4, 4, 0, {1, 2}},
        // The gentle digit's old dark orange (90, 36, 0) is 0.85 red on linear light, its red measure 27
        // over the grounds' 0, and 0.21 from them in u'v': a red flash on both readings, though its
        // luminance moves only 0.02.
        RuleCase{"old_gentle_orange_against_gentle_ground_fails_both_red_readings", 40,
                 Square(5, Gentle(kGround), Shown(kOldGentleDigit)), false, 0, 4, 4, {1, 2}},
        // The gentle digit now has no saturated red, so neither red reading can count it.
        RuleCase{"gentle_orange_against_gentle_ground_passes", 40, Square(5, Gentle(kGround), Gentle(kDigit)), true,
                 0, 0, 0, {}},
        RuleCase{"gentle_orange_against_bright_gentle_ground_passes", 40,
                 Square(5, Gentle(kBrightGround), Gentle(kDigit)), true, 0, 0, 0, {}},
        RuleCase{"slow_fade_is_one_transition", 40,
                 [](int k, int, int) {
                     const auto v = static_cast<std::uint8_t>(std::min(255, k * 255 / 119));
                     return Rgb{v, v, v};
                 },
                 true, 0, 0, 0, {}},
        // Changes under 0.1 of luminance, or between states both above 0.8, are no transitions.
        RuleCase{"faint_flicker_passes", 40, Square(2, Rgb{128, 128, 128}, Rgb{138, 138, 138}), true, 0, 0, 0, {}},
        RuleCase{"flicker_between_bright_states_passes", 40, Square(2, Rgb{235, 235, 235}, kWhite), true, 0, 0, 0, {}},
        // A balanced pattern of squares under 0.1 degree is exempt: the 1-pixel checkerboard inverting
        // at 60 Hz passes. Squares of 4 pixels are over 0.1 degree: 30 flashes a second.
        RuleCase{"one_pixel_dither_at_60hz_is_a_fine_balanced_pattern", 60, Dither(1), true, 0, 0, 0, {}},
        RuleCase{"three_pixel_dither_at_60hz_is_still_fine", 60, Dither(3), true, 0, 0, 0, {}},
        RuleCase{"four_pixel_dither_at_60hz_fails", 60, Dither(4), false, 30, 0, 0, {0, 1, 2}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(FlashRuleField, TheFieldIsAThirdOfEachSideAndTheBoxATenthOfADegree) {
    const cardrec::FlashGeometry screen = cardrec::FlashGeometry::For(kWidth, kHeight);
    EXPECT_EQ(screen.FieldWidth * screen.FieldHeight, kFieldArea);
    EXPECT_EQ(screen.Box, 5);
    const cardrec::FlashGeometry card = cardrec::FlashGeometry::For(800, 600);
    EXPECT_EQ(card.FieldWidth, 267);
    EXPECT_EQ(card.FieldHeight, 200);
}

// Told only which rows changed, the analyser must judge as it does when given every row: a red and
// white band flashes while a bar moves down, on screens whose boxes are even and odd.
TEST(FlashRuleChangedRows, OnlyTheChangedRowsGiveTheSameReport) {
    for (const auto [width, height] : {std::array{300, 240}, std::array{900, 600}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        const auto colour = [&](int k, int x, int y) -> std::uint16_t {
            if (y >= height / 4 && y < height / 2 && x > width / 5) return (k / 3) % 2 ? 0xF800 : 0xFFFF;
            if (y >= (k * 7) % height && y < (k * 7) % height + 9) return 0x07E0;
            return (x / 4 + y / 4) % 2 ? 0x0010 : 0x0000;
        };
        FlashAnalyser whole(width, height), changed(width, height);
        std::vector<std::uint16_t> now(std::size_t(width) * height), before;
        const int fps = 30, frames = 75;
        for (int k = 0; k < frames; ++k) {
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    now[std::size_t(y) * width + x] = colour(k, x, y);
            int top = 0, bottom = height;
            if (!before.empty()) {
                const auto same = [&](int y) {
                    return std::equal(&now[std::size_t(y) * width], &now[std::size_t(y + 1) * width],
                                      &before[std::size_t(y) * width]);
                };
                while (top < height && same(top))
                    ++top;
                while (bottom > top && same(bottom - 1))
                    --bottom;
            }
            whole.Frame565(now.data(), width, k * 1000.0 / fps);
            changed.Frame565(now.data(), width, k * 1000.0 / fps, top, bottom);
            before = now;
        }
        const std::string expected = cardrec::FormatFlashReport(whole.Finish(frames * 1000.0 / fps), "band");
        EXPECT_NE(expected.find("FAIL"), std::string::npos) << expected; // the band does flash
        EXPECT_EQ(cardrec::FormatFlashReport(changed.Finish(frames * 1000.0 / fps), "band"), expected);
    }
}

// --------------------------------------------------------------------------- cardrec --flash-report

class FlashReportRun : public TempFolder {
  protected:
    // `limits` is shell put before cardrec, such as ulimit settings.
    Outcome Report(std::vector<std::string> arguments, std::string& out, const std::string& limits = "") {
        const fs::path printed = folder / "report.txt";
        std::string command = limits + Quoted(CARDREC_BINARY);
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
    // All 192 tiles flicker for the first 350 ticks (10.5 s), so every second from 0 to 9 fails, and
    // on while enough are left (one goes a tick, the last at 16.3 s); the bars end the run, so its last
    // second fails too, and the greeting (from 18.3 s on, for 7.8 s until the lines meet and 3 s more
    // until the key) does not.
    ASSERT_GE(seconds.size(), 12u) << out;
    for (int s = 0; s < 10; ++s)
        EXPECT_EQ(seconds[static_cast<std::size_t>(s)], s) << out;
    const double length = std::stod(out.substr(out.find(" frames, ") + 9));
    EXPECT_EQ(seconds.back(), static_cast<int>(length)) << out;
    for (const int s : seconds)
        EXPECT_FALSE(s >= 19 && s < 29) << "second " << s << " of the greeting\n" << out;
    // The warning says for how many seconds the tiles flash: as long as the failing seconds from 0 run.
    int tiles = 0;
    while (static_cast<std::size_t>(tiles) < seconds.size() &&
           seconds[static_cast<std::size_t>(tiles)] == tiles)
        ++tiles;
    std::string warning;
    for (int i = 0; i < florrin::kFlashWarningLines; ++i)
        warning += std::string(florrin::kFlashWarning[i]) + " ";
    EXPECT_NE(warning.find("for its first " + std::to_string(tiles) + " seconds every tile"),
              std::string::npos)
        << warning << "\n"
        << out;
    EXPECT_NE(out.find("FAIL"), std::string::npos);
    EXPECT_NE(out.find("25 % of any"), std::string::npos) << "the report states the rule's area";
    EXPECT_NE(out.find("here 267 x 200"), std::string::npos) << "and the field at the card's size";

    outcome = Report({"florrin", "--gentle", "--flash-report"}, out);
    EXPECT_EQ(outcome.ExitCode, 0) << out << outcome.Errors;
    EXPECT_TRUE(Seconds(out).empty()) << out;
    // With margin on both red readings: the palette has no saturated red, so only the bars can make
    // a red flash.
    EXPECT_NE(out.find("PASS: at most "), std::string::npos) << out;
    const std::size_t worst = out.find("PASS: at most ") + 14;
    EXPECT_LE(std::stoi(out.substr(worst)), 3) << out;
    EXPECT_LE(std::stoi(out.substr(out.find(", ", worst) + 2)), 2) << out;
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

// An untrusted file is refused on what its headers claim, before a frame is decoded: a 64-byte
// lossless WebP that says it is 10000 x 10000, a video wider than 8K, a stream whose frames change size
// (1 s of still grey at 64 x 48, then 3 s of 640 x 480 flashing at 10 Hz, which alone fails).
TEST_F(FlashReportRun, UntrustedFilesAreBoundedAndRefusedWithOneLine) {
    const fs::path huge = folder / "huge.webp";
    {
        const std::uint32_t size = (10000 - 1) | (10000u - 1) << 14; // VP8L: width - 1, height - 1
        std::string chunk =
            "\x2f" + std::string(reinterpret_cast<const char*>(&size), 4) + std::string(15, '\0');
        const auto le32 = [](std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
        const std::string body = "WEBPVP8L" + le32(static_cast<std::uint32_t>(chunk.size())) + chunk;
        std::ofstream(huge, std::ios::binary)
            << "RIFF" << le32(static_cast<std::uint32_t>(body.size())) << body;
    }
    const std::string f = (folder / "").string(), quiet = "ffmpeg -nostdin -v error -y -f lavfi -i ";
    const std::string make =
        quiet + "color=c=gray:s=64x48:r=30:d=1 -c:v libx264 -f mpegts " + Quoted(f + "a.ts") + " && " +
        quiet +
        Quoted("color=c=black:s=640x480:r=30:d=3,geq=lum='if(lt(mod(N,3),1.5),255,0)':cb=128:cr=128") +
        " -c:v libx264 -f mpegts " + Quoted(f + "b.ts") + " && cat " + Quoted(f + "a.ts") + " " +
        Quoted(f + "b.ts") + " > " + Quoted(f + "ab.ts") + " && " + quiet +
        "color=c=gray:s=7696x16:r=30:d=0.2 -c:v ffv1 " + Quoted(f + "wide.mkv");
    ASSERT_EQ(std::system(make.c_str()), 0) << make;

    std::string out;
    const struct {
        std::string file, message;
    } cases[] = {
        {huge.string(), "frames of 10000 x 10000 are larger than the analyser takes (8K, 7680 x 4320)"},
        {f + "wide.mkv", "frames of 7696 x 16 are larger"},
        {f + "ab.ts", "the frame size changes from 64 x 48 to 640 x 480 at frame 31"},
    };
    for (const auto& c : cases) {
        const Outcome outcome = Report({"--flash-report", c.file}, out);
        EXPECT_EQ(outcome.ExitCode, 2) << c.file << "\n" << out << outcome.Errors;
        EXPECT_NE(outcome.Errors.find(c.message), std::string::npos) << outcome.Errors;
        EXPECT_EQ(std::count(outcome.Errors.begin(), outcome.Errors.end(), '\n'), 1) << outcome.Errors;
    }
    // The flashing part alone fails, so the refusal above is no accident of the file.
    EXPECT_EQ(Report({"--flash-report", f + "b.ts"}, out).ExitCode, 1) << out;

    // An 8K frame is taken, but not in 1 GB of address space: said in words, not as an exception's name.
    const std::string big = quiet + "color=c=gray:s=7680x4320:r=30:d=0.07 -c:v ffv1 " + Quoted(f + "big.mkv");
    ASSERT_EQ(std::system(big.c_str()), 0) << big;
    const Outcome outcome = Report({"--flash-report", f + "big.mkv"}, out, "ulimit -v 1000000; ");
    EXPECT_EQ(outcome.ExitCode, 2) << outcome.Errors;
    EXPECT_EQ(outcome.Errors, "cardrec: " + f + "big.mkv: out of memory\n");
}

// Threads with stacks of 1.5 GB in 2 GB of address space: at most one helper starts, and the bands
// that get none are followed on the threads there are, to the same verdict.
TEST_F(FlashReportRun, TooFewThreadsGiveTheSameVerdict) {
    std::string plenty, few;
    ASSERT_EQ(Report({"florrin", "--gentle", "--flash-report"}, plenty).ExitCode, 0) << plenty;
    const Outcome outcome =
        Report({"florrin", "--gentle", "--flash-report"}, few, "ulimit -v 2000000; ulimit -s 1500000; ");
    EXPECT_EQ(outcome.ExitCode, 0) << few << outcome.Errors;
    EXPECT_EQ(few, plenty);
}

} // namespace
