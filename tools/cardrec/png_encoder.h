// A small PNG encoder for 8-bit RGB pictures: one IDAT chunk deflated with zlib, each row filtered with
// whichever of None, Sub and Up gives the smallest sum of magnitudes. Same input, same bytes.
#pragma once

#include <cstdint>
#include <vector>

namespace cardrec {

// `rgb` holds width * height * 3 bytes, rows top down. Throws std::runtime_error if zlib fails.
std::vector<std::uint8_t> EncodePng(const std::vector<std::uint8_t>& rgb, int width, int height);

} // namespace cardrec
