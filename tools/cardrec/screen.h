// One picture of the whole screen in the display's pixel format (RGB565), and its conversion to 8-bit
// RGB. The conversion replicates each channel's top bits into its low bits, so black stays 0, full
// intensity becomes 255, and the 565 value can be read back from the RGB one exactly.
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
};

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
