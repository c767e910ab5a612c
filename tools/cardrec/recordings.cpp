#include "recordings.h"

#include "output_files.h"
#include "png_encoder.h"

#include <webp/encode.h>
#include <webp/mux.h>

#include <cstdio>
#include <stdexcept>

namespace cardrec {

struct WebpRecording::Encoder {
    WebPAnimEncoder* Handle = nullptr;
    WebPConfig Config;
    ~Encoder() {
        if (Handle) WebPAnimEncoderDelete(Handle);
    }
};

WebpRecording::WebpRecording(int loopCount) : loopCount_(loopCount) {}
WebpRecording::~WebpRecording() = default;

void WebpRecording::Frame(const Screen& screen, std::int64_t startMs) {
    if (!encoder_) {
        encoder_ = std::make_unique<Encoder>();
        WebPAnimEncoderOptions options;
        if (!WebPAnimEncoderOptionsInit(&options)) throw std::runtime_error("libwebp version mismatch");
        options.anim_params.loop_count = loopCount_;
        options.anim_params.bgcolor = 0x000000FF; // opaque black (alpha in the low byte)
        // No key frames past the first: a looping card is played from its start, and every whole frame
        // of florrin's flickering backdrop costs about 25 kB.
        options.kmin = 0;
        options.kmax = 0;
        encoder_->Handle = WebPAnimEncoderNew(screen.Width, screen.Height, &options);
        if (!encoder_->Handle) throw std::runtime_error("cannot start the WebP encoder (out of memory?)");
        if (!WebPConfigInit(&encoder_->Config)) throw std::runtime_error("libwebp version mismatch");
        encoder_->Config.lossless = 1;
        // Lossless effort: on florrin's backdrop, higher settings save under 10 % and take twice as long.
        encoder_->Config.method = 2;
        encoder_->Config.quality = 10;
        width_ = screen.Width;
        height_ = screen.Height;
    }
    if (screen.Width != width_ || screen.Height != height_)
        throw std::runtime_error("the screen changed size during the run; a WebP keeps one size");

    ToRgb(screen, rgb_);
    WebPPicture picture;
    if (!WebPPictureInit(&picture)) throw std::runtime_error("libwebp version mismatch");
    picture.use_argb = 1;
    picture.width = width_;
    picture.height = height_;
    const bool imported = WebPPictureImportRGB(&picture, rgb_.data(), width_ * 3) != 0;
    const bool added = imported && WebPAnimEncoderAdd(encoder_->Handle, &picture, static_cast<int>(startMs),
                                                      &encoder_->Config) != 0;
    WebPPictureFree(&picture);
    if (!added)
        throw std::runtime_error(std::string("WebP encoding failed: ") +
                                 WebPAnimEncoderGetError(encoder_->Handle));
}

void WebpRecording::Finish(std::int64_t endMs) {
    if (!encoder_) throw std::runtime_error("a WebP needs at least one frame");
    WebPData data;
    WebPDataInit(&data);
    const bool done = WebPAnimEncoderAdd(encoder_->Handle, nullptr, static_cast<int>(endMs), nullptr) != 0 &&
                      WebPAnimEncoderAssemble(encoder_->Handle, &data) != 0;
    if (!done)
        throw std::runtime_error(std::string("WebP encoding failed: ") +
                                 WebPAnimEncoderGetError(encoder_->Handle));
    bytes_.assign(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    encoder_.reset();
}

void PngFolderRecording::Frame(const Screen& screen, std::int64_t startMs) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%06zu.png", starts_.size());
    ToRgb(screen, rgb_);
    WriteFileAtomically(folder_ / name, EncodePng(rgb_, screen.Width, screen.Height));
    starts_.push_back(startMs);
}

void PngFolderRecording::Finish(std::int64_t endMs) {
    std::string index = "# file start_ms duration_ms\n";
    for (std::size_t i = 0; i < starts_.size(); ++i) {
        const std::int64_t end = i + 1 < starts_.size() ? starts_[i + 1] : endMs;
        char line[64];
        std::snprintf(line, sizeof line, "frame_%06zu.png %lld %lld\n", i, static_cast<long long>(starts_[i]),
                      static_cast<long long>(end - starts_[i]));
        index += line;
    }
    WriteFileAtomically(folder_ / "frames.txt", std::vector<std::uint8_t>(index.begin(), index.end()));
}

bool PngFolderRecording::OwnsName(const std::string& name) {
    if (name == "frames.txt") return true;
    if (name.size() != 16 || name.rfind("frame_", 0) != 0 || name.substr(12) != ".png") return false;
    for (std::size_t i = 6; i < 12; ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return true;
}

} // namespace cardrec
