/*
 * Turns a recording on disk into the frames and start times that FlashAnalyser needs, and returns
 * its report. The first 12 bytes choose the path: a WebP is read whole into memory and decoded by
 * libwebp, while other input goes to FFmpeg's demuxer and decoder. Both paths check the claimed
 * frame size before they create a decoder, hand over full frames in playing order, and call Finish
 * once with the time the last frame ends. Video frames are converted from planar YUV to packed RGB
 * on the way. Input that can't be judged ends in a RunError naming the file, so a report is
 * returned only after a run without errors.
 */
#include "flash_files.h"

#include "card_run.h"

#include <webp/demux.h>
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace cardrec {

namespace {

// Refusals of the input are built here, so they all begin with the path and carry the code 2.
// Running out of memory is kept apart and thrown as std::bad_alloc.
RunError BadInput(const std::string& path, const std::string& why) {
    return RunError(path + ": " + why, 2);
}

// The largest frame judged: 8K, 7680 x 4320 either way round. A file's header may claim any size, so a
// larger one is refused before anything is decoded or allocated for it.
constexpr int kLongestSide = 7680;
// 33,177,600 pixels. The side limit alone would let through 7680 x 7680, which is 58,982,400.
constexpr std::int64_t kMostPixels = std::int64_t{7680} * 4320;

// The sides are tested before the product and the product is taken in 64 bits, so a huge claimed
// size can't overflow on its way to being refused.
void CheckFrameSize(const std::string& path, int width, int height) {
    if (width <= 0 || height <= 0) throw BadInput(path, "the frames have no size");
    if (width > kLongestSide || height > kLongestSide || std::int64_t{width} * height > kMostPixels)
        throw BadInput(path, "frames of " + std::to_string(width) + " x " + std::to_string(height) +
                                 " are larger than the analyser takes (8K, 7680 x 4320)");
}

// Bytes 4 to 7 of a RIFF file hold its length and vary, so only the two tags around them are
// compared. A file shorter than 12 bytes is no WebP, and the size test keeps memcmp inside the
// buffer.
bool IsWebp(const std::vector<std::uint8_t>& head) {
    return head.size() >= 12 && std::memcmp(head.data(), "RIFF", 4) == 0 &&
           std::memcmp(head.data() + 8, "WEBP", 4) == 0;
}

// `data` only points into `bytes`, so the caller's buffer must stay alive and unchanged until the
// decoder is gone.
FlashReport AnalyseWebp(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    WebPData data{bytes.data(), bytes.size()};
    {
        // The canvas size from the headers alone: the decoder would allocate the canvas at once.
        std::unique_ptr<WebPDemuxer, void (*)(WebPDemuxer*)> demux(WebPDemux(&data), WebPDemuxDelete);
        if (!demux) throw BadInput(path, "not a WebP this decoder can read");
        CheckFrameSize(path, static_cast<int>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH)),
                       static_cast<int>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT)));
    }
    WebPAnimDecoderOptions options;
    WebPAnimDecoderOptionsInit(&options);
    options.color_mode = MODE_RGBA;
    options.use_threads = 1;
    std::unique_ptr<WebPAnimDecoder, void (*)(WebPAnimDecoder*)> decoder(WebPAnimDecoderNew(&data, &options),
                                                                         WebPAnimDecoderDelete);
    WebPAnimInfo info;
    if (!decoder || !WebPAnimDecoderGetInfo(decoder.get(), &info) || info.canvas_width == 0)
        throw BadInput(path, "not a WebP this decoder can read");
    const int width = static_cast<int>(info.canvas_width), height = static_cast<int>(info.canvas_height);
    FlashAnalyser analyser(width, height);
    // The end of one frame is the start of the next: with end stamps 100 and 250 the frames start
    // at 0 and 100, and the recording ends at 250.
    int startMs = 0, endMs = 0;
    while (WebPAnimDecoderHasMoreFrames(decoder.get())) {
        // The decoder owns this buffer and reuses it for the next frame, so it must be consumed
        // before the next call and not freed here. It holds the whole composed canvas, even where
        // the file stores only a changed rectangle.
        std::uint8_t* pixels = nullptr;
        if (!WebPAnimDecoderGetNext(decoder.get(), &pixels, &endMs))
            throw BadInput(path, "a frame could not be decoded");
        // The stamp given is when the frame ends; it starts where the one before ended.
        analyser.Frame(pixels, 4, static_cast<std::size_t>(width) * 4, startMs);
        startMs = endMs;
    }
    return analyser.Finish(endMs);
}

// Fixed-point YUV to 8-bit RGB for one matrix and range.
struct YuvToRgb {
    int Y0, YScale, RV, GU, GV, BU; // scaled by 2^16
    YuvToRgb(AVColorSpace space, AVColorRange range, int height) {
        // Untagged video follows the players' guess: BT.601 below 720 lines, BT.709 from there.
        const bool bt709 = space == AVCOL_SPC_BT709 || (space == AVCOL_SPC_UNSPECIFIED && height >= 720);
        const double kr = bt709 ? 0.2126 : 0.299, kb = bt709 ? 0.0722 : 0.114, kg = 1 - kr - kb;
        const bool full = range == AVCOL_RANGE_JPEG;
        // Limited range puts luma on 16 to 235 and chroma on 16 to 240, so 219 and 224 steps are
        // stretched to 255.
        const double ys = full ? 1.0 : 255.0 / 219.0, cs = full ? 1.0 : 255.0 / 224.0;
        // Adds half away from zero, since the cast truncates: 255 / 219 x 65536 = 76309.04 gives
        // 76309.
        const auto fixed = [](double v) { return static_cast<int>(v * 65536 + (v < 0 ? -0.5 : 0.5)); };
        Y0 = full ? 0 : 16;
        YScale = fixed(ys);
        RV = fixed(cs * 2 * (1 - kr));
        BU = fixed(cs * 2 * (1 - kb));
        GU = fixed(cs * 2 * (1 - kb) * kb / kg);
        GV = fixed(cs * 2 * (1 - kr) * kr / kg);
    }
    // Takes off the 2^16 scale, then limits the result, as many YUV triples lie outside the RGB
    // cube.
    static std::uint8_t Clamp(int v) { return static_cast<std::uint8_t>(std::clamp(v >> 16, 0, 255)); }
    void Pixel(int y, int u, int v, std::uint8_t* rgb) const {
        // The added 2^15 is one half at this scale, so the later shift rounds to nearest. In
        // limited range y = 235 gives 219 x 76309 + 32768 = 16744439, which shifts down to 255,
        // and y = 16 gives 0.
        const int yy = (y - Y0) * YScale + (1 << 15);
        // Chroma is stored around 128, so u = v = 128 becomes zero and leaves a pure grey.
        u -= 128;
        v -= 128;
        rgb[0] = Clamp(yy + RV * v);
        rgb[1] = Clamp(yy - GU * u - GV * v);
        rgb[2] = Clamp(yy + BU * u);
    }
};

// The FFmpeg free functions take the address of the pointer in order to null it, so these deleters
// pass that of their own copy.
struct FormatCloser {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// Opens the file, picks one video stream, and then runs packets through the decoder. `take` judges
// one decoded frame and `drain` calls it for each frame the decoder has ready.
FlashReport AnalyseVideo(const std::string& path) {
    av_log_set_level(AV_LOG_QUIET);
    AVFormatContext* opened = nullptr;
    if (avformat_open_input(&opened, path.c_str(), nullptr, nullptr) < 0)
        throw BadInput(path, "neither a WebP nor a video this build can open");
    std::unique_ptr<AVFormatContext, FormatCloser> format(opened);
    // The headers' sizes, then the probe's decoders held to the same limit.
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            format->streams[i]->codecpar->width > 0)
            CheckFrameSize(path, format->streams[i]->codecpar->width, format->streams[i]->codecpar->height);
    // The probe opens decoders of its own, before the context below exists, and takes one
    // dictionary per stream. It leaves unused entries in them, so they are freed before either
    // error is thrown.
    std::vector<AVDictionary*> probe(format->nb_streams, nullptr);
    for (AVDictionary*& options : probe)
        av_dict_set_int(&options, "max_pixels", kMostPixels, 0);
    const int probed = avformat_find_stream_info(format.get(), probe.empty() ? nullptr : probe.data());
    for (AVDictionary*& options : probe)
        av_dict_free(&options);
    if (probed == AVERROR(ENOMEM)) throw std::bad_alloc();
    if (probed < 0) throw BadInput(path, "no readable streams");
    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (index < 0 || !codec) throw BadInput(path, "no video stream this build can decode");
    const AVStream* stream = format->streams[index];
    CheckFrameSize(path, stream->codecpar->width, stream->codecpar->height);
    std::unique_ptr<AVCodecContext, CodecCloser> context(avcodec_alloc_context3(codec));
    if (!context || avcodec_parameters_to_context(context.get(), stream->codecpar) < 0)
        throw BadInput(path, "the video decoder could not be opened");
    // The decoder itself refuses a frame over the limit that the headers did not announce.
    context->max_pixels = kMostPixels;
    if (avcodec_open2(context.get(), codec, nullptr) < 0)
        throw BadInput(path, "the video decoder could not be opened");

    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    std::optional<FlashAnalyser> analyser;
    std::vector<std::uint8_t> rgb;
    // Start of the latest frame and its distance from the one before, both in ms. They stand in
    // for a missing stamp and give the last frame its length.
    double lastMs = 0, frameMs = 0;
    std::int64_t decoded = 0;
    // Milliseconds per tick of the stream's clock: at a time base of 1/90000, stamp 3000 is 33.3
    // ms.
    const double unit = av_q2d(stream->time_base) * 1000;
    const auto take = [&] {
        const int width = frame->width, height = frame->height;
        // Chroma planes may be halved in either direction. In 4:2:0 both shifts are 1, so pixel
        // (5, 3) reads chroma sample (2, 1). Another layout must be refused, because the loop
        // below assumes three planes of one byte a sample.
        int shiftX = 0, shiftY = 0;
        switch (frame->format) {
        case AV_PIX_FMT_YUV420P:
        case AV_PIX_FMT_YUVJ420P:
            shiftX = shiftY = 1;
            break;
        case AV_PIX_FMT_YUV422P:
        case AV_PIX_FMT_YUVJ422P:
            shiftX = 1;
            break;
        case AV_PIX_FMT_YUV444P:
        case AV_PIX_FMT_YUVJ444P:
            break;
        default:
            throw BadInput(path, std::string("pixel format ") +
                                     av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame->format)) +
                                     " is not one the analyser reads");
        }
        // Repeated for each frame, since the decoded size can differ from the one in the headers.
        CheckFrameSize(path, width, height);
        // The analyser follows each pixel of one size of frame; a stream that changes size is refused
        // rather than judged on pixels that are not there.
        if (analyser && (width != analyser->Width() || height != analyser->Height()))
            throw BadInput(path, "the frame size changes from " + std::to_string(analyser->Width()) + " x " +
                                     std::to_string(analyser->Height()) + " to " + std::to_string(width) +
                                     " x " + std::to_string(height) + " at frame " +
                                     std::to_string(decoded + 1) + "; the analyser judges one size");
        // Created from the first decoded frame, so an empty value after the last drain means that
        // nothing was decoded.
        if (!analyser) analyser.emplace(width, height);
        AVColorRange range = frame->color_range;
        // The YUVJ formats mean full range by themselves, whatever the frame's range tag says.
        if (frame->format == AV_PIX_FMT_YUVJ420P || frame->format == AV_PIX_FMT_YUVJ422P ||
            frame->format == AV_PIX_FMT_YUVJ444P)
            range = AVCOL_RANGE_JPEG;
        const YuvToRgb convert(frame->colorspace, range, height);
        rgb.resize(static_cast<std::size_t>(width) * height * 3);
        for (int y = 0; y < height; ++y) {
            // Rows are stepped by linesize, not by width, because FFmpeg pads them. The offset is
            // signed as a linesize may be negative.
            const std::uint8_t* ys = frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0];
            const std::uint8_t* us =
                frame->data[1] + static_cast<std::ptrdiff_t>(y >> shiftY) * frame->linesize[1];
            const std::uint8_t* vs =
                frame->data[2] + static_cast<std::ptrdiff_t>(y >> shiftY) * frame->linesize[2];
            std::uint8_t* out = &rgb[static_cast<std::size_t>(y) * width * 3];
            for (int x = 0; x < width; ++x)
                convert.Pixel(ys[x], us[x >> shiftX], vs[x >> shiftX], out + 3 * x);
        }
        const std::int64_t stamp = frame->best_effort_timestamp;
        // A frame without a stamp is assumed to follow at the last spacing, or at 0 if it is the
        // first.
        double ms = stamp == AV_NOPTS_VALUE ? lastMs + frameMs : static_cast<double>(stamp) * unit;
        if (decoded > 0) {
            ms = std::max(ms, lastMs + 0.001); // a frame never starts before the one before it
            frameMs = ms - lastMs;
        }
        analyser->Frame(rgb.data(), 3, static_cast<std::size_t>(width) * 3, ms);
        lastMs = ms;
        ++decoded;
    };
    // EAGAIN means the decoder wants another packet and EOF that it is flushed; both end the loop
    // normally. Emptying it after each packet leaves room for the next one.
    const auto drain = [&] {
        for (;;) {
            const int got = avcodec_receive_frame(context.get(), frame.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
            if (got == AVERROR(ENOMEM)) throw std::bad_alloc();
            if (got < 0) throw BadInput(path, "a frame could not be decoded");
            take();
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(format.get(), packet.get()) >= 0) {
        if (packet->stream_index == index) {
            const int sent = avcodec_send_packet(context.get(), packet.get());
            av_packet_unref(packet.get());
            if (sent < 0 && sent != AVERROR(EAGAIN)) throw BadInput(path, "the video stream is damaged");
            drain();
        } else {
            av_packet_unref(packet.get());
        }
    }
    // A null packet tells the decoder that the input is over. Frames it held back for reordering
    // come out only now, so without this and the second drain the end of the recording would go
    // unjudged.
    avcodec_send_packet(context.get(), nullptr);
    drain();
    if (!analyser) throw BadInput(path, "the video holds no frames");
    // The last frame has no successor to end it, so it is given the spacing before it: starts at
    // 0, 40 and 80 ms end the recording at 120. A single frame gets no length.
    return analyser->Finish(lastMs + (frameMs > 0 ? frameMs : 0));
}

} // namespace

FlashReport AnalyseFlashesInFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw BadInput(path, "cannot read the file");
    std::vector<std::uint8_t> head(12);
    in.read(reinterpret_cast<char*>(head.data()), 12);
    // Keeps only the bytes really read, so a short file isn't matched on the zeros that filled the
    // buffer.
    head.resize(static_cast<std::size_t>(in.gcount()));
    if (IsWebp(head)) {
        // Back to the start, as the decoder needs the header bytes already consumed.
        in.seekg(0);
        std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (in.bad()) throw BadInput(path, "cannot read the file");
        return AnalyseWebp(path, bytes);
    }
    return AnalyseVideo(path);
}

} // namespace cardrec
