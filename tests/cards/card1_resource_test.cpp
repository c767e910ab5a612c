// Card 1's form resource and pictures: the greeting text, the timer, and the tiles and sparks as the
// image list cuts and draws them.
#include "card1/Unit1.h"
#include "headless_backend.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

using namespace vcl;
namespace fl = florrin;

namespace {

// One picture pixel, with the channels in the order the picture bytes are stored. The defaulted
// comparison lets whole pixels be checked with a single ==.
struct Rgb {
    int R, G, B;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Rows are packed at three bytes a pixel with no padding: in the 150-pixel-wide tile picture, (50,
// 1) starts at byte (150 + 50) * 3 = 600. Nothing checks the range, so x and y must lie inside the
// picture.
Rgb PixelOf(const TPicture& picture, int x, int y) {
    const std::uint8_t* p = &picture.Rgb[(std::size_t(y) * picture.Width + x) * 3];
    return {p[0], p[1], p[2]};
}

constexpr Rgb kRed{255, 0, 0};

TEST(Card1Pictures, TheThreeTilesShowOneSmoothedDigitEight) {
    const TPicture back = TPicture::FromDib(fl::pictures::back_bmp, fl::pictures::back_bmp_size);
    ASSERT_EQ(back.Width, 150);
    ASSERT_EQ(back.Height, 50);
    const Rgb grounds[3] = {{0, 128, 0}, {0, 255, 0}, {255, 255, 0}};
    // Rows by which the digit is moved on each tile. With -1, row 6 of tile 1 is compared with row
    // 7 of tile 0.
    const int shift[3] = {0, -1, 0};
    const auto tile = [&](int t, int x, int y) { return PixelOf(back, 50 * t + x, y); };

    // Tile 0's digit, pixel for pixel, is on every tile (one row higher on tile 1); the rest is ground.
    int digitPixels = 0;
    for (int t = 0; t < 3; ++t)
        for (int y = 0; y < 50; ++y)
            for (int x = 0; x < 50; ++x) {
                const int y0 = y - shift[t];
                // The range check matters on tile 1, where y = 49 gives y0 = 50, a row tile 0 does
                // not have; such a pixel counts as ground. On tile 0 the comparison is with
                // itself, so that pass contributes just the pixel count.
                const bool digit = y0 >= 0 && y0 < 50 && tile(0, x, y0) != grounds[0];
                if (digit) {
                    ASSERT_EQ(tile(t, x, y), tile(0, x, y0)) << t << ": " << x << ", " << y;
                    if (t == 0) ++digitPixels;
                } else {
                    ASSERT_EQ(tile(t, x, y), grounds[t]) << t << ": " << x << ", " << y;
                }
            }
    // Three plain tiles would pass the loop above, so there must be a digit at all.
    ASSERT_GT(digitPixels, 0);

    // Bounds: columns 13..35, rows 7..41; the upper loop spans 14..34.
    int left = 50, right = -1, top = 50, bottom = -1, upperLeft = 50, upperRight = -1;
    int reds = 0, blends = 0;
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 50; ++x) {
            const Rgb p = tile(0, x, y);
            if (p == grounds[0]) continue;
            left = std::min(left, x), right = std::max(right, x);
            top = std::min(top, y), bottom = std::max(bottom, y);
            if (y < 20) upperLeft = std::min(upperLeft, x), upperRight = std::max(upperRight, x);
            if (p == kRed) {
                ++reds;
                continue;
            }
            // Edge pixels mix red with dark green.
            ++blends;
            // Red brings no green and the ground brings at most 128, so a mix keeps G within
            // 1..128 and has no blue.
            EXPECT_TRUE(p.R > 0 && p.G > 0 && p.G <= 128 && p.B == 0)
                << x << ", " << y << ": " << p.R << " " << p.G << " " << p.B;
        }
    EXPECT_EQ(left, 13);
    EXPECT_EQ(right, 35);
    EXPECT_EQ(top, 7);
    EXPECT_EQ(bottom, 41);
    EXPECT_EQ(upperLeft, 14);
    EXPECT_EQ(upperRight, 34);
    EXPECT_GT(reds, blends);
    EXPECT_GT(blends, 40);

    // The holes, measured between the solid strokes at their widest: about 13 px above, 15 below.
    const auto widestHole = [&](int fromRow, int toRow) {
        int widest = 0;
        for (int y = fromRow; y <= toRow; ++y) {
            // Column 24 is the middle of the digit's span, (13 + 35) / 2. A row with a stroke at
            // that column is skipped, because it crosses no hole there.
            int l = 24, r = 24;
            if (tile(0, 24, y) != grounds[0]) continue;
            // The walk stops at pure red only, so the blended edge pixels count as part of the
            // hole.
            while (l > 0 && tile(0, l - 1, y) != kRed)
                --l;
            while (r < 49 && tile(0, r + 1, y) != kRed)
                ++r;
            // Reaching the tile's border means no stroke closed the row on that side, so it is not
            // a hole. Both ends are included in the width: l = 18 and r = 30 give 13.
            if (l > 0 && r < 49) widest = std::max(widest, r - l + 1);
        }
        return widest;
    };
    EXPECT_NEAR(widestHole(8, 20), 13, 1);
    EXPECT_NEAR(widestHole(25, 40), 15, 1);
}

TEST(Card1Pictures, SparkPatternsAreOneColouredPixelOrABlockOnWhite) {
    const TPicture particle = TPicture::FromDib(fl::pictures::particle_bmp, fl::pictures::particle_bmp_size);
    ASSERT_EQ(particle.Width, 16);
    ASSERT_EQ(particle.Height, 2);
    const Rgb colours[4] = {kRed, {255, 255, 0}, {0, 255, 0}, {0, 0, 255}};
    for (int k = 0; k < 8; ++k)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x) {
                // Patterns lie side by side, two columns each. The first four colour their
                // top-left pixel only, the last four the full block, and k % 4 picks the colour:
                // pattern 5 is a yellow block.
                const bool coloured = k >= 4 || (x == 0 && y == 0);
                const Rgb expected = coloured ? colours[k % 4] : Rgb{255, 255, 255};
                EXPECT_EQ(PixelOf(particle, 2 * k + x, y), expected)
                    << "pattern " << k << " at " << x << ", " << y;
            }
}

// Creates the form but takes no step of the loop, so a test first sees the form as its resource
// leaves it.
class Card1Form : public ::testing::Test {
  protected:
    void SetUp() override {
        // The unit keeps its state outside the form, so it is reset before the form is created and
        // again after the application is gone; otherwise one test would start from another's
        // state.
        fl::ResetUnitState();
        auto owned = std::make_unique<HeadlessBackend>();
        // The application takes ownership of the backend on the next line. This plain pointer
        // stays usable only until app is reset.
        backend = owned.get();
        app = std::make_unique<TApplication>(std::move(owned));
        app->Initialize();
        app->CreateForm(form);
    }
    void TearDown() override {
        app.reset();
        fl::ResetUnitState();
    }
    HeadlessBackend* backend = nullptr;
    std::unique_ptr<TApplication> app;
    fl::TForm1* form = nullptr;
};

TEST_F(Card1Form, TheMemoHoldsTheNineGreetingLines) {
    const std::array<std::string, 9> lines = {"       Привет!!!!",
                                              "Поздравляю тебя с",
                                              "Праздником Всех Женщин!",
                                              "Пусть исполнятся все твои мечты!",
                                              "",
                                              "                             Лумвик",
                                              "",
                                              "",
                                              "[Press any key]"};
    ASSERT_EQ(form->Memo1->Lines.Count(), 9);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(form->Memo1->Lines[i], lines[i]) << i;
    // The memo only stores the text; it must not appear as a control.
    EXPECT_FALSE(form->Memo1->Visible);
}

// Run on the virtual clock: no tick before the display is up, then one every 30 ms on average whatever
// the 60 Hz refresh.
TEST_F(Card1Form, TheTimerWaitsForTheDisplayAndTicksEveryThirtyMilliseconds) {
    EXPECT_FALSE(form->DXTimer1->Enabled());
    while (backend->Ticks() < 1)
        ASSERT_TRUE(app->Step());
    // Measured from the first tick to the 201st, which is 200 whole intervals. Single intervals
    // may vary, since 30 ms is no multiple of a 60 Hz refresh, so the average is what counts.
    const std::uint64_t first = backend->Microseconds();
    while (backend->Ticks() < 201)
        ASSERT_TRUE(app->Step());
    EXPECT_NEAR(static_cast<double>(backend->Microseconds() - first) / 200, 30000, 500);
}

TEST_F(Card1Form, TheImageListCutsTilesAndSparksAndLeavesWhiteOut) {
    // The order of the list is part of the contract: tiles are item 0 and sparks item 1.
    TPictureCollectionItem* back = form->DXImageList1->Items(0);
    TPictureCollectionItem* particle = form->DXImageList1->Items(1);
    EXPECT_EQ(back->Name, "back");
    EXPECT_EQ(particle->Name, "particle");
    back->Restore();
    particle->Restore();
    EXPECT_EQ(back->PatternCount(), 3);
    EXPECT_EQ(particle->PatternCount(), 8);

    // Tiles are opaque: pattern 2 is the yellow one, corner to corner.
    Surface565 tiles(50, 50);
    back->Draw(tiles.View(), 0, 0, 2);
    EXPECT_EQ(tiles.Pixel(0, 0), Rgb565(255, 255, 0));
    EXPECT_EQ(tiles.Pixel(49, 49), Rgb565(255, 255, 0));

    // Sparks on black: patterns 0..3 put exactly one pixel down, 4..7 a full block.
    for (int k = 0; k < 8; ++k) {
        Surface565 sky(4, 4);
        particle->Draw(sky.View(), 1, 1, k);
        int lit = 0;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                lit += sky.Pixel(x, y) != 0;
        // Were white drawn as well, patterns 0..3 would light four pixels instead of one.
        EXPECT_EQ(lit, k < 4 ? 1 : 4) << "pattern " << k;
        EXPECT_NE(sky.Pixel(1, 1), 0) << "pattern " << k;
    }
    Surface565 block(2, 2);
    particle->Draw(block.View(), 0, 0, 5);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            EXPECT_EQ(block.Pixel(x, y), Rgb565(255, 255, 0));
}

} // namespace
