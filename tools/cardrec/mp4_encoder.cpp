#include "mp4_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

namespace cardrec {

namespace {

constexpr double kFrameMs = 1000.0 / kMp4FrameRate;
// Encoder threads, fixed so that the bytes do not depend on the machine. Each encodes one frame, following
// the rows of the frames it refers to as they are done: with two, one of them often waits for the other
// and a core idles; three keep two cores busy (the file grows by about 0.2 %).
constexpr int kThreads = 3;
// Copies of the last picture that end the video (one more than x264's reordering delay).
constexpr std::int64_t kTailCopies = 3;
// Level 4.1's decoded picture buffer, in macroblocks.
constexpr int kLevelReferenceMacroblocks = 32768;

std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

void Check(int result, const char* what) {
    if (result < 0)
        throw std::runtime_error(std::string("MP4 encoding failed: ") + what + ": " + AvError(result));
}

// The file being muxed, in memory. The muxer writes it through one cursor and, to move its index to the
// front once the media data is written, reads it back through a second one.
struct MemoryFile {
    std::vector<std::uint8_t> Bytes;
};

struct Cursor {
    MemoryFile* File;
    std::int64_t Position = 0;
};

// FFmpeg 7 (libavformat 61) hands the write callback a const buffer; FFmpeg 5 and 6 a mutable one.
#if LIBAVFORMAT_VERSION_MAJOR >= 61
using WrittenBytes = const std::uint8_t*;
#else
using WrittenBytes = std::uint8_t*;
#endif

int WriteBytes(void* opaque, WrittenBytes data, int size) {
    auto* cursor = static_cast<Cursor*>(opaque);
    std::vector<std::uint8_t>& bytes = cursor->File->Bytes;
    const auto end = static_cast<std::size_t>(cursor->Position) + static_cast<std::size_t>(size);
    if (end > bytes.size()) bytes.resize(end);
    std::memcpy(bytes.data() + cursor->Position, data, static_cast<std::size_t>(size));
    cursor->Position += size;
    return size;
}

int ReadBytes(void* opaque, std::uint8_t* data, int size) {
    auto* cursor = static_cast<Cursor*>(opaque);
    const auto available = static_cast<std::int64_t>(cursor->File->Bytes.size()) - cursor->Position;
    if (available <= 0) return AVERROR_EOF;
    const int count = static_cast<int>(std::min<std::int64_t>(available, size));
    std::memcpy(data, cursor->File->Bytes.data() + cursor->Position, static_cast<std::size_t>(count));
    cursor->Position += count;
    return count;
}

std::int64_t SeekBytes(void* opaque, std::int64_t offset, int whence) {
    auto* cursor = static_cast<Cursor*>(opaque);
    const auto size = static_cast<std::int64_t>(cursor->File->Bytes.size());
    if (whence & AVSEEK_SIZE) return size;
    std::int64_t target = 0;
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
        target = offset;
        break;
    case SEEK_CUR:
        target = cursor->Position + offset;
        break;
    case SEEK_END:
        target = size + offset;
        break;
    default:
        return AVERROR(EINVAL);
    }
    if (target < 0) return AVERROR(EINVAL);
    cursor->Position = target;
    return target;
}

constexpr int kIoBufferSize = 1 << 16;

AVIOContext* OpenCursor(Cursor* cursor, bool write) {
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    if (!buffer) return nullptr;
    AVIOContext* io =
        avio_alloc_context(buffer, kIoBufferSize, write ? 1 : 0, cursor, write ? nullptr : ReadBytes,
                           write ? WriteBytes : nullptr, SeekBytes);
    if (!io) av_free(buffer);
    return io;
}

void CloseCursor(AVIOContext*& io) {
    if (!io) return;
    delete static_cast<Cursor*>(io->opaque);
    av_freep(&io->buffer);
    avio_context_free(&io);
}

// The muxer asks for the file by name only to read it back; it gets the memory file.
int OpenForReading(AVFormatContext* format, AVIOContext** io, const char*, int flags, AVDictionary**) {
    if (flags & AVIO_FLAG_WRITE) return AVERROR(EPERM);
    auto* cursor = new Cursor{static_cast<MemoryFile*>(format->opaque)};
    *io = OpenCursor(cursor, false);
    if (!*io) {
        delete cursor;
        return AVERROR(ENOMEM);
    }
    return 0;
}

int CloseReading(AVFormatContext*, AVIOContext* io) {
    CloseCursor(io);
    return 0;
}

// RGB565 to limited-range yuv420p. Luma is exact per pixel, from a table of all 65536 colours (swscale
// reads 565 one pixel at a time through a format lookup, the slowest part of a recording). Each 2x2 block
// shares one colour: a flat block gets its own; a block with an edge gets whichever candidate (the mean,
// or one of its pixels' colours) decodes closest to its four pixels. The mean alone turns a thin green
// stroke on black into pale grey-green; its own colour keeps it green and only tints the black pixels
// beside it, which the decoder mostly clips back to black.
class YuvConverter {
  public:
    explicit YuvConverter(bool bt709) {
        const double kr = bt709 ? 0.2126 : 0.299, kb = bt709 ? 0.0722 : 0.114, kg = 1 - kr - kb;
        const double scale = 255.0 / 224;
        redFromCr_ = static_cast<float>(scale * 2 * (1 - kr));
        blueFromCb_ = static_cast<float>(scale * 2 * (1 - kb));
        greenFromCb_ = static_cast<float>(scale * 2 * (1 - kb) * kb / kg);
        greenFromCr_ = static_cast<float>(scale * 2 * (1 - kr) * kr / kg);
        for (unsigned p = 0; p < 65536; ++p) {
            const auto pixel = static_cast<std::uint16_t>(p);
            const double r = vcl::Red8(pixel), g = vcl::Green8(pixel), b = vcl::Blue8(pixel);
            const double y = (kr * r + kg * g + kb * b) / 255;
            Colour& colour = colours_[p];
            colour.Luma = static_cast<std::uint8_t>(std::lround(16 + 219 * y));
            // In 1/64 steps, so four of them add up before the one rounding.
            colour.Cb64 =
                static_cast<std::int16_t>(std::lround(64 * (128 + 224 * (b / 255 - y) / (2 * (1 - kb)))));
            colour.Cr64 =
                static_cast<std::int16_t>(std::lround(64 * (128 + 224 * (r / 255 - y) / (2 * (1 - kr)))));
            colour.Rgb[0] = static_cast<float>(r);
            colour.Rgb[1] = static_cast<float>(g);
            colour.Rgb[2] = static_cast<float>(b);
            colour.LumaTerm = static_cast<float>(255.0 / 219 * (colour.Luma - 16));
        }
    }

    // Converts the 2x2 blocks that `changed` touches; `picture` still holds the rest from the calls before.
    void Convert(const Screen& screen, const Rect& changed, AVFrame& picture) {
        const int width = screen.Width;
        const int left = changed.Left & ~1, right = std::min(width, (changed.Right + 1) & ~1);
        const int topRow = changed.Top & ~1, bottomRow = std::min(screen.Height, (changed.Bottom + 1) & ~1);
        for (int y = topRow; y < bottomRow; y += 2) {
            const std::uint16_t* top = screen.Row(y);
            const std::uint16_t* bottom = top + width;
            std::uint8_t* lumaTop = picture.data[0] + static_cast<std::ptrdiff_t>(y) * picture.linesize[0];
            std::uint8_t* lumaBottom = lumaTop + picture.linesize[0];
            std::uint8_t* cb = picture.data[1] + static_cast<std::ptrdiff_t>(y / 2) * picture.linesize[1];
            std::uint8_t* cr = picture.data[2] + static_cast<std::ptrdiff_t>(y / 2) * picture.linesize[2];
            for (int x = left; x < right; x += 2) {
                const std::uint16_t block[4] = {top[x], top[x + 1], bottom[x], bottom[x + 1]};
                lumaTop[x] = colours_[block[0]].Luma;
                lumaTop[x + 1] = colours_[block[1]].Luma;
                lumaBottom[x] = colours_[block[2]].Luma;
                lumaBottom[x + 1] = colours_[block[3]].Luma;
                if (block[0] == block[1] && block[0] == block[2] && block[0] == block[3]) {
                    cb[x / 2] = static_cast<std::uint8_t>((colours_[block[0]].Cb64 + 32) >> 6);
                    cr[x / 2] = static_cast<std::uint8_t>((colours_[block[0]].Cr64 + 32) >> 6);
                } else {
                    const Chroma chroma = EdgeChroma(block);
                    cb[x / 2] = chroma.Cb;
                    cr[x / 2] = chroma.Cr;
                }
            }
        }
    }

  private:
    struct Colour {
        std::uint8_t Luma;
        std::int16_t Cb64, Cr64;
        float Rgb[3];
        float LumaTerm; // the luma's share of each decoded channel
    };
    struct Chroma {
        std::uint8_t Cb, Cr;
    };
    struct CacheEntry {
        std::uint64_t Key = 0; // the four pixels; 0 (all black) is flat, so never looked up
        Chroma Value{};
    };

    // Squared error of the four pixels decoded with one shared chroma, clipped as a decoder clips.
    float BlockError(const std::uint16_t block[4], int cbValue, int crValue) const {
        const float u = static_cast<float>(cbValue - 128), v = static_cast<float>(crValue - 128);
        const float dr = redFromCr_ * v, db = blueFromCb_ * u, dg = -greenFromCb_ * u - greenFromCr_ * v;
        float error = 0;
        for (int i = 0; i < 4; ++i) {
            const Colour& c = colours_[block[i]];
            const float decoded[3] = {std::clamp(c.LumaTerm + dr, 0.0f, 255.0f),
                                      std::clamp(c.LumaTerm + dg, 0.0f, 255.0f),
                                      std::clamp(c.LumaTerm + db, 0.0f, 255.0f)};
            for (int k = 0; k < 3; ++k)
                error += (decoded[k] - c.Rgb[k]) * (decoded[k] - c.Rgb[k]);
        }
        return error;
    }

    Chroma EdgeChroma(const std::uint16_t block[4]) {
        const std::uint64_t key = block[0] | (std::uint64_t{block[1]} << 16) |
                                  (std::uint64_t{block[2]} << 32) | (std::uint64_t{block[3]} << 48);
        CacheEntry& entry = cache_[(key * 0x9E3779B97F4A7C15ull) >> (64 - kCacheBits)];
        if (entry.Key == key) return entry.Value;
        int sumCb = 0, sumCr = 0;
        for (int i = 0; i < 4; ++i) {
            sumCb += colours_[block[i]].Cb64;
            sumCr += colours_[block[i]].Cr64;
        }
        Chroma best{static_cast<std::uint8_t>((sumCb + 128) >> 8),
                    static_cast<std::uint8_t>((sumCr + 128) >> 8)};
        float bestError = BlockError(block, best.Cb, best.Cr);
        for (int i = 0; i < 4; ++i) {
            const Chroma own{static_cast<std::uint8_t>((colours_[block[i]].Cb64 + 32) >> 6),
                             static_cast<std::uint8_t>((colours_[block[i]].Cr64 + 32) >> 6)};
            const float error = BlockError(block, own.Cb, own.Cr);
            if (error < bestError) {
                bestError = error;
                best = own;
            }
        }
        entry = {key, best};
        return best;
    }

    static constexpr int kCacheBits = 14;
    Colour colours_[65536];
    float redFromCr_, blueFromCb_, greenFromCb_, greenFromCr_;
    std::vector<CacheEntry> cache_ = std::vector<CacheEntry>(std::size_t{1} << kCacheBits);
};

} // namespace

struct Mp4Recording::Encoder {
    MemoryFile File;
    AVIOContext* Output = nullptr;
    AVFormatContext* Format = nullptr;
    AVStream* Stream = nullptr;
    AVCodecContext* Codec = nullptr;
    std::unique_ptr<YuvConverter> Converter;
    AVFrame* Picture = nullptr; // the current picture in yuv420p
    AVPacket* Packet = nullptr;
    int Width = 0, Height = 0;
    // How many 1/60 s each picture sent and not yet muxed lasts, by its time: the encoder hands packets
    // back in decoding order without their length, and the muxer needs the last one's.
    std::map<std::int64_t, std::int64_t> Lengths;

    ~Encoder() {
        av_packet_free(&Packet);
        av_frame_free(&Picture);
        avcodec_free_context(&Codec);
        if (Format) Format->pb = nullptr;
        avformat_free_context(Format);
        CloseCursor(Output);
    }

    void Open(int width, int height, const Mp4Settings& settings);
    void Convert(const Screen& screen, const Rect& changed);
    // Sends one frame (or, without one, the end of the stream) and muxes whatever the encoder has ready.
    void Encode(const AVFrame* frame);
};

void Mp4Recording::Encoder::Open(int width, int height, const Mp4Settings& settings) {
    Width = width;
    Height = height;
    if (width % 2 || height % 2)
        throw std::runtime_error("an MP4 (yuv420p) needs an even width and height, not " +
                                 std::to_string(width) + "x" + std::to_string(height));
    // The libraries' own messages would break the one-line errors; failures are reported from here.
    av_log_set_level(AV_LOG_QUIET);
    const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
    if (!h264) throw std::runtime_error("this libavcodec has no libx264 encoder");

    Check(avformat_alloc_output_context2(&Format, nullptr, "mp4", nullptr), "the MP4 muxer");
    Output = OpenCursor(new Cursor{&File}, true);
    if (!Output) throw std::runtime_error("MP4 encoding failed: out of memory");
    Format->pb = Output;
    Format->flags |= AVFMT_FLAG_CUSTOM_IO;
    Format->opaque = &File;
    Format->io_open = OpenForReading;
    Format->io_close2 = CloseReading;

    Codec = avcodec_alloc_context3(h264);
    if (!Codec) throw std::runtime_error("MP4 encoding failed: out of memory");
    Codec->width = width;
    Codec->height = height;
    Codec->pix_fmt = AV_PIX_FMT_YUV420P;
    Codec->time_base = {1, kMp4FrameRate};
    Codec->framerate = {kMp4FrameRate, 1};
    Codec->gop_size = 120; // a key frame at least every 120 pictures (card 1: 3.6 s), so players can seek
    // The screen is sRGB. Players that ignore the tags guess BT.601 below 720 lines and BT.709 from
    // there on; the matrix follows the same rule and is tagged, so both kinds show the right colours.
    const bool hd = height >= 720;
    Codec->color_range = AVCOL_RANGE_MPEG;
    Codec->color_primaries = AVCOL_PRI_BT709;
    Codec->color_trc = AVCOL_TRC_BT709;
    Codec->colorspace = hd ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
    // A fixed thread count: the same seed gives the same bytes on any machine.
    Codec->thread_count = kThreads;
    if (Format->oformat->flags & AVFMT_GLOBALHEADER) Codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    // Card 1's backdrop is three tile pictures, so a tile often shows a picture it showed a few pictures
    // before, moved by the drift and bob: many reference frames pay for themselves there (card 1's file
    // is 2.2 times smaller with 16 than with 1; with 12, files squeezed by a size limit lose much of their
    // quality). Level 4.1 (what phones and browsers decode in hardware) holds 32768 macroblocks of
    // reference pictures: 16 at 800x600, 10 at 1024x768. "best" is x264's "veryslow". The default is
    // "superfast", whose time goes mostly into the motion search over those references: it keeps the
    // search to whole pixels, as the cards draw everything at whole pixels; takes 8x8 partitions, as tile
    // edges fall inside macroblocks; and weighs no references, as the screen never fades as a whole. No
    // tune: "animation" deblocks harder, which softens one-pixel edges. High profile, which every phone of
    // the last decade decodes.
    const int macroblocks = ((width + 15) / 16) * ((height + 15) / 16);
    const int references = std::clamp(kLevelReferenceMacroblocks / macroblocks, 1, 16);
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.2f",
                  settings.RateFactor.value_or(DefaultRateFactor(settings.Quality)));
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", settings.Quality == Mp4Quality::Best ? "veryslow" : "superfast", 0);
    av_dict_set(&options, "crf", rate, 0);
    av_dict_set(&options, "profile", "high", 0);
    av_dict_set(&options, "level", "4.1", 0);
    std::string x264 = "ref=" + std::to_string(references);
    if (settings.Quality == Mp4Quality::Default) x264 += ":partitions=i8x8,i4x4,p8x8,b8x8:subme=0:weightp=0";
    av_dict_set(&options, "x264-params", x264.c_str(), 0);
    const int opened = avcodec_open2(Codec, h264, &options);
    av_dict_free(&options);
    Check(opened, "opening libx264");

    Stream = avformat_new_stream(Format, nullptr);
    if (!Stream) throw std::runtime_error("MP4 encoding failed: out of memory");
    Check(avcodec_parameters_from_context(Stream->codecpar, Codec), "the stream's parameters");
    Stream->time_base = Codec->time_base;

    AVDictionary* muxing = nullptr;
    av_dict_set(&muxing, "movflags", "+faststart", 0);
    const int written = avformat_write_header(Format, &muxing);
    av_dict_free(&muxing);
    Check(written, "the MP4 header");

    Converter = std::make_unique<YuvConverter>(hd);

    Picture = av_frame_alloc();
    Packet = av_packet_alloc();
    if (!Picture || !Packet) throw std::runtime_error("MP4 encoding failed: out of memory");
    Picture->format = AV_PIX_FMT_YUV420P;
    Picture->width = width;
    Picture->height = height;
    Picture->color_range = Codec->color_range;
    Picture->color_primaries = Codec->color_primaries;
    Picture->color_trc = Codec->color_trc;
    Picture->colorspace = Codec->colorspace;
    Check(av_frame_get_buffer(Picture, 0), "a picture buffer");
}

void Mp4Recording::Encoder::Convert(const Screen& screen, const Rect& changed) {
    // The encoder may still hold the previous picture.
    Check(av_frame_make_writable(Picture), "a picture buffer");
    Converter->Convert(screen, changed, *Picture);
}

void Mp4Recording::Encoder::Encode(const AVFrame* frame) {
    Check(avcodec_send_frame(Codec, frame), "encoding a frame");
    for (;;) {
        const int received = avcodec_receive_packet(Codec, Packet);
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
        Check(received, "encoding a frame");
        if (const auto length = Lengths.find(Packet->pts); length != Lengths.end()) {
            Packet->duration = length->second;
            Lengths.erase(length);
        }
        av_packet_rescale_ts(Packet, Codec->time_base, Stream->time_base);
        Packet->stream_index = Stream->index;
        Check(av_interleaved_write_frame(Format, Packet), "writing a frame");
    }
}

double DefaultRateFactor(Mp4Quality quality) {
    return quality == Mp4Quality::Best ? 18 : 21.75;
}

Mp4Recording::Mp4Recording(Mp4Settings settings) : settings_(settings) {}
Mp4Recording::~Mp4Recording() = default;

void Mp4Recording::EncodeHeld(std::int64_t until) {
    AVFrame* picture = encoder_->Picture;
    picture->pts = heldAt_;
    encoder_->Lengths[heldAt_] = until - heldAt_;
    sentAt_ = heldAt_;
    encoder_->Encode(picture);
    ++pictures_;
}

void Mp4Recording::Frame(const Screen& screen, const Rect& changed, std::int64_t startMs) {
    // The first 1/60 s whose middle comes at or after the start (starts only grow).
    std::int64_t at = heldAt_;
    while ((static_cast<double>(at) + 0.5) * kFrameMs < static_cast<double>(startMs))
        ++at;
    const bool first = !encoder_;
    if (first) {
        encoder_ = std::make_unique<Encoder>();
        encoder_->Open(screen.Width, screen.Height, settings_);
        at = 0;
    } else {
        if (screen.Width != encoder_->Width || screen.Height != encoder_->Height)
            throw std::runtime_error("the screen changed size during the run; an MP4 keeps one size");
        // Gone before the middle of any 1/60 s, the held picture is never seen: this one replaces it.
        if (at > heldAt_) EncodeHeld(at);
    }
    // Outside `changed` the screen is the picture converted last, which the buffer still holds.
    encoder_->Convert(screen, first ? Rect::Whole(screen) : changed);
    heldAt_ = at;
}

void Mp4Recording::Finish(std::int64_t endMs) {
    if (!encoder_) throw std::runtime_error("an MP4 needs at least one frame");
    // As many 1/60 s as fit the length, rounded; the last picture is shown at least once.
    length_ = std::max<std::int64_t>(std::llround(static_cast<double>(endMs) / kFrameMs), heldAt_ + 1);
    // The file's own length ends where the last packet in decoding order ends, and with pictures
    // reordered x264 dates each packet's decoding at the showing of the picture two before it: so the
    // last picture is shown again, as all-skipped copies of a few bytes each, in the video's last three
    // 1/60 s, and the length comes out right.
    encoder_->Picture->pict_type = AV_PICTURE_TYPE_P;
    // A last picture that starts too late for the copies starts up to three 1/60 s sooner instead, taken
    // from the picture before (still waiting in the encoder, its length not yet muxed); without them the
    // stream's length would lag by the two long-held pictures before it.
    if (sentAt_ >= 0 && heldAt_ > length_ - 1 - kTailCopies) {
        const std::int64_t sooner = std::max(sentAt_ + 1, length_ - 1 - kTailCopies);
        if (const auto before = encoder_->Lengths.find(sentAt_); before != encoder_->Lengths.end())
            before->second = sooner - sentAt_;
        heldAt_ = std::min(heldAt_, sooner);
    }
    const std::int64_t copies = std::clamp<std::int64_t>(length_ - 1 - heldAt_, 0, kTailCopies);
    EncodeHeld(length_ - copies);
    for (std::int64_t at = length_ - copies; at < length_; ++at) {
        heldAt_ = at;
        EncodeHeld(at + 1);
        --pictures_; // a copy, not a picture of its own
    }
    encoder_->Encode(nullptr);
    Check(av_write_trailer(encoder_->Format), "finishing the MP4");
    avio_flush(encoder_->Output);
    bytes_ = std::move(encoder_->File.Bytes);
    encoder_.reset();
}

} // namespace cardrec
