#include "recordings.h"

#include "output_files.h"
#include "png_encoder.h"

#include <webp/encode.h>
#include <webp/mux.h>

#include <malloc.h>

#include <cstdio>
#include <memory>
#include <new>
#include <stdexcept>

namespace cardrec {

namespace {

// Lossless effort: on florrin's backdrop, higher settings save under 10 % and take twice as long.
constexpr int kMethod = 2;
constexpr float kQuality = 10;
// Each lossless encode of an 800x600 frame holds about 11 MB while it runs: three at a time keep a
// recording under 100 MB, where eight took 150 MB for a third less wall time.
constexpr int kMostEncodes = 3;
// Share of a rectangle's pixels that must stay as they were for the frame to be blended.
constexpr double kBlendShare = 0.8;

// One frame as a single-image lossless WebP. The encoder may change `argb` where it is transparent.
std::vector<std::uint8_t> EncodeLossless(std::uint32_t* argb, int width, int height) {
    WebPConfig config;
    WebPPicture picture;
    if (!WebPConfigInit(&config) || !WebPPictureInit(&picture))
        throw std::runtime_error("libwebp version mismatch");
    config.lossless = 1;
    config.method = kMethod;
    config.quality = kQuality;
    picture.use_argb = 1;
    picture.width = width;
    picture.height = height;
    picture.argb = argb; // ours: not freed by libwebp
    picture.argb_stride = width;
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    const bool encoded = WebPEncode(&config, &picture) != 0;
    std::vector<std::uint8_t> bytes;
    if (encoded) bytes.assign(writer.mem, writer.mem + writer.size);
    WebPMemoryWriterClear(&writer);
    if (!encoded) {
        if (picture.error_code == VP8_ENC_ERROR_OUT_OF_MEMORY ||
            picture.error_code == VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY)
            throw std::bad_alloc();
        throw std::runtime_error("WebP encoding failed (libwebp error " + std::to_string(picture.error_code) +
                                 ")");
    }
    return bytes;
}

// The pixels of a frame's rectangle, and for a frame after the first the same rectangle before it.
// Shared, not copied, by the job that encodes them; left uninitialised until filled.
struct RectPixels {
    int Width = 0, Height = 0;
    std::shared_ptr<std::uint16_t[]> Now, Before;
    std::size_t Size() const { return static_cast<std::size_t>(Width) * Height; }
};

std::shared_ptr<std::uint16_t[]> Cut(const Screen& screen, const Rect& area) {
    auto pixels = std::make_shared_for_overwrite<std::uint16_t[]>(static_cast<std::size_t>(area.Width()) *
                                                                  area.Height());
    for (int y = area.Top; y < area.Bottom; ++y)
        std::copy(screen.Row(y) + area.Left, screen.Row(y) + area.Right,
                  pixels.get() + static_cast<std::size_t>(y - area.Top) * area.Width());
    return pixels;
}

// Where most of the rectangle stays as it was, a blended frame leaves those pixels transparent, which
// costs next to nothing; where much of it changes, the plain pixels pack better (on florrin's backdrop and
// fireworks, blending above half kept costs 8 % more bytes, above 80 % it saves on penwyn's strokes).
WebpRecording::Encoded EncodeRect(const RectPixels& rect) {
    const std::size_t size = rect.Size();
    const std::uint16_t* now = rect.Now.get();
    const std::uint16_t* before = rect.Before.get();
    std::size_t kept = 0;
    if (before)
        for (std::size_t i = 0; i < size; ++i)
            kept += now[i] == before[i];
    const bool blend = before && kept > kBlendShare * static_cast<double>(size);
    std::unique_ptr<std::uint32_t[]> argb(new std::uint32_t[size]);
    std::uint32_t* out = argb.get();
    vcl::Widen565(now, out, size, vcl::PixelOrder::Xrgb);
    if (blend)
        for (std::size_t i = 0; i < size; ++i)
            if (now[i] == before[i]) out[i] = 0;
    return {EncodeLossless(out, rect.Width, rect.Height), blend};
}

} // namespace

WebpRecording::WebpRecording(int loopCount)
    : loopCount_(loopCount),
      jobs_([this](Encoded&& frame) { encoded_.push_back(std::move(frame)); }, kMostEncodes) {}

WebpRecording::~WebpRecording() = default;

void WebpRecording::Frame(const Screen& screen, const Rect& changed, std::int64_t startMs) {
    const bool first = placed_.empty();
    if (!first && (screen.Width != canvas_.Width || screen.Height != canvas_.Height))
        throw std::runtime_error("the screen changed size during the run; a WebP keeps one size");
    // Frames are placed at even offsets.
    Rect area = first ? Rect::Whole(screen) : changed;
    area.Left &= ~1;
    area.Top &= ~1;
    RectPixels rect{area.Width(), area.Height(), Cut(screen, area), nullptr};
    if (first) {
        canvas_ = screen;
    } else {
        rect.Before = Cut(canvas_, area);
        for (int y = area.Top; y < area.Bottom; ++y)
            std::copy(screen.Row(y) + area.Left, screen.Row(y) + area.Right, canvas_.Row(y) + area.Left);
    }
    placed_.push_back({area, startMs});
    jobs_.Submit([rect] { return EncodeRect(rect); });
}

void WebpRecording::Finish(std::int64_t endMs) {
    if (placed_.empty()) throw std::runtime_error("a WebP needs at least one frame");
    jobs_.Finish();
    std::unique_ptr<WebPMux, void (*)(WebPMux*)> mux(WebPMuxNew(), WebPMuxDelete);
    if (!mux) throw std::bad_alloc();
    const auto check = [](WebPMuxError error) {
        if (error == WEBP_MUX_MEMORY_ERROR) throw std::bad_alloc();
        if (error != WEBP_MUX_OK)
            throw std::runtime_error("WebP assembly failed (libwebp mux error " + std::to_string(error) +
                                     ")");
    };
    check(WebPMuxSetCanvasSize(mux.get(), canvas_.Width, canvas_.Height));
    WebPMuxAnimParams animation;
    animation.bgcolor = 0x000000FF;    // opaque black (bytes blue, green, red, alpha from the top)
    animation.loop_count = loopCount_; // 0: for ever
    check(WebPMuxSetAnimationParams(mux.get(), &animation));
    for (std::size_t i = 0; i < placed_.size(); ++i) {
        const Placed& frame = placed_[i];
        WebPMuxFrameInfo info{};
        info.bitstream = {encoded_[i].Bytes.data(), encoded_[i].Bytes.size()};
        info.x_offset = frame.Area.Left;
        info.y_offset = frame.Area.Top;
        const std::int64_t next = i + 1 < placed_.size() ? placed_[i + 1].StartMs : endMs;
        info.duration = static_cast<int>(next - frame.StartMs);
        info.id = WEBP_CHUNK_ANMF;
        info.dispose_method = WEBP_MUX_DISPOSE_NONE;
        info.blend_method = encoded_[i].Blend ? WEBP_MUX_BLEND : WEBP_MUX_NO_BLEND;
        check(WebPMuxPushFrame(mux.get(), &info, 0));
    }
    WebPData data;
    WebPDataInit(&data);
    check(WebPMuxAssemble(mux.get(), &data));
    mux.reset();
    encoded_.clear();
    // The frames were encoded on the workers' own heaps, which keep what was freed: giving it back first
    // keeps the copy below from raising the peak by the file's size (florrin: 95 MB to 85 MB).
    malloc_trim(0);
    try {
        bytes_.assign(data.bytes, data.bytes + data.size);
    } catch (...) {
        WebPDataClear(&data);
        throw;
    }
    WebPDataClear(&data);
}

PngFolderRecording::PngFolderRecording(std::filesystem::path folder, std::string shownAs)
    : folder_(std::move(folder)), shownAs_(std::move(shownAs)),
      jobs_([this](std::vector<std::uint8_t>&& png) {
          char name[32];
          std::snprintf(name, sizeof name, "frame_%06zu.png", written_++);
          WriteFileAtomically(folder_ / name, png, shownAs_);
      }) {}

void PngFolderRecording::Frame(const Screen& screen, const Rect&, std::int64_t startMs) {
    starts_.push_back(startMs);
    jobs_.Submit([screen]() {
        std::vector<std::uint8_t> rgb;
        ToRgb(screen, rgb);
        return EncodePng(rgb, screen.Width, screen.Height);
    });
}

void PngFolderRecording::Finish(std::int64_t endMs) {
    jobs_.Finish();
    std::string index = "# file start_ms duration_ms\n";
    for (std::size_t i = 0; i < starts_.size(); ++i) {
        const std::int64_t end = i + 1 < starts_.size() ? starts_[i + 1] : endMs;
        char line[64];
        std::snprintf(line, sizeof line, "frame_%06zu.png %lld %lld\n", i, static_cast<long long>(starts_[i]),
                      static_cast<long long>(end - starts_[i]));
        index += line;
    }
    WriteFileAtomically(folder_ / "frames.txt", std::vector<std::uint8_t>(index.begin(), index.end()),
                        shownAs_);
}

bool PngFolderRecording::OwnsName(const std::string& name) {
    if (name == "frames.txt") return true;
    if (name.size() != 16 || name.rfind("frame_", 0) != 0 || name.substr(12) != ".png") return false;
    for (std::size_t i = 6; i < 12; ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return true;
}

} // namespace cardrec
