// The back surface's changed rows, which presents rely on to upload only part of a frame: every drawing
// must add every row it touches (a missed row would leave a stale line on the screen), without counting
// far more than it touches (which would quietly cost full uploads), and the display must hand the rows
// to the backend and forget them once presented.
#include "headless_backend.h"
#include "platform/application.h"
#include "platform/display.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace vcl;

namespace {

constexpr int kWidth = 120, kHeight = 90;
constexpr std::uint16_t kBackground = 0x1234; // not black, so a black text box shows

struct Drawing {
    std::string name;
    std::function<void(TCanvas&)> draw;
};

void PrintTo(const Drawing& d, std::ostream* os) {
    *os << d.name;
}

class ChangedRowsTest : public ::testing::TestWithParam<Drawing> {};

TEST_P(ChangedRowsTest, CoversEveryTouchedRowAndLittleMore) {
    TDirectDrawSurface surface;
    surface.SetSize(kWidth, kHeight);
    surface.Fill(kBackground);
    surface.ClearChanged();
    const Surface565 before = surface.Pixels();
    GetParam().draw(*surface.Canvas());

    int firstTouched = kHeight, lastTouched = -1;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            if (surface.Pixels().Pixel(x, y) != before.Pixel(x, y))
                firstTouched = std::min(firstTouched, y), lastTouched = std::max(lastTouched, y);
    const ChangedRows& changed = surface.Changed();
    if (lastTouched < 0) {
        EXPECT_TRUE(changed.Empty()) << "rows " << changed.Top << ".." << changed.Bottom << " for nothing";
        return;
    }
    EXPECT_LE(changed.Top, firstTouched);
    EXPECT_GT(changed.Bottom, lastTouched);
    // Rows a wide pen's end cap may reach are allowed; a whole surface is not.
    EXPECT_LE(changed.Bottom - changed.Top, lastTouched - firstTouched + 1 + 6);
}

INSTANTIATE_TEST_SUITE_P(
    Canvas, ChangedRowsTest,
    ::testing::Values(
        Drawing{"ThinLine", [](TCanvas& c) { c.MoveTo(10, 10), c.LineTo(100, 70); }},
        Drawing{"ThinLineUpwards", [](TCanvas& c) { c.MoveTo(100, 80), c.LineTo(20, 40); }},
        Drawing{"WidePen", [](TCanvas& c) { c.Pen.Width = 9, c.MoveTo(5, 80), c.LineTo(110, 20); }},
        Drawing{"WidePenDot", [](TCanvas& c) { c.Pen.Width = 5, c.MoveTo(60, 45), c.LineTo(60, 45); }},
        Drawing{"WidePenAboveTheTop",
                [](TCanvas& c) { c.Pen.Width = 9, c.MoveTo(-50, -3), c.LineTo(200, -3); }},
        Drawing{"FarAwayLine", [](TCanvas& c) { c.MoveTo(-5000000, 300), c.LineTo(5000000, 300); }},
        Drawing{"Rectangle", [](TCanvas& c) { c.Rectangle(20, 30, 60, 50); }},
        Drawing{"RectangleOverTheBottom", [](TCanvas& c) { c.Rectangle(10, 80, 50, 200); }},
        Drawing{"SmallText",
                [](TCanvas& c) {
                    c.Brush.Color = clBlack;
                    c.TextOut(5, 40, "Agy");
                }},
        Drawing{"LargeTextOverTheBottom",
                [](TCanvas& c) {
                    c.Font.Size = 14;
                    c.Font.Color = clWhite;
                    c.TextOut(0, 75, "Жj");
                }},
        Drawing{"TextWithoutBox",
                [](TCanvas& c) {
                    c.Brush.Style = TBrushStyle::bsClear;
                    c.Font.Color = clWhite;
                    c.TextOut(30, 20, "gq|");
                }}),
    [](const ::testing::TestParamInfo<Drawing>& info) { return info.param.name; });

TEST(ChangedRows, FillViewAndResizeCountTheWholeSurface) {
    TDirectDrawSurface surface;
    surface.SetSize(kWidth, kHeight);
    const std::vector<std::function<void()>> whole = {
        [&] { surface.Fill(0); },
        [&] { surface.View(); }, // sprites and image lists draw through it unseen
        [&] { surface.SetSize(kWidth, kHeight + 10); },
    };
    for (const auto& change : whole) {
        surface.ClearChanged();
        change();
        EXPECT_EQ(surface.Changed().Top, 0);
        EXPECT_EQ(surface.Changed().Bottom, surface.Height());
    }
    surface.ClearChanged();
    surface.PresentView();
    EXPECT_TRUE(surface.Changed().Empty());
}

// A form whose display the test draws on and presents by hand.
class DrawnForm : public TForm {
  public:
    explicit DrawnForm(TComponent* owner) : TForm(owner) {
        DXDraw1 = CreateComponent<TDXDraw>("DXDraw1");
        DXDraw1->Display = {640, 480, 16, true, false, false};
        DXDraw1->Options = doFullScreen;
    }
    TDXDraw* DXDraw1;
};

TEST(ChangedRows, DisplayPresentsWhatChangedSinceTheLastPresent) {
    auto owned = std::make_unique<HeadlessBackend>();
    HeadlessBackend* backend = owned.get();
    TApplication app(std::move(owned));
    app.Initialize();
    DrawnForm* form = nullptr;
    app.CreateForm(form);
    std::vector<TRect> presented;
    Surface565 screen(640, 480);
    bool staleRowKept = false;
    backend->OnFrame = [&](const CapturedFrame& frame) {
        presented.push_back(frame.Changed);
        // What a backend that uploads only the changed rows would show must equal the frame.
        for (int y = frame.Changed.Top; y < frame.Changed.Bottom; ++y)
            for (int x = 0; x < frame.Pixels.Width; ++x)
                screen.View().At(x, y) = frame.Pixels.At(x, y);
        for (int y = 0; y < frame.Pixels.Height; ++y)
            for (int x = 0; x < frame.Pixels.Width; ++x)
                staleRowKept |= screen.Pixel(x, y) != frame.Pixels.At(x, y);
    };
    for (int i = 0; i < 20 && !form->DXDraw1->CanDraw(); ++i)
        app.Step();
    ASSERT_TRUE(form->DXDraw1->CanDraw());
    presented.clear();

    TDXDraw& display = *form->DXDraw1;
    TCanvas& canvas = *display.Surface()->Canvas();
    canvas.Pen.Width = 5;
    canvas.Pen.Color = clYellow;
    canvas.MoveTo(100, 200);
    canvas.LineTo(300, 210);
    display.Present();
    display.Present(); // nothing drawn in between
    canvas.Pen.Color = clRed;
    canvas.LineTo(320, 100);
    canvas.Rectangle(0, 400, 10, 402);
    display.Present();
    display.Repaint();

    ASSERT_EQ(presented.size(), 4u);
    EXPECT_LE(presented[0].Top, 198);
    EXPECT_GE(presented[0].Bottom, 213);
    EXPECT_LT(presented[0].Bottom - presented[0].Top, 30);
    EXPECT_EQ(presented[0].Left, 0);
    EXPECT_EQ(presented[0].Right, 640);
    EXPECT_TRUE(presented[1].Bottom <= presented[1].Top);
    EXPECT_LE(presented[2].Top, 98);
    EXPECT_GE(presented[2].Bottom, 402);
    EXPECT_EQ(presented[3], (TRect{0, 0, 640, 480}));
    EXPECT_FALSE(staleRowKept);
}

} // namespace
