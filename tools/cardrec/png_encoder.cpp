/*
 * Builds a whole PNG in memory and, on request, saves it. EncodePng has Filtered turn the pixels
 * into scanlines, deflates them in one call, then appends the signature, IHDR, IDAT and IEND in
 * the order the format demands. PutChunk frames each of the three chunks, and WritePng saves what
 * EncodePng returns. No state is kept between calls.
 */
#include "png_encoder.h"

#include <fstream>

#include <zlib.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace cardrec {

namespace {

void PutBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// The length counts the data alone, not the type or the checksum. The type is a four-letter
// literal whose closing zero is left out.
void PutChunk(std::vector<std::uint8_t>& out, const char (&type)[5], const std::vector<std::uint8_t>& data) {
    PutBigEndian(out, static_cast<std::uint32_t>(data.size()));
    // An index, since the inserts below may reallocate and would leave a pointer dangling.
    const std::size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    // The checksum covers the type and the data.
    const uLong crc = crc32(0, out.data() + typeAt, static_cast<uInt>(4 + data.size()));
    PutBigEndian(out, static_cast<std::uint32_t>(crc));
}

// The scanlines with their filter bytes.
std::vector<std::uint8_t> Filtered(const std::vector<std::uint8_t>& pixels, int width, int height,
                                   int channels) {
    const std::size_t pixel = static_cast<std::size_t>(channels);
    const std::size_t stride = static_cast<std::size_t>(width) * pixel;
    std::vector<std::uint8_t> out;
    out.reserve((stride + 1) * height);
    std::vector<std::uint8_t> sub(stride), up(stride);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = pixels.data() + stride * y;
        const std::uint8_t* above = y > 0 ? row - stride : nullptr;
        long costNone = 0, costSub = 0, costUp = 0;
        for (std::size_t i = 0; i < stride; ++i) {
            // Differences wrap modulo 256, as the decoder's addition does: 5 after 250 is stored
            // as 11. The first pixel has no left neighbour and the first row none above, so 0
            // stands in.
            sub[i] = static_cast<std::uint8_t>(row[i] - (i >= pixel ? row[i - pixel] : 0));
            up[i] = static_cast<std::uint8_t>(row[i] - (above ? above[i] : 0));
            // Read as signed, so a small step down stays cheap: 250 counts as 6.
            costNone += std::abs(static_cast<std::int8_t>(row[i]));
            costSub += std::abs(static_cast<std::int8_t>(sub[i]));
            costUp += std::abs(static_cast<std::int8_t>(up[i]));
        }
        // Ties go to None, then Sub. In the first row Up equals None, so it is never picked there.
        if (costNone <= costSub && costNone <= costUp) {
            out.push_back(0);
            out.insert(out.end(), row, row + stride);
        } else if (costSub <= costUp) {
            out.push_back(1);
            out.insert(out.end(), sub.begin(), sub.end());
        } else {
            out.push_back(2);
            out.insert(out.end(), up.begin(), up.end());
        }
    }
    return out;
}

} // namespace

std::vector<std::uint8_t> EncodePng(const std::vector<std::uint8_t>& pixels, int width, int height,
                                    int channels) {
    const std::vector<std::uint8_t> raw = Filtered(pixels, width, height, channels);
    // Goes in as the room for the worst case; compress2 overwrites it with the size used, and the
    // resize below trims to that.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> packed(packedSize);
    const int status = compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 6);
    if (status != Z_OK)
        throw std::runtime_error("PNG compression failed (zlib status " + std::to_string(status) + ")");
    packed.resize(packedSize);

    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> header;
    PutBigEndian(header, static_cast<std::uint32_t>(width));
    PutBigEndian(header, static_cast<std::uint32_t>(height));
    // 8 bits per channel, RGB (2) or RGBA (6), deflate, adaptive filtering, no interlace.
    const std::uint8_t colourType = channels == 4 ? 6 : 2;
    header.insert(header.end(), {8, colourType, 0, 0, 0});
    PutChunk(png, "IHDR", header);
    PutChunk(png, "IDAT", packed);
    // No data: length 0, and a checksum over the four type letters.
    PutChunk(png, "IEND", {});
    return png;
}

void WritePng(const std::filesystem::path& path, const std::vector<std::uint8_t>& pixels, int width,
              int height, int channels) {
    const std::vector<std::uint8_t> png = EncodePng(pixels, width, height, channels);
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    if (!file) throw std::runtime_error("cannot write " + path.string());
}

} // namespace cardrec
