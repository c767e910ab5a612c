// TCanvas text: UTF-8 strings drawn with the baked bitmap strikes of glyphs.h.
//
// Font choice: Size <= 10 pt draws with the 11-px strike (13-px cell, standing for "MS Sans Serif"
// 8 pt), larger sizes with the 20-px strike (24-px cell, for 14 pt). Only the bold face is carried, so
// regular (and italic, underline, strike-out) text draws bold too; Font.Name is kept but does not change
// the face. Malformed UTF-8 and characters the tables lack draw as the font's default character.
#include "platform/canvas.h"

#include "glyphs.h"
#include "platform/utf8.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>

namespace vcl {

namespace {

using i64 = std::int64_t;

const glyphs::Strike& StrikeFor(const TFont& font) {
    return font.Size <= 10 ? glyphs::kSmall : glyphs::kLarge;
}

const glyphs::Glyph& Find(const glyphs::Strike& s, char32_t code) {
    if (code >= glyphs::kFirstAscii && code <= glyphs::kLastAscii)
        return s.Glyphs[code - glyphs::kFirstAscii];
    const glyphs::Glyph* end = s.Glyphs + s.Count;
    const glyphs::Glyph* g =
        std::lower_bound(s.Glyphs, end, code, [](const glyphs::Glyph& a, char32_t c) { return a.Code < c; });
    if (g != end && g->Code == code) return *g;
    return s.Glyphs[s.Count - 1]; // the replacement glyph sorts last (U+FFFD)
}

template <class F> void ForEachGlyph(const glyphs::Strike& s, const std::string& text, F&& f) {
    std::string_view rest(text);
    while (!rest.empty())
        f(Find(s, NextCodePoint(rest, Utf8Fault::Replace)));
}

i64 Width(const glyphs::Strike& s, const std::string& text) {
    i64 w = 0;
    ForEachGlyph(s, text, [&](const glyphs::Glyph& g) { w += g.Advance; });
    return w;
}

int ClampToInt(i64 v) {
    return static_cast<int>(
        std::clamp<i64>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Draws the glyph's set pixels; the caller has made sure the glyph's box overlaps the surface.
void DrawGlyph(const SurfaceView& t, const glyphs::Strike& s, const glyphs::Glyph& g, int gx, int gy,
               std::uint16_t c) {
    const int x0 = std::max(0, -gx), x1 = std::min<int>(g.Width, t.Width - gx);
    const int y0 = std::max(0, -gy), y1 = std::min<int>(g.Height, t.Height - gy);
    const std::uint8_t* bits = s.Bits + g.Offset;
    for (int y = y0; y < y1; ++y) {
        std::uint16_t* row = t.Row(gy + y);
        for (int x = x0, bit = y * g.Width + x0; x < x1; ++x, ++bit)
            if ((bits[bit >> 3] >> (7 - (bit & 7))) & 1) row[gx + x] = c;
    }
}

} // namespace

bool FontHasGlyph(const TFont& font, char32_t code) {
    const glyphs::Strike& s = StrikeFor(font);
    return code != glyphs::kReplacement && Find(s, code).Code == code;
}

int TCanvas::TextWidth(const std::string& text) const {
    return ClampToInt(Width(StrikeFor(Font), text));
}

int TCanvas::TextHeight(const std::string&) const {
    return StrikeFor(Font).CellHeight;
}

namespace {
TextWrittenHook textWritten = nullptr;
} // namespace

void SetTextWrittenHook(TextWrittenHook hook) {
    textWritten = hook;
}

void TCanvas::TextOut(int x, int y, const std::string& text) {
    const glyphs::Strike& s = StrikeFor(Font);
    const i64 width = Width(s, text);
    penPos_ = {ClampToInt(x + width), y};
    const SurfaceView& t = target_;
    if (t.Empty() || width == 0) return;
    if (i64{y} >= t.Height || i64{y} + s.CellHeight <= 0 || i64{x} >= t.Width || i64{x} + width <= 0) return;
    if (textWritten != nullptr) textWritten(text);

    if (Brush.Style == TBrushStyle::bsSolid) {
        Changed(y, i64{y} + s.CellHeight);
        const std::uint16_t bc = ColorTo565(Brush.Color);
        const i64 bx0 = std::max<i64>(x, 0), bx1 = std::min<i64>(x + width, t.Width);
        const i64 by0 = std::max<i64>(y, 0), by1 = std::min<i64>(i64{y} + s.CellHeight, t.Height);
        for (i64 row = by0; row < by1; ++row)
            FillPixels(t.Row(static_cast<int>(row)) + bx0, static_cast<std::size_t>(bx1 - bx0), bc);
    }
    const std::uint16_t fc = ColorTo565(Font.Color);
    i64 penX = x;
    ForEachGlyph(s, text, [&](const glyphs::Glyph& g) {
        const i64 gx = penX + g.Left, gy = i64{y} + g.Top;
        if (g.Width > 0 && gx < t.Width && gx + g.Width > 0 && gy < t.Height && gy + g.Height > 0) {
            Changed(gy, gy + g.Height);
            DrawGlyph(t, s, g, static_cast<int>(gx), static_cast<int>(gy), fc);
        }
        penX += g.Advance;
    });
}

} // namespace vcl
