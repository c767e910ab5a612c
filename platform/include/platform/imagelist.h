// Image lists: pictures held in the program (24-bit RGB), loaded into the display's 16-bit format when
// the display restores its surfaces, cut into patterns row by row from the top left, and drawn by
// pattern number with the transparent colour (compared after conversion to 565) left out, clipped.
#pragma once

#include "platform/controls.h"
#include "platform/display.h"
#include "platform/surface.h"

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
    // Reads a 24-bit device-independent bitmap: a 40-byte info header, no colour table, rows bottom-up
    // in blue-green-red order, each padded to 4 bytes; a 14-byte file header in front is allowed.
    // Raises Exception on anything else.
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

    // Converts the picture to 565 and cuts it into patterns.
    void Restore();
    int Width() const;  // the pattern width in effect
    int Height() const; // the pattern height in effect
    int PatternCount() const;
    // Draws pattern `pattern` with its top-left corner at (x, y), clipped to the target.
    void Draw(const SurfaceView& target, int x, int y, int pattern) const;
    // Draws pattern `pattern` mixed with the target: each covered pixel becomes
    // pattern * alpha / 255 + target * (255 - alpha) / 255 per channel. alpha >= 255 copies; <= 0 nothing.
    void DrawAlpha(const SurfaceView& target, int x, int y, int pattern, int alpha) const;
    bool Loaded() const { return !pixels_.empty(); }

  private:
    friend class TDXImageList;
    std::vector<std::uint16_t> pixels_; // the picture in 565, Picture.Width per row
    int pictureWidth_ = 0;
    int pictureHeight_ = 0;
};

class TDXImageList : public TComponent, public TDXDrawClient {
  public:
    explicit TDXImageList(TComponent* owner) : TComponent(owner) {}
    ~TDXImageList() override;

    // The display whose restores reload the pictures.
    void SetDXDraw(TDXDraw* dxdraw);
    TDXDraw* DXDraw() const { return dxdraw_; }

    TPictureCollectionItem* Add();
    int Count() const { return static_cast<int>(items_.size()); }
    TPictureCollectionItem* Items(int i) const { return items_.at(static_cast<std::size_t>(i)).get(); }

    void DXDrawRestored(TDXDraw&) override;
    void DXDrawFinalized(TDXDraw&) override;

  private:
    TDXDraw* dxdraw_ = nullptr;
    std::vector<std::unique_ptr<TPictureCollectionItem>> items_;
};

} // namespace vcl
