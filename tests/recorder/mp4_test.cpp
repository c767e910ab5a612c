// The recorder's MP4 and WebP looping, checked from outside: the MP4 is probed and decoded by ffprobe and
// ffmpeg (as a player would), and every decoded frame is compared with the screen the same card shows,
// run in this process, at the middle of that frame's 1/60 s; the WebP's loop count is read by libwebp's
// demuxer.
#include "recorder_support.h"

#include <gtest/gtest.h>
#include <webp/demux.h>

#include <algorithm>
#include <cmath>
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
        "stream=codec_name,profile,pix_fmt,width,height,r_frame_rate,avg_frame_rate,nb_frames,duration "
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

// H.264 High, yuv420p, 60 frames a second, the index first; as long as the WebP of the same stretch to
// within a frame; and frame n shows the screen at the middle of its 1/60 s: close to it, and closer to
// it than to the picture before or after wherever the picture changes, so pauses keep their length.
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
    EXPECT_EQ(probe["r_frame_rate"], "60/1");
    EXPECT_EQ(probe["avg_frame_rate"], "60/1");
    const int frames = std::atoi(probe["nb_frames"].c_str());
    ASSERT_GT(frames, 0) << probe["nb_frames"];
    EXPECT_NEAR(std::atof(probe["duration"].c_str()), frames / 60.0, 0.0005);

    const std::vector<std::string> boxes = TopLevelBoxes(mp4);
    const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
    ASSERT_NE(moov, boxes.end());
    EXPECT_EQ(std::find(boxes.begin(), moov, "mdat"), moov) << "the index comes before the media data";

    const std::optional<WebpInfo> webpInfo = ReadWebp(webp);
    ASSERT_TRUE(webpInfo.has_value());
    EXPECT_NEAR(frames * kFrameMs, static_cast<double>(webpInfo->LengthMs), kFrameMs);

    // The card again, here; each decoded frame is taken as the pictures it spans come.
    Decoder decoder(mp4, width, height);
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
    EXPECT_EQ(decoder.Next(), nullptr) << "more frames decoded than ffprobe counted";
    EXPECT_GT(pictureChanges, 10);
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
    const int frames = std::atoi(probe["nb_frames"].c_str());
    EXPECT_NEAR(frames * kFrameMs, static_cast<double>(endUs) / 1000, kFrameMs);

    Decoder decoder(mp4, 1024, 768, "select=eq(n\\," + std::to_string(frames - 1) + ")");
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
