// One picture of the whole screen in the display's pixel format (RGB565), a rectangle of it, and its
// conversion to 8-bit RGB, widened as the platform widens 565 for every screen (platform/pixels.h), so the
// 565 value can be read back from the RGB one exactly.
#pragma once

#include "platform/pixels.h"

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
    return vcl::Widen565(p, vcl::PixelOrder::Xrgb);
}

inline void ToRgb(const Screen& screen, std::vector<std::uint8_t>& rgb) {
    rgb.resize(screen.Pixels.size() * 3);
    std::uint8_t* out = rgb.data();
    for (const std::uint16_t p : screen.Pixels) {
        *out++ = vcl::Red8(p);
        *out++ = vcl::Green8(p);
        *out++ = vcl::Blue8(p);
    }
}

} // namespace cardrec
