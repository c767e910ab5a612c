/*
 * Composes card 1's frame with SDL2, pixman and cairo, and card 2's picture with cairo, each into
 * an offscreen RGB565 image. The constructors turn the shared pictures and text lines into the
 * library's own images, Draw() composes them, and Pixel565() reads back what the last Draw() left,
 * so Draw() has to run first. The three card 1 classes paint in the same order: black, tiles,
 * blended sparks, then text, where later layers cover earlier ones. The helpers return images that
 * their caller must release, which the class destructors do.
 */
#include "peers.h"

#include "card_scenes.h"

#include <SDL.h>
#include <cairo.h>
#include <pixman.h>

#include <array>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace bench {

namespace {

using vcl::Surface565;

// Pattern `pattern` of an item as its own 565 picture; pixels the item leaves out read as `hole`.
Surface565 PatternPixels(const vcl::TPictureCollectionItem& item, int pattern, std::uint16_t hole) {
    Surface565 pixels(item.Width(), item.Height());
    // Filling comes first because drawing leaves the omitted pixels untouched; they keep this
    // value and can be recognised by it later.
    pixels.Fill(hole);
    item.Draw(pixels.View(), 0, 0, pattern);
    return pixels;
}

constexpr std::uint16_t kParticleKey = 0xFFFF; // the particle's transparent white, in 565
// Spark::Pattern indexes the list built from this count, so it must stay within 0 to 7.
constexpr int kParticlePatterns = 8;
// The chip number handed out by ForEachTile indexes the tile list directly, so it must stay within
// 0 to 2.
constexpr int kBackChips = 3;

// 565 to 8-bit channels, the way the display shows them.
std::array<std::uint8_t, 3> Channels(std::uint16_t p) {
    const int r = (p >> 11) & 31, g = (p >> 5) & 63, b = p & 31;
    // The top bits are repeated in the low bits so that full intensity reaches 255: red 31 gives
    // 248 | 7 = 255, red 16 gives 128 | 4 = 132, and green 63 gives 252 | 3 = 255. A plain shift
    // would stop at 248 or 252.
    return {static_cast<std::uint8_t>(r << 3 | r >> 2), static_cast<std::uint8_t>(g << 2 | g >> 4),
            static_cast<std::uint8_t>(b << 3 | b >> 2)};
}

// ------------------------------------------------------------------------------------ SDL2 surfaces

SDL_Surface* Sdl565Copy(const Surface565& pixels) {
    SDL_Surface* s =
        SDL_CreateRGBSurfaceWithFormat(0, pixels.Width(), pixels.Height(), 16, SDL_PIXELFORMAT_RGB565);
    if (s == nullptr) throw std::runtime_error(SDL_GetError());
    // Rows are copied one at a time because the pitch is in bytes and may include padding, while
    // the source rows follow each other without a gap. A row 3 pixels wide holds 6 bytes but can
    // take 8 in the surface.
    for (int y = 0; y < pixels.Height(); ++y)
        std::memcpy(static_cast<std::uint8_t*>(s->pixels) + y * s->pitch, pixels.Data() + y * pixels.Width(),
                    static_cast<std::size_t>(pixels.Width()) * 2);
    return s;
}

// Sparks use a colour key together with a per-surface alpha; tiles and text lines have neither and
// are copied opaquely.
class SdlCard1Frame final : public PeerDrawing {
  public:
    SdlCard1Frame() {
        const Card1Resources& card = Card1();
        frame_ = SDL_CreateRGBSurfaceWithFormat(0, kFrameWidth, kFrameHeight, 16, SDL_PIXELFORMAT_RGB565);
        for (int chip = 0; chip < kBackChips; ++chip)
            tiles_.push_back(Sdl565Copy(PatternPixels(*card.Back, chip, 0)));
        for (int p = 0; p < kParticlePatterns; ++p) {
            SDL_Surface* s = Sdl565Copy(PatternPixels(*card.Particle, p, kParticleKey));
            // The key is given in the surface's own pixel format. As that is RGB565, the constant
            // works without mapping.
            SDL_SetColorKey(s, SDL_TRUE, kParticleKey);
            // A surface without an alpha channel starts with blending off, and the alpha set in
            // Draw() would then have no effect.
            SDL_SetSurfaceBlendMode(s, SDL_BLENDMODE_BLEND);
            particles_.push_back(s);
        }
        for (const std::string& line : card.Lines)
            lines_.push_back(Sdl565Copy(RenderLine(line)));
    }
    ~SdlCard1Frame() override {
        for (auto* list : {&tiles_, &particles_, &lines_})
            for (SDL_Surface* s : *list)
                SDL_FreeSurface(s);
        SDL_FreeSurface(frame_);
    }
    void Draw() override {
        SDL_FillRect(frame_, nullptr, 0);
        ForEachTile([&](int x, int y, int chip) {
            // SDL takes only the position from this rectangle and writes the clipped result back
            // into it, so each blit needs a fresh one.
            SDL_Rect at{x, y, kTileSize, kTileSize};
            SDL_BlitSurface(tiles_[chip], nullptr, frame_, &at);
        });
        for (const Spark& spark : Sparks()) {
            SDL_Surface* s = particles_[spark.Pattern];
            // The alpha belongs to the surface, which sparks of the same pattern share, so it is
            // set again before each blit. It must lie within 0 to 255, or the cast would wrap it.
            SDL_SetSurfaceAlphaMod(s, static_cast<Uint8>(spark.Alpha));
            SDL_Rect at{spark.X, spark.Y, 2, 2};
            SDL_BlitSurface(s, nullptr, frame_, &at);
        }
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            // The line's picture is copied whole, so its background also replaces the tiles and
            // sparks beneath it.
            SDL_Rect at{kTextX, kLineStep * static_cast<int>(i), lines_[i]->w, lines_[i]->h};
            SDL_BlitSurface(lines_[i], nullptr, frame_, &at);
        }
    }
    std::uint16_t Pixel565(int x, int y) const override {
        // The pitch counts bytes, so the row is found through a byte pointer before x steps in
        // 16-bit pixels. Both coordinates must lie inside the frame.
        return reinterpret_cast<const std::uint16_t*>(static_cast<const std::uint8_t*>(frame_->pixels) +
                                                      y * frame_->pitch)[x];
    }

  private:
    SDL_Surface* frame_ = nullptr;
    std::vector<SDL_Surface*> tiles_, particles_, lines_;
};

// ------------------------------------------------------------------------------------------- pixman

pixman_image_t* Pixman565Copy(const Surface565& pixels) {
    // With no buffer passed in, pixman allocates the pixels itself and frees them with the last
    // reference.
    pixman_image_t* image =
        pixman_image_create_bits(PIXMAN_r5g6b5, pixels.Width(), pixels.Height(), nullptr, 0);
    auto* bits = reinterpret_cast<std::uint8_t*>(pixman_image_get_data(image));
    const int stride = pixman_image_get_stride(image);
    for (int y = 0; y < pixels.Height(); ++y)
        std::memcpy(bits + y * stride, pixels.Data() + y * pixels.Width(),
                    static_cast<std::size_t>(pixels.Width()) * 2);
    return image;
}

// A pattern with its transparent pixels as alpha 0, for OVER.
pixman_image_t* PixmanArgbCopy(const Surface565& pixels, std::uint16_t key) {
    pixman_image_t* image =
        pixman_image_create_bits(PIXMAN_a8r8g8b8, pixels.Width(), pixels.Height(), nullptr, 0);
    std::uint32_t* bits = pixman_image_get_data(image);
    // pixman reports the stride in bytes; dividing by 4 makes it count the 32-bit pixels that the
    // index below steps over.
    const int stride = pixman_image_get_stride(image) / 4;
    for (int y = 0; y < pixels.Height(); ++y)
        for (int x = 0; x < pixels.Width(); ++x) {
            const std::uint16_t p = pixels.Pixel(x, y);
            const auto [r, g, b] = Channels(p);
            // The format holds premultiplied colour, so a transparent pixel must be zero in its
            // colour channels too, or OVER would add that colour to the frame. Opaque pixels need
            // no scaling: 0xF800 becomes 0xFFFF0000.
            bits[y * stride + x] = p == key ? 0u : 0xFF000000u | r << 16 | g << 8 | b;
        }
    return image;
}

// Spark opacity comes from a mask image here, so the particle images themselves never change
// between sparks.
class PixmanCard1Frame final : public PeerDrawing {
  public:
    PixmanCard1Frame() {
        const Card1Resources& card = Card1();
        frame_ = pixman_image_create_bits(PIXMAN_r5g6b5, kFrameWidth, kFrameHeight, nullptr, 0);
        for (int chip = 0; chip < kBackChips; ++chip)
            tiles_.push_back(Pixman565Copy(PatternPixels(*card.Back, chip, 0)));
        for (int p = 0; p < kParticlePatterns; ++p)
            particles_.push_back(
                PixmanArgbCopy(PatternPixels(*card.Particle, p, kParticleKey), kParticleKey));
        for (const std::string& line : card.Lines)
            lines_.push_back(Pixman565Copy(RenderLine(line)));
        // One solid mask per possible alpha is made ahead, so Draw() only looks one up and
        // Spark::Alpha must be within 0 to 255. Multiplying by 257 spreads 8 bits over 16: 128
        // gives 0x8080 and 255 gives 0xFFFF.
        for (int a = 0; a < 256; ++a) {
            const pixman_color_t alpha{0, 0, 0, static_cast<std::uint16_t>(a * 257)};
            alphas_[a] = pixman_image_create_solid_fill(&alpha);
        }
    }
    ~PixmanCard1Frame() override {
        for (auto* list : {&tiles_, &particles_, &lines_})
            for (pixman_image_t* image : *list)
                pixman_image_unref(image);
        for (pixman_image_t* image : alphas_)
            pixman_image_unref(image);
        pixman_image_unref(frame_);
    }
    void Draw() override {
        const pixman_color_t black{0, 0, 0, 0xFFFF};
        const pixman_rectangle16_t all{0, 0, kFrameWidth, kFrameHeight};
        pixman_image_fill_rectangles(PIXMAN_OP_SRC, frame_, &black, 1, &all);
        ForEachTile([&](int x, int y, int chip) {
            pixman_image_composite32(PIXMAN_OP_SRC, tiles_[chip], nullptr, frame_, 0, 0, 0, 0, x, y,
                                     kTileSize, kTileSize);
        });
        // OVER multiplies the particle by the mask before blending: alpha 128 mixes about half
        // spark with half frame, and transparent particle pixels leave the frame as it was.
        for (const Spark& spark : Sparks())
            pixman_image_composite32(PIXMAN_OP_OVER, particles_[spark.Pattern], alphas_[spark.Alpha], frame_,
                                     0, 0, 0, 0, spark.X, spark.Y, 2, 2);
        for (std::size_t i = 0; i < lines_.size(); ++i)
            pixman_image_composite32(PIXMAN_OP_SRC, lines_[i], nullptr, frame_, 0, 0, 0, 0, kTextX,
                                     kLineStep * static_cast<int>(i), pixman_image_get_width(lines_[i]),
                                     pixman_image_get_height(lines_[i]));
    }
    std::uint16_t Pixel565(int x, int y) const override {
        const auto* bits = reinterpret_cast<const std::uint8_t*>(pixman_image_get_data(frame_));
        return reinterpret_cast<const std::uint16_t*>(bits + y * pixman_image_get_stride(frame_))[x];
    }

  private:
    pixman_image_t* frame_ = nullptr;
    std::vector<pixman_image_t*> tiles_, particles_, lines_;
    std::array<pixman_image_t*, 256> alphas_{};
};

// -------------------------------------------------------------------------------------------- cairo

cairo_surface_t* Cairo565Copy(const Surface565& pixels) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB16_565, pixels.Width(), pixels.Height());
    // Cairo wants a flush before its pixels are touched directly and mark_dirty afterwards, so
    // that it does not go on using stale contents.
    cairo_surface_flush(s);
    unsigned char* bits = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < pixels.Height(); ++y)
        std::memcpy(bits + y * stride, pixels.Data() + y * pixels.Width(),
                    static_cast<std::size_t>(pixels.Width()) * 2);
    cairo_surface_mark_dirty(s);
    return s;
}

cairo_surface_t* CairoArgbCopy(const Surface565& pixels, std::uint16_t key) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixels.Width(), pixels.Height());
    cairo_surface_flush(s);
    auto* bits = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(s));
    const int stride = cairo_image_surface_get_stride(s) / 4;
    for (int y = 0; y < pixels.Height(); ++y)
        for (int x = 0; x < pixels.Width(); ++x) {
            const std::uint16_t p = pixels.Pixel(x, y);
            const auto [r, g, b] = Channels(p);
            // ARGB32 is premultiplied as well, hence the all-zero value for key pixels.
            bits[y * stride + x] = p == key ? 0u : 0xFF000000u | r << 16 | g << 8 | b;
        }
    cairo_surface_mark_dirty(s);
    return s;
}

// Serves both cairo classes. The flush completes pending drawing before memory is read; x and y
// must lie inside the surface.
std::uint16_t CairoPixel(cairo_surface_t* s, int x, int y) {
    cairo_surface_flush(s);
    const unsigned char* bits = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
    return reinterpret_cast<const std::uint16_t*>(bits)[x];
}

// One context serves all frames and keeps its state between calls, so Draw() sets the operator
// anew for each stage.
class CairoCard1Frame final : public PeerDrawing {
  public:
    CairoCard1Frame() {
        const Card1Resources& card = Card1();
        frame_ = cairo_image_surface_create(CAIRO_FORMAT_RGB16_565, kFrameWidth, kFrameHeight);
        cr_ = cairo_create(frame_);
        for (int chip = 0; chip < kBackChips; ++chip)
            tiles_.push_back(Cairo565Copy(PatternPixels(*card.Back, chip, 0)));
        for (int p = 0; p < kParticlePatterns; ++p)
            particles_.push_back(CairoArgbCopy(PatternPixels(*card.Particle, p, kParticleKey), kParticleKey));
        for (const std::string& line : card.Lines)
            lines_.push_back(Cairo565Copy(RenderLine(line)));
    }
    ~CairoCard1Frame() override {
        // The context may still hold the last picture as its source; cairo counts references, so
        // giving up ours first is fine.
        for (auto* list : {&tiles_, &particles_, &lines_})
            for (cairo_surface_t* s : *list)
                cairo_surface_destroy(s);
        cairo_destroy(cr_);
        cairo_surface_destroy(frame_);
    }
    void Draw() override {
        cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_rgb(cr_, 0, 0, 0);
        cairo_paint(cr_);
        auto blit = [&](cairo_surface_t* s, int x, int y, int w, int h) {
            // The offset puts the picture's top-left corner on the rectangle's; without it the
            // picture would be sampled from the frame's origin. The rectangle limits what SOURCE
            // replaces, and its whole-number edges leave no partly covered pixels.
            cairo_set_source_surface(cr_, s, x, y);
            cairo_rectangle(cr_, x, y, w, h);
            cairo_fill(cr_);
        };
        ForEachTile([&](int x, int y, int chip) { blit(tiles_[chip], x, y, kTileSize, kTileSize); });
        cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
        for (const Spark& spark : Sparks()) {
            // Painting with alpha fills the entire clip, so the clip is cut to the spark's 2 by 2
            // pixels. Clips only ever shrink, so without the restore the next spark would be
            // confined to the overlap with this one.
            cairo_save(cr_);
            cairo_rectangle(cr_, spark.X, spark.Y, 2, 2);
            cairo_clip(cr_);
            cairo_set_source_surface(cr_, particles_[spark.Pattern], spark.X, spark.Y);
            cairo_paint_with_alpha(cr_, spark.Alpha / 255.0);
            cairo_restore(cr_);
        }
        // Back to plain copying, so the text pictures replace what lies below.
        cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
        for (std::size_t i = 0; i < lines_.size(); ++i)
            blit(lines_[i], kTextX, kLineStep * static_cast<int>(i), cairo_image_surface_get_width(lines_[i]),
                 cairo_image_surface_get_height(lines_[i]));
        cairo_surface_flush(frame_);
    }
    std::uint16_t Pixel565(int x, int y) const override { return CairoPixel(frame_, x, y); }

  private:
    cairo_surface_t* frame_ = nullptr;
    cairo_t* cr_ = nullptr;
    std::vector<cairo_surface_t*> tiles_, particles_, lines_;
};

class CairoCard2Picture final : public PeerDrawing {
  public:
    CairoCard2Picture() {
        picture_ = cairo_image_surface_create(CAIRO_FORMAT_RGB16_565, kPictureWidth, kPictureHeight);
        cr_ = cairo_create(picture_);
        // These pen settings stay in the context and Draw() does not alter them, so setting them
        // once is enough. Without antialiasing, a pixel takes either the full stroke colour or
        // none.
        cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
        cairo_set_line_cap(cr_, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
        cairo_set_line_width(cr_, kPenWidth);
    }
    ~CairoCard2Picture() override {
        cairo_destroy(cr_);
        cairo_surface_destroy(picture_);
    }
    void Draw() override {
        cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_rgb(cr_, 0, 0, 0);
        cairo_paint(cr_);
        for (const PenStroke& s : Card2Strokes()) {
            cairo_set_source_rgb(cr_, vcl::GetRValue(s.Colour) / 255.0, vcl::GetGValue(s.Colour) / 255.0,
                                 vcl::GetBValue(s.Colour) / 255.0);
            // Pixel centres lie on half coordinates in cairo.
            cairo_move_to(cr_, s.From.X + 0.5, s.From.Y + 0.5);
            // With width 5, a vertical stroke at x = 10 runs along 10.5 and spans 8 to 13, which
            // is exactly pixels 8 to 12.
            cairo_line_to(cr_, s.To.X + 0.5, s.To.Y + 0.5);
            // Stroking also clears the path, so each stroke gets its own caps and later strokes
            // cover earlier ones.
            cairo_stroke(cr_);
        }
        cairo_surface_flush(picture_);
    }
    std::uint16_t Pixel565(int x, int y) const override { return CairoPixel(picture_, x, y); }

  private:
    cairo_surface_t* picture_ = nullptr;
    cairo_t* cr_ = nullptr;
};

} // namespace

// The factories do the whole picture conversion before returning, so they belong outside any timed
// section. The caller owns the result; this one throws std::runtime_error if SDL cannot create a
// picture's surface.
std::unique_ptr<PeerDrawing> MakeSdlCard1Frame() {
    return std::make_unique<SdlCard1Frame>();
}
std::unique_ptr<PeerDrawing> MakePixmanCard1Frame() {
    return std::make_unique<PixmanCard1Frame>();
}
std::unique_ptr<PeerDrawing> MakeCairoCard1Frame() {
    return std::make_unique<CairoCard1Frame>();
}
std::unique_ptr<PeerDrawing> MakeCairoCard2Picture() {
    return std::make_unique<CairoCard2Picture>();
}

} // namespace bench
