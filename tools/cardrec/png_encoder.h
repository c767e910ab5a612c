// A small PNG encoder for 8-bit RGB and RGBA pictures: one IDAT chunk deflated with zlib, each row filtered
// with whichever of None, Sub and Up gives the smallest sum of magnitudes. Same input, same bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace cardrec {

// `pixels` holds width * height * channels bytes, rows top down; channels is 3 (RGB) or 4 (RGBA).
// Throws std::runtime_error if zlib fails.
std::vector<std::uint8_t> EncodePng(const std::vector<std::uint8_t>& pixels, int width, int height,
                                    int channels = 3);
// The picture as a PNG file at `path`; std::runtime_error naming the file when it cannot be written.
void WritePng(const std::filesystem::path& path, const std::vector<std::uint8_t>& pixels, int width,
              int height, int channels = 3);

} // namespace cardrec
