// The recorder's MP4 and WebP looping, checked from outside: the MP4 is probed and decoded by ffprobe and
// ffmpeg (as a player would), and every decoded frame is compared with the screen the same card shows,
// run in this process, at the middle of that frame's 1/60 s; the WebP's loop count is read by libwebp's
// demuxer.
#include "recorder_support.h"

#include <gtest/gtest.h>
#include <webp/demux.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace recorder_support;

constexpr double kFrameMs = 1000.0 / 60;

// ----------------------------------------------------------------------------------------- helpers

// Runs a command and returns what it printed on stdout.
std::string Output(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string text;
    if (!pipe) return text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;)
        text.append(buffer, n);
    return text;
}

// The video stream as ffprobe reports it: key=value pairs.
std::map<std::string, std::string> Probe(const fs::path& file) {
    const std::string text = Output(
        "ffprobe -v error -select_streams v:0 -show_entries "
        "stream=codec_name,profile,level,pix_fmt,width,height,r_frame_rate,avg_frame_rate,nb_frames,duration "
        "-of default=noprint_wrappers=1 " +
        Quoted(file.string()));
    std::map<std::string, std::string> fields;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (const std::size_t eq = line.find('='); eq != std::string::npos)
            fields[line.substr(0, eq)] = line.substr(eq + 1);
    return fields;
}

// The file's top-level boxes in order: playback can start before the download ends only when the index
// ("moov") comes before the media data ("mdat").
std::vector<std::string> TopLevelBoxes(const fs::path& file) {
    const std::vector<std::uint8_t> bytes = ReadBytes(file);
    std::vector<std::string> boxes;
    std::size_t at = 0;
    while (at + 8 <= bytes.size()) {
        std::uint64_t size =
            (std::uint64_t{bytes[at]} << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3];
        boxes.emplace_back(reinterpret_cast<const char*>(&bytes[at + 4]), 4);
        if (size == 1 && at + 16 <= bytes.size()) {
            size = 0;
            for (int i = 0; i < 8; ++i)
                size = (size << 8) | bytes[at + 8 + i];
        }
        if (size < 8) break;
        at += size;
    }
    return boxes;
}

std::string ReadText(const fs::path& file) {
    const std::vector<std::uint8_t> bytes = ReadBytes(file);
    return {bytes.begin(), bytes.end()};
}

struct WebpInfo {
    std::int64_t LengthMs = 0;
    std::uint32_t LoopCount = 0;
};

std::optional<WebpInfo> ReadWebp(const fs::path& file) {
    const std::vector<std::uint8_t> bytes = ReadBytes(file);
    const WebPData data{bytes.data(), bytes.size()};
    std::unique_ptr<WebPDemuxer, void (*)(WebPDemuxer*)> demux(WebPDemux(&data), WebPDemuxDelete);
    if (!demux) return std::nullopt;
    WebpInfo info;
    info.LoopCount = WebPDemuxGetI(demux.get(), WEBP_FF_LOOP_COUNT);
    WebPIterator frame;
    if (WebPDemuxGetFrame(demux.get(), 1, &frame)) {
        do
            info.LengthMs += frame.duration;
        while (WebPDemuxNextFrame(&frame));
        WebPDemuxReleaseIterator(&frame);
    }
    return info;
}

// Decoded frames of a video, one at a time, as 8-bit RGB.
class Decoder {
  public:
    Decoder(const fs::path& file, int width, int height, const std::string& filter = "")
        : pipe_(popen(("ffmpeg -nostdin -v error -i " + Quoted(file.string()) +
                       (filter.empty() ? "" : " -vf " + Quoted(filter)) + " -f rawvideo -pix_fmt rgb24 -")
                          .c_str(),
                      "r"),
                pclose),
          frame_(static_cast<std::size_t>(width) * height * 3) {}
    // The next frame, or null at the end.
    const std::vector<std::uint8_t>* Next() {
        if (!pipe_ || std::fread(frame_.data(), 1, frame_.size(), pipe_.get()) != frame_.size())
            return nullptr;
        return &frame_;
    }

  private:
    std::unique_ptr<FILE, int (*)(FILE*)> pipe_;
    std::vector<std::uint8_t> frame_;
};

// Sum of absolute differences between a decoded frame and a 565 screen (expanded as the recorder does).
std::uint64_t Difference(const std::vector<std::uint8_t>& rgb, const std::vector<std::uint16_t>& screen) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < screen.size(); ++i) {
        const unsigned p = screen[i], r = p >> 11, g = (p >> 5) & 0x3F, b = p & 0x1F;
        const int expected[3] = {static_cast<int>((r << 3) | (r >> 2)), static_cast<int>((g << 2) | (g >> 4)),
                                 static_cast<int>((b << 3) | (b >> 2))};
        for (int c = 0; c < 3; ++c)
            sum += static_cast<std::uint64_t>(std::abs(rgb[i * 3 + c] - expected[c]));
    }
    return sum;
}

// The most a decoded frame may differ from its screen on average, in levels per channel: yuv420p shares
// one colour among 2x2 pixels, which costs most on card 2's red and yellow petals.
constexpr double kMeanError = 2.0;

// ------------------------------------------------------------------------------------ MP4 stretches

struct StretchCase {
    const char* name;
    Card card;
    double from, to;
};
void PrintTo(const StretchCase& c, std::ostream* out) {
    *out << c.name;
}

class Mp4Stretch : public TempFolder, public ::testing::WithParamInterface<StretchCase> {};

// H.264 High, yuv420p, the index first; as long as the WebP of the same stretch to within a frame; and
// decoded at 60 frames a second, frame n shows the screen at the middle of its 1/60 s: close to it, and
// closer to it than to the picture before or after wherever the picture changes, so pauses keep their
// length.
TEST_P(Mp4Stretch, ShowsTheScreenSixtyTimesASecond) {
    const StretchCase& c = GetParam();
    const std::string card = c.card == Card::Florrin ? "florrin" : "penwyn";
    const int width = c.card == Card::Florrin ? 800 : 1024, height = c.card == Card::Florrin ? 600 : 768;
    const auto seconds = [](double s) { return (std::ostringstream() << s).str(); };
    const std::vector<std::string> stretch = {"--from", seconds(c.from), "--to", seconds(c.to)};
    const fs::path mp4 = folder / "run.mp4", webp = folder / "run.webp";
    std::vector<std::string> arguments = {card, mp4.string()};
    arguments.insert(arguments.end(), stretch.begin(), stretch.end());
    if (c.card == Card::Florrin) arguments.push_back("--no-warning"); // the card's own frames only
    Outcome outcome = Run(arguments);
    ASSERT_EQ(outcome.ExitCode, 0) << outcome.Errors;
    EXPECT_EQ(outcome.Errors, "") << "quiet when stderr is not a terminal";
    arguments[1] = webp.string();
    outcome = Run(arguments);
    ASSERT_EQ(outcome.ExitCode, 0) << outcome.Errors;

    std::map<std::string, std::string> probe = Probe(mp4);
    EXPECT_EQ(probe["codec_name"], "h264");
    EXPECT_EQ(probe["profile"], "High");
    EXPECT_EQ(probe["pix_fmt"], "yuv420p");
    EXPECT_EQ(probe["width"], std::to_string(width));
    EXPECT_EQ(probe["height"], std::to_string(height));
    // On the 60 Hz grid: a whole number of 1/60 s, each distinct picture stored once.
    const double duration = std::atof(probe["duration"].c_str());
    const auto frames = static_cast<int>(std::lround(duration * 60));
    ASSERT_GT(frames, 0) << probe["duration"];
    EXPECT_NEAR(duration, frames / 60.0, 0.0005);
    const int pictures = std::atoi(probe["nb_frames"].c_str());

    const std::vector<std::string> boxes = TopLevelBoxes(mp4);
    const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
    ASSERT_NE(moov, boxes.end());
    EXPECT_EQ(std::find(boxes.begin(), moov, "mdat"), moov) << "the index comes before the media data";

    const std::optional<WebpInfo> webpInfo = ReadWebp(webp);
    ASSERT_TRUE(webpInfo.has_value());
    EXPECT_NEAR(frames * kFrameMs, static_cast<double>(webpInfo->LengthMs), kFrameMs);

    // The card again, here; each decoded frame is taken as the pictures it spans come.
    Decoder decoder(mp4, width, height, "fps=60");
    const auto fromUs = static_cast<std::uint64_t>(c.from * 1e6),
               toUs = static_cast<std::uint64_t>(c.to * 1e6);
    std::optional<std::uint64_t> originUs;
    std::vector<std::uint16_t> current, sampled; // on screen now; the last picture a frame showed
    std::int64_t currentStartMs = 0;
    std::vector<std::uint8_t> lastOfSampled; // the last frame that showed `sampled`
    int next = 0, pictureChanges = 0;
    double worstMean = 0;
    // Frames whose middle comes before `untilMs` show `current`.
    const auto takeFramesUntil = [&](double untilMs) {
        bool first = true;
        while (next < frames && (next + 0.5) * kFrameMs < untilMs) {
            const std::vector<std::uint8_t>* decoded = decoder.Next();
            ASSERT_NE(decoded, nullptr) << "frame " << next << " missing";
            const std::uint64_t here = Difference(*decoded, current);
            const double mean = static_cast<double>(here) / decoded->size();
            worstMean = std::max(worstMean, mean);
            EXPECT_LE(mean, kMeanError) << "frame " << next;
            if (first && !sampled.empty() && sampled != current) {
                // Where the picture changes, neither frame shows the other picture.
                EXPECT_LT(here, Difference(*decoded, sampled)) << "frame " << next << " came too early";
                EXPECT_LT(Difference(lastOfSampled, sampled), Difference(lastOfSampled, current))
                    << "frame " << next - 1 << " stayed too long";
                ++pictureChanges;
            }
            first = false;
            lastOfSampled = *decoded;
            ++next;
        }
        if (!first) sampled = current;
    };
    RunInProcess(
        c.card, 1, width, height,
        [&](const vcl::CapturedFrame& frame, int) {
            if (frame.TimeMicroseconds >= toUs) return;
            const std::uint64_t at = std::max(frame.TimeMicroseconds, fromUs);
            if (!originUs) originUs = at;
            const auto startMs = static_cast<std::int64_t>((at - *originUs + 500) / 1000);
            if (!current.empty() && startMs > currentStartMs) takeFramesUntil(static_cast<double>(startMs));
            current = Copy(frame.Pixels);
            currentStartMs = startMs;
        },
        [&](vcl::HeadlessBackend& backend) { return backend.Microseconds() < toUs; });
    takeFramesUntil(frames * kFrameMs + 1);
    EXPECT_EQ(next, frames);
    EXPECT_EQ(decoder.Next(), nullptr) << "more frames decoded than the file lasts";
    EXPECT_GT(pictureChanges, 10);
    // Each picture shown is stored once, and the last again in up to three copies that end the video.
    EXPECT_GE(pictures, pictureChanges + 1);
    EXPECT_LE(pictures, pictureChanges + 4);
    RecordProperty("worst_mean_error", std::to_string(worstMean));
}

INSTANTIATE_TEST_SUITE_P(
    Recorder, Mp4Stretch,
    ::testing::Values(
        // Card 1 from its last tiles through the 2-s pause into the greeting's first bursts of 2x2 sparks.
        StretchCase{"florrin_pause_and_sparks", Card::Florrin, 17, 22},
        // Card 2's last strokes and the 110-ms pauses before its lines; 768 lines, so the BT.709 matrix.
        StretchCase{"penwyn_strokes_pauses_and_lines", Card::Penwyn, 32, 34.6}),
    [](const auto& info) { return std::string(info.param.name); });

// ----------------------------------------------------------------------------------- MP4 whole runs

// The whole of card 2 lasts as long as the card, to within a frame, and its last frame is the finished
// picture; the same seed gives the same bytes.
TEST_F(TempFolder, Mp4OfAWholeRunLastsAsTheCardAndRepeatsBySeed) {
    const fs::path mp4 = folder / "penwyn.mp4", again = folder / "again.mp4";
    for (const fs::path& output : {mp4, again}) {
        const Outcome outcome = Run({"penwyn", output.string()});
        ASSERT_EQ(outcome.ExitCode, 0) << outcome.Errors;
    }
    EXPECT_TRUE(ReadBytes(mp4) == ReadBytes(again));

    std::vector<std::uint16_t> last;
    const std::uint64_t endUs = RunInProcess(
        Card::Penwyn, 1, 1024, 768, [&](const vcl::CapturedFrame& frame, int) { last = Copy(frame.Pixels); },
        [](vcl::HeadlessBackend&) { return true; });
    std::map<std::string, std::string> probe = Probe(mp4);
    EXPECT_NEAR(std::atof(probe["duration"].c_str()) * 1000, static_cast<double>(endUs) / 1000, kFrameMs);

    const int pictures = std::atoi(probe["nb_frames"].c_str());
    Decoder decoder(mp4, 1024, 768, "select=eq(n\\," + std::to_string(pictures - 1) + ")");
    const std::vector<std::uint8_t>* decoded = decoder.Next();
    ASSERT_NE(decoded, nullptr);
    EXPECT_LE(static_cast<double>(Difference(*decoded, last)) / decoded->size(), kMeanError);
    // The greeting lines are pure green on black: each of their pixels still reads as green, although
    // yuv420p gives every 2x2 block one colour (where a stem meets a petal the petal's colour wins).
    int textPixels = 0, pale = 0;
    const auto onlyGreenAndBlack = [&](std::size_t i) {
        const std::size_t x = i % 1024 / 2 * 2, y = i / 1024 / 2 * 2;
        for (const std::size_t at :
             {y * 1024 + x, y * 1024 + x + 1, (y + 1) * 1024 + x, (y + 1) * 1024 + x + 1})
            if (last[at] != 0x07E0 && last[at] != 0) return false;
        return true;
    };
    for (std::size_t i = 0; i < last.size(); ++i) {
        if (last[i] != 0x07E0 || !onlyGreenAndBlack(i)) continue;
        ++textPixels;
        const int r = (*decoded)[i * 3], g = (*decoded)[i * 3 + 1], b = (*decoded)[i * 3 + 2];
        pale += g < 128 || g < std::max(r, b) + 64;
    }
    EXPECT_GT(textPixels, 5000);
    EXPECT_EQ(pale, 0) << "of " << textPixels << " text pixels";
}

// -------------------------------------------------------------------------------- MP4 quality and size

struct QualityCase {
    const char* name;
    Card card;
    std::vector<std::string> extra; // options after the card and OUTPUT
    double leastSsim;               // ffmpeg's ssim, all planes, over the whole run
    std::uint64_t mostBytes;
};
void PrintTo(const QualityCase& c, std::ostream* out) {
    *out << c.name;
}

class Mp4Quality : public TempFolder, public ::testing::WithParamInterface<QualityCase> {};

// The whole run recorded, decoded and compared by ffmpeg's ssim filter (luma and both chroma planes)
// with the lossless screens the same card shows, run here, at the middle of each 1/60 s, converted to
// yuv420p in the file's own matrix (BT.601 below 720 lines, BT.709 from there on) and limited range. The
// file lasts as long as the card to within a frame and stays within level 4.1.
TEST_P(Mp4Quality, MatchesTheLosslessScreensWithinItsSize) {
    const QualityCase& c = GetParam();
    const int width = c.card == Card::Florrin ? 800 : 1024, height = c.card == Card::Florrin ? 600 : 768;
    const fs::path mp4 = folder / "run.mp4", log = folder / "ssim.log";
    std::vector<std::string> arguments = {c.card == Card::Florrin ? "florrin" : "penwyn", mp4.string()};
    arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
    const Outcome outcome = Run(arguments);
    ASSERT_EQ(outcome.ExitCode, 0) << outcome.Errors;
    const auto bytes = static_cast<std::uint64_t>(fs::file_size(mp4));
    EXPECT_LE(bytes, c.mostBytes);

    std::map<std::string, std::string> probe = Probe(mp4);
    EXPECT_LE(std::atoi(probe["level"].c_str()), 41);
    const double duration = std::atof(probe["duration"].c_str());
    const double containerDuration = std::atof(
        Output("ffprobe -v error -show_entries format=duration -of csv=p=0 " + Quoted(mp4.string())).c_str());

    const auto given = [&](const char* option) {
        return std::find(c.extra.begin(), c.extra.end(), option) != c.extra.end();
    };
    const bool gentle = given("--gentle");
    // Card 1's file starts with the 3-s still warning, as users get it: the card's own pictures follow it.
    // The gentle version, which does not flash, has none.
    const int warningSeconds = c.card == Card::Florrin && !gentle && !given("--no-warning") ? 3 : 0;
    // Both streams timed on the 60 Hz grid from 0; the reference comes through a pipe, frame by frame.
    const std::string matrix = height >= 720 ? "bt709" : "bt601";
    const std::string command =
        "ffmpeg -nostdin -nostats -v info -i " + Quoted(mp4.string()) +
        " -f rawvideo -pix_fmt rgb24 -video_size " + std::to_string(width) + "x" + std::to_string(height) +
        " -framerate 60 -i - -filter_complex " +
        Quoted("[0:v]trim=start=" + std::to_string(warningSeconds) +
               ",setpts=PTS-STARTPTS,fps=60[video];[1:v]scale=out_color_matrix=" + matrix +
               ":out_range=tv,format=yuv420p,setpts=PTS-STARTPTS[screen];[video][screen]ssim=shortest=1") +
        " -f null - 2>" + Quoted(log.string());
    std::signal(SIGPIPE, SIG_IGN); // an ffmpeg that fails is reported below, not a dead test
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "w"), pclose);
    ASSERT_TRUE(pipe);
    std::vector<std::uint8_t> rgb;
    std::optional<std::uint64_t> originUs;
    std::int64_t frames = 0;
    bool writable = true;
    const auto emitUntil = [&](double untilMs) { // frames whose middle comes before `untilMs` show `rgb`
        for (; (static_cast<double>(frames) + 0.5) * kFrameMs < untilMs; ++frames)
            writable = writable && std::fwrite(rgb.data(), 1, rgb.size(), pipe.get()) == rgb.size();
    };
    // As the recorder does by default, florrin's key comes 3 s after the greeting lines have met.
    std::optional<std::uint64_t> metUs;
    bool keySet = c.card != Card::Florrin;
    const std::uint64_t endUs = RunInProcess(
        c.card, 1, width, height,
        [&](const vcl::CapturedFrame& frame, int) {
            if (!keySet && !metUs && florrin::ScenePhase == 1 && florrin::LeftX == florrin::RightX)
                metUs = frame.TimeMicroseconds;
            if (!originUs) originUs = frame.TimeMicroseconds;
            const auto startMs = static_cast<double>((frame.TimeMicroseconds - *originUs + 500) / 1000);
            if (!rgb.empty()) emitUntil(startMs);
            rgb.resize(static_cast<std::size_t>(width) * height * 3);
            std::uint8_t* out = rgb.data();
            for (const std::uint16_t p : Copy(frame.Pixels)) {
                const unsigned r = p >> 11, g = (p >> 5) & 0x3F, b = p & 0x1F;
                *out++ = static_cast<std::uint8_t>((r << 3) | (r >> 2));
                *out++ = static_cast<std::uint8_t>((g << 2) | (g >> 4));
                *out++ = static_cast<std::uint8_t>((b << 3) | (b >> 2));
            }
        },
        [&](vcl::HeadlessBackend& backend) {
            if (!keySet && metUs) {
                const auto ms = static_cast<std::uint32_t>((*metUs + 999) / 1000 + 3000);
                backend.At(ms, vcl::HeadlessBackend::Key(vcl::EventKind::KeyDown, vcl::VK_SPACE));
                backend.At(ms, vcl::HeadlessBackend::Key(vcl::EventKind::KeyUp, vcl::VK_SPACE));
                keySet = true;
            }
            return true;
        },
        gentle);
    const double lengthMs = static_cast<double>(endUs - originUs.value_or(0)) / 1000;
    emitUntil(std::round(lengthMs / kFrameMs) * kFrameMs);
    EXPECT_TRUE(writable) << "ffmpeg stopped reading the screens";
    EXPECT_EQ(pclose(pipe.release()), 0) << ReadText(log);
    EXPECT_NEAR(duration * 1000, warningSeconds * 1000 + lengthMs, kFrameMs)
        << "the video stream lasts as long as the card and its warning";
    EXPECT_NEAR(containerDuration * 1000, warningSeconds * 1000 + lengthMs, kFrameMs)
        << "and so does the file";

    // "... SSIM Y:0.993 (21.6) U:0.990 (20.2) V:0.989 (19.6) All:0.992 (21.0)"
    const std::string text = ReadText(log);
    const std::size_t all = text.rfind("All:");
    ASSERT_NE(all, std::string::npos) << text;
    const double ssim = std::atof(text.c_str() + all + 4);
    EXPECT_GE(ssim, c.leastSsim) << text.substr(text.rfind("SSIM", all));
    std::printf("%s: %.2f MB, %s\n", c.name, static_cast<double>(bytes) / 1e6,
                text.substr(text.rfind("SSIM", all)).c_str());
    RecordProperty("ssim", std::to_string(ssim));
    RecordProperty("bytes", std::to_string(bytes));
}

INSTANTIATE_TEST_SUITE_P(
    Recorder, Mp4Quality,
    ::testing::Values(
        // Card 1: the tile backdrop is most of the file; under the usual 10 MB messenger limit.
        QualityCase{"florrin", Card::Florrin, {}, 0.9905, 10'000'000},
        // The gentle version ends on bars held 27 refreshes each; without the warning the card starts at 0.
        QualityCase{"florrin_gentle", Card::Florrin, {"--gentle"}, 0.99, 10'000'000},
        QualityCase{"florrin_no_warning", Card::Florrin, {"--no-warning"}, 0.9905, 10'000'000},
        // Card 2: no larger and no poorer than at a constant 60 frames a second.
        QualityCase{"penwyn", Card::Penwyn, {}, 0.998, 1'179'987},
        // Size limits below and above card 1's default size: the best quality that fits each.
        QualityCase{"florrin_max_8M", Card::Florrin, {"--max-size", "8M"}, 0.98, 8'000'000},
        QualityCase{"florrin_max_16M", Card::Florrin, {"--max-size", "16M"}, 0.9915, 16'000'000},
        // The slow preset: half the size at a little better quality.
        QualityCase{"penwyn_best", Card::Penwyn, {"--quality", "best"}, 0.998, 700'000}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------------------------- WebP looping

struct LoopCase {
    const char* name;
    std::vector<std::string> extra;
    std::uint32_t loopCount; // in the file: 0 for ever
};
void PrintTo(const LoopCase& c, std::ostream* out) {
    *out << c.name;
}

class WebpLoop : public TempFolder, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(WebpLoop, PlaysAsOftenAsAsked) {
    const LoopCase& c = GetParam();
    const fs::path webp = folder / "run.webp";
    std::vector<std::string> arguments = {"penwyn", webp.string(), "--to", "0.5"};
    arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
    const Outcome outcome = Run(arguments);
    ASSERT_EQ(outcome.ExitCode, 0) << outcome.Errors;
    const std::optional<WebpInfo> info = ReadWebp(webp);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->LoopCount, c.loopCount);
}

INSTANTIATE_TEST_SUITE_P(Recorder, WebpLoop,
                         ::testing::Values(
                             // The card plays once and ends; so does its recording.
                             LoopCase{"once_by_default", {}, 1}, LoopCase{"three_times", {"--loop", "3"}, 3},
                             LoopCase{"for_ever", {"--loop=0"}, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
