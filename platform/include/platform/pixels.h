// RGB565 widened to 8 bits a channel, for whatever takes 32-bit or 24-bit pixels: a screen, a canvas, an
// image encoder. A channel of n bits becomes its own bits followed by its top bits again, so black stays
// 0, full intensity becomes 255, and the 565 value can be read back from the wide one exactly. One
// definition for every user, so that a recording, a browser and a screen show the same colours.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vcl {

constexpr std::uint8_t Red8(std::uint16_t p) {
    const unsigned r = p >> 11;
    return static_cast<std::uint8_t>((r << 3) | (r >> 2));
}
constexpr std::uint8_t Green8(std::uint16_t p) {
    const unsigned g = (p >> 5) & 0x3F;
    return static_cast<std::uint8_t>((g << 2) | (g >> 4));
}
constexpr std::uint8_t Blue8(std::uint16_t p) {
    const unsigned b = p & 0x1F;
    return static_cast<std::uint8_t>((b << 3) | (b >> 2));
}

// Where the channels sit in a 32-bit pixel (as a number, whatever the byte order): Xrgb is 0xXXRRGGBB (an
// X11 or DirectDraw screen, WebP's ARGB), Xbgr is 0xXXBBGGRR (a canvas's R, G, B, A bytes in memory on a
// little-endian machine).
enum class PixelOrder { Xrgb, Xbgr };

// One pixel, with `top` in the top byte (the alpha, or the unused byte).
constexpr std::uint32_t Widen565(std::uint16_t p, PixelOrder order, std::uint8_t top = 0xFF) {
    const std::uint32_t first = order == PixelOrder::Xrgb ? Red8(p) : Blue8(p);
    const std::uint32_t last = order == PixelOrder::Xrgb ? Blue8(p) : Red8(p);
    return std::uint32_t{top} << 24 | first << 16 | std::uint32_t{Green8(p)} << 8 | last;
}

// Widens `count` pixels, the same as the one-pixel form but fast enough for every changed row of every
// frame: vectorised (with the machine's widest vector units where the build can pick them at load), or one
// table look-up a pixel where there are no vector units. The two ranges must not overlap.
void Widen565(const std::uint16_t* from, std::uint32_t* to, std::size_t count, PixelOrder order,
              std::uint8_t top = 0xFF);

} // namespace vcl
