// The two kinds of recording a run can be written as: an animated lossless WebP (libwebp's animation
// encoder stores each frame as the rectangle that changed; the bytes are handed over at the end), and a
// folder of numbered PNG frames with frames.txt giving each frame's start and duration in milliseconds.
#pragma once

#include "timeline.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace cardrec {

class WebpRecording : public FrameSink {
  public:
    // Plays `loopCount` times; 0 for ever.
    explicit WebpRecording(int loopCount = 1);
    ~WebpRecording() override;
    void Frame(const Screen& screen, std::int64_t startMs) override;
    void Finish(std::int64_t endMs) override;
    // The file's bytes, once finished.
    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

  private:
    struct Encoder;
    std::unique_ptr<Encoder> encoder_;
    std::vector<std::uint8_t> rgb_;
    std::vector<std::uint8_t> bytes_;
    int width_ = 0;
    int height_ = 0;
    int loopCount_;
};

class PngFolderRecording : public FrameSink {
  public:
    // Writes into `folder`, which exists.
    explicit PngFolderRecording(std::filesystem::path folder) : folder_(std::move(folder)) {}
    void Frame(const Screen& screen, std::int64_t startMs) override;
    void Finish(std::int64_t endMs) override;

    // Whether a file name is one this recording writes, so an earlier recording can be replaced.
    static bool OwnsName(const std::string& name);

  private:
    std::filesystem::path folder_;
    std::vector<std::uint8_t> rgb_;
    std::vector<std::int64_t> starts_;
};

} // namespace cardrec
