// A run recorded as an H.264 MP4, the form every browser, phone and messenger plays: yuv420p at a
// constant 60 frames a second, where each output frame shows the picture on screen at the middle of its
// 1/60 s (so a picture that stays for 2 s becomes 120 repeated frames and pauses keep their length), and
// the index placed before the media data so playback can start while the file still downloads.
// libx264 (through libavcodec) encodes, libavformat muxes into memory; the bytes are handed over at the end.
#pragma once

#include "timeline.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace cardrec {

constexpr int kMp4FrameRate = 60;

class Mp4Recording : public FrameSink {
  public:
    Mp4Recording();
    ~Mp4Recording() override;
    // The first frame fixes the size, which must be even in both directions (yuv420p).
    void Frame(const Screen& screen, const Rect& changed, std::int64_t startMs) override;
    void Finish(std::int64_t endMs) override;

    // The file's bytes, once finished.
    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
    // How many 1/60 s frames the video holds.
    std::int64_t FramesEncoded() const { return nextFrame_; }

  private:
    struct Encoder;
    // Encodes the current picture as output frames until the one whose middle is at or after `untilMs`.
    void RepeatCurrentUntil(double untilMs);
    void EncodeCurrent();

    std::unique_ptr<Encoder> encoder_;
    std::vector<std::uint8_t> bytes_;
    std::int64_t nextFrame_ = 0;
    bool currentEncoded_ = false;
};

} // namespace cardrec
