// Image lists: pictures held in the program (24-bit RGB), loaded into the display's 16-bit format when
// the display restores its surfaces, cut into patterns row by row from the top left, and drawn by
// pattern number with the transparent colour (compared after conversion to 565) left out, clipped.
// A pattern number outside the list draws nothing; drawing never reads or writes out of bounds.
#pragma once

#include "platform/controls.h"
#include "platform/display.h"
#include "platform/surface.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vcl {

// A picture as stored in the program: 24-bit pixels, top row first, (r, g, b) per pixel.
struct TPicture {
    int Width = 0;
    int Height = 0;
    std::vector<std::uint8_t> Rgb; // Width * Height * 3 bytes
    // Reads a 24-bit device-independent bitmap: a 40-byte info header (larger V4/V5 headers are read
    // as their first 40 bytes), uncompressed, no colour table, rows bottom-up (top-down when the height
    // is negative) in blue-green-red order, each padded to 4 bytes; a 14-byte "BM" file header in front
    // is allowed and its pixel-data offset honoured. Raises Exception on anything else.
    static TPicture FromDib(const std::uint8_t* data, std::size_t size);
};

class TDXImageList;

class TPictureCollectionItem {
  public:
    std::string Name;
    int PatternWidth = 0;  // 0 or less: the whole picture width
    int PatternHeight = 0; // 0 or less: the whole picture height
    bool Transparent = false;
    TColor TransparentColor = clBlack;
    bool SystemMemory = false;
    TPicture Picture;

    // Converts the picture to 565 and cuts it into patterns with the settings in force now.
    void Restore();
    // Drops the converted pixels; drawing does nothing until the next Restore.
    void Release();
    int Width() const;  // the pattern width in effect
    int Height() const; // the pattern height in effect
    // (picture width / pattern width) * (picture height / pattern height), integer division.
    int PatternCount() const;
    // The rectangle of pattern `pattern` in the picture; empty for a number outside the patterns.
    TRect PatternRect(int pattern) const;
    // Draws pattern `pattern` with its top-left corner at (x, y), clipped to the target.
    void Draw(const SurfaceView& target, int x, int y, int pattern) const;
    // Draws pattern `pattern` mixed with the target: each covered pixel becomes, per 565 channel,
    // (pattern * alpha + target * (255 - alpha)) / 255 rounded to nearest. alpha >= 255 copies
    // (same as Draw); <= 0 draws nothing. The transparent colour is left out in both cases.
    void DrawAlpha(const SurfaceView& target, int x, int y, int pattern, int alpha) const;
    bool Loaded() const { return !pixels_.empty(); }

    // For loops that copy many patterns row by row: the loaded pattern's top-left pixel, the distance
    // between its rows in pixels, and its size as cut by the last Restore. Pixels is nullptr when the
    // list is not loaded or the number is outside the patterns.
    struct PatternPixels {
        const std::uint16_t* Pixels = nullptr;
        std::ptrdiff_t Pitch = 0;
        int Width = 0;
        int Height = 0;
    };
    PatternPixels Pattern(int pattern) const;

  private:
    // A run of opaque pixels in one row of a pattern, in pattern coordinates.
    struct Span {
        int X = 0;
        int Length = 0;
    };
    // Calls `run(dst, src, length)` for every opaque run of the pattern that is inside the target.
    template <class RunFn>
    void ForEachRun(const SurfaceView& target, int x, int y, int pattern, RunFn&& run) const;

    std::vector<std::uint16_t> pixels_; // the picture in 565, pictureWidth_ per row
    int pictureWidth_ = 0;
    int pictureHeight_ = 0;
    // The cut made by the last Restore.
    int patternWidth_ = 0;
    int patternHeight_ = 0;
    int columns_ = 0;
    int patternCount_ = 0;
    // Opaque runs, built by Restore when Transparent is set: the runs of row r of pattern p are
    // spans_[rowSpans_[p * patternHeight_ + r] .. rowSpans_[p * patternHeight_ + r + 1]).
    bool spansBuilt_ = false;
    std::uint16_t spansKey_ = 0; // the 565 transparent colour the runs leave out
    std::vector<Span> spans_;
    std::vector<std::uint32_t> rowSpans_;
};

class TDXImageList : public TComponent, public TDXDrawClient {
  public:
    explicit TDXImageList(TComponent* owner) : TComponent(owner) {}
    ~TDXImageList() override;

    // The display whose restores reload the pictures: registers with it as a client (and leaves the
    // previous one). Loads the pictures at once when that display is already initialised.
    void SetDXDraw(TDXDraw* dxdraw);
    TDXDraw* DXDraw() const { return dxdraw_; }

    TPictureCollectionItem* Add();
    int Count() const { return static_cast<int>(items_.size()); }
    TPictureCollectionItem* Items(int i) const { return items_.at(static_cast<std::size_t>(i)).get(); }
    // Loads every item: converts its picture and cuts its patterns.
    void Restore();

    // Every restore of the display reloads the pictures.
    void DXDrawRestored(TDXDraw&) override;
    // Drops the loaded pixels and the display: a display finalizes its clients as it is destroyed, so
    // the list leaves its clients here and never reaches back into it. SetDXDraw joins again.
    void DXDrawFinalized(TDXDraw&) override;

  private:
    TDXDraw* dxdraw_ = nullptr;
    std::vector<std::unique_ptr<TPictureCollectionItem>> items_;
};

} // namespace vcl
