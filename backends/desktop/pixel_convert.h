// The one pixel conversion a present needs where the screen is 32-bit: RGB565 to XRGB8888, each channel
// widened by repeating its top bits (so white stays white and black black). Fast enough to run on every
// changed row of every frame.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vcl::desktop {

// Converts `count` pixels; the two ranges must not overlap.
void Convert565ToXrgb8888(const std::uint16_t* from, std::uint32_t* to, std::size_t count);

} // namespace vcl::desktop
