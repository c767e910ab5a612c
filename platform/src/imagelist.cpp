// Image lists: the 24-bit DIB reader, the 565 conversion and pattern cut, and the pattern blitters.
// Limits: 24-bit uncompressed pictures only; the blend rounds to nearest; no stretching or rotation.
// Speed: an opaque pattern row is one memcpy; a transparent pattern is pre-cut into runs of opaque
// pixels at restore, so drawing never compares pixels against the transparent colour.
#include "platform/imagelist.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace vcl {

namespace {

std::uint32_t ReadU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::int32_t ReadS32(const std::uint8_t* p) {
    return static_cast<std::int32_t>(ReadU32(p));
}
std::uint16_t ReadU16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

[[noreturn]] void Malformed(const std::string& why) {
    throw Exception("Bitmap: " + why);
}

// One 565 pixel of the pattern over one of the target, per channel (s * a + d * (255 - a)) / 255,
// rounded to nearest (255 is odd, so there are no ties).
inline std::uint16_t Blend565(std::uint16_t s, std::uint16_t d, int alpha) {
    const int inverse = 255 - alpha;
    const int r = (((s >> 11) & 31) * alpha + ((d >> 11) & 31) * inverse + 127) / 255;
    const int g = (((s >> 5) & 63) * alpha + ((d >> 5) & 63) * inverse + 127) / 255;
    const int b = ((s & 31) * alpha + (d & 31) * inverse + 127) / 255;
    return static_cast<std::uint16_t>((r << 11) | (g << 5) | b);
}

} // namespace

TPicture TPicture::FromDib(const std::uint8_t* data, std::size_t size) {
    if (data == nullptr) Malformed("no data");
    constexpr std::size_t fileHeaderSize = 14;
    constexpr std::size_t infoHeaderSize = 40;
    std::size_t header = 0;
    std::uint64_t pixelOffset = 0;
    if (size >= 2 && data[0] == 'B' && data[1] == 'M') {
        if (size < fileHeaderSize) Malformed("truncated file header");
        header = fileHeaderSize;
        pixelOffset = ReadU32(data + 10);
    }
    if (size - header < infoHeaderSize) Malformed("truncated info header");
    const std::uint8_t* info = data + header;
    const std::uint32_t infoSize = ReadU32(info);
    if (infoSize < infoHeaderSize || infoSize > size - header) Malformed("unsupported info header");
    const std::int32_t width = ReadS32(info + 4);
    const std::int32_t height = ReadS32(info + 8);
    const std::uint16_t planes = ReadU16(info + 12);
    const std::uint16_t bitCount = ReadU16(info + 14);
    const std::uint32_t compression = ReadU32(info + 16);
    const std::uint32_t coloursUsed = ReadU32(info + 32);
    if (planes != 1) Malformed("planes must be 1");
    if (bitCount != 24) Malformed("only 24-bit pictures are supported");
    if (compression != 0) Malformed("compressed pictures are not supported");
    if (width <= 0 || height == 0 || height == std::numeric_limits<std::int32_t>::min())
        Malformed("bad picture size");

    const bool topDown = height < 0;
    const std::uint64_t rows = topDown ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(height))
                                       : static_cast<std::uint64_t>(height);
    const std::uint64_t rowBytes = static_cast<std::uint64_t>(width) * 3;
    const std::uint64_t stride = (rowBytes + 3) & ~std::uint64_t{3};
    std::uint64_t start = header + infoSize + static_cast<std::uint64_t>(coloursUsed) * 4;
    if (pixelOffset != 0) {
        if (pixelOffset < header + infoSize) Malformed("pixel data overlaps the header");
        start = pixelOffset;
    }
    // Checked piecewise so that no product can overflow; the last row may lack its padding.
    if (start > size || rowBytes > size || rows - 1 > size / stride) Malformed("pixel data truncated");
    if (start + stride * (rows - 1) + rowBytes > size) Malformed("pixel data truncated");

    TPicture picture;
    picture.Width = width;
    picture.Height = static_cast<int>(rows);
    picture.Rgb.resize(static_cast<std::size_t>(rowBytes * rows));
    for (std::uint64_t y = 0; y < rows; ++y) {
        const std::uint64_t fileRow = topDown ? y : rows - 1 - y;
        const std::uint8_t* src = data + start + fileRow * stride;
        std::uint8_t* dst = picture.Rgb.data() + y * rowBytes;
        for (std::int32_t x = 0; x < width; ++x, src += 3, dst += 3) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
        }
    }
    return picture;
}

int TPictureCollectionItem::Width() const {
    return PatternWidth > 0 ? PatternWidth : Picture.Width;
}

int TPictureCollectionItem::Height() const {
    return PatternHeight > 0 ? PatternHeight : Picture.Height;
}

int TPictureCollectionItem::PatternCount() const {
    const int w = Width(), h = Height();
    if (w <= 0 || h <= 0 || Picture.Width <= 0 || Picture.Height <= 0) return 0;
    return (Picture.Width / w) * (Picture.Height / h);
}

TRect TPictureCollectionItem::PatternRect(int pattern) const {
    if (pattern < 0 || pattern >= PatternCount()) return {};
    const int w = Width(), h = Height();
    const int columns = Picture.Width / w;
    const int left = (pattern % columns) * w, top = (pattern / columns) * h;
    return {left, top, left + w, top + h};
}

void TPictureCollectionItem::Release() {
    pixels_.clear();
    pixels_.shrink_to_fit();
    spans_.clear();
    rowSpans_.clear();
    spansBuilt_ = false;
    pictureWidth_ = pictureHeight_ = 0;
    patternWidth_ = patternHeight_ = columns_ = patternCount_ = 0;
}

void TPictureCollectionItem::Restore() {
    const int w = Picture.Width, h = Picture.Height;
    if (w < 0 || h < 0 || Picture.Rgb.size() < static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3)
        throw Exception("Picture \"" + Name + "\": pixel data does not match its size");
    Release();
    if (w == 0 || h == 0) return;

    pictureWidth_ = w;
    pictureHeight_ = h;
    pixels_.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    const std::uint8_t* rgb = Picture.Rgb.data();
    for (std::uint16_t& pixel : pixels_) {
        pixel = Rgb565(rgb[0], rgb[1], rgb[2]);
        rgb += 3;
    }

    patternWidth_ = Width();
    patternHeight_ = Height();
    columns_ = w / patternWidth_;
    patternCount_ = columns_ * (h / patternHeight_);
    if (!Transparent || patternCount_ == 0) return;

    // Runs of opaque pixels, row by row of every pattern.
    spansKey_ = ColorTo565(TransparentColor);
    rowSpans_.reserve(static_cast<std::size_t>(patternCount_) * patternHeight_ + 1);
    for (int p = 0; p < patternCount_; ++p) {
        const int left = (p % columns_) * patternWidth_, top = (p / columns_) * patternHeight_;
        for (int r = 0; r < patternHeight_; ++r) {
            rowSpans_.push_back(static_cast<std::uint32_t>(spans_.size()));
            const std::uint16_t* row = &pixels_[static_cast<std::size_t>(top + r) * w + left];
            for (int x = 0; x < patternWidth_;) {
                if (row[x] == spansKey_) {
                    ++x;
                    continue;
                }
                const int begin = x;
                while (x < patternWidth_ && row[x] != spansKey_)
                    ++x;
                spans_.push_back({begin, x - begin});
            }
        }
    }
    rowSpans_.push_back(static_cast<std::uint32_t>(spans_.size()));
    spansBuilt_ = true;
}

template <class RunFn>
void TPictureCollectionItem::ForEachRun(const SurfaceView& target, int x, int y, int pattern,
                                        RunFn&& run) const {
    if (pattern < 0 || pattern >= patternCount_ || pixels_.empty() || target.Empty()) return;
    // The visible part of the pattern, in pattern coordinates; decided in 64 bits, since -x and
    // target.Width - x overflow an int for positions near its limits. Once non-empty, it lies in the pattern.
    const long long left0 = std::max(0LL, -static_cast<long long>(x));
    const long long top0 = std::max(0LL, -static_cast<long long>(y));
    const long long right0 = std::min<long long>(patternWidth_, static_cast<long long>(target.Width) - x);
    const long long bottom0 = std::min<long long>(patternHeight_, static_cast<long long>(target.Height) - y);
    if (left0 >= right0 || top0 >= bottom0) return;
    const int x0 = static_cast<int>(left0), x1 = static_cast<int>(right0);
    const int y0 = static_cast<int>(top0), y1 = static_cast<int>(bottom0);

    const int left = (pattern % columns_) * patternWidth_, top = (pattern / columns_) * patternHeight_;
    // The case is chosen once and each loop only steps two pointers: this loop runs for every row of
    // every tile of the backdrop, and per-row bookkeeping would cost as much as the copies.
    const std::ptrdiff_t sourcePitch = pictureWidth_;
    const std::ptrdiff_t targetPitch = target.PitchBytes / static_cast<std::ptrdiff_t>(sizeof(std::uint16_t));
    // Both point at pattern column x0 of the first visible row; column c is at offset c - x0.
    const std::uint16_t* src =
        pixels_.data() + static_cast<std::ptrdiff_t>(top + y0) * sourcePitch + left + x0;
    std::uint16_t* dst = target.Row(y + y0) + (x + x0);
    const int rows = y1 - y0;
    if (!Transparent) {
        const int length = x1 - x0;
        for (int r = 0; r < rows; ++r, src += sourcePitch, dst += targetPitch)
            run(dst, src, length);
        return;
    }
    const std::uint16_t key = ColorTo565(TransparentColor);
    if (spansBuilt_ && spansKey_ == key) {
        const Span* spans = spans_.data();
        const std::uint32_t* rowSpans =
            rowSpans_.data() + static_cast<std::size_t>(pattern) * patternHeight_ + y0;
        for (int r = 0; r < rows; ++r, src += sourcePitch, dst += targetPitch) {
            for (std::uint32_t i = rowSpans[r], end = rowSpans[r + 1]; i < end; ++i) {
                const int a = std::max(spans[i].X, x0);
                const int b = std::min(spans[i].X + spans[i].Length, x1);
                if (a < b) run(dst + (a - x0), src + (a - x0), b - a);
            }
        }
        return;
    }
    // Settings changed since the restore: compare pixels, so that drawing stays correct.
    for (int r = 0; r < rows; ++r, src += sourcePitch, dst += targetPitch) {
        const int length = x1 - x0;
        for (int c = 0; c < length;) {
            if (src[c] == key) {
                ++c;
                continue;
            }
            const int begin = c;
            while (c < length && src[c] != key)
                ++c;
            run(dst + begin, src + begin, c - begin);
        }
    }
}

TPictureCollectionItem::PatternPixels TPictureCollectionItem::Pattern(int pattern) const {
    if (pattern < 0 || pattern >= patternCount_ || pixels_.empty()) return {};
    const int left = (pattern % columns_) * patternWidth_, top = (pattern / columns_) * patternHeight_;
    return {pixels_.data() + static_cast<std::ptrdiff_t>(top) * pictureWidth_ + left, pictureWidth_,
            patternWidth_, patternHeight_};
}

void TPictureCollectionItem::Draw(const SurfaceView& target, int x, int y, int pattern) const {
    ForEachRun(target, x, y, pattern, [](std::uint16_t* dst, const std::uint16_t* src, int length) {
        CopyPixels(dst, src, length);
    });
}

void TPictureCollectionItem::DrawAlpha(const SurfaceView& target, int x, int y, int pattern,
                                       int alpha) const {
    if (alpha <= 0) return;
    if (alpha >= 255) {
        Draw(target, x, y, pattern);
        return;
    }
    ForEachRun(target, x, y, pattern, [alpha](std::uint16_t* dst, const std::uint16_t* src, int length) {
        for (int i = 0; i < length; ++i)
            dst[i] = Blend565(src[i], dst[i], alpha);
    });
}

TDXImageList::~TDXImageList() {
    if (dxdraw_ != nullptr) dxdraw_->RemoveClient(this);
}

void TDXImageList::SetDXDraw(TDXDraw* dxdraw) {
    if (dxdraw == dxdraw_) return;
    if (dxdraw_ != nullptr) dxdraw_->RemoveClient(this);
    dxdraw_ = dxdraw;
    if (dxdraw_ == nullptr) return;
    dxdraw_->AddClient(this);
    // A display that is up already will not restore again by itself.
    if (dxdraw_->Initialized()) Restore();
}

TPictureCollectionItem* TDXImageList::Add() {
    items_.push_back(std::make_unique<TPictureCollectionItem>());
    return items_.back().get();
}

void TDXImageList::Restore() {
    for (auto& item : items_)
        item->Restore();
}

void TDXImageList::DXDrawRestored(TDXDraw&) {
    Restore();
}

void TDXImageList::DXDrawFinalized(TDXDraw& dxdraw) {
    for (auto& item : items_)
        item->Release();
    // The display may be going away (its destructor finalizes its clients): drop it now, so that our
    // own destructor never reaches a display that is gone.
    dxdraw.RemoveClient(this);
    if (dxdraw_ == &dxdraw) dxdraw_ = nullptr;
}

} // namespace vcl
