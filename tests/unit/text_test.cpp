// TCanvas text: the baked Cronyx Helvetica Bold strikes, box filling, pen position, UTF-8 and clipping.
#include "pixel_pictures.h"
#include "platform/canvas.h"
#include "platform/surface.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace vcl;

// The surface reads black wherever nothing has been drawn, so the tests below count kBlack to find
// untouched pixels.
constexpr std::uint16_t kBlack = ColorTo565(clBlack);
constexpr std::uint16_t kBlue = ColorTo565(clBlue);
constexpr std::uint16_t kLime = ColorTo565(clLime);

using testpictures::Count;
using testpictures::Picture;

// A surface with a canvas already aimed at it. Brush blue and font lime both differ from the black
// background, so a picture tells box (B), glyph (#) and untouched pixels (.) apart. The canvas
// draws through a view of the surface, so the surface is declared first and outlives it.
struct Fixture {
    Surface565 surface;
    TCanvas canvas;
    Fixture(int w, int h, int size = 8) : surface(w, h) {
        canvas.SetTarget(surface.View());
        canvas.Brush.Color = clBlue;
        canvas.Font.Color = clLime;
        canvas.Font.Size = size;
        canvas.Font.Style = fsBold;
    }
};

// --- Metrics ---

TEST(TextMetrics, CellHeightFollowsTheFontSize) {
    TCanvas c;
    struct Case {
        int Size, Height;
    };
    // Sizes 10 and 11 sit on either side of the switch between the two strikes; 1 and 36 show that
    // glyphs are not scaled beyond them, since the height stays 13 or 24.
    const Case cases[] = {{8, 13}, {10, 13}, {1, 13}, {11, 24}, {14, 24}, {36, 24}};
    for (const auto& k : cases) {
        c.Font.Size = k.Size;
        EXPECT_EQ(c.TextHeight("Ag"), k.Height) << k.Size;
        // The height comes from the font alone, so an empty string is as tall as any other.
        EXPECT_EQ(c.TextHeight(""), k.Height) << k.Size;
    }
}

TEST(TextMetrics, WidthIsTheSumOfAdvances) {
    // No target is set here or in the other metrics tests: measuring needs only the font.
    TCanvas c;
    // Advances in the 11-px strike: A 8, g 7, П 9, д 8, space 4; in the 20-px strike: A 14, g 12, П 15,
    // д 14, space 6.
    const struct {
        int Size;
        const char* Text;
        int Width;
    } cases[] = {
        {8, "", 0},       {8, "A", 8},   {8, "Ag", 15},    {8, "AgПд", 32},
        {8, "Пд Пд", 38}, {14, "A", 14}, {14, "AgПд", 55}, {14, "Пд Пд", 64},
    };
    // For example, "Пд Пд" at 8 pt is 9 + 8 + 4 + 9 + 8 = 38, and at 14 pt 15 + 14 + 6 + 15 + 14 =
    // 64.
    for (const auto& k : cases) {
        c.Font.Size = k.Size;
        EXPECT_EQ(c.TextWidth(k.Text), k.Width) << k.Text << " at " << k.Size << " pt";
    }
}

TEST(TextMetrics, MalformedUtf8AndUnknownCharactersTakeTheDefaultCharacter) {
    TCanvas c; // 8 pt: the default character ('?' shape) advances 7
    // The width shows how many characters the decoder produced. A valid three-byte character
    // missing from the tables counts once (7), while a three-byte surrogate counts once per byte
    // (3 x 7 = 21).
    const struct {
        const char* Text;
        int Width;
    } cases[] = {
        {"\xFF", 7},              // a byte that never starts a sequence
        {"\xD0", 7},              // a truncated sequence
        {"A\xD0", 15},            // A, then a truncated sequence
        {"\xC0\xAF", 14},         // overlong: each byte replaced
        {"\xED\xA0\x80", 21},     // a surrogate: each byte replaced
        {"\xF4\x90\x80\x80", 28}, // beyond U+10FFFF: each byte replaced
        {"\xE4\xB8\xAD", 7},      // 中, valid but not in the tables
        {"\x80\x80", 14},         // stray continuation bytes
        {"\n", 7},                // a control character
        {"\xD0\x9F\xD0", 16},     // П, then a truncated sequence
    };
    for (const auto& k : cases)
        EXPECT_EQ(c.TextWidth(k.Text), k.Width) << testing::PrintToString(k.Text);
}

// --- Drawing ---

TEST(TextOut, SolidBrushFillsTheBoxThenDrawsTheGlyphs) {
    // The 8 x 13 box at (1, 1) leaves a one-pixel margin on every side, so a box one pixel too
    // large in any direction would show in the picture.
    Fixture f(10, 15);
    f.canvas.TextOut(1, 1, "A");
    EXPECT_EQ(Picture(f.surface), (std::vector<std::string>{
                                      "..........",
                                      ".BBBBBBBB.",
                                      ".BBBBBBBB.",
                                      ".BBB##BBB.",
                                      ".BBB##BBB.",
                                      ".BB####BB.",
                                      ".BB####BB.",
                                      ".B##BB##B.",
                                      ".B##BB##B.",
                                      ".B######B.",
                                      ".##BBBB##.",
                                      ".##BBBB##.",
                                      ".BBBBBBBB.",
                                      ".BBBBBBBB.",
                                      "..........",
                                  }));
    // The pen moves right by the advance, 1 + 8 = 9, and keeps the y that was passed in, the top
    // of the box rather than its bottom or a baseline.
    EXPECT_EQ(f.canvas.PenPos(), (TPoint{9, 1}));
}

TEST(TextOut, ClearBrushDrawsOnlyGlyphsAndRegularStyleDrawsBold) {
    Fixture f(14, 24, 14);
    f.canvas.Brush.Style = TBrushStyle::bsClear;
    // The fixture asks for bold, so the style has to be cleared here; the picture is still the
    // bold glyph.
    f.canvas.Font.Style = 0;
    f.canvas.TextOut(0, 0, "A");
    // clang-format off
    EXPECT_EQ(Picture(f.surface), (std::vector<std::string>{
                                      "..............",
                                      "..............",
                                      "..............",
                                      "..............",
                                      "..............",
                                      ".....####.....",
                                      ".....####.....",
                                      "....######....",
                                      "....######....",
                                      "...###..###...",
                                      "...###..###...",
                                      "...###..###...",
                                      "..###....###..",
                                      "..##########..",
                                      ".############.",
                                      ".###......###.",
                                      ".###......###.",
                                      "###........###",
                                      "###........###",
                                      "..............",
                                      "..............",
                                      "..............",
                                      "..............",
                                      "..............",
                                  }));
    // clang-format on
    EXPECT_EQ(f.canvas.PenPos(), (TPoint{14, 0}));
}

TEST(TextOut, ColoursAreConvertedTo565) {
    Fixture f(12, 13);
    f.canvas.Brush.Color = RGB(0x12, 0x34, 0x56); // 565: r 2, g 13, b 10
    f.canvas.TextOut(0, 0, "i");
    // 2 << 11 is 0x1000, 13 << 5 is 0x1A0 and 10 is 0xA, which add up to 0x11AA.
    EXPECT_EQ(f.surface.Pixel(0, 0), 0x11AA);
    EXPECT_EQ(f.surface.Pixel(1, 2), 0x07E0); // the dot of the i, in lime
    EXPECT_EQ(f.surface.Pixel(3, 0), kBlack); // right of the 3-px box
}

TEST(TextOut, PenStandsAtTheRightEndOfTheText) {
    Fixture f(60, 30);
    f.canvas.TextOut(3, 4, "Пд");
    // 3 + 9 + 8 = 20; the next call starts there and ends at 20 + 8 + 7 = 35.
    EXPECT_EQ(f.canvas.PenPos(), (TPoint{20, 4}));
    f.canvas.TextOut(f.canvas.PenPos().X, 4, "Ag");
    EXPECT_EQ(f.canvas.PenPos(), (TPoint{35, 4}));
    // The two boxes join: 32 columns x 13 rows of brush or font colour.
    EXPECT_EQ(Count(f.surface, kBlue) + Count(f.surface, kLime), 32 * 13);
}

TEST(TextOut, EmptyStringDrawsNothing) {
    Fixture f(10, 15);
    // The pen is first put somewhere else, so the last check proves that empty text still moves it
    // to the given point.
    f.canvas.MoveTo(7, 7);
    f.canvas.TextOut(2, 3, "");
    EXPECT_EQ(Count(f.surface, kBlack), 10 * 15);
    EXPECT_EQ(f.canvas.PenPos(), (TPoint{2, 3}));
}

TEST(TextOut, EveryCyrillicLetterHasItsOwnGlyph) {
    // Each call draws on a fresh surface with a clear brush, so two pictures differ only if their
    // glyph pixels do.
    auto render = [](const std::string& s, int size) {
        Fixture f(40, 24, size);
        f.canvas.Brush.Style = TBrushStyle::bsClear;
        f.canvas.TextOut(0, 0, s);
        return Picture(f.surface);
    };
    std::vector<std::string> letters = {"Ё", "ё"};
    // А to я are contiguous in Unicode, but Ё (U+0401) and ё (U+0451) lie outside that range and
    // are listed by hand above.
    for (char32_t c = 0x410; c <= 0x44F; ++c) {
        // Two-byte UTF-8, enough for code points from 0x80 to 0x7FF. П is 0x41F: 0x41F >> 6 is
        // 0x10, giving 0xD0, and the low six bits 0x1F give 0x9F.
        std::string u8 = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
        letters.push_back(u8);
    }
    for (int size : {8, 14}) {
        // The byte 0xFF never starts a sequence, so this is the picture of the default character
        // at this size.
        const auto replacement = render("\xFF", size);
        for (const std::string& letter : letters) {
            const auto pic = render(letter, size);
            EXPECT_NE(pic, replacement) << letter << " at " << size << " pt";
            // A letter that drew nothing would also differ from the replacement, so a blank
            // picture is ruled out separately.
            EXPECT_NE(pic, std::vector<std::string>(24, std::string(40, '.'))) << letter;
        }
    }
}

TEST(TextOut, RussianTextDrawsAndMeasures) {
    Fixture f(400, 30, 14);
    const std::string text = "Поздравляю тебя с 8 марта!";
    f.canvas.TextOut(0, 0, text);
    const int width = f.canvas.TextWidth(text);
    EXPECT_GT(width, 200);
    // The text must fit within the 400-pixel surface, or the area check below would count a
    // clipped box.
    EXPECT_LT(width, 400);
    EXPECT_EQ(Count(f.surface, kBlue) + Count(f.surface, kLime), width * 24);
    EXPECT_GT(Count(f.surface, kLime), 400);
}

// --- Clipping ---

TEST(TextOut, PartlyOffTheSurfaceDrawsTheVisiblePart) {
    Fixture f(10, 15);
    // Three columns and two rows fall outside, so the picture starts at column 3, row 2 of the
    // cell and shows 5 x 11 pixels of it.
    f.canvas.TextOut(-3, -2, "A");
    EXPECT_EQ(Picture(f.surface), (std::vector<std::string>{
                                      "##BBB.....",
                                      "##BBB.....",
                                      "###BB.....",
                                      "###BB.....",
                                      "BB##B.....",
                                      "BB##B.....",
                                      "####B.....",
                                      "BBB##.....",
                                      "BBB##.....",
                                      "BBBBB.....",
                                      "BBBBB.....",
                                      "..........",
                                      "..........",
                                      "..........",
                                      "..........",
                                  }));
    // The pen ignores clipping: -3 + 8 = 5, with y still negative.
    EXPECT_EQ(f.canvas.PenPos(), (TPoint{5, -2}));
}

TEST(TextOut, WhollyOffTheSurfaceDrawsNothingAndNeverCrashes) {
    Fixture f(20, 20, 14);
    const std::string text = "Поздравляю \xFF тебя";
    const int width = f.canvas.TextWidth(text);
    // The cell is 24 high and the surface 20 square, so -24, -width and 20 are the nearest
    // positions that show nothing. The extreme values would overflow int if x or y plus the text's
    // extent were added without care.
    const struct {
        int X, Y;
    } places[] = {{0, 4985},    {0, -24},     {-width, 0},  {20, 0},          {100000, 5},
                  {INT_MIN, 0}, {0, INT_MIN}, {0, INT_MAX}, {INT_MAX - 3, 0}, {INT_MIN, INT_MAX}};
    for (const auto& p : places) {
        f.canvas.TextOut(p.X, p.Y, text);
        EXPECT_EQ(f.canvas.PenPos().Y, p.Y);
    }
    // One surface serves all the places, so a single stray pixel from any of them would show here.
    EXPECT_EQ(Count(f.surface, kBlack), 20 * 20);
    f.canvas.TextOut(INT_MAX - 3, 0, text);
    EXPECT_EQ(f.canvas.PenPos(), (TPoint{INT_MAX, 0})); // saturates rather than wrapping
    f.canvas.TextOut(-width + 1, 19, text);             // one column and one row visible
    EXPECT_EQ(Count(f.surface, kBlack), 20 * 20 - 1);
}

TEST(TextOut, ClippingDoesNotChangeWhichPixelsAreDrawn) {
    const std::string text = "Ёлка: ёж, «Жук» — 8 марта!";
    for (int size : {8, 14})
        for (int x = -160; x <= 30; x += 7)
            for (int y = -30; y <= 30; y += 5) {
                // The same text is drawn on both surfaces, shifted by (ox, oy) on the big one.
                // There it starts at x from 20 to 209 and y from 10 to 70, so it is not cut at the
                // left, top or bottom, and the compared window, columns 180 to 192, lies well
                // clear of the right edge.
                Fixture big(400, 100, size), small(13, 11, size);
                const int ox = 180, oy = 40; // the small window's origin in the big surface
                big.canvas.TextOut(x + ox, y + oy, text);
                small.canvas.TextOut(x, y, text);
                // ASSERT ends the test at the first wrong pixel instead of reporting every one
                // that follows from it.
                for (int py = 0; py < 11; ++py)
                    for (int px = 0; px < 13; ++px)
                        ASSERT_EQ(small.surface.Pixel(px, py), big.surface.Pixel(px + ox, py + oy))
                            << x << "," << y << " size " << size;
            }
}

TEST(TextOut, EmptyTargetDrawsNothingButMovesThePen) {
    // A canvas without a target still measures its text and advances the pen, so layout that
    // follows the pen works without a surface.
    TCanvas c;
    c.TextOut(5, 6, "Привет");
    EXPECT_EQ(c.PenPos(), (TPoint{5 + c.TextWidth("Привет"), 6}));
}

// At namespace scope, so that the hook's lambda can reach it without a capture.
std::vector<std::string> written; // what the text hook has been told

TEST(TextOut, TheHookHearsOfTextThatLandsOnTheSurfaceOnly) {
    Fixture f(40, 20);
    const int width = f.canvas.TextWidth("Ab");
    SetTextWrittenHook([](const std::string& text) { written.push_back(text); });
    // The hook is called when at least one pixel of the text's box is on the surface, and it gets
    // the whole string even then. With a 13-pixel cell, y = -12 leaves one row visible and is
    // heard; y = -13 leaves none.
    const struct {
        int X, Y;
        bool Heard;
    } cases[] = {
        {0, 0, true},   {-width + 1, 0, true}, {39, 19, true},  {-width, 0, false},
        {40, 0, false}, {0, 20, false},        {0, -13, false}, {0, -12, true},
    };
    for (const auto& c : cases) {
        written.clear();
        f.canvas.TextOut(c.X, c.Y, "Ab");
        EXPECT_EQ(written, c.Heard ? std::vector<std::string>{"Ab"} : std::vector<std::string>{})
            << "at " << c.X << ", " << c.Y;
    }
    written.clear();
    TCanvas offSurface;
    offSurface.TextOut(0, 0, "Ab");
    f.canvas.TextOut(0, 0, "");
    EXPECT_TRUE(written.empty()) << "no surface, or no text, is nothing written";
    // The hook is not tied to one canvas, so it is removed before the test ends; otherwise text
    // drawn by later tests would still be appended to the list.
    SetTextWrittenHook(nullptr);
    // This same call was heard in the first case above, so the silence now comes from removing the
    // hook.
    f.canvas.TextOut(0, 0, "Ab");
    EXPECT_TRUE(written.empty());
}

} // namespace
