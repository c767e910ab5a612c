// RGB565 widened to 8-bit channels: the colours every screen, canvas and recording shows.
#include "platform/pixels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using vcl::PixelOrder;
using vcl::Widen565;

TEST(Widen565, KnownColoursInBothOrders) {
    const struct {
        std::uint16_t In;
        std::uint32_t Xrgb, Xbgr;
    } cases[] = {
        {0x0000, 0xFF000000, 0xFF000000}, // black stays black
        {0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, // white stays white
        {0xF800, 0xFFFF0000, 0xFF0000FF}, // red
        {0x07E0, 0xFF00FF00, 0xFF00FF00}, // green
        {0x001F, 0xFF0000FF, 0xFFFF0000}, // blue
        {0x8410, 0xFF848284, 0xFF848284}, // a mid grey: 5 and 6-bit steps differ
        {0x0821, 0xFF080408, 0xFF080408}, // the lowest bit of each channel
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Widen565(c.In, PixelOrder::Xrgb), c.Xrgb) << std::hex << c.In;
        EXPECT_EQ(Widen565(c.In, PixelOrder::Xbgr), c.Xbgr) << std::hex << c.In;
        std::uint32_t row[2] = {};
        const std::uint16_t in[1] = {c.In};
        Widen565(in, row, 1, PixelOrder::Xbgr, 0);
        EXPECT_EQ(row[0], c.Xbgr & 0x00FFFFFF) << "top byte 0, " << std::hex << c.In;
    }
}

// Every colour, through the vector loop at every alignment and tail length it meets, matches the one-pixel
// form; and each channel's top bits give back the 565 value.
TEST(Widen565, RowsMatchThePixelFormForEveryColour) {
    std::vector<std::uint16_t> all(65536 + 7);
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<std::uint16_t>(i * 40503u); // odd: visits every value
    for (const PixelOrder order : {PixelOrder::Xrgb, PixelOrder::Xbgr}) {
        for (const std::size_t offset : {0u, 1u, 3u}) {
            const std::size_t count = 65536 + 3 - offset;
            std::vector<std::uint32_t> wide(count + 1, 0xABABABAB);
            Widen565(all.data() + offset, wide.data(), count, order, 0x5A);
            for (std::size_t i = 0; i < count; ++i) {
                const std::uint16_t p = all[offset + i];
                ASSERT_EQ(wide[i], Widen565(p, order, 0x5A)) << std::hex << p;
                const std::uint32_t red = order == PixelOrder::Xrgb ? wide[i] >> 16 & 0xFF : wide[i] & 0xFF;
                const std::uint32_t green = wide[i] >> 8 & 0xFF;
                const std::uint32_t blue = order == PixelOrder::Xrgb ? wide[i] & 0xFF : wide[i] >> 16 & 0xFF;
                ASSERT_EQ((red >> 3) << 11 | (green >> 2) << 5 | blue >> 3, p) << std::hex << p;
            }
            EXPECT_EQ(wide[count], 0xABABABABu) << "the pixel past the row stays as it was";
        }
    }
}

} // namespace
