// TCanvas lines and rectangles on small surfaces, checked against hand-drawn pictures.
#include "pixel_pictures.h"
#include "platform/canvas.h"
#include "platform/surface.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace vcl;

// Each test draws on a small in-memory surface through a TCanvas, then compares the whole surface
// with rows of characters or checks single pixels, colour counts and the pen position. The
// pictures use # for the lime default pen, R for red, B for blue and a dot for a pixel nothing has
// painted. Rectangles, thin lines and wide lines follow different edge rules, so each has its own
// group of hand-drawn cases. Two seeded random tests then compare wide lines with a distance
// formula, and lines on a small surface with the same lines on a larger one.
constexpr std::uint16_t kBlack = ColorTo565(clBlack);
constexpr std::uint16_t kRed = ColorTo565(clRed);
constexpr std::uint16_t kBlue = ColorTo565(clBlue);
constexpr std::uint16_t kLime = ColorTo565(clLime);

using testpictures::Count;
using testpictures::Picture;

// The canvas paints through a view of the surface held beside it, so both must live equally long.
// The surface is declared first because members are built in that order and SetTarget needs it
// ready. Pen and brush get different colours so that a picture shows which of the two painted a
// pixel.
struct Fixture {
    Surface565 surface;
    TCanvas canvas;
    Fixture(int w, int h) : surface(w, h) {
        canvas.SetTarget(surface.View());
        canvas.Pen.Color = clLime;
        canvas.Brush.Color = clBlue;
    }
};

// --- Rectangle ---

TEST(CanvasRectangle, FillsWithBrushOutlinesWithPenLeavesRightAndBottomUnpainted) {
    Fixture f(8, 6);
    f.canvas.Pen.Color = clRed;
    // Right and bottom are exclusive: (1, 1, 6, 5) covers columns 1..5 and rows 1..4. The outline
    // takes the outermost of these, which leaves columns 2..4 and rows 2..3 to the brush.
    f.canvas.Rectangle(1, 1, 6, 5);
    EXPECT_EQ(Picture(f.surface), (std::vector<std::string>{
                                      "........",
                                      ".RRRRR..",
                                      ".RBBBR..",
                                      ".RBBBR..",
                                      ".RRRRR..",
                                      "........",
                                  }));
}

TEST(CanvasRectangle, SwappedCornersAreNormalised) {
    Fixture f(8, 6);
    f.canvas.Pen.Color = clRed;
    // The same corners in the opposite order must give the same picture. The exclusive edges are
    // therefore the larger coordinates, not whichever pair is passed second.
    f.canvas.Rectangle(6, 5, 1, 1);
    EXPECT_EQ(Picture(f.surface), (std::vector<std::string>{
                                      "........",
                                      ".RRRRR..",
                                      ".RBBBR..",
                                      ".RBBBR..",
                                      ".RRRRR..",
                                      "........",
                                  }));
}

TEST(CanvasRectangle, ClearBrushDrawsOnlyTheOutline) {
    Fixture f(6, 5);
    f.canvas.Pen.Color = clRed;
    // With a clear brush the interior keeps what was there, here the dots, instead of being
    // painted in the brush's colour.
    f.canvas.Brush.Style = TBrushStyle::bsClear;
    f.canvas.Rectangle(0, 0, 5, 4);
    EXPECT_EQ(Picture(f.surface), (std::vector<std::string>{
                                      "RRRRR.",
                                      "R...R.",
                                      "R...R.",
                                      "RRRRR.",
                                      "......",
                                  }));
}

TEST(CanvasRectangle, TinyAndEmptyRectangles) {
    Fixture f(5, 4);
    f.canvas.Pen.Color = clRed;
    f.canvas.Rectangle(1, 1, 2, 2); // one pixel: all outline
    f.canvas.Rectangle(3, 0, 3, 4); // zero width: nothing
    f.canvas.Rectangle(0, 3, 5, 3); // zero height: nothing
    f.canvas.Rectangle(3, 1, 5, 3); // 2 x 2: all outline
    EXPECT_EQ(Picture(f.surface), (std::vector<std::string>{
                                      ".....",
                                      ".R.RR",
                                      "...RR",
                                      ".....",
                                  }));
}

TEST(CanvasRectangle, ClippedAtTheSurfaceEdges) {
    Fixture f(4, 4);
    f.canvas.Pen.Color = clRed;
    // The outline belongs to the rectangle as given, not to its visible part. Column 0 and row 0
    // are therefore interior and come out blue; clipping before outlining would turn them red.
    f.canvas.Rectangle(-2, -2, 3, 3); // outline at x = -2, 2 and y = -2, 2
    // Only the top left corner, pixel (3, 3), is on the 4 x 4 surface, and as a corner it takes
    // the pen colour.
    f.canvas.Rectangle(3, 3, 100000, 4985);
    // The height, INT_MAX - INT_MIN, does not fit in an int, so this also exercises size
    // arithmetic at the extremes.
    f.canvas.Rectangle(INT_MIN, INT_MIN, INT_MIN + 5, INT_MAX); // wholly off the surface
    EXPECT_EQ(Picture(f.surface), (std::vector<std::string>{
                                      "BBR.",
                                      "BBR.",
                                      "RRR.",
                                      "...R",
                                  }));
}

TEST(CanvasRectangle, DoesNotMoveThePen) {
    Fixture f(4, 4);
    f.canvas.MoveTo(1, 2);
    f.canvas.Rectangle(0, 0, 3, 3);
    EXPECT_EQ(f.canvas.PenPos(), (TPoint{1, 2}));
}

// --- 1-px lines ---

TEST(CanvasLine, ExcludesTheEndPointAndMovesThePen) {
    Fixture f(7, 4);
    // The pixels are x = 0..4 with y = 0, 0.4, 0.8, 1.2 and 1.6, which round to rows 0, 0, 1, 1
    // and 2. Pixel (5, 2) stays unpainted, yet the pen ends there, so a following LineTo can start
    // with it.
    f.canvas.MoveTo(0, 0);
    f.canvas.LineTo(5, 2); // y = 0.4 x, rounded
    EXPECT_EQ(f.canvas.PenPos(), (TPoint{5, 2}));
    EXPECT_EQ(Picture(f.surface), (std::vector<std::string>{
                                      "##.....",
                                      "..##...",
                                      "....#..",
                                      ".......",
                                  }));
}

TEST(CanvasLine, ReversedLineExcludesItsOwnEndPoint) {
    Fixture f(7, 4);
    f.canvas.MoveTo(5, 2);
    // The excluded point is the one drawn to, whatever the direction: (5, 2) is now painted and
    // (0, 0) is not. The pixels between them are the same as in the forward line.
    f.canvas.LineTo(0, 0);
    EXPECT_EQ(Picture(f.surface), (std::vector<std::string>{
                                      ".#.....",
                                      "..##...",
                                      "....##.",
                                      ".......",
                                  }));
}

TEST(CanvasLine, SteepHorizontalVerticalAndPolyline) {
    Fixture f(6, 6);
    f.canvas.MoveTo(0, 0);
    f.canvas.LineTo(2, 5); // y-major: x = 0.4 y, rounded
    f.canvas.MoveTo(5, 0);
    f.canvas.LineTo(5, 3); // vertical: (5,0)..(5,2)
    // The line before left out its end point (5, 3). This one starts there and paints it, so a
    // polyline has no gap at the corner and paints it just once.
    f.canvas.LineTo(3, 3); // horizontal leftwards: (5,3), (4,3)
    EXPECT_EQ(Picture(f.surface), (std::vector<std::string>{
                                      "#....#",
                                      "#....#",
                                      ".#...#",
                                      ".#..##",
                                      "..#...",
                                      "......",
                                  }));
}

TEST(CanvasLine, LineToThePenPositionDrawsNothing) {
    Fixture f(4, 4);
    f.canvas.MoveTo(2, 2);
    // A thin line leaves out its end point, so one that ends where it starts has no pixels left. A
    // wide pen differs here and paints a dot.
    f.canvas.LineTo(2, 2);
    EXPECT_EQ(Count(f.surface, kLime), 0);
}

TEST(CanvasLine, PenPositionPenAndBrushSurviveRelease) {
    Fixture f(6, 3);
    f.canvas.MoveTo(1, 1);
    f.canvas.Pen.Color = clRed;
    // Drawing goes on after Release without another SetTarget, and the line still starts at the
    // old pen position in the red set before it.
    f.canvas.Release();
    EXPECT_EQ(f.canvas.ReleaseCount(), 1);
    EXPECT_EQ(f.canvas.PenPos(), (TPoint{1, 1}));
    f.canvas.LineTo(4, 1);
    EXPECT_EQ(Picture(f.surface), (std::vector<std::string>{
                                      "......",
                                      ".RRR..",
                                      "......",
                                  }));
}

TEST(CanvasLine, ClippedFarOffTheSurface) {
    Fixture f(6, 4);
    f.canvas.MoveTo(2, -4000);
    f.canvas.LineTo(2, 4000); // vertical through the surface
    f.canvas.MoveTo(-2000000000, 1);
    // The length, 4000000000, is already too large for an int, before any multiplication for the
    // slope.
    f.canvas.LineTo(2000000000, 1); // horizontal, far beyond int-safe products
    f.canvas.MoveTo(-100, 4985);
    f.canvas.LineTo(100000, 4985); // wholly below
    f.canvas.MoveTo(INT_MIN, INT_MIN);
    f.canvas.LineTo(INT_MAX, INT_MIN); // wholly above, extreme coordinates
    f.canvas.MoveTo(INT_MAX, INT_MAX);
    // Both spans are 2^32 - 1, so x equals y all along and the line must hit (0, 0), (1, 1), (2,
    // 2) and (3, 3) exactly. Any error from clipping so far away would shift it off the diagonal.
    f.canvas.LineTo(INT_MIN, INT_MIN); // diagonal through the origin and the surface
    // The pen keeps the requested end point, not the point where the line was clipped.
    EXPECT_EQ(f.canvas.PenPos(), (TPoint{INT_MIN, INT_MIN}));
    EXPECT_EQ(Picture(f.surface), (std::vector<std::string>{
                                      "#.#...",
                                      "######",
                                      "..#...",
                                      "..##..",
                                  }));
}

// --- Wide pens ---

TEST(CanvasWidePen, AFivePixelDotIsRound) {
    Fixture f(7, 7);
    f.canvas.Pen.Width = 5;
    f.canvas.MoveTo(3, 3);
    // With a radius of 2.5, offset (2, 1) is inside, as 4 + 1 = 5 is at most 6.25, while (2, 2)
    // gives 8 and is outside. The 5 x 5 square loses just its four corners, leaving 21 pixels.
    f.canvas.LineTo(3, 3);
    EXPECT_EQ(Picture(f.surface), (std::vector<std::string>{
                                      ".......",
                                      "..###..",
                                      ".#####.",
                                      ".#####.",
                                      ".#####.",
                                      "..###..",
                                      ".......",
                                  }));
    EXPECT_EQ(Count(f.surface, kLime), 21);
}

TEST(CanvasWidePen, HorizontalFivePixelSegmentHasRoundEnds) {
    Fixture f(9, 7);
    f.canvas.Pen.Width = 5;
    f.canvas.MoveTo(2, 3);
    // Unlike a thin line, a wide one covers its end point and a half disc beyond it, so the middle
    // row reaches from x = 0 to x = 8. Two rows out, the cap extends only 1.5 pixels, giving x =
    // 1..7.
    f.canvas.LineTo(6, 3);
    EXPECT_EQ(f.canvas.PenPos(), (TPoint{6, 3}));
    EXPECT_EQ(Picture(f.surface), (std::vector<std::string>{
                                      ".........",
                                      ".#######.",
                                      "#########",
                                      "#########",
                                      "#########",
                                      ".#######.",
                                      ".........",
                                  }));
}

TEST(CanvasWidePen, DiagonalFivePixelSegment) {
    // Pixels within 2.5 of the segment (2,2)-(5,5): |x - y| <= 3 beside it, discs at the ends.
    Fixture f(8, 8);
    f.canvas.Pen.Width = 5;
    f.canvas.MoveTo(2, 2);
    // Beside the segment the distance is |x - y| / sqrt(2). A difference of 3 gives 2.12 and is
    // painted; 4 gives 2.83 and is not.
    f.canvas.LineTo(5, 5);
    EXPECT_EQ(Picture(f.surface), (std::vector<std::string>{
                                      ".###....",
                                      "#####...",
                                      "######..",
                                      "#######.",
                                      ".#######",
                                      "..######",
                                      "...#####",
                                      "....###.",
                                  }));
}

TEST(CanvasWidePen, PixelsExactlyHalfTheWidthAwayArePainted) {
    Fixture f(7, 5);
    // An even width puts pixel centres exactly on the edge: (2, 0) is 2 away from (2, 2), which is
    // half of 4. A strict comparison would leave rows 0 and 4 empty and shorten the middle row to
    // x = 1..5.
    f.canvas.Pen.Width = 4;
    f.canvas.MoveTo(2, 2);
    f.canvas.LineTo(4, 2);
    EXPECT_EQ(Picture(f.surface), (std::vector<std::string>{
                                      "..###..",
                                      ".#####.",
                                      "#######",
                                      ".#####.",
                                      "..###..",
                                  }));
}

TEST(CanvasWidePen, ClippedFarOffTheSurface) {
    Fixture f(10, 6);
    f.canvas.Pen.Width = 5;
    f.canvas.MoveTo(5, -4000);
    f.canvas.LineTo(5, 4000); // columns 3..7 on every row
    f.canvas.Pen.Color = clRed;
    f.canvas.MoveTo(-3000000, 0);
    f.canvas.LineTo(3000000, 0); // rows 0..2 (beyond the far-away cut)
    f.canvas.Pen.Color = clBlue;
    f.canvas.MoveTo(-4, 5);
    f.canvas.LineTo(-4, 4985); // a column whose right edge (x = -2) stays off the surface
    f.canvas.MoveTo(INT_MIN, INT_MAX);
    // The pen's lower edge lies beyond INT_MAX, so adding the radius to y in an int would
    // overflow.
    f.canvas.LineTo(INT_MAX, INT_MAX); // wholly below
    f.canvas.MoveTo(11, 5);
    f.canvas.LineTo(11, 5); // a dot reaching in by one column: x = 9..13 at y = 4..6
    EXPECT_EQ(Picture(f.surface), (std::vector<std::string>{
                                      "RRRRRRRRRR",
                                      "RRRRRRRRRR",
                                      "RRRRRRRRRR",
                                      "...#####..",
                                      "...#####.B",
                                      "...#####.B",
                                  }));
}

TEST(CanvasWidePen, OffSurfaceSegmentsAreCheapAndSafe) {
    Fixture f(16, 16);
    f.canvas.Pen.Width = 5;
    // Nothing here measures time. The lines are millions to billions of pixels long, so work that
    // grew with their length, not with the visible part, would show as a test that hardly
    // finishes.
    for (int i = 0; i < 2000; ++i) {
        f.canvas.MoveTo(-1000000 + i, 4000);
        // At x = 0 this line is at y = i / 2, so the early rounds paint on the 16 rows and the
        // later ones pass below them.
        f.canvas.LineTo(1000000 - i, -4000 + i); // crosses the surface
        f.canvas.MoveTo(INT_MIN + i, INT_MIN);
        f.canvas.LineTo(INT_MAX - i, INT_MAX);
    }
    EXPECT_GT(Count(f.surface, kLime), 0);
}

TEST(CanvasWidePen, WidthOneAndBelowDrawThinLines) {
    for (int width : {1, 0, -3}) {
        Fixture f(4, 1);
        f.canvas.Pen.Width = width;
        // There is no MoveTo, so this relies on a new canvas starting with its pen at (0, 0).
        // Pixel 3 stays empty, which shows that the thin line's end rule applies to widths of 1
        // and less.
        f.canvas.LineTo(3, 0);
        EXPECT_EQ(Picture(f.surface), (std::vector<std::string>{"###."})) << width;
    }
}

// Every pixel whose centre lies within Width / 2 of the segment, by brute force in doubles.
double DistanceToSegment(double px, double py, double ax, double ay, double bx, double by) {
    const double dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
    // t is the position along the segment of the point nearest to the pixel, 0 at a and 1 at b. A
    // segment of zero length would divide by zero, so it uses a itself, which makes the shape a
    // disc.
    double t = len2 > 0 ? ((px - ax) * dx + (py - ay) * dy) / len2 : 0;
    // Clamping gives the round ends: for (0, 0)-(4, 0) and the point (6, 0), t = 1.5 becomes 1 and
    // the distance is 2, measured from the end instead of from the endless line.
    t = std::fmax(0, std::fmin(1, t));
    return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

TEST(CanvasWidePen, MatchesTheDistanceDefinitionOnRandomSegments) {
    std::mt19937 rng(12345);
    // Coordinates run past all four sides of the 32 x 24 surface, so many segments need clipping.
    // Widths start at 2 because thin lines do not follow the distance rule.
    std::uniform_int_distribution<int> coord(-12, 43), width(2, 11);
    for (int round = 0; round < 3000; ++round) {
        Fixture f(32, 24);
        const int ax = coord(rng), ay = coord(rng), bx = coord(rng), by = coord(rng), w = width(rng);
        f.canvas.Pen.Width = w;
        f.canvas.MoveTo(ax, ay);
        f.canvas.LineTo(bx, by);
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 32; ++x) {
                // Negative inside the pen's shape and positive outside it.
                const double d = DistanceToSegment(x, y, ax, ay, bx, by) - w / 2.0;
                // Rounding in the doubles could put such a pixel on either side, so the formula
                // cannot decide it.
                if (std::fabs(d) < 1e-9) continue; // on the boundary: covered by the exact tests
                ASSERT_EQ(f.surface.Pixel(x, y) == kLime, d < 0)
                    << "(" << ax << "," << ay << ")-(" << bx << "," << by << ") width " << w << " at " << x
                    << "," << y;
            }
    }
}

TEST(CanvasLine, ClippingDoesNotChangeWhichPixelsAreDrawn) {
    // A line drawn on a large surface and the same line drawn on a small window of it, shifted.
    std::mt19937 rng(777);
    // After the shift by 24, ends lie between -16 and 104, on and around the 48 x 48 surface.
    std::uniform_int_distribution<int> coord(-40, 80);
    for (int round = 0; round < 2000; ++round) {
        // Alternate rounds cover the thin and the wide drawing.
        const int width = round % 2 ? 1 : 5;
        Fixture big(48, 48), small(10, 7);
        const int ax = coord(rng), ay = coord(rng), bx = coord(rng), by = coord(rng);
        const int ox = 17, oy = 21; // the window's origin in the big surface
        big.canvas.Pen.Width = small.canvas.Pen.Width = width;
        big.canvas.MoveTo(ax + 24, ay + 24);
        big.canvas.LineTo(bx + 24, by + 24);
        small.canvas.MoveTo(ax + 24 - ox, ay + 24 - oy);
        // Clipping must keep the slope of the whole line. From (0, 0) to (20, 6), x = 4 is at y =
        // 1.2, row 1; a line restarted at the rounded point (2, 1) would be at 1.56 there, row 2.
        small.canvas.LineTo(bx + 24 - ox, by + 24 - oy);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 10; ++x)
                ASSERT_EQ(small.surface.Pixel(x, y), big.surface.Pixel(x + ox, y + oy))
                    << "round " << round << " at " << x << "," << y;
    }
}

// --- Empty targets ---

TEST(CanvasEmptyTarget, DrawsNothingAndKeepsThePenMoving) {
    // This canvas has not been given a target yet. Drawing must still be accepted, and LineTo must
    // still move the pen, so that later relative drawing starts in the right place.
    TCanvas canvas;
    canvas.Pen.Width = 5;
    canvas.Rectangle(0, 0, 10, 10);
    canvas.MoveTo(1, 1);
    canvas.LineTo(5, 5);
    EXPECT_EQ(canvas.PenPos(), (TPoint{5, 5}));
    Surface565 none(0, 0);
    // A target of zero size is a separate case from having none, and must behave the same.
    canvas.SetTarget(none.View());
    canvas.LineTo(0, 0);
    canvas.Rectangle(-1, -1, 1, 1);
    EXPECT_EQ(canvas.PenPos(), (TPoint{0, 0}));
}

} // namespace
