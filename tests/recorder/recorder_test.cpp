// The recorder run as a program: what it writes is decoded (libwebp's demuxer, libpng) and compared with
// the frames the headless backend presents when the same card runs in this process, frame by frame and
// millisecond by millisecond; plus reproducibility by seed, single frames, and how it fails.
#include "recorder_support.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <png.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webp/demux.h>

#include <csignal>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace recorder_support;

// The golden picture of card 2 after tick 1949, its three flowers finished: a hash of the PNG's RGB
// pixels. A picture that does not match is left in the test's build folder (GOLDEN_ACTUAL_DIR) as
// <case>.actual.png; once it is right, CARDREC_UPDATE_GOLDEN=1 rewrites the hash here, from any folder.
constexpr std::uint64_t kFinishedFlowersHash = 0x4269a5ed2ff1d357;

// ----------------------------------------------------------------------------------------- helpers

std::uint64_t Fnv1a(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (std::size_t i = 0; i < size; ++i)
        hash = (hash ^ bytes[i]) * 0x100000001b3ull;
    return hash;
}

// The same mixing a word at a time: thousands of whole screens are compared per test.
std::uint64_t PixelHash(const std::vector<std::uint16_t>& pixels) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    std::size_t i = 0;
    for (; i + 4 <= pixels.size(); i += 4) {
        std::uint64_t word;
        std::memcpy(&word, &pixels[i], sizeof word);
        hash = (hash ^ word) * 0x100000001b3ull;
    }
    for (; i < pixels.size(); ++i)
        hash = (hash ^ pixels[i]) * 0x100000001b3ull;
    return hash;
}

// An RGB picture as written, turned back into the display's 565 pixels. Counts pixels whose low bits
// are not the replicated top bits, which no 565 colour converts to.
struct Picture565 {
    int Width = 0, Height = 0;
    std::vector<std::uint16_t> Pixels;
    int NotReplicated = 0;
    std::uint64_t Hash() const { return PixelHash(Pixels); }
};

Picture565 From8Bit(const std::uint8_t* data, int width, int height, int channels) {
    Picture565 picture{width, height, {}, 0};
    picture.Pixels.reserve(static_cast<std::size_t>(width) * height);
    for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i) {
        const std::uint8_t r = data[i * channels], g = data[i * channels + 1], b = data[i * channels + 2];
        const unsigned r5 = r >> 3, g6 = g >> 2, b5 = b >> 3;
        picture.NotReplicated += r != ((r5 << 3) | (r5 >> 2)) || g != ((g6 << 2) | (g6 >> 4)) ||
                                 b != ((b5 << 3) | (b5 >> 2)) || (channels == 4 && data[i * 4 + 3] != 255);
        picture.Pixels.push_back(static_cast<std::uint16_t>((r5 << 11) | (g6 << 5) | b5));
    }
    return picture;
}

std::uint64_t SurfaceHash(const vcl::SurfaceView& view) {
    return PixelHash(Copy(view));
}

// One frame of a recording: shown from StartMs until EndMs.
struct RecordedFrame {
    std::int64_t StartMs = 0, EndMs = 0;
    std::uint64_t Hash = 0;
};

struct Recording {
    int Width = 0, Height = 0;
    std::vector<RecordedFrame> Frames;
    int NotReplicated = 0;
};

std::optional<Recording> DecodeWebp(const fs::path& path) {
    const std::vector<std::uint8_t> bytes = ReadBytes(path);
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return std::nullopt;
    options.color_mode = MODE_RGBA;
    const WebPData data{bytes.data(), bytes.size()};
    std::unique_ptr<WebPAnimDecoder, void (*)(WebPAnimDecoder*)> decoder(WebPAnimDecoderNew(&data, &options),
                                                                         WebPAnimDecoderDelete);
    if (!decoder) return std::nullopt;
    WebPAnimInfo info;
    if (!WebPAnimDecoderGetInfo(decoder.get(), &info)) return std::nullopt;
    Recording recording{static_cast<int>(info.canvas_width), static_cast<int>(info.canvas_height), {}, 0};
    std::int64_t previousEnd = 0;
    while (WebPAnimDecoderHasMoreFrames(decoder.get())) {
        std::uint8_t* rgba = nullptr;
        int timestamp = 0; // when the frame ends
        if (!WebPAnimDecoderGetNext(decoder.get(), &rgba, &timestamp)) return std::nullopt;
        const Picture565 picture = From8Bit(rgba, recording.Width, recording.Height, 4);
        recording.NotReplicated += picture.NotReplicated;
        recording.Frames.push_back({previousEnd, timestamp, picture.Hash()});
        previousEnd = timestamp;
    }
    return recording;
}

// A folder recording: frames.txt lists each PNG with its start and duration.
std::optional<Recording> ReadFolder(const fs::path& folder) {
    std::ifstream index(folder / "frames.txt");
    if (!index) return std::nullopt;
    Recording recording;
    std::string line;
    while (std::getline(index, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string name;
        std::int64_t start = 0, duration = 0;
        if (!(fields >> name >> start >> duration)) return std::nullopt;
        const std::optional<Png> png = ReadPng(folder / name);
        if (!png) return std::nullopt;
        const Picture565 picture = From8Bit(png->Rgb.data(), png->Width, png->Height, 3);
        recording.Width = png->Width;
        recording.Height = png->Height;
        recording.NotReplicated += picture.NotReplicated;
        recording.Frames.push_back({start, start + duration, picture.Hash()});
    }
    return recording;
}

std::int64_t RoundToMs(std::uint64_t microseconds) {
    return static_cast<std::int64_t>((microseconds + 500) / 1000);
}

// ------------------------------------------------------------------------------ frames and timing

struct FramesCase {
    const char* name;
    Card card;
    double from; // 0: from the start
    std::optional<double> to;
    bool folderOutput;
};
void PrintTo(const FramesCase& c, std::ostream* out) {
    *out << c.name;
}

class RecordedFrames : public TempFolder, public ::testing::WithParamInterface<FramesCase> {};

// Every frame the screen showed for at least a millisecond of the stretch is in the recording at the
// millisecond it came, the recording's frames start only there, no two neighbours are alike, and the
// recording ends with the stretch: for a whole run, when the run ends on the virtual clock.
TEST_P(RecordedFrames, ShowWhatTheScreenShowedWhenItShowedIt) {
    const FramesCase& c = GetParam();
    const fs::path output = folder / (c.folderOutput ? "frames" : "run.webp");
    std::vector<std::string> arguments = {c.card == Card::Florrin ? "florrin" : "penwyn", output.string()};
    if (c.card == Card::Florrin) arguments.push_back("--no-warning"); // the card's own frames only
    const auto seconds = [](double s) { return (std::ostringstream() << s).str(); };
    if (c.from > 0) arguments.insert(arguments.end(), {"--from", seconds(c.from)});
    if (c.to) arguments.insert(arguments.end(), {"--to", seconds(*c.to)});
    const Outcome outcome = Run(arguments);
    ASSERT_EQ(outcome.ExitCode, 0) << outcome.Errors;
    EXPECT_EQ(outcome.Errors, "") << "quiet when stderr is not a terminal";

    const std::optional<Recording> recording = c.folderOutput ? ReadFolder(output) : DecodeWebp(output);
    ASSERT_TRUE(recording.has_value());
    ASSERT_FALSE(recording->Frames.empty());
    EXPECT_EQ(recording->NotReplicated, 0) << "565 to RGB by bit replication";

    // The same card presenting in this process.
    const auto fromUs = static_cast<std::uint64_t>(c.from * 1e6);
    std::optional<std::uint64_t> toUs;
    if (c.to) toUs = static_cast<std::uint64_t>(*c.to * 1e6);
    struct Shown {
        std::uint64_t atUs;
        std::uint64_t hash;
    };
    std::vector<Shown> shown;
    const int width = c.card == Card::Florrin ? 800 : 1024, height = c.card == Card::Florrin ? 600 : 768;
    const std::uint64_t endUs = RunInProcess(
        c.card, 1, width, height,
        [&](const vcl::CapturedFrame& frame, int) {
            ASSERT_EQ(frame.X, 0);
            ASSERT_EQ(frame.Pixels.Width, width);
            if (!toUs || frame.TimeMicroseconds < *toUs)
                shown.push_back({frame.TimeMicroseconds, SurfaceHash(frame.Pixels)});
        },
        [&](vcl::HeadlessBackend& backend) { return !toUs || backend.Microseconds() < *toUs; });
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(recording->Width, width);
    EXPECT_EQ(recording->Height, height);

    const std::uint64_t originUs = std::max(fromUs, shown.front().atUs);
    const auto msOf = [&](std::uint64_t us) { return RoundToMs(std::max(us, originUs) - originUs); };
    const std::int64_t expectedEnd = toUs ? msOf(*toUs) : msOf(endUs);
    EXPECT_EQ(recording->Frames.back().EndMs, expectedEnd);

    const auto frameAt = [&](std::int64_t ms) -> const RecordedFrame* {
        for (const RecordedFrame& f : recording->Frames)
            if (f.StartMs <= ms && ms < f.EndMs) return &f;
        return nullptr;
    };
    std::set<std::int64_t> changes;
    int checked = 0;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const std::int64_t start = msOf(shown[i].atUs);
        const std::int64_t next = i + 1 < shown.size() ? msOf(shown[i + 1].atUs) : expectedEnd;
        if (next <= start) continue; // replaced before the next millisecond: never seen
        const RecordedFrame* recorded = frameAt(start);
        ASSERT_NE(recorded, nullptr) << "nothing recorded at " << start << " ms";
        ASSERT_EQ(recorded->Hash, shown[i].hash) << "the frame shown from " << start << " ms";
        changes.insert(start);
        ++checked;
    }
    for (std::size_t i = 0; i < recording->Frames.size(); ++i) {
        const RecordedFrame& f = recording->Frames[i];
        EXPECT_LT(f.StartMs, f.EndMs);
        EXPECT_TRUE(changes.count(f.StartMs)) << "a recorded frame starting at " << f.StartMs << " ms";
        if (i > 0) {
            EXPECT_EQ(f.StartMs, recording->Frames[i - 1].EndMs);
            EXPECT_NE(f.Hash, recording->Frames[i - 1].Hash) << "equal neighbours at " << f.StartMs << " ms";
        }
    }
    EXPECT_GT(checked, 10);

    if (c.card == Card::Penwyn && c.from == 0 && !c.to) {
        // 2200 ticks each waiting for a refresh, nine of them sleeping 110 ms first.
        EXPECT_EQ(expectedEnd, RoundToMs(endUs));
        EXPECT_NEAR(static_cast<double>(expectedEnd) / 1000, 2200.0 / 60 + 9 * 0.1, 0.002);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Recorder, RecordedFrames,
    ::testing::Values(
        // The whole of card 2: the drawing, the 110-ms pauses before the first lines, the end.
        FramesCase{"penwyn_whole_run", Card::Penwyn, 0, std::nullopt, false},
        // Card 1 from the last tiles through the 2-s pause into the greeting's first bursts.
        FramesCase{"florrin_pause_and_bursts", Card::Florrin, 17, 22, false},
        // Card 2's pauses as numbered PNG frames.
        FramesCase{"penwyn_pauses_as_pngs", Card::Penwyn, 33.3, 34.6, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------- reproducibility

TEST_F(TempFolder, OneSeedGivesTheSameBytesAndAnotherSeedOthers) {
    // The last seconds: bursts, the default key 3 s after the lines met, the fall, the bars, the close.
    const auto record = [&](const std::string& name, const std::string& seed) {
        const fs::path output = folder / name;
        const Outcome outcome = Run({"florrin", output.string(), "--seed", seed, "--from", "30"});
        EXPECT_EQ(outcome.ExitCode, 0) << outcome.Errors;
        return ReadBytes(output);
    };
    const std::vector<std::uint8_t> first = record("a.webp", "7");
    const std::vector<std::uint8_t> again = record("b.webp", "7");
    const std::vector<std::uint8_t> other = record("c.webp", "8");
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(first == again);
    EXPECT_FALSE(first == other);
}

// A recording of card 1 starts with the photosensitivity warning held for 3 s, then the card as without
// it; --no-warning leaves it out, and the gentle version, which does not flash, needs none.
TEST_F(TempFolder, CardOneRecordingsStartWithTheWarningForThreeSeconds) {
    const auto record = [&](const std::string& name, std::vector<std::string> options) {
        const fs::path output = folder / name;
        std::vector<std::string> arguments = {"florrin", output.string(), "--to", "1"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        const Outcome outcome = Run(arguments);
        EXPECT_EQ(outcome.ExitCode, 0) << outcome.Errors;
        const std::optional<Recording> recording = DecodeWebp(output);
        EXPECT_TRUE(recording && recording->Frames.size() > 2);
        return recording.value_or(Recording{});
    };
    const Recording warned = record("warned.webp", {}), plain = record("plain.webp", {"--no-warning"}),
                    gentle = record("gentle.webp", {"--gentle"});
    ASSERT_GT(plain.Frames.size(), 2u);
    ASSERT_EQ(warned.Frames.size(), plain.Frames.size() + 1);
    EXPECT_EQ(warned.Frames[0].StartMs, 0);
    EXPECT_EQ(warned.Frames[0].EndMs, 3000);
    EXPECT_NE(warned.Frames[0].Hash, plain.Frames[0].Hash);
    for (std::size_t i = 0; i < plain.Frames.size(); ++i) {
        EXPECT_EQ(warned.Frames[i + 1].Hash, plain.Frames[i].Hash) << "frame " << i;
        EXPECT_EQ(warned.Frames[i + 1].StartMs, plain.Frames[i].StartMs + 3000) << "frame " << i;
    }
    ASSERT_FALSE(gentle.Frames.empty());
    EXPECT_LT(gentle.Frames[0].EndMs, 3000) << "the gentle version starts at once";
}

// ------------------------------------------------------------------------------------ single frames

struct TickCase {
    const char* name;
    Card card;
    int tick;
    std::vector<std::string> extra;
    int width, height;
    bool golden;
};
void PrintTo(const TickCase& c, std::ostream* out) {
    *out << c.name;
}

class SingleFrame : public TempFolder, public ::testing::WithParamInterface<TickCase> {};

// Replaces the golden hash in this file (its path compiled in: the build may map __FILE__ elsewhere);
// an empty string when done, else what went wrong.
std::string RewriteGolden(std::uint64_t hash) {
    std::stringstream source;
    std::ifstream in(GOLDEN_SOURCE);
    if (!in) return std::string("cannot read ") + GOLDEN_SOURCE;
    source << in.rdbuf();
    std::string text = source.str();
    const std::string key = "kFinishedFlowersHash = ";
    const std::size_t found = text.find(key);
    const std::size_t end = found == std::string::npos ? found : text.find(';', found);
    if (end == std::string::npos) return std::string(GOLDEN_SOURCE) + " holds no " + key + "...;";
    const std::size_t at = found + key.size();
    char value[32];
    std::snprintf(value, sizeof value, "0x%016llx", static_cast<unsigned long long>(hash));
    text.replace(at, end - at, value);
    std::ofstream out(GOLDEN_SOURCE, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return out ? "" : std::string("cannot write ") + GOLDEN_SOURCE;
}

TEST_P(SingleFrame, IsTheScreenOnceTheTickHasRun) {
    const TickCase& c = GetParam();
    const fs::path output = folder / "tick.png";
    std::vector<std::string> arguments = {c.card == Card::Florrin ? "florrin" : "penwyn", output.string(),
                                          "--frame", std::to_string(c.tick)};
    arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
    const Outcome outcome = Run(arguments);
    ASSERT_EQ(outcome.ExitCode, 0) << outcome.Errors;
    const std::optional<Png> png = ReadPng(output);
    ASSERT_TRUE(png.has_value());
    ASSERT_EQ(png->Width, c.width);
    ASSERT_EQ(png->Height, c.height);
    const Picture565 picture = From8Bit(png->Rgb.data(), png->Width, png->Height, 3);
    EXPECT_EQ(picture.NotReplicated, 0);

    std::vector<std::uint16_t> expected;
    RunInProcess(
        c.card, 1, c.width, c.height,
        [&](const vcl::CapturedFrame& frame, int ticks) {
            if (ticks < c.tick) expected = Copy(frame.Pixels);
        },
        [&](vcl::HeadlessBackend& backend) { return backend.Ticks() < c.tick; });
    EXPECT_TRUE(picture.Pixels == expected);

    if (!c.golden) return;
    const std::uint64_t hash = Fnv1a(png->Rgb.data(), png->Rgb.size());
    if (std::getenv("CARDREC_UPDATE_GOLDEN")) {
        const std::string problem = RewriteGolden(hash);
        ASSERT_EQ(problem, "");
        GTEST_SKIP() << "golden hash rewritten in " << GOLDEN_SOURCE;
    }
    if (hash != kFinishedFlowersHash) {
        const fs::path actual = fs::path(GOLDEN_ACTUAL_DIR) / (std::string(c.name) + ".actual.png");
        fs::copy_file(output, actual, fs::copy_options::overwrite_existing);
        ADD_FAILURE() << "the picture is not the golden one; it is left as " << actual.string()
                      << " (CARDREC_UPDATE_GOLDEN=1 rewrites the hash, once the picture is right)";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Recorder, SingleFrame,
    ::testing::Values(
        TickCase{"penwyn_finished_flowers", Card::Penwyn, 1949, {}, 1024, 768, true},
        // Card 1 in the substitute mode its display picks.
        TickCase{"florrin_on_1024x768", Card::Florrin, 30, {"--mode", "1024x768"}, 1024, 768, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------------------------------ failures

struct FailureCase {
    const char* name;
    std::vector<std::string> arguments; // "@" stands for the test's folder
    int exitCode;
    const char* message; // a part of the one line on stderr
    std::function<void(const fs::path&)> prepare = nullptr;
};
void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

class Failure : public TempFolder, public ::testing::WithParamInterface<FailureCase> {};

// A one-line message naming the problem, the exit code, and nothing left in the folder but what was
// there before.
TEST_P(Failure, NamesTheProblemAndLeavesNothingBehind) {
    const FailureCase& c = GetParam();
    if (c.prepare) c.prepare(folder);
    const std::set<std::string> before = Contents();
    std::vector<std::string> arguments;
    for (std::string argument : c.arguments) {
        if (const std::size_t at = argument.find('@'); at != std::string::npos)
            argument.replace(at, 1, folder.string());
        arguments.push_back(argument);
    }
    const Outcome outcome = Run(arguments);
    EXPECT_EQ(outcome.ExitCode, c.exitCode);
    EXPECT_NE(outcome.Errors.find(c.message), std::string::npos) << outcome.Errors;
    EXPECT_EQ(std::count(outcome.Errors.begin(), outcome.Errors.end(), '\n'), 1) << outcome.Errors;
    EXPECT_EQ(outcome.Errors.rfind("cardrec: ", 0), 0u) << outcome.Errors;
    EXPECT_EQ(Contents(), before);
}

void MakeFile(const fs::path& path) {
    std::ofstream(path) << "not a folder";
}

INSTANTIATE_TEST_SUITE_P(
    BadArguments, Failure,
    ::testing::Values(
        FailureCase{"no_card", {}, 2, "missing the card"},
        FailureCase{"unknown_card", {"rosemary", "@/x.webp"}, 2, "unknown card rosemary"},
        FailureCase{"no_output", {"florrin"}, 2, "missing OUTPUT"},
        FailureCase{"unknown_option", {"florrin", "@/x.webp", "--speed", "2"}, 2, "unknown option --speed"},
        FailureCase{"option_without_value", {"florrin", "@/x.webp", "--seed"}, 2, "--seed needs a value"},
        FailureCase{
            "unknown_option_with_value", {"florrin", "@/x.webp", "--speed=2"}, 2, "unknown option --speed"},
        FailureCase{
            "switch_with_value", {"florrin", "@/x.webp", "--gentle=yes"}, 2, "--gentle takes no value"},
        FailureCase{"version_with_value", {"--version=2"}, 2, "--version takes no value"},
        FailureCase{"seed_not_a_number", {"florrin", "@/x.webp", "--seed", "7x"}, 2, "--seed 7x"},
        FailureCase{
            "seed_too_large", {"florrin", "@/x.webp", "--seed", "4294967296"}, 2, "--seed 4294967296"},
        FailureCase{"negative_time", {"florrin", "@/x.webp", "--to", "-1"}, 2, "--to -1"},
        FailureCase{"cut_backwards",
                    {"florrin", "@/x.webp", "--from", "5", "--to", "3"},
                    2,
                    "--to 3 must come after --from 5"},
        FailureCase{"mode_malformed", {"florrin", "@/x.webp", "--mode", "800by600"}, 2, "--mode 800by600"},
        FailureCase{"mode_zero", {"florrin", "@/x.webp", "--mode", "0x600"}, 2, "--mode 0x600"},
        FailureCase{"png_without_frame", {"penwyn", "@/x.png"}, 2, "needs --frame"},
        FailureCase{"frame_into_webp", {"penwyn", "@/x.webp", "--frame", "5"}, 2, "must end in .png"},
        FailureCase{"frame_with_cut",
                    {"penwyn", "@/x.png", "--frame", "5", "--to", "3"},
                    2,
                    "--frame cannot be combined"},
        FailureCase{"other_extension", {"penwyn", "@/x.gif"}, 2, "x.gif"},
        FailureCase{
            "key_for_penwyn", {"penwyn", "@/x.webp", "--key-at", "3"}, 2, "--key-at applies to florrin only"},
        // Found out while running: the key would come in the dissolve, which ignores it.
        FailureCase{"key_before_greeting",
                    {"florrin", "@/x.png", "--frame", "400", "--key-at", "5"},
                    2,
                    "--key-at 5"},
        FailureCase{
            "frame_after_the_end", {"penwyn", "@/x.png", "--frame", "3000"}, 2, "ended after 2200 ticks"},
        FailureCase{"cut_after_the_end", {"penwyn", "@/x.webp", "--from", "100"}, 2, "nothing to record"},
        FailureCase{"frame_into_mp4", {"penwyn", "@/x.mp4", "--frame", "5"}, 2, "must end in .png"},
        FailureCase{"mp4_odd_mode", {"florrin", "@/x.mp4", "--mode", "1023x768"}, 2, "even width and height"},
        FailureCase{"loop_for_mp4", {"penwyn", "@/x.mp4", "--loop", "2"}, 2, "--loop applies to a .webp"},
        FailureCase{"loop_too_large", {"penwyn", "@/x.webp", "--loop", "65536"}, 2, "--loop 65536"},
        FailureCase{"max_size_malformed", {"penwyn", "@/x.mp4", "--max-size", "16Q"}, 2, "--max-size 16Q"},
        FailureCase{"max_size_zero", {"penwyn", "@/x.mp4", "--max-size", "0.4"}, 2, "--max-size 0.4"},
        FailureCase{"max_size_for_webp",
                    {"penwyn", "@/x.webp", "--max-size", "8M"},
                    2,
                    "--max-size applies to a .mp4"},
        FailureCase{"quality_unknown", {"penwyn", "@/x.mp4", "--quality", "fast"}, 2, "--quality fast"},
        FailureCase{
            "quality_for_pngs", {"penwyn", "@/frames", "--quality=best"}, 2, "--quality applies to a .mp4"},
        FailureCase{"loop_negative", {"penwyn", "@/x.webp", "--loop", "-1"}, 2, "--loop -1"},
        FailureCase{"escape_before_anything",
                    {"penwyn", "@/x.webp", "--escape-at", "0"},
                    2,
                    "before its first frame"},
        FailureCase{"empty_output", {"florrin", ""}, 2, "OUTPUT is empty"},
        // After "--" everything is the card and OUTPUT.
        FailureCase{"options_end_at_double_dash",
                    {"--", "florrin", "@/x.webp", "--seed"},
                    2,
                    "unexpected argument --seed"}),
    [](const auto& info) { return std::string(info.param.name); });

// Not even the lowest quality fits: nothing is written. The size is named as the user wrote it.
INSTANTIATE_TEST_SUITE_P(
    SizeLimit, Failure,
    ::testing::Values(FailureCase{"nothing_fits",
                                  {"penwyn", "@/x.mp4", "--to", "1", "--max-size", "1k"},
                                  1,
                                  "no MP4 of penwyn fits in --max-size 1k: at the lowest quality it takes"},
                      FailureCase{"nothing_fits_in_a_fraction",
                                  {"penwyn", "@/x.mp4", "--to", "1", "--max-size", "1.5"},
                                  1,
                                  "no MP4 of penwyn fits in --max-size 1.5:"}),
    [](const auto& info) { return std::string(info.param.name); });

// What a message quotes from the command line shows no control, format or bidi character as itself.
INSTANTIATE_TEST_SUITE_P(Quoting, Failure,
                         ::testing::Values(FailureCase{"bidi_override_in_a_card",
                                                       {"ros\u202Eemary", "@/x.webp"},
                                                       2,
                                                       "unknown card rosU+202Eemary (florrin or penwyn)"},
                                           FailureCase{"escape_in_an_output",
                                                       {"penwyn", "@/x\x1b"
                                                                  "[2J.gif"},
                                                       2,
                                                       "xU+001B[2J.gif"},
                                           FailureCase{"broken_utf8_in_an_option",
                                                       {"penwyn", "@/x.webp",
                                                        "--sp\xff"
                                                        "eed"},
                                                       2,
                                                       "unknown option --sp\\xFFeed"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A display mode the card cannot use: it shows its error box and would wait for Escape for ever.
INSTANTIATE_TEST_SUITE_P(CardCannotRun, Failure,
                         ::testing::Values(FailureCase{"mode_too_small",
                                                       {"florrin", "@/x.webp", "--mode", "640x480"},
                                                       1,
                                                       "Display mode cannot be changed (800x600 16bit)"}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    UnwritableOutput, Failure,
    ::testing::Values(
        FailureCase{
            "missing_folder", {"penwyn", "@/missing/x.webp", "--to", "1"}, 1, "missing does not exist"},
        FailureCase{"parent_is_a_file",
                    {"penwyn", "@/file/x.webp", "--to", "1"},
                    1,
                    "is not a folder",
                    [](const fs::path& f) { MakeFile(f / "file"); }},
        FailureCase{"output_is_a_folder",
                    {"penwyn", "@/x.webp", "--to", "1"},
                    1,
                    "it is a folder",
                    [](const fs::path& f) { fs::create_directory(f / "x.webp"); }},
        FailureCase{"mp4_output_is_a_folder",
                    {"penwyn", "@/x.mp4", "--to", "1"},
                    1,
                    "it is a folder",
                    [](const fs::path& f) { fs::create_directory(f / "x.mp4"); }},
        FailureCase{"frames_folder_holds_other_files",
                    {"penwyn", "@/frames", "--to", "1"},
                    1,
                    "holds other files",
                    [](const fs::path& f) {
                        fs::create_directory(f / "frames");
                        MakeFile(f / "frames" / "notes.txt");
                    }},
        FailureCase{"single_png_in_missing_folder",
                    {"penwyn", "@/missing/x.png", "--frame", "3"},
                    1,
                    "does not exist"},
        // A folder that exists but takes no new files, even from root.
        FailureCase{
            "folder_refuses_files", {"penwyn", "/proc/x.webp", "--to", "1"}, 1, "cannot write /proc/x.webp"}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------------ the user's files and signals

// How a recorder is started for the cases below: in a folder, as another user, under a limit.
struct Launch {
    std::vector<std::string> arguments; // "@" stands for the test's folder
    bool inFolder = false;              // the test's folder as the working folder
    bool asOtherUser = false;           // as nobody when the tests run as root
    int limit = -1;                     // a resource limit (RLIMIT_*) and its value
    rlim_t limitValue = 0;
};

struct Child {
    pid_t Pid = -1;
    fs::path ErrorsFile;
};

uid_t NobodyId() {
    const passwd* entry = getpwnam("nobody");
    return entry ? entry->pw_uid : 65534;
}

// The recorder as another user may run it: the build may lie where that user cannot enter (a clone
// in /root), so the program is copied once into a folder of its own under the temporary folder.
class NobodysCopy {
  public:
    NobodysCopy() {
        std::random_device random;
        folder_ = fs::temp_directory_path() / ("cardrec_for_nobody_" + std::to_string(random()));
        fs::create_directory(folder_);
        fs::permissions(folder_, fs::perms(0755));
        fs::copy_file(CARDREC_BINARY, folder_ / "cardrec");
        fs::permissions(folder_ / "cardrec", fs::perms(0755));
    }
    ~NobodysCopy() {
        std::error_code error;
        fs::remove_all(folder_, error);
    }
    std::string Binary() const { return (folder_ / "cardrec").string(); }

  private:
    fs::path folder_;
};

std::string NobodysBinary() {
    static const NobodysCopy copy; // removed when the tests end
    return copy.Binary();
}

Child Start(const Launch& launch, const fs::path& folder) {
    const bool becomeNobody = launch.asOtherUser && geteuid() == 0;
    std::vector<std::string> arguments = {becomeNobody ? NobodysBinary() : std::string(CARDREC_BINARY)};
    for (std::string argument : launch.arguments) {
        if (const std::size_t at = argument.find('@'); at != std::string::npos)
            argument.replace(at, 1, folder.string());
        arguments.push_back(argument);
    }
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    Child child{-1, fs::temp_directory_path() / (folder.filename().string() + ".err")};
    const int errors = open(child.ErrorsFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int nothing = open("/dev/null", O_RDWR);
    const uid_t nobody = NobodyId();
    child.Pid = fork();
    if (child.Pid == 0) {
        // Only system calls from here to exec.
        dup2(nothing, 0), dup2(nothing, 1), dup2(errors, 2);
        if (launch.inFolder && chdir(folder.c_str()) != 0) _exit(120);
        if (launch.limit >= 0) {
            const rlimit limit{launch.limitValue, launch.limitValue};
            if (setrlimit(launch.limit, &limit) != 0) _exit(121);
        }
        if (becomeNobody && (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0))
            _exit(122);
        execv(argv[0], argv.data());
        _exit(123);
    }
    close(errors), close(nothing);
    return child;
}

// Waits for the child; its exit code, or 128 + the signal that ended it.
Outcome Finish(const Child& child) {
    int status = 0;
    waitpid(child.Pid, &status, 0);
    Outcome outcome;
    outcome.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    const std::vector<std::uint8_t> errors = ReadBytes(child.ErrorsFile);
    outcome.Errors.assign(errors.begin(), errors.end());
    fs::remove(child.ErrorsFile);
    return outcome;
}

bool IsRiff(const fs::path& path) {
    const std::vector<std::uint8_t> bytes = ReadBytes(path);
    return bytes.size() > 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0 &&
           std::memcmp(&bytes[8], "WEBP", 4) == 0;
}

std::string Text(const fs::path& path) {
    const std::vector<std::uint8_t> bytes = ReadBytes(path);
    return {bytes.begin(), bytes.end()};
}

unsigned Mode(const fs::path& path) {
    struct stat status = {};
    stat(path.c_str(), &status);
    return status.st_mode & 07777;
}

// A folder others may write in, holding `name` with `text`, owned by nobody when `byNobody` and root
// can give it away, with the permission bits `mode`.
void MakeOwnedFile(const fs::path& folder, const char* name, unsigned mode, bool byNobody) {
    chmod(folder.c_str(), 0777);
    std::ofstream(folder / name) << "earlier";
    if (byNobody && geteuid() == 0) {
        EXPECT_EQ(chown((folder / name).c_str(), NobodyId(), static_cast<gid_t>(-1)), 0);
    }
    chmod((folder / name).c_str(), mode);
}

struct FileCase {
    const char* name;
    Launch launch;
    std::function<void(const fs::path&)> prepare;
    int exitCode;
    const char* message; // part of stderr ("@" stands for the test's folder); "" when it succeeds quietly
    std::function<void(const fs::path&)> check;
    bool needsRoot = false; // to give a file to another user, or to be root
};
void PrintTo(const FileCase& c, std::ostream* out) {
    *out << c.name;
}

class UserFiles : public TempFolder, public ::testing::WithParamInterface<FileCase> {};

// The output already there is replaced only when the user could have written it, links stay links, and
// nothing but the recording and its own earlier output is touched; no temporary is ever left.
TEST_P(UserFiles, AreReplacedOnlyAsTheUserMayAndLinksStay) {
    const FileCase& c = GetParam();
    if (c.needsRoot && geteuid() != 0) GTEST_SKIP() << "needs root";
    c.prepare(folder);
    const Outcome outcome = Finish(Start(c.launch, folder));
    EXPECT_EQ(outcome.ExitCode, c.exitCode) << outcome.Errors;
    std::string message = c.message;
    for (std::size_t at; (at = message.find('@')) != std::string::npos;)
        message.replace(at, 1, folder.string());
    if (!message.empty())
        EXPECT_NE(outcome.Errors.find(message), std::string::npos) << outcome.Errors;
    else
        EXPECT_EQ(outcome.Errors, "");
    for (const std::string& name : Contents())
        EXPECT_EQ(name.find(".part-"), std::string::npos) << name << " left behind";
    c.check(folder);
}

INSTANTIATE_TEST_SUITE_P(
    Recorder, UserFiles,
    ::testing::Values(
        // Mode 444, the user's own: refused as cp refuses it. Under root the recorder runs as nobody.
        FileCase{"read_only_file_refused",
                 {{"penwyn", "@/x.webp", "--to", "0.5"}, false, true},
                 [](const fs::path& f) { MakeOwnedFile(f, "x.webp", 0444, true); },
                 1,
                 "Permission denied",
                 [](const fs::path& f) {
                     EXPECT_EQ(Text(f / "x.webp"), "earlier");
                     EXPECT_EQ(Mode(f / "x.webp"), 0444u);
                 }},
        // Someone else's file in a folder everyone may write.
        FileCase{"others_file_refused",
                 {{"penwyn", "@/x.webp", "--to", "0.5"}, false, true},
                 [](const fs::path& f) { MakeOwnedFile(f, "x.webp", 0644, false); },
                 1,
                 "Permission denied",
                 [](const fs::path& f) { EXPECT_EQ(Text(f / "x.webp"), "earlier"); },
                 true},
        // Root may write any file, as with cp; the file keeps its mode and owner.
        FileCase{"root_replaces_keeping_mode_and_owner",
                 {{"penwyn", "@/x.webp", "--to", "0.5"}},
                 [](const fs::path& f) { MakeOwnedFile(f, "x.webp", 0444, true); },
                 0,
                 "",
                 [](const fs::path& f) {
                     EXPECT_TRUE(IsRiff(f / "x.webp"));
                     EXPECT_EQ(Mode(f / "x.webp"), 0444u);
                     struct stat status = {};
                     stat((f / "x.webp").c_str(), &status);
                     EXPECT_EQ(status.st_uid, NobodyId());
                 },
                 true},
        // A frames folder given as a link: written through, the earlier frames replaced, the rest kept.
        FileCase{"frames_through_a_link",
                 {{"penwyn", "@/link", "--to", "0.5"}},
                 [](const fs::path& f) {
                     fs::create_directory(f / "real");
                     for (const char* name : {"frame_000000.png", "frame_009999.png", "frames.txt"})
                         std::ofstream(f / "real" / name) << "earlier";
                     fs::create_directory_symlink("real", f / "link");
                 },
                 0,
                 "",
                 [](const fs::path& f) {
                     EXPECT_TRUE(fs::is_symlink(f / "link"));
                     EXPECT_TRUE(ReadPng(f / "real" / "frame_000000.png").has_value());
                     EXPECT_FALSE(fs::exists(f / "real" / "frame_009999.png"));
                     EXPECT_EQ(Text(f / "real" / "frames.txt").rfind("# file", 0), 0u);
                 }},
        FileCase{"file_through_a_link",
                 {{"penwyn", "@/link.webp", "--to", "0.5"}},
                 [](const fs::path& f) {
                     std::ofstream(f / "real.webp") << "earlier";
                     fs::create_symlink("real.webp", f / "link.webp");
                 },
                 0,
                 "",
                 [](const fs::path& f) {
                     EXPECT_TRUE(fs::is_symlink(f / "link.webp"));
                     EXPECT_TRUE(IsRiff(f / "real.webp"));
                 }},
        FileCase{"link_to_nothing",
                 {{"penwyn", "@/link", "--to", "0.5"}},
                 [](const fs::path& f) { fs::create_directory_symlink("missing", f / "link"); },
                 1,
                 "link to nothing",
                 [](const fs::path& f) {
                     EXPECT_TRUE(fs::is_symlink(f / "link"));
                     EXPECT_FALSE(fs::exists(f / "missing"));
                 }},
        // Only regular files are written: a device, a FIFO or a link to one is refused and left as it was.
        FileCase{"link_to_a_device_refused",
                 {{"penwyn", "@/n.webp", "--to", "0.5"}},
                 [](const fs::path& f) {
                     ASSERT_EQ(mknod((f / "mynull").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
                     fs::create_symlink("mynull", f / "n.webp");
                 },
                 1,
                 "it is a character device; cardrec writes only regular files",
                 [](const fs::path& f) {
                     EXPECT_TRUE(fs::is_character_file(f / "mynull"));
                     EXPECT_TRUE(fs::is_symlink(f / "n.webp"));
                 },
                 true},
        FileCase{"link_to_a_fifo_refused",
                 {{"penwyn", "@/p.webp", "--to", "0.5"}},
                 [](const fs::path& f) {
                     ASSERT_EQ(mkfifo((f / "p").c_str(), 0644), 0);
                     fs::create_symlink("p", f / "p.webp");
                 },
                 1,
                 "p.webp (a link to @/p): it is a FIFO",
                 [](const fs::path& f) { EXPECT_TRUE(fs::is_fifo(f / "p")); }},
        FileCase{"fifo_refused",
                 {{"penwyn", "@/direct.mp4", "--to", "0.5"}},
                 [](const fs::path& f) { ASSERT_EQ(mkfifo((f / "direct.mp4").c_str(), 0644), 0); },
                 1,
                 "direct.mp4: it is a FIFO",
                 [](const fs::path& f) { EXPECT_TRUE(fs::is_fifo(f / "direct.mp4")); }},
        FileCase{"single_png_over_a_socket_refused",
                 {{"penwyn", "@/s.png", "--frame", "3"}},
                 [](const fs::path& f) {
                     const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
                     sockaddr_un address{};
                     address.sun_family = AF_UNIX;
                     std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (f / "s.png").c_str());
                     ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
                     close(sock);
                 },
                 1,
                 "it is a socket",
                 [](const fs::path& f) { EXPECT_TRUE(fs::is_socket(f / "s.png")); }},
        // A link to nothing makes the file it names, as cp does; the link stays.
        FileCase{"file_through_a_link_to_nothing",
                 {{"penwyn", "@/dang.webp", "--to", "0.5"}},
                 [](const fs::path& f) { fs::create_symlink("made.webp", f / "dang.webp"); },
                 0,
                 "",
                 [](const fs::path& f) {
                     EXPECT_TRUE(fs::is_symlink(f / "dang.webp"));
                     EXPECT_TRUE(IsRiff(f / "made.webp"));
                 }},
        FileCase{"link_into_a_missing_folder",
                 {{"penwyn", "@/dang.webp", "--to", "0.5"}},
                 [](const fs::path& f) { fs::create_symlink("gone/made.webp", f / "dang.webp"); },
                 1,
                 "dang.webp (a link to @/gone/made.webp): @/gone does not exist",
                 [](const fs::path& f) { EXPECT_FALSE(fs::exists(f / "gone")); }},
        // The temporary name takes no room from the user's: the longest name a folder takes works.
        FileCase{"longest_file_name",
                 {{"penwyn", "@/" + std::string(250, 'n') + ".webp", "--to", "0.5"}},
                 [](const fs::path&) {},
                 0,
                 "",
                 [](const fs::path& f) { EXPECT_TRUE(IsRiff(f / (std::string(250, 'n') + ".webp"))); }},
        FileCase{
            "longest_folder_name",
            {{"penwyn", "@/" + std::string(255, 'f'), "--to", "0.5"}},
            [](const fs::path&) {},
            0,
            "",
            [](const fs::path& f) { EXPECT_TRUE(fs::exists(f / std::string(255, 'f') / "frames.txt")); }},
        // "." is the working folder: frames go into it when it holds nothing else, and it stays.
        FileCase{"frames_into_the_working_folder",
                 {{"penwyn", ".", "--to", "0.5"}, true},
                 [](const fs::path&) {},
                 0,
                 "",
                 [](const fs::path& f) { EXPECT_TRUE(fs::exists(f / "frames.txt")); }},
        FileCase{"working_folder_with_other_files",
                 {{"penwyn", "."}, true},
                 [](const fs::path& f) { MakeFile(f / "notes.txt"); },
                 1,
                 "holds other files",
                 [](const fs::path& f) { EXPECT_EQ(Text(f / "notes.txt"), "not a folder"); }}),
    [](const auto& info) { return std::string(info.param.name); });

struct EndCase {
    const char* name;
    Launch launch;
    int signal; // sent once the first frame is written; 0 for none
    int exitCode;
    const char* message;
};
void PrintTo(const EndCase& c, std::ostream* out) {
    *out << c.name;
}

class RecordingEnds : public TempFolder, public ::testing::WithParamInterface<EndCase> {};

// However a recording ends short of SIGKILL, it says why in one line and leaves nothing behind; a signal
// it ignores lets it finish.
TEST_P(RecordingEnds, EveryWayLeavesNothingBehind) {
    const EndCase& c = GetParam();
    const Child child = Start(c.launch, folder);
    if (c.signal) {
        // Frames are written into a hidden folder beside the output while the card runs.
        const auto started = [&] {
            for (const auto& entry : fs::recursive_directory_iterator(folder))
                if (entry.path().filename().string().rfind("frame_", 0) == 0) return true;
            return false;
        };
        while (!started() && waitpid(child.Pid, nullptr, WNOHANG) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        kill(child.Pid, c.signal);
    }
    const Outcome outcome = Finish(child);
    EXPECT_EQ(outcome.ExitCode, c.exitCode) << outcome.Errors;
    EXPECT_NE(outcome.Errors.find(c.message), std::string::npos) << outcome.Errors;
    if (c.exitCode == 0) {
        EXPECT_TRUE(fs::exists(folder / "frames" / "frames.txt"));
        EXPECT_EQ(outcome.Errors, "");
    } else {
        EXPECT_EQ(std::count(outcome.Errors.begin(), outcome.Errors.end(), '\n'), 1) << outcome.Errors;
        EXPECT_EQ(Contents(), std::set<std::string>{}) << "left behind";
    }
}

const Launch kFlorrinFrames{{"florrin", "@/frames", "--to", "4"}};

INSTANTIATE_TEST_SUITE_P(
    Recorder, RecordingEnds,
    ::testing::Values(EndCase{"sigint", kFlorrinFrames, SIGINT, 130, "interrupted"},
                      EndCase{"sigterm", kFlorrinFrames, SIGTERM, 130, "interrupted"},
                      EndCase{"sighup", kFlorrinFrames, SIGHUP, 130, "interrupted"},
                      EndCase{"sigquit", kFlorrinFrames, SIGQUIT, 130, "interrupted"},
                      // A closed pipe is no reason to stop recording.
                      EndCase{"sigpipe_ignored", kFlorrinFrames, SIGPIPE, 0, ""},
                      // ulimit -f 64
                      EndCase{"file_size_limit",
                              {{"penwyn", "@/x.webp"}, false, false, RLIMIT_FSIZE, 64 << 10},
                              0,
                              1,
                              "file too large"},
                      // ulimit -d 262144, with a display too large for it
                      EndCase{"memory_limit",
                              {{"florrin", "@/x.webp", "--mode", "4096x4096", "--to", "0.5"},
                               false,
                               false,
                               RLIMIT_DATA,
                               256ull << 20},
                              0,
                              1,
                              "cardrec: out of memory"}),
    [](const auto& info) { return std::string(info.param.name); });

// Memory may run out anywhere: in the card's display start, in its first frames or in the encoders.
// A data limit (heap, anonymous maps and thread stacks, not the libraries' code) from just above what
// starting the program takes to far below what a 4096x4096 florrin needs meets each of those places,
// whatever the number of CPUs or the stack size; each must end the same way.
TEST_F(TempFolder, RunningOutOfMemoryAnywhereSaysSo) {
    for (const rlim_t megabytes : {48, 64, 96, 128, 192, 320, 512, 768}) {
        const Launch launch{{"florrin", "@/x.webp", "--mode", "4096x4096", "--to", "0.5"},
                            false,
                            false,
                            RLIMIT_DATA,
                            megabytes << 20};
        const Outcome outcome = Finish(Start(launch, folder));
        EXPECT_EQ(outcome.ExitCode, 1) << megabytes << " MB: " << outcome.Errors;
        EXPECT_EQ(outcome.Errors, "cardrec: out of memory\n") << megabytes << " MB";
        EXPECT_EQ(Contents(), std::set<std::string>{}) << megabytes << " MB: left behind";
    }
}

// A temporary is removed by a later run only when the run that owns it is gone: its process id is free,
// or now names a process started at another time. A live run's temporaries, and names that merely look
// alike, stay.
TEST_F(TempFolder, OnlyTemporariesWhoseOwnerIsGoneAreRemoved) {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    const std::string self = std::to_string(getpid());
    const std::string live = ".cardrec.part-" + self + "-" + field + "-0000beef";
    const std::vector<std::string> gone = {
        ".cardrec.part-" + self + "-1-0000dead",         // this id, another start time
        ".cardrec.part-99999999-" + field + "-0000dead", // beyond any process id
    };
    const std::vector<std::string> kept = {live, "notes.cardrec.part-1-2-3", ".cardrec.part-1-2-3-extra"};
    for (const std::string& name : gone)
        fs::create_directory(folder / name);
    for (const std::string& name : kept)
        std::ofstream(folder / name) << "kept";
    const Outcome outcome = Run({"penwyn", (folder / "x.webp").string(), "--to", "0.5"});
    ASSERT_EQ(outcome.ExitCode, 0) << outcome.Errors;
    std::set<std::string> expected(kept.begin(), kept.end());
    expected.insert("x.webp");
    EXPECT_EQ(Contents(), expected);
}

// SIGINT and SIGTERM end cardrec within a second even while it is blocked, here in the open of a FIFO
// nobody writes, given as the recording to judge.
class BlockedRun : public TempFolder, public ::testing::WithParamInterface<int> {};

TEST_P(BlockedRun, EndsWithinASecondOfTheSignal) {
    ASSERT_EQ(mkfifo((folder / "fifo.webp").c_str(), 0644), 0);
    const Child child = Start({{"--flash-report", "@/fifo.webp"}}, folder);
    const auto waitingChannel = [&] {
        std::ifstream in("/proc/" + std::to_string(child.Pid) + "/wchan");
        std::string channel;
        in >> channel;
        return channel;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (waitingChannel() != "wait_for_partner" && waitpid(child.Pid, nullptr, WNOHANG) == 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (waitingChannel() != "wait_for_partner") {
        kill(child.Pid, SIGKILL);
        const Outcome ended = Finish(child);
        // Should the reading of a recording come to refuse a FIFO at once, nothing blocks there to test.
        if (ended.ExitCode == 2)
            GTEST_SKIP() << "cardrec refused the FIFO without blocking: " << ended.Errors;
        FAIL() << "cardrec neither blocked in the FIFO's open nor refused it: " << ended.ExitCode << " "
               << ended.Errors;
    }
    const auto sent = std::chrono::steady_clock::now();
    kill(child.Pid, GetParam());
    // Waits until it has ended (leaving it to Finish to reap), or gives up after 5 s.
    while (std::chrono::steady_clock::now() - sent < std::chrono::seconds(5)) {
        siginfo_t info{};
        if (waitid(P_PID, child.Pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto waited = std::chrono::steady_clock::now() - sent;
    kill(child.Pid, SIGKILL); // no-op once it has ended; a hang ends the test instead of blocking it
    const Outcome outcome = Finish(child);
    EXPECT_LT(waited, std::chrono::seconds(1));
    EXPECT_EQ(outcome.ExitCode, 130) << outcome.Errors;
    EXPECT_EQ(outcome.Errors, "cardrec: interrupted; nothing written\n");
}

INSTANTIATE_TEST_SUITE_P(Recorder, BlockedRun, ::testing::Values(SIGINT, SIGTERM), [](const auto& info) {
    return std::string(info.param == SIGINT ? "sigint" : "sigterm");
});

// A run killed with SIGKILL cannot clean up: what it leaves is recognised by the next run into the same
// place, removed, and blocks nothing.
struct KilledCase {
    const char* name;
    bool folderExists; // the frames go into an existing empty folder rather than a new one
};
void PrintTo(const KilledCase& c, std::ostream* out) {
    *out << c.name;
}

class KilledRun : public TempFolder, public ::testing::WithParamInterface<KilledCase> {};

TEST_P(KilledRun, LeavesNothingTheNextRunDoesNotRemove) {
    if (GetParam().folderExists) fs::create_directory(folder / "frames");
    const Child child = Start({{"florrin", "@/frames", "--to", "4"}}, folder);
    const auto temporaries = [&] {
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.path().filename().string().find(".part-") != std::string::npos)
                found.push_back(entry.path().filename().string());
        return found;
    };
    const auto started = [&] {
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.path().filename().string().rfind("frame_", 0) == 0) return true;
        return false;
    };
    while (!started() && waitpid(child.Pid, nullptr, WNOHANG) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    kill(child.Pid, SIGKILL);
    EXPECT_EQ(Finish(child).ExitCode, 128 + SIGKILL);
    ASSERT_FALSE(temporaries().empty()) << "the killed run had a temporary to leave";

    const Outcome again = Finish(Start({{"penwyn", "@/frames", "--to", "0.5"}}, folder));
    EXPECT_EQ(again.ExitCode, 0) << again.Errors;
    EXPECT_TRUE(fs::exists(folder / "frames" / "frames.txt"));
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Recorder, KilledRun,
                         ::testing::Values(KilledCase{"new_folder", false},
                                           KilledCase{"existing_folder", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RecorderVersion, IsTheProjectVersion) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((Quoted(CARDREC_BINARY) + " --version").c_str(), "r"),
                                               pclose);
    ASSERT_TRUE(pipe);
    char line[64] = {};
    ASSERT_NE(std::fgets(line, sizeof line, pipe.get()), nullptr);
    EXPECT_EQ(std::string(line), "cardrec " CARDS_VERSION "\n");
}

} // namespace
