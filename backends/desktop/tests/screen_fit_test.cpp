// The desktop's layout record and the layout a card plays in (screen_layout.h), and where a picture goes on
// a screen that shows a mode scaled (picture_fit.h): pure parts, no display.
#include "picture_fit.h"
#include "screen_layout.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

namespace {

using namespace vcl::desktop;

// Two monitors: a 1280x1024 at the origin, the primary 1920x1080 right of it, one CRTC off.
ScreenLayout TwoMonitors() {
    ScreenLayout layout;
    layout.Width = 3200;
    layout.Height = 1080;
    layout.WidthMm = 847;
    layout.HeightMm = 286;
    layout.Primary = 0x42;
    layout.Crtcs = {{0x30, 1280, 0, 0x5e, 1, {0x42}}, {0x31, 0, 0, 0x60, 1, {0x43}}, {0x32, 0, 0, 0, 1, {}}};
    return layout;
}

// Mode ids to sizes, as the server's resources would give them.
std::pair<int, int> SizeOf(unsigned long mode, unsigned rotation) {
    static const std::map<unsigned long, std::pair<int, int>> sizes = {
        {0x5e, {1920, 1080}}, {0x60, {1280, 1024}}, {0x70, {800, 600}}, {0x71, {1024, 768}}};
    const auto [width, height] = sizes.at(mode);
    return rotation & (2 | 8) ? std::pair{height, width} : std::pair{width, height};
}

TEST(ScreenLayoutRecord, ComesBackAsWrittenAndRefusesAnythingElse) {
    ScreenLayout parsed;
    ASSERT_TRUE(Parse(Serialize(TwoMonitors()), parsed));
    EXPECT_EQ(parsed, TwoMonitors());

    const std::string good = Serialize(TwoMonitors());
    const std::string bad[] = {
        "",
        "screen 3200 1080 847 286",            // no primary
        "screen 0 1080 847 286 66\n",          // no width
        good + "crtc 48 0 0 94 1 2 66\n",      // fewer outputs than said
        good + "crtc 48 0 0 94 1 1000 66\n",   // an absurd count
        good + "monitor 1\n",                  // an unknown line
        "crtc 48 0 0 94 1 0\n" + good,         // no screen line first
        good.substr(0, good.size() / 2) + "x", // cut short
    };
    for (const std::string& text : bad) {
        ScreenLayout untouched = TwoMonitors();
        EXPECT_FALSE(Parse(text, untouched)) << text;
        EXPECT_EQ(untouched, TwoMonitors()) << text;
    }
}

TEST(ScreenLayoutPlayed, OnlyTheSwitchedOutputChangesAndTheScreenJustHoldsThemAll) {
    struct Case {
        const char* What;
        int SwitchedCrtc;         // index into the CRTCs
        unsigned long Mode;       // the mode SDL left it in
        int SwitchedX, SwitchedY; // where SDL left it
        int Width, Height;        // the screen wanted
    };
    const Case cases[] = {
        {"the primary on the right at 800x600", 0, 0x70, 1280, 0, 2080, 1024},
        {"the primary on the right, moved by SDL to the origin", 0, 0x71, 0, 0, 2304, 1024},
        {"the monitor at the origin at 800x600", 1, 0x70, 0, 0, 3200, 1080},
    };
    for (const Case& c : cases) {
        ScreenLayout switched = TwoMonitors();
        // SDL also shrinks the screen and may turn another CRTC off: the played layout ignores both.
        switched.Width = 800;
        switched.Height = 600;
        switched.Crtcs[c.SwitchedCrtc].Mode = c.Mode;
        switched.Crtcs[c.SwitchedCrtc].X = c.SwitchedX;
        switched.Crtcs[c.SwitchedCrtc].Y = c.SwitchedY;
        switched.Crtcs[1 - c.SwitchedCrtc].Mode = 0;
        const ScreenLayout played = WithSwitchedModes(TwoMonitors(), switched, SizeOf);
        ScreenLayout expected = TwoMonitors();
        expected.Crtcs[c.SwitchedCrtc].Mode = c.Mode;
        EXPECT_EQ(played.Crtcs, expected.Crtcs) << c.What;
        EXPECT_EQ(played.Primary, expected.Primary) << c.What;
        EXPECT_EQ(played.Width, c.Width) << c.What;
        EXPECT_EQ(played.Height, c.Height) << c.What;
        EXPECT_EQ(played.WidthMm, 847 * c.Width / 3200) << c.What;
    }
    // A rotated monitor counts with its height across.
    ScreenLayout rotated = TwoMonitors();
    rotated.Crtcs[1].Rotation = 2;
    rotated.Crtcs[0].X = 1024;
    EXPECT_EQ(WithSwitchedModes(rotated, rotated, SizeOf).Width, 1024 + 1920);
    EXPECT_EQ(WithSwitchedModes(rotated, rotated, SizeOf).Height, 1280);
}

TEST(PictureFit, LargestOfTheModesShapeCentredSharpUpSmoothDown) {
    struct Case {
        int ModeW, ModeH, ScreenW, ScreenH;
        PictureFit Expected;
    };
    const Case cases[] = {
        {800, 600, 800, 600, {0, 0, 800, 600, false, false}}, // the mode really switched: 1:1
        {800, 600, 1920, 1080, {240, 0, 1440, 1080, true, false}},
        {1024, 768, 2560, 1440, {320, 0, 1920, 1440, true, false}},
        {800, 600, 1024, 768, {0, 0, 1024, 768, true, false}},     // 4:3 on 4:3 fills it
        {800, 600, 1280, 1024, {0, 32, 1280, 960, true, false}},   // taller than 4:3: bars above and below
        {1024, 768, 1366, 768, {171, 0, 1024, 768, true, false}},  // the same height: unscaled, centred
        {1024, 768, 1000, 1000, {0, 125, 1000, 750, true, true}},  // smaller than the mode: smooth
        {800, 600, 1921, 1081, {240, 0, 1441, 1081, true, false}}, // rounded to the nearest pixel
        {0, 0, 1920, 1080, {0, 0, 1920, 1080, false, false}},      // no mode yet
    };
    for (const Case& c : cases) {
        const PictureFit fit = FitPicture(c.ModeW, c.ModeH, c.ScreenW, c.ScreenH);
        const std::string what = std::to_string(c.ModeW) + "x" + std::to_string(c.ModeH) + " on " +
                                 std::to_string(c.ScreenW) + "x" + std::to_string(c.ScreenH);
        EXPECT_EQ(fit.X, c.Expected.X) << what;
        EXPECT_EQ(fit.Y, c.Expected.Y) << what;
        EXPECT_EQ(fit.Width, c.Expected.Width) << what;
        EXPECT_EQ(fit.Height, c.Expected.Height) << what;
        EXPECT_EQ(fit.Scaled, c.Expected.Scaled) << what;
        EXPECT_EQ(fit.Smooth, c.Expected.Smooth) << what;
    }
    // The mode's far corner lands on the picture's far corner.
    const PictureFit fit = FitPicture(800, 600, 1920, 1080);
    EXPECT_EQ(fit.MapX(800, 800), 240 + 1440);
    EXPECT_EQ(fit.MapY(600, 600), 1080);
    EXPECT_EQ(fit.MapX(400, 800), 240 + 720);
}

} // namespace
