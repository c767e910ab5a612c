// Canvas: GDI-style drawing on a 16-bit surface. Rectangles leave their right and bottom edges unpainted;
// lines exclude their end point and wide pens draw round ends; text is written on a box of the brush
// colour with its top-left corner at the point. The pen, brush, font and the pen position survive
// Release(). Drawing never raises: anything outside the surface is clipped, an empty surface draws nothing.
#pragma once

#include "platform/surface.h"
#include "platform/types.h"

#include <string>

namespace vcl {

// Told of each text a TextOut writes at least partly onto its surface, as UTF-8: lets a backend pass the
// words a card shows on to assistive technology. One hook for the program, none by default.
using TextWrittenHook = void (*)(const std::string& text);
void SetTextWrittenHook(TextWrittenHook hook);

class TPen {
  public:
    TColor Color = clBlack;
    int Width = 1; // widths <= 1 draw 1-px lines; widths above 1024 draw as 1024
};

enum class TBrushStyle { bsSolid, bsClear };

class TBrush {
  public:
    TColor Color = clWhite;
    TBrushStyle Style = TBrushStyle::bsSolid;
};

enum TFontStyle : unsigned { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
using TFontStyles = unsigned;

// Text is drawn with bitmap strikes baked from Cronyx Helvetica Bold: Size <= 10 uses the 11-px strike
// (13-px text cell, standing for "MS Sans Serif" 8 pt), larger sizes the 20-px strike (24-px cell, for
// 14 pt). Only the bold face is carried, so every Style draws bold; Name is kept but does not change the
// face. The tables cover printable ASCII and Windows-1251 but for ‡ ‰ ™, which the face lacks (see
// FontHasGlyph); other characters and malformed UTF-8 draw as the font's default character (a '?').
class TFont {
  public:
    std::string Name = "MS Sans Serif";
    int Size = 8; // points at 96 pixels per inch
    TFontStyles Style = 0;
    TColor Color = clBlack;
};

// True when the font's face has a glyph of its own for the code point (not the default character).
bool FontHasGlyph(const TFont& font, char32_t code);

class TCanvas {
  public:
    TPen Pen;
    TBrush Brush;
    TFont Font;

    // The surface drawn on; an empty view makes every drawing a no-op.
    void SetTarget(const SurfaceView& view) { target_ = view; }
    const SurfaceView& Target() const { return target_; }
    // Every drawing adds the rows it may touch to `rows` (none when null), so a present can skip the rest.
    void TrackChanges(ChangedRows* rows) { changed_ = rows; }

    TPoint PenPos() const { return penPos_; }
    void SetPenPos(TPoint p) { penPos_ = p; }

    // Moves the pen without drawing.
    void MoveTo(int x, int y);
    // Draws from the pen position to (x, y), which is left unpainted by a 1-px pen; the pen moves there.
    // A 1-px pen paints, along the longer axis, the pixel nearest the line (ties away from the start).
    // Pens wider than 1 px draw every pixel within Width / 2 of the segment, so ends and joins are round;
    // a segment with an end more than 2^20 px away is first cut to the surface's neighbourhood, which may
    // shift it by under half a pixel.
    void LineTo(int x, int y);
    // Fills (left, top)-(right - 1, bottom - 1) with the brush and outlines it with the 1-px pen.
    void Rectangle(int left, int top, int right, int bottom);
    // Writes UTF-8 text with its top-left corner at (x, y) in the font; a solid brush fills the text's box
    // (x, y)..(x + TextWidth - 1, y + TextHeight - 1) first, then the glyphs take the font colour.
    // The pen then stands at the text's right end, (x + TextWidth, y).
    void TextOut(int x, int y, const std::string& text);
    int TextWidth(const std::string& text) const;  // the sum of the characters' advances
    int TextHeight(const std::string& text) const; // the text cell's height: 13 or 24
    // Gives the device context back; nothing is lost, the next drawing takes it again.
    void Release() { ++releases_; }
    int ReleaseCount() const { return releases_; }

  private:
    void Changed(long long top, long long bottom) {
        if (changed_ != nullptr) changed_->Add(top, bottom, target_.Height);
    }
    SurfaceView target_;
    ChangedRows* changed_ = nullptr;
    TPoint penPos_;
    int releases_ = 0;
};

// The back surface's canvas.
class TDirectDrawSurfaceCanvas : public TCanvas {};

} // namespace vcl
