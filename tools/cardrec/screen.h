// One picture of the whole screen in the display's pixel format (RGB565), a rectangle of it, and its
// conversion to 8-bit RGB. The conversion replicates each channel's top bits into its low bits, so black
// stays 0, full intensity becomes 255, and the 565 value can be read back from the RGB one exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cardrec {

struct Screen {
    int Width = 0;
    int Height = 0;
    std::vector<std::uint16_t> Pixels; // row by row, no padding

    friend bool operator==(const Screen&, const Screen&) = default;
    std::uint16_t* Row(int y) { return Pixels.data() + static_cast<std::size_t>(y) * Width; }
    const std::uint16_t* Row(int y) const { return Pixels.data() + static_cast<std::size_t>(y) * Width; }
};

// [Left, Right) x [Top, Bottom) in screen pixels; empty when either side is.
struct Rect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool Empty() const { return Left >= Right || Top >= Bottom; }
    static Rect Whole(const Screen& screen) { return {0, 0, screen.Width, screen.Height}; }
    static Rect Rows(const Screen& screen, int top, int bottom) { return {0, top, screen.Width, bottom}; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

// One 565 pixel as 8-bit opaque ARGB (alpha in the top byte), as image encoders take it.
inline std::uint32_t ToArgb(std::uint16_t p) {
    const unsigned r = p >> 11, g = (p >> 5) & 0x3F, b = p & 0x1F;
    return 0xFF000000u | (((r << 3) | (r >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) | ((b << 3) | (b >> 2));
}

inline void ToRgb(const Screen& screen, std::vector<std::uint8_t>& rgb) {
    rgb.resize(screen.Pixels.size() * 3);
    std::uint8_t* out = rgb.data();
    for (const std::uint16_t p : screen.Pixels) {
        const unsigned r = p >> 11, g = (p >> 5) & 0x3F, b = p & 0x1F;
        *out++ = static_cast<std::uint8_t>((r << 3) | (r >> 2));
        *out++ = static_cast<std::uint8_t>((g << 2) | (g >> 4));
        *out++ = static_cast<std::uint8_t>((b << 3) | (b >> 2));
    }
}

} // namespace cardrec
