// The two kinds of recording a run can be written as: an animated lossless WebP, each frame stored as
// the rectangle that changed (encoded on all cores, assembled with libwebp's mux in order, the bytes
// handed over at the end), and a folder of numbered PNG frames with frames.txt giving each frame's start
// and duration in milliseconds. Both give the same bytes for the same frames.
#pragma once

#include "ordered_jobs.h"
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
    void Frame(const Screen& screen, const Rect& changed, std::int64_t startMs) override;
    void Finish(std::int64_t endMs) override;
    // The file's bytes, once finished.
    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

    // One frame's rectangle as a WebP of its own, and whether it is laid over the frame before.
    struct Encoded {
        std::vector<std::uint8_t> Bytes;
        bool Blend = false;
    };

  private:
    struct Placed {
        Rect Area;
        std::int64_t StartMs = 0;
    };
    int loopCount_;
    std::vector<Placed> placed_;
    std::vector<Encoded> encoded_; // in order
    OrderedJobs<Encoded> jobs_;
    Screen canvas_; // the frame before, for the pixels a blended frame leaves as they were
    std::vector<std::uint8_t> bytes_;
};

class PngFolderRecording : public FrameSink {
  public:
    // Writes into `folder`, which exists; failures name `shownAs`, the folder the user gave.
    PngFolderRecording(std::filesystem::path folder, std::string shownAs);
    void Frame(const Screen& screen, const Rect& changed, std::int64_t startMs) override;
    void Finish(std::int64_t endMs) override;

    // Whether a file name is one this recording writes, so an earlier recording can be replaced.
    static bool OwnsName(const std::string& name);

  private:
    std::filesystem::path folder_;
    std::string shownAs_;
    std::vector<std::int64_t> starts_;
    std::size_t written_ = 0;
    OrderedJobs<std::vector<std::uint8_t>> jobs_;
};

} // namespace cardrec
