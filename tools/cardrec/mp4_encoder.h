// A run recorded as an H.264 MP4, the form every browser, phone and messenger plays: yuv420p with a
// variable frame rate on the 60 Hz grid. Each distinct picture is stored once, timed at the first 1/60 s
// whose middle shows it (a picture gone before any middle is dropped), and lasts until the next; the last
// one keeps its full length (its last three 1/60 s are all-skipped copies, which end the file on time
// whatever the reordering). Decoded at 60 frames a second, frame n shows the picture on screen at the
// middle of its 1/60 s, so pauses keep their length and repeated pictures cost nothing. The index comes
// before the media data so playback can start while the file still downloads. libx264 (through
// libavcodec) encodes with a fixed thread count and a constant quality, so the same frames give the same
// bytes on any machine; libavformat muxes into memory and the bytes are handed over at the end.
#pragma once

#include "timeline.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace cardrec {

constexpr int kMp4FrameRate = 60;

// How hard the encoder works: Default encodes at several times real time on two cores; Best takes a
// slow preset for a file about half the size at a little better quality.
enum class Mp4Quality { Default, Best };

struct Mp4Settings {
    Mp4Quality Quality = Mp4Quality::Default;
    // libx264's constant rate factor: lower is better and larger. Unset: the quality's own.
    std::optional<double> RateFactor;
};

// The rate factor each quality uses unless told otherwise, and the range a size limit searches: below
// the finest the file grows with nothing more to see, above the poorest text and edges break up.
double DefaultRateFactor(Mp4Quality quality);
constexpr double kFinestRateFactor = 14;
constexpr double kPoorestRateFactor = 36;

class Mp4Recording : public FrameSink {
  public:
    explicit Mp4Recording(Mp4Settings settings = {});
    ~Mp4Recording() override;
    // The first frame fixes the size, which must be even in both directions (yuv420p).
    void Frame(const Screen& screen, const Rect& changed, std::int64_t startMs) override;
    void Finish(std::int64_t endMs) override;

    // The file's bytes, once finished.
    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
    // How many distinct pictures the video holds, and how many 1/60 s it lasts.
    std::int64_t PicturesEncoded() const { return pictures_; }
    std::int64_t Length() const { return length_; }

  private:
    struct Encoder;
    // Encodes the held picture to last until 1/60 s number `until`.
    void EncodeHeld(std::int64_t until);

    Mp4Settings settings_;
    std::unique_ptr<Encoder> encoder_;
    std::vector<std::uint8_t> bytes_;
    std::int64_t heldAt_ = 0;  // the 1/60 s the held picture is first shown in
    std::int64_t sentAt_ = -1; // the 1/60 s the picture sent last was first shown in
    std::int64_t pictures_ = 0;
    std::int64_t length_ = 0;
};

} // namespace cardrec
