// Bitmap glyph tables for TCanvas text. The tables themselves are generated at build time by
// tools/glyphgen from the Cronyx Helvetica Bold PCF fonts (Debian xfonts-cronyx-100dpi) into
// <build>/generated/glyph_tables.cpp, so nothing reads a font file at run time.
#pragma once

#include <cstdint>

namespace vcl::glyphs {

// One glyph: a 1-bit bitmap of Width x Height pixels stored row by row, most significant bit first,
// rows packed back to back (no padding between rows), starting at byte Offset of the strike's Bits.
struct Glyph {
    std::uint16_t Code;   // Unicode code point; kReplacement for the font's default character
    std::uint16_t Offset; // first byte of the bitmap in Strike::Bits
    std::uint8_t Advance; // pen advance in pixels
    std::int8_t Left;     // bitmap's left edge relative to the pen position
    std::int8_t Top;      // bitmap's top row relative to the text cell's top
    std::uint8_t Width;   // bitmap size in pixels
    std::uint8_t Height;
};

// A font strike: glyphs sorted by Code. Printable ASCII 0x20..0x7E comes first, one glyph per code in
// order, so those are found by index; everything else by binary search.
struct Strike {
    const char* Name; // XLFD of the source font
    int PixelSize;    // em size in pixels
    int Ascent;       // baseline's distance from the cell top
    int CellHeight;   // text cell height (ascent + descent)
    const Glyph* Glyphs;
    int Count;
    const std::uint8_t* Bits;
};

constexpr std::uint16_t kReplacement = 0xFFFD;
constexpr int kFirstAscii = 0x20, kLastAscii = 0x7E;

// The 11-px strike (13-px cell) stands for "MS Sans Serif" 8 pt, the 20-px one (24-px cell) for 14 pt.
extern const Strike kSmall;
extern const Strike kLarge;

} // namespace vcl::glyphs
