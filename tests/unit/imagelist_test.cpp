// Image list: the 24-bit DIB reader, pattern cutting, transparency, alpha, clipping and the display
// client hooks, against small hand-computed expectations.
#include "platform/display.h"
#include "platform/imagelist.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace {

using vcl::Rgb565;
using vcl::Surface565;
using vcl::TPicture;
using vcl::TPictureCollectionItem;
using vcl::TRect;

// Channels are in the order TPicture keeps them, R then G then B, while a DIB stores them as B, G,
// R; MakeDib swaps them when it writes a row.
struct Rgb {
    std::uint8_t R = 0, G = 0, B = 0;
};
using PixelFn = std::function<Rgb(int x, int y)>;

// Writes the low byte first, as a DIB stores its numbers, over bytes that must already exist: the
// vector is not grown, so `at + 1` has to lie inside it. 24 becomes 0x18, 0x00.
void PutU16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    out[at] = static_cast<std::uint8_t>(v);
    out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
// Negative sizes go through here as their two's complement: -3 cast to 32 bits is 0xFFFFFFFD and
// lands as FD FF FF FF, which a reader taking a signed field sees as -3 again.
void PutU32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A 24-bit DIB as a Windows bitmap writer lays it out; x and y of `pixel` count from the top left.
std::vector<std::uint8_t> MakeDib(int width, int height, const PixelFn& pixel, bool fileHeader = true,
                                  bool topDown = false) {
    // Rounds the pixel bytes of a row up to a multiple of 4: 3 pixels are 9 bytes, (9 + 3) / 4 * 4
    // = 12; 4 pixels are 12 bytes and stay 12.
    const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
    const std::size_t header = fileHeader ? 14 : 0;
    std::vector<std::uint8_t> dib(header + 40 + stride * height, 0xEE); // padding bytes are garbage
    if (fileHeader) {
        dib[0] = 'B';
        dib[1] = 'M';
        PutU32(dib, 2, static_cast<std::uint32_t>(dib.size()));
        PutU32(dib, 6, 0);
        // The pixel offset counts from the start of the file: 14 bytes of file header and 40 of
        // info header. Without a file header there is no such field, and the pixels follow the
        // info header directly.
        PutU32(dib, 10, 54);
    }
    PutU32(dib, header + 0, 40);
    PutU32(dib, header + 4, static_cast<std::uint32_t>(width));
    // A negative height is how a DIB says that its first stored row is the top one; `fileRow`
    // below has to follow the same choice.
    PutU32(dib, header + 8, static_cast<std::uint32_t>(topDown ? -height : height));
    PutU16(dib, header + 12, 1);
    PutU16(dib, header + 14, 24);
    // The last six fields of the info header, compression and the colour count among them, must be
    // cleared one by one because the buffer was filled with 0xEE; left alone they would describe a
    // compressed picture with a huge colour table.
    for (std::size_t at = header + 16; at < header + 40; at += 4)
        PutU32(dib, at, 0);
    for (int y = 0; y < height; ++y) {
        // In a bottom-up file of 3 rows, picture row 0 goes to file row 2 and row 2 to file row 0.
        const int fileRow = topDown ? y : height - 1 - y;
        std::uint8_t* row = dib.data() + header + 40 + stride * fileRow;
        for (int x = 0; x < width; ++x) {
            const Rgb c = pixel(x, y);
            row[3 * x] = c.B;
            row[3 * x + 1] = c.G;
            row[3 * x + 2] = c.R;
        }
    }
    return dib;
}

// Distinct colours by position, so that a misplaced pixel shows.
Rgb PositionColour(int x, int y) {
    // One step in x raises red by 8 and one step in y raises green by 4, the smallest steps that
    // survive the conversion to 565, so neighbours still differ there. The odd 1, 2 and 3 keep the
    // three channels apart even at (0, 0), which shows a swap of channels in the 8-bit
    // comparisons. The casts wrap, so red repeats every 32 columns and green every 64 rows.
    return {static_cast<std::uint8_t>(8 * x + 1), static_cast<std::uint8_t>(4 * y + 2),
            static_cast<std::uint8_t>(8 * (x + y) + 3)};
}

// Builds by hand what FromDib should give for the same `pixel` function: rows from the top, no
// padding, three bytes a pixel. The tests compare whole Rgb vectors with it, so the order of the
// two loops matters.
TPicture MakePicture(int width, int height, const PixelFn& pixel) {
    TPicture picture;
    picture.Width = width;
    picture.Height = height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Rgb c = pixel(x, y);
            picture.Rgb.insert(picture.Rgb.end(), {c.R, c.G, c.B});
        }
    return picture;
}

// Gives the value an opaque draw should leave on a surface for this picture pixel. There is no
// range check, so callers must ask only for pixels inside the picture.
std::uint16_t PictureColour565(const TPicture& picture, int x, int y) {
    const std::uint8_t* p = &picture.Rgb[(static_cast<std::size_t>(y) * picture.Width + x) * 3];
    return Rgb565(p[0], p[1], p[2]);
}

// Counts by value alone: a pixel painted with exactly `value` looks untouched. Black pixels drawn
// on a black surface are therefore not counted.
int CountPixelsNot(const Surface565& surface, std::uint16_t value) {
    int count = 0;
    for (int y = 0; y < surface.Height(); ++y)
        for (int x = 0; x < surface.Width(); ++x)
            count += surface.Pixel(x, y) != value;
    return count;
}

// ------------------------------------------------------------------------------------------ DIB reader

struct DibSizeCase {
    int Width, Height;
    std::size_t RowBytes; // padded to 4
};

class DibSizes : public ::testing::TestWithParam<DibSizeCase> {};

TEST_P(DibSizes, RowsArePaddedToFourBytesAndReadBottomUp) {
    const DibSizeCase c = GetParam();
    const auto dib = MakeDib(c.Width, c.Height, PositionColour);
    // Checks MakeDib against the row size written out in the table before the reader is judged, so
    // that a wrong stride in the helper is not taken for a fault in reading. For 150 x 50 that is
    // 54 + 452 * 50 bytes.
    ASSERT_EQ(dib.size(), 54 + c.RowBytes * c.Height);
    const TPicture picture = TPicture::FromDib(dib.data(), dib.size());
    ASSERT_EQ(picture.Width, c.Width);
    ASSERT_EQ(picture.Height, c.Height);
    ASSERT_EQ(picture.Rgb.size(), static_cast<std::size_t>(c.Width) * c.Height * 3);
    for (int y = 0; y < c.Height; ++y)
        for (int x = 0; x < c.Width; ++x) {
            const Rgb want = PositionColour(x, y);
            const std::uint8_t* got = &picture.Rgb[(static_cast<std::size_t>(y) * c.Width + x) * 3];
            ASSERT_EQ(got[0], want.R) << x << "," << y;
            ASSERT_EQ(got[1], want.G) << x << "," << y;
            ASSERT_EQ(got[2], want.B) << x << "," << y;
        }
}

// The widths cover each possible amount of padding: 4, 16 and 48 pixels need none, 1 needs one
// byte (3 to 4), 2 and 150 need two (6 to 8, 450 to 452) and 3 needs three (9 to 12).
INSTANTIATE_TEST_SUITE_P(ImageList, DibSizes,
                         ::testing::Values(DibSizeCase{150, 50, 452}, DibSizeCase{16, 2, 48},
                                           DibSizeCase{1, 1, 4}, DibSizeCase{2, 3, 8}, DibSizeCase{3, 2, 12},
                                           DibSizeCase{4, 1, 12}, DibSizeCase{48, 74, 144}));

// The bytes are spelled out instead of coming from MakeDib, so a mistake that MakeDib and the
// reader had in common would still show here.
TEST(ImageListDib, FileRowZeroIsTheBottomRow) {
    // A 2 x 2 picture whose file stores blue first (the bottom row), then red (the top row).
    const std::uint8_t dib[] = {
        40,  0, 0,   0,   2, 0,   0,    0,    2, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0,
        0,   0, 0,   0,   0, 0,   0,    0,    0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0, //
        255, 0, 0,   255, 0, 0,   0xAA, 0xBB, // bottom row: blue, blue, padding
        0,   0, 255, 0,   0, 255, 0xCC, 0xDD, // top row: red, red, padding
    };
    const TPicture picture = TPicture::FromDib(dib, sizeof dib);
    ASSERT_EQ(picture.Width, 2);
    ASSERT_EQ(picture.Height, 2);
    // The same triple means different colours on the two sides: 255, 0, 0 is blue in the file's B,
    // G, R order and red in the picture's R, G, B order. The expected rows are red first, then
    // blue, so this checks the flip of rows and the swap of channels together.
    const std::vector<std::uint8_t> want = {255, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255};
    EXPECT_EQ(picture.Rgb, want);
}

TEST(ImageListDib, NegativeHeightIsTopDownAndTheFileHeaderIsOptional) {
    for (const bool fileHeader : {true, false})
        for (const bool topDown : {true, false}) {
            // The four layouts hold the same picture in different bytes, so all of them must read
            // to one and the same Rgb vector.
            const auto dib = MakeDib(5, 3, PositionColour, fileHeader, topDown);
            const TPicture picture = TPicture::FromDib(dib.data(), dib.size());
            EXPECT_EQ(picture.Rgb, MakePicture(5, 3, PositionColour).Rgb)
                << "file header " << fileHeader << ", top-down " << topDown;
        }
}

// The file shrinks from 78 to 75 bytes, the least that holds every pixel. The case OneByteShort
// below cuts it to 74 and must raise, so the two together pin the limit exactly.
TEST(ImageListDib, LastRowMayLackItsPadding) {
    auto dib = MakeDib(3, 2, PositionColour);
    dib.resize(dib.size() - 3); // 9 bytes of pixels + 3 of padding in the last row
    EXPECT_EQ(TPicture::FromDib(dib.data(), dib.size()).Rgb, MakePicture(3, 2, PositionColour).Rgb);
}

// Break damages a well-formed DIB in place, by resizing it or overwriting a field. Name becomes
// part of the test's name, so it must be unique and made of letters, digits or underscores.
struct MalformedCase {
    const char* Name;
    std::function<void(std::vector<std::uint8_t>&)> Break;
};

class DibMalformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(DibMalformed, RaisesException) {
    auto dib = MakeDib(3, 2, PositionColour); // 14 + 40 + 2 rows of 12 bytes
    GetParam().Break(dib);
    // A copy of exactly the broken size, so that a read past the end is caught by the sanitizers.
    const std::vector<std::uint8_t> exact(dib.begin(), dib.end());
    // For the case Empty the vector has no bytes and data() may be null, which must still end in
    // an exception and not in a read.
    EXPECT_THROW(TPicture::FromDib(exact.data(), exact.size()), vcl::Exception);
}

// No pixel offset given, so the pixels follow a colour table of 256 entries that runs past the end.
void ColourTablePastTheEnd(std::vector<std::uint8_t>& d) {
    // With the offset at 0 the reader has to work out where the pixels start: 14 + 40 + 256 * 4 =
    // 1078, far beyond the 78 bytes there are. Byte 14 + 32 is the header's count of colours used.
    PutU32(d, 10, 0);
    PutU32(d, 14 + 32, 256);
}

// Offsets count from the start of the file: 10 is the pixel offset, 14 the info header's size, 18
// the width, 22 the height, 26 the planes, 28 the bits per pixel and 30 the compression.
// TallerThanTheData claims 3 rows of 12 bytes where only 24 bytes follow. The huge sizes would
// overflow a 32-bit product, so a size check done in int could wrap and let them through;
// MinimumHeight is the one height whose negation does not fit in an int.
INSTANTIATE_TEST_SUITE_P(
    ImageList, DibMalformed,
    ::testing::Values(MalformedCase{"Empty", [](auto& d) { d.clear(); }},
                      MalformedCase{"FileHeaderOnly", [](auto& d) { d.resize(14); }},
                      MalformedCase{"TruncatedFileHeader", [](auto& d) { d.resize(10); }},
                      MalformedCase{"TruncatedInfoHeader", [](auto& d) { d.resize(14 + 39); }},
                      MalformedCase{"CoreHeader", [](auto& d) { PutU32(d, 14, 12); }},
                      MalformedCase{"InfoSizePastTheEnd", [](auto& d) { PutU32(d, 14, 1000); }},
                      MalformedCase{"EightBit", [](auto& d) { PutU16(d, 28, 8); }},
                      MalformedCase{"ThirtyTwoBit", [](auto& d) { PutU16(d, 28, 32); }},
                      MalformedCase{"TwoPlanes", [](auto& d) { PutU16(d, 26, 2); }},
                      MalformedCase{"Compressed", [](auto& d) { PutU32(d, 30, 1); }},
                      MalformedCase{"ZeroWidth", [](auto& d) { PutU32(d, 18, 0); }},
                      MalformedCase{"NegativeWidth",
                                    [](auto& d) { PutU32(d, 18, static_cast<std::uint32_t>(-3)); }},
                      MalformedCase{"ZeroHeight", [](auto& d) { PutU32(d, 22, 0); }},
                      MalformedCase{"MinimumHeight", [](auto& d) { PutU32(d, 22, 0x80000000u); }},
                      MalformedCase{"OneByteShort", [](auto& d) { d.resize(d.size() - 4); }},
                      MalformedCase{"OneRowMissing", [](auto& d) { d.resize(d.size() - 12); }},
                      MalformedCase{"TallerThanTheData", [](auto& d) { PutU32(d, 22, 3); }},
                      MalformedCase{"HugeHeight", [](auto& d) { PutU32(d, 22, 0x7FFFFFFF); }},
                      MalformedCase{"HugeWidth", [](auto& d) { PutU32(d, 18, 0x7FFFFFFF); }},
                      MalformedCase{"PixelOffsetPastTheEnd", [](auto& d) { PutU32(d, 10, 10000); }},
                      MalformedCase{"PixelOffsetInsideTheHeader", [](auto& d) { PutU32(d, 10, 20); }},
                      MalformedCase{"ColourTablePastTheEnd", ColourTablePastTheEnd}),
    [](const auto& info) { return std::string(info.param.Name); });

// The size is not zero here, so a check of the length alone would not stop the read through the
// null pointer.
TEST(ImageListDib, NullDataRaises) {
    EXPECT_THROW(TPicture::FromDib(nullptr, 100), vcl::Exception);
}

// ----------------------------------------------------------------------------------- pattern cutting

struct CutCase {
    int PictureWidth, PictureHeight, PatternWidth, PatternHeight;
    int Count;
    // May lie outside 0 to Count - 1; Rect is then empty and the drawing part of the test expects
    // a surface that stayed black.
    int Pattern;
    TRect Rect; // the pattern's rectangle in the picture; empty for none
};

class PatternCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(PatternCut, RectangleAndPixels) {
    const CutCase c = GetParam();
    TPictureCollectionItem item;
    item.Picture = MakePicture(c.PictureWidth, c.PictureHeight, PositionColour);
    item.PatternWidth = c.PatternWidth;
    item.PatternHeight = c.PatternHeight;
    // Count and rectangle are asked before Restore, so they have to follow from the picture and
    // the pattern sizes alone, without anything being loaded.
    EXPECT_EQ(item.PatternCount(), c.Count);
    EXPECT_EQ(item.PatternRect(c.Pattern), c.Rect);
    item.Restore();

    // Drawn at (1, 1) on a black surface, the pattern shows exactly its rectangle of the picture.
    Surface565 surface(c.PictureWidth + 2, c.PictureHeight + 2);
    // The surface is one pixel larger than the picture on every side, so a pattern drawn too wide
    // or shifted by one shows up in the margin.
    item.Draw(surface.View(), 1, 1, c.Pattern);
    for (int y = 0; y < surface.Height(); ++y)
        for (int x = 0; x < surface.Width(); ++x) {
            // Takes a surface position back to the picture: subtract the drawing position (1, 1),
            // then add the pattern's corner. In the margin px and py can fall outside the picture,
            // which is why the colour is looked up only when `inside` holds. An empty Rect has
            // width 0, so then nothing is inside.
            const int px = x - 1 + c.Rect.Left, py = y - 1 + c.Rect.Top;
            const bool inside = x >= 1 && y >= 1 && x - 1 < c.Rect.Width() && y - 1 < c.Rect.Height();
            const std::uint16_t want = inside ? PictureColour565(item.Picture, px, py) : 0;
            ASSERT_EQ(surface.Pixel(x, y), want) << "at " << x << "," << y;
        }
}

// Patterns are counted along a row first. A 100 x 90 picture cut at 30 x 40 gives 100 / 30 = 3
// columns and 90 / 40 = 2 rows, 6 in all; pattern 5 is column 5 % 3 = 2 of row 5 / 3 = 1, so it
// starts at (60, 40). Each axis falls back to the whole picture by itself: 16 x 2 cut at 4 x 0
// gives four patterns of 4 x 2.
INSTANTIATE_TEST_SUITE_P(
    ImageList, PatternCut,
    ::testing::Values(
        // The backdrop: three 50 x 50 tiles side by side.
        CutCase{150, 50, 50, 50, 3, 0, {0, 0, 50, 50}}, CutCase{150, 50, 50, 50, 3, 1, {50, 0, 100, 50}},
        CutCase{150, 50, 50, 50, 3, 2, {100, 0, 150, 50}}, CutCase{150, 50, 50, 50, 3, 3, {}},
        CutCase{150, 50, 50, 50, 3, -1, {}},
        // The particles: eight 2 x 2 patterns in a row.
        CutCase{16, 2, 2, 2, 8, 0, {0, 0, 2, 2}}, CutCase{16, 2, 2, 2, 8, 5, {10, 0, 12, 2}},
        CutCase{16, 2, 2, 2, 8, 7, {14, 0, 16, 2}}, CutCase{16, 2, 2, 2, 8, 8, {}},
        // 0 or less: the whole picture.
        CutCase{48, 74, 0, 0, 1, 0, {0, 0, 48, 74}}, CutCase{48, 74, -5, -1, 1, 0, {0, 0, 48, 74}},
        CutCase{48, 74, 0, 0, 1, 1, {}}, CutCase{16, 2, 4, 0, 4, 3, {12, 0, 16, 2}},
        // Row by row from the top left; the remainder of an uneven cut is never a pattern.
        CutCase{100, 90, 30, 40, 6, 0, {0, 0, 30, 40}}, CutCase{100, 90, 30, 40, 6, 2, {60, 0, 90, 40}},
        CutCase{100, 90, 30, 40, 6, 3, {0, 40, 30, 80}}, CutCase{100, 90, 30, 40, 6, 5, {60, 40, 90, 80}},
        CutCase{100, 90, 30, 40, 6, 6, {}},
        // Patterns larger than the picture: none.
        CutCase{16, 2, 17, 2, 0, 0, {}}));

TEST(ImageListItem, WidthAndHeightAreThePatternSizeInEffect) {
    TPictureCollectionItem item;
    item.Picture = MakePicture(150, 50, PositionColour);
    EXPECT_EQ(item.Width(), 150);
    EXPECT_EQ(item.Height(), 50);
    item.PatternWidth = 50;
    item.PatternHeight = 50;
    EXPECT_EQ(item.Width(), 50);
    EXPECT_EQ(item.Height(), 50);
}

// Drawing an item that is not loaded is a quiet no-op, not an error. No draw happens between
// Restore and Release, so the one surface must still be black at the end.
TEST(ImageListItem, NothingIsDrawnBeforeRestoreOrAfterRelease) {
    TPictureCollectionItem item;
    item.Picture = MakePicture(4, 4, PositionColour);
    Surface565 surface(6, 6);
    item.Draw(surface.View(), 0, 0, 0);
    EXPECT_FALSE(item.Loaded());
    EXPECT_EQ(CountPixelsNot(surface, 0), 0);
    item.Restore();
    EXPECT_TRUE(item.Loaded());
    item.Release();
    item.Draw(surface.View(), 0, 0, 0);
    EXPECT_EQ(CountPixelsNot(surface, 0), 0);
}

// 4 x 4 pixels need 48 bytes and only 10 are there; Restore has to compare the two before it
// converts, or it would read past the end of the vector.
TEST(ImageListItem, RestoreRaisesForAPictureWithTooFewBytes) {
    TPictureCollectionItem item;
    item.Picture.Width = 4;
    item.Picture.Height = 4;
    item.Picture.Rgb.resize(10);
    EXPECT_THROW(item.Restore(), vcl::Exception);
}

TEST(ImageListItem, ConvertsToRgb565ByTheTopBits) {
    TPictureCollectionItem item;
    // The low bits are cut off, not rounded: 0xFF >> 3 = 0x1F, 0x84 >> 2 = 0x21 and 0x07 >> 3 = 0.
    // Rounding to the nearest level would turn the blue 7 into 1.
    item.Picture = MakePicture(1, 1, [](int, int) { return Rgb{0xFF, 0x84, 0x07}; });
    item.Restore();
    Surface565 surface(1, 1);
    item.Draw(surface.View(), 0, 0, 0);
    EXPECT_EQ(surface.Pixel(0, 0), (0x1F << 11) | (0x21 << 5) | 0x00);
}

TEST(ImageListItem, PatternNumbersOutsideTheListDrawNothing) {
    TPictureCollectionItem item;
    item.Picture = MakePicture(16, 2, PositionColour);
    item.PatternWidth = item.PatternHeight = 2;
    item.Restore();
    Surface565 surface(4, 4);
    // Patterns 0 to 7 exist, so 8 is the first number past the end. The extreme values catch code
    // that multiplies the number by a pattern size before checking its range, which would
    // overflow.
    for (const int pattern : {-1, 8, 9, 1000, INT_MIN, INT_MAX}) {
        item.Draw(surface.View(), 0, 0, pattern);
        item.DrawAlpha(surface.View(), 0, 0, pattern, 128);
    }
    EXPECT_EQ(CountPixelsNot(surface, 0), 0);
}

TEST(ImageListItem, AnEmptyTargetDrawsNothing) {
    TPictureCollectionItem item;
    item.Picture = MakePicture(2, 2, PositionColour);
    item.Restore();
    // A default-made surface has no pixels at all. There is nothing to compare afterwards; the
    // test passes when both draws return without touching memory.
    Surface565 empty;
    item.Draw(empty.View(), 0, 0, 0);
    item.DrawAlpha(empty.View(), 0, 0, 0, 100);
    SUCCEED();
}

// ------------------------------------------------------------------------------------- transparency

constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kRed{255, 0, 0};

// The particle picture's layout: patterns 0..3 one coloured pixel at the top left, 4..7 solid.
TPicture ParticlePicture() {
    return MakePicture(16, 2, [](int x, int y) {
        const int pattern = x / 2;
        const bool topLeft = x % 2 == 0 && y == 0;
        // The condition groups as (pattern >= 4 || topLeft) ? colour : white. Green rises by 30 a
        // pattern and reaches 210 at most, so no coloured pixel turns white and gets left out, and
        // the full red keeps each one apart from the black surface.
        return pattern >= 4 || topLeft ? Rgb{255, static_cast<std::uint8_t>(pattern * 30), 0} : kWhite;
    });
}

TEST(ImageListTransparency, OneRedThreeWhitePutsExactlyOnePixel) {
    TPictureCollectionItem item;
    item.Picture = MakePicture(2, 2, [](int x, int y) { return x == 0 && y == 0 ? kRed : kWhite; });
    item.Transparent = true;
    item.TransparentColor = vcl::clWhite;
    item.Restore();
    Surface565 surface(4, 4);
    item.Draw(surface.View(), 1, 1, 0);
    EXPECT_EQ(CountPixelsNot(surface, 0), 1);
    EXPECT_EQ(surface.Pixel(1, 1), Rgb565(255, 0, 0));
}

// Transparent is left at its default, off, and naming a TransparentColor must not switch it on:
// the three white pixels are drawn too.
TEST(ImageListTransparency, OffCopiesEveryPixel) {
    TPictureCollectionItem item;
    item.Picture = MakePicture(2, 2, [](int x, int y) { return x == 0 && y == 0 ? kRed : kWhite; });
    item.TransparentColor = vcl::clWhite;
    item.Restore();
    Surface565 surface(4, 4);
    item.Draw(surface.View(), 1, 1, 0);
    EXPECT_EQ(CountPixelsNot(surface, 0), 4);
    EXPECT_EQ(surface.Pixel(2, 2), 0xFFFF);
}

TEST(ImageListTransparency, ParticlePatternsPutOneOrFourPixels) {
    TPictureCollectionItem item;
    item.Picture = ParticlePicture();
    item.PatternWidth = item.PatternHeight = 2;
    item.Transparent = true;
    item.TransparentColor = vcl::clWhite;
    item.Restore();
    for (int pattern = 0; pattern < 8; ++pattern)
        for (const int alpha : {255, 128}) {
            // A fresh surface for each draw, so that the counts do not add up. At alpha 128 over
            // black the red 31 still gives 16, so a mixed pixel remains different from 0 and the
            // same counts hold for both alphas.
            Surface565 surface(4, 4);
            item.DrawAlpha(surface.View(), 1, 1, pattern, alpha);
            EXPECT_EQ(CountPixelsNot(surface, 0), pattern < 4 ? 1 : 4) << pattern << " alpha " << alpha;
            EXPECT_NE(surface.Pixel(1, 1), 0);
        }
}

TEST(ImageListTransparency, ComparesAfterConversionTo565) {
    // (250, 253, 252) becomes white in 565, so it is left out with white.
    TPictureCollectionItem item;
    // 250 >> 3 = 31, 253 >> 2 = 63 and 252 >> 3 = 31, which is 0xFFFF, the same as white.
    // Comparing the 8-bit colours would draw this pixel.
    item.Picture = MakePicture(2, 1, [](int x, int) { return x == 0 ? Rgb{250, 253, 252} : kRed; });
    item.Transparent = true;
    item.TransparentColor = vcl::clWhite;
    item.Restore();
    Surface565 surface(2, 1);
    item.Draw(surface.View(), 0, 0, 0);
    EXPECT_EQ(surface.Pixel(0, 0), 0);
    EXPECT_EQ(surface.Pixel(1, 0), Rgb565(255, 0, 0));
}

// Both settings may change at any time after loading and must take effect at the next draw without
// another Restore, so whatever Restore prepares may not fix them for good.
TEST(ImageListTransparency, SettingsChangedAfterRestoreStillHold) {
    TPictureCollectionItem item;
    item.Picture = MakePicture(3, 1, [](int x, int) { return x == 1 ? kRed : kWhite; });
    item.Restore(); // cut while opaque
    item.Transparent = true;
    item.TransparentColor = vcl::clWhite;
    Surface565 surface(3, 1);
    item.Draw(surface.View(), 0, 0, 0);
    EXPECT_EQ(CountPixelsNot(surface, 0), 1);
    item.TransparentColor = vcl::clRed; // now white is drawn and red left out
    // The first surface already holds a red pixel in the middle; only a new black one can show
    // that red is now left out.
    Surface565 other(3, 1);
    item.Draw(other.View(), 0, 0, 0);
    EXPECT_EQ(other.Pixel(0, 0), 0xFFFF);
    EXPECT_EQ(other.Pixel(1, 0), 0);
    EXPECT_EQ(other.Pixel(2, 0), 0xFFFF);
}

// --------------------------------------------------------------------------------------------- alpha

struct AlphaCase {
    // Values outside 0 to 255 are taken as the nearer end: 300 draws like 255, a plain copy, and
    // -7 like 0, which leaves the target as it was.
    int Alpha;
    std::uint16_t Source, Target, Want;
};

class Alpha : public ::testing::TestWithParam<AlphaCase> {};

TEST_P(Alpha, MixesPerChannel) {
    const AlphaCase c = GetParam();
    TPictureCollectionItem item;
    item.Picture = MakePicture(1, 1, [&](int, int) {
        // Back from 565 to 8 bits per channel, so that the conversion gives the source exactly.
        return Rgb{static_cast<std::uint8_t>((c.Source >> 11) << 3),
                   static_cast<std::uint8_t>(((c.Source >> 5) & 63) << 2),
                   static_cast<std::uint8_t>((c.Source & 31) << 3)};
    });
    item.Restore();
    Surface565 surface(1, 1);
    surface.Fill(c.Target);
    item.DrawAlpha(surface.View(), 0, 0, 0, c.Alpha);
    EXPECT_EQ(surface.Pixel(0, 0), c.Want) << std::hex << surface.Pixel(0, 0);
}

// Takes channel values already in 565 range, red and blue up to 31 and green up to 63. Nothing is
// masked, so a larger value would spill into the channel above.
constexpr std::uint16_t Pack(int r, int g, int b) {
    return static_cast<std::uint16_t>((r << 11) | (g << 5) | b);
}

// Per channel (s * a + d * (255 - a)) / 255 rounded to nearest, worked out by hand:
// red 31 over 0 at 128: 3968 / 255 = 15.56 -> 16; blue 31 under red at 128: 3937 / 255 = 15.44 -> 15;
// green 63 at 128: 8064 / 255 = 31.62 -> 32; at 1: 31 / 255 -> 0 and 63 / 255 -> 0; at 254: 31 * 254 / 255
// = 30.88 -> 31; 20 over 10 at 128: (2560 + 1270) / 255 = 15.02 -> 15.
INSTANTIATE_TEST_SUITE_P(ImageList, Alpha,
                         ::testing::Values(AlphaCase{255, Pack(31, 0, 0), Pack(0, 0, 31), Pack(31, 0, 0)},
                                           AlphaCase{300, Pack(31, 0, 0), Pack(0, 0, 31), Pack(31, 0, 0)},
                                           AlphaCase{128, Pack(31, 0, 0), Pack(0, 0, 31), Pack(16, 0, 15)},
                                           AlphaCase{128, 0xFFFF, 0x0000, Pack(16, 32, 16)},
                                           AlphaCase{128, Pack(20, 40, 20), Pack(10, 20, 10),
                                                     Pack(15, 30, 15)},
                                           AlphaCase{254, 0xFFFF, 0x0000, Pack(31, 63, 31)},
                                           AlphaCase{1, 0xFFFF, 0x0000, Pack(0, 0, 0)},
                                           AlphaCase{1, 0x0000, 0xFFFF, Pack(31, 63, 31)},
                                           AlphaCase{0, Pack(31, 0, 0), Pack(0, 0, 31), Pack(0, 0, 31)},
                                           AlphaCase{-7, Pack(31, 0, 0), Pack(0, 0, 31), Pack(0, 0, 31)}));

TEST(ImageListAlpha, LeavesTheTransparentColourOut) {
    TPictureCollectionItem item;
    item.Picture = MakePicture(2, 2, [](int x, int y) { return x == 0 && y == 0 ? kRed : kWhite; });
    item.Transparent = true;
    item.TransparentColor = vcl::clWhite;
    item.Restore();
    Surface565 surface(2, 2);
    surface.Fill(Pack(0, 0, 31));
    item.DrawAlpha(surface.View(), 0, 0, 0, 128);
    EXPECT_EQ(surface.Pixel(0, 0), Pack(16, 0, 15));
    // Counting against the fill colour proves that the three white pixels were skipped altogether;
    // white mixed in at 128 would have changed them.
    EXPECT_EQ(CountPixelsNot(surface, Pack(0, 0, 31)), 1);
}

// ------------------------------------------------------------------------------------------ clipping

struct ClipCase {
    const char* Name;
    // Where the pattern's top left corner goes on the target. It may be negative or past the far
    // edges.
    int X, Y;
};

class Clipping : public ::testing::TestWithParam<ClipCase> {};

TEST_P(Clipping, DrawsExactlyThePartInsideTheTarget) {
    const ClipCase c = GetParam();
    constexpr int kTargetWidth = 10, kTargetHeight = 8, kBackground = 0x1234;
    // A 4 x 3 pattern, the second of two, with one transparent pixel.
    TPictureCollectionItem item;
    item.Picture =
        MakePicture(8, 3, [](int x, int y) { return x == 5 && y == 1 ? kWhite : PositionColour(x, y); });
    // Only the width is set, so the height stays that of the picture: 8 x 3 splits into two
    // patterns of 4 x 3. Pattern 1 takes picture columns 4 to 7, which puts the transparent
    // picture pixel (5, 1) at (1, 1) within the pattern.
    item.PatternWidth = 4;
    item.Transparent = true;
    item.TransparentColor = vcl::clWhite;
    item.Restore();
    for (const int alpha : {255, 100}) {
        Surface565 surface(kTargetWidth, kTargetHeight);
        surface.Fill(kBackground);
        item.DrawAlpha(surface.View(), c.X, c.Y, 1, alpha);
        for (int y = 0; y < kTargetHeight; ++y)
            for (int x = 0; x < kTargetWidth; ++x) {
                // Widened before subtracting because x - INT_MIN does not fit in an int. Once
                // `covered` holds, px is 0 to 3 and py 0 to 2, so the casts back to int below lose
                // nothing.
                const long long px = static_cast<long long>(x) - c.X, py = static_cast<long long>(y) - c.Y;
                const bool covered = px >= 0 && px < 4 && py >= 0 && py < 3 && !(px == 1 && py == 1);
                if (!covered) {
                    ASSERT_EQ(surface.Pixel(x, y), kBackground) << c.Name << " at " << x << "," << y;
                } else if (alpha == 255) {
                    ASSERT_EQ(surface.Pixel(x, y),
                              PictureColour565(item.Picture, 4 + static_cast<int>(px), static_cast<int>(py)))
                        << c.Name << " at " << x << "," << y;
                } else {
                    // This holds for every opaque pixel because the reds differ: the background's
                    // is 2 and the pattern's are 4 to 7. Even the nearest, 4 over 2 at alpha 100,
                    // gives (400 + 310) / 255 = 2.78, rounded to 3. A new background or pattern
                    // colour needs the same check.
                    ASSERT_NE(surface.Pixel(x, y), kBackground) << c.Name << " at " << x << "," << y;
                }
            }
    }
}

// The four corner cases leave a single pixel visible: TopLeft at (-3, -2) shows only pattern pixel
// (3, 2). The Out cases sit exactly one step beyond that, -4 being minus the pattern's width and
// 10 the target's width. With the Far cases, clipping that adds the pattern's size to the position
// in int would overflow at INT_MAX.
INSTANTIATE_TEST_SUITE_P(ImageList, Clipping,
                         ::testing::Values(ClipCase{"Inside", 3, 2}, ClipCase{"Left", -2, 2},
                                           ClipCase{"Right", 8, 2}, ClipCase{"Top", 3, -1},
                                           ClipCase{"Bottom", 3, 6}, ClipCase{"TopLeft", -3, -2},
                                           ClipCase{"TopRight", 9, -2}, ClipCase{"BottomLeft", -3, 7},
                                           ClipCase{"BottomRight", 9, 7}, ClipCase{"OutLeft", -4, 2},
                                           ClipCase{"OutRight", 10, 2}, ClipCase{"OutTop", 3, -3},
                                           ClipCase{"OutBottom", 3, 8}, ClipCase{"FarLeft", INT_MIN, 0},
                                           ClipCase{"FarRight", INT_MAX, 0}, ClipCase{"FarUp", 0, INT_MIN},
                                           ClipCase{"FarDown", 0, INT_MAX}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(ImageListClipping, RespectsThePitchOfAView) {
    // A 3 x 2 window into a 5 x 4 surface: drawing must not spill beyond the window's columns.
    TPictureCollectionItem item;
    item.Picture = MakePicture(4, 4, PositionColour);
    item.Restore();
    Surface565 surface(5, 4);
    // The copy keeps the row step of the 5-wide surface while Pixels, Width and Height are
    // narrowed. A draw that moved on by Width instead would put its second row at the wrong place.
    vcl::SurfaceView window = surface.View();
    window.Pixels = &surface.View().At(1, 1);
    window.Width = 3;
    window.Height = 2;
    // Drawn at (-1, -1), the picture loses its first row and column, so picture pixel (1, 1) lands
    // on the window's corner, which is surface pixel (1, 1). That is why the check can use the
    // same x and y for the picture and the surface.
    item.Draw(window, -1, -1, 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) {
            const bool inside = x >= 1 && x < 4 && y >= 1 && y < 3;
            EXPECT_EQ(surface.Pixel(x, y), inside ? PictureColour565(item.Picture, x, y) : 0)
                << x << "," << y;
        }
}

// ----------------------------------------------------------------------------------------- the list

TEST(ImageList, AddOwnsItemsAndRestoreLoadsThemAll) {
    vcl::TDXImageList list(nullptr);
    auto* back = list.Add();
    // `back` is still used after this second Add, so growing the list must not move the items it
    // already handed out.
    auto* particle = list.Add();
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Items(0), back);
    EXPECT_EQ(list.Items(1), particle);
    EXPECT_THROW(list.Items(2), std::out_of_range);
    back->Picture = MakePicture(150, 50, PositionColour);
    particle->Picture = ParticlePicture();
    list.Restore();
    EXPECT_TRUE(back->Loaded());
    EXPECT_TRUE(particle->Loaded());
}

TEST(ImageList, FollowsTheDisplay) {
    vcl::TDXDraw display(nullptr);
    vcl::TDXImageList list(nullptr);
    list.Add()->Picture = MakePicture(2, 2, PositionColour);
    list.SetDXDraw(&display);
    EXPECT_EQ(list.DXDraw(), &display);
    EXPECT_FALSE(list.Items(0)->Loaded()); // the display is not initialised: nothing to load into yet
    // The test calls the display's client hooks itself, so loading and unloading can be seen
    // without a backend or a window.
    list.DXDrawRestored(display);
    EXPECT_TRUE(list.Items(0)->Loaded());
    // Finalizing does two things, both checked: the items are unloaded and the list forgets its
    // display.
    list.DXDrawFinalized(display);
    EXPECT_FALSE(list.Items(0)->Loaded());
    EXPECT_EQ(list.DXDraw(), nullptr);
}

TEST(ImageList, MayOutliveItsDisplay) {
    // Held by pointer so that the list can be destroyed at a chosen moment, after the display has
    // gone.
    auto list = std::make_unique<vcl::TDXImageList>(nullptr);
    {
        vcl::TDXDraw display(nullptr);
        list->SetDXDraw(&display);
    } // the display tells its clients as it goes
    // Were the pointer still set, the list's destructor would try to leave the clients of a
    // display that no longer exists.
    EXPECT_EQ(list->DXDraw(), nullptr);
    list.reset(); // and the list's destructor does not reach back into it
}

TEST(ImageList, MayGoBeforeItsDisplay) {
    vcl::TDXDraw display(nullptr);
    {
        vcl::TDXImageList list(nullptr);
        list.SetDXDraw(&display);
        vcl::TDXImageList other(nullptr);
        other.SetDXDraw(&display);
        // Covers the second way of leaving: `other` is detached by hand, while `list` leaves
        // through its own destructor at the closing brace.
        other.SetDXDraw(nullptr);
    } // both left the display's clients, so its destructor calls neither
    // The display is destroyed only after this line, at the end of the test, so a client left
    // behind would show as a crash or a sanitizer report and not as a failed expectation.
    SUCCEED();
}

} // namespace
