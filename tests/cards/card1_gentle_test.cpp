// Card 1's gentle version against the card as it is: the same seed gives the same card (phases, ticks,
// the order the tiles go, every random draw), only drawn differently: a dim tile palette with no
// saturated red, pictures and bars renewed every kGentleEvery ticks.
#include "card1/Unit1.h"
#include "headless_backend.h"
#include "platform/pixels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace vcl;
namespace fl = florrin;

namespace {

// What one presented frame says about the card's state, and the frame itself.
struct Moment {
    int Phase, DissolveTick, PhaseTick, LeftX, RightX, FallY;
    std::uint32_t Seed;
    std::vector<std::int8_t> Gone;
    std::vector<int> Chips;
    std::uint64_t Pixels; // a hash of the frame
};

std::vector<Moment> Play(bool gentle, std::uint32_t seed) {
    fl::ResetUnitState();
    fl::Gentle = gentle;
    HeadlessConfig config;
    config.RandomSeed = seed;
    auto owned = std::make_unique<HeadlessBackend>(config);
    HeadlessBackend& backend = *owned;
    // A key in the greeting, after the lines have met.
    backend.At(28000, HeadlessBackend::Key(EventKind::KeyDown, VK_SPACE));
    backend.At(28000, HeadlessBackend::Key(EventKind::KeyUp, VK_SPACE));
    std::vector<Moment> moments;
    backend.OnFrame = [&](const CapturedFrame& frame) {
        Moment m{fl::ScenePhase,
                 fl::DissolveTick,
                 fl::PhaseTick,
                 fl::LeftX,
                 fl::RightX,
                 fl::FallY,
                 RandSeed,
                 {},
                 {},
                 0};
        m.Gone.assign(&fl::GoneMap[0][0], &fl::GoneMap[0][0] + sizeof fl::GoneMap);
        if (fl::ScenePhase == 0)
            for (int c = 0; c < fl::kMapColumns; ++c)
                for (int r = 0; r < fl::kMapRows; ++r)
                    m.Chips.push_back(fl::Backdrop->Chips(c, r));
        std::uint64_t hash = 1469598103934665603u;
        for (int y = 0; y < frame.Pixels.Height; ++y)
            for (int x = 0; x < frame.Pixels.Width; ++x)
                hash = (hash ^ frame.Pixels.Row(y)[x]) * 1099511628211u;
        m.Pixels = hash;
        moments.push_back(std::move(m));
    };
    {
        TApplication app(std::move(owned));
        app.Initialize();
        app.CreateForm(fl::Form1);
        while (app.Step()) {
        }
        backend.OnFrame = nullptr;
    }
    fl::ResetUnitState();
    return moments;
}

double Linear(std::uint8_t v) {
    const double c = v / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double Luminance(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return 0.2126 * Linear(r) + 0.7152 * Linear(g) + 0.0722 * Linear(b);
}

// Saturated red as the red-flash rule has it: linear red at least 0.8 of the linear sum.
bool SaturatedRed(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return r > 0 && Linear(r) >= 0.8 * (Linear(r) + Linear(g) + Linear(b));
}

} // namespace

TEST(Card1Gentle, SameSeedSameCardOnlyDrawnDifferently) {
    for (const std::uint32_t seed : {20260308u}) {
        const std::vector<Moment> original = Play(false, seed);
        const std::vector<Moment> gentle = Play(true, seed);
        ASSERT_EQ(original.size(), gentle.size()) << "seed " << seed;
        ASSERT_GT(original.size(), 1000u);
        std::size_t dissolveDiffers = 0, barsDiffer = 0, phase3 = 0;
        for (std::size_t i = 0; i < original.size(); ++i) {
            const Moment &a = original[i], &b = gentle[i];
            ASSERT_EQ(a.Phase, b.Phase) << "frame " << i;
            ASSERT_EQ(a.DissolveTick, b.DissolveTick) << "frame " << i;
            ASSERT_EQ(a.PhaseTick, b.PhaseTick) << "frame " << i;
            ASSERT_EQ(a.LeftX, b.LeftX) << "frame " << i;
            ASSERT_EQ(a.RightX, b.RightX) << "frame " << i;
            ASSERT_EQ(a.FallY, b.FallY) << "frame " << i;
            ASSERT_EQ(a.Seed, b.Seed) << "frame " << i << ": the random draws went apart";
            ASSERT_EQ(a.Gone, b.Gone) << "frame " << i << ": tiles went in another order";
            phase3 += a.Phase == 3;
            if (a.Phase == 0) dissolveDiffers += a.Pixels != b.Pixels;
            if (a.Phase == 3) barsDiffer += a.Pixels != b.Pixels;
            // The greeting and the fall draw nothing of the backdrop or the bars: the same pixels.
            if (a.Phase == 1 || a.Phase == 2) {
                EXPECT_EQ(a.Pixels, b.Pixels) << "frame " << i;
            }
        }
        EXPECT_EQ(phase3, 1u + 61u); // the last fall tick presents after switching to the bars
        // Every dissolve frame with a tile on it is dimmer; the bars match only on the five ticks that
        // renew them (1, 16, 31, 46, 61), when both versions show the draws of that tick, and on the last
        // fall tick.
        EXPECT_GT(dissolveDiffers, 500u);
        EXPECT_EQ(barsDiffer, 61u - 5u);
    }
}

TEST(Card1Gentle, TilesShowTheirPicturesOnlyEveryFifteenTicksAndGoneTilesGoAtOnce) {
    const std::vector<Moment> gentle = Play(true, 7);
    int renewals = 0;
    for (std::size_t i = 1; i < gentle.size() && gentle[i].Phase == 0; ++i) {
        const Moment &before = gentle[i - 1], &now = gentle[i];
        bool changed = false;
        for (std::size_t t = 0; t < now.Chips.size(); ++t) {
            const int column = static_cast<int>(t) / fl::kMapRows, row = static_cast<int>(t) % fl::kMapRows;
            const bool gone = now.Gone[static_cast<std::size_t>(column * (fl::kMapRows + 1) + row)] == -1;
            if (gone) {
                EXPECT_EQ(now.Chips[t], -1) << "tick " << now.DissolveTick;
                continue;
            }
            changed = changed || now.Chips[t] != before.Chips[t];
        }
        if (now.DissolveTick % fl::kGentleEvery != 1) {
            EXPECT_FALSE(changed) << "tick " << now.DissolveTick;
        }
        renewals += changed;
    }
    // Every renewal but by chance one where no tile drew a new picture.
    EXPECT_GE(renewals, 542 / fl::kGentleEvery - 1);
}

TEST(Card1Gentle, ThePaletteIsDimHasNoSaturatedRedAndKeepsTheThreeTilesApart) {
    TPicture original = TPicture::FromDib(fl::pictures::back_bmp, fl::pictures::back_bmp_size);
    TPicture gentle = original;
    fl::MakeGentle(gentle);
    ASSERT_EQ(gentle.Rgb.size(), original.Rgb.size());
    for (std::size_t i = 0; i < gentle.Rgb.size(); i += 3) {
        const std::uint8_t r = gentle.Rgb[i], g = gentle.Rgb[i + 1], b = gentle.Rgb[i + 2];
        // Within 0.1 of black, so of every other pixel too; no saturated red, neither as drawn nor on
        // the 565 screen that shows it.
        ASSERT_LT(Luminance(r, g, b), 0.1) << "pixel " << i / 3;
        ASSERT_FALSE(SaturatedRed(r, g, b)) << "pixel " << i / 3 << ": " << +r << "," << +g << "," << +b;
        const std::uint16_t shown = Rgb565(r, g, b);
        ASSERT_FALSE(SaturatedRed(Red8(shown), Green8(shown), Blue8(shown))) << "pixel " << i / 3;
    }
    // The grounds (top-left pixel of each tile) stay three different colours, in the same order of
    // brightness as before.
    const auto ground = [&](const TPicture& p, int tile) {
        const std::size_t at = static_cast<std::size_t>(tile) * 50 * 3;
        return Luminance(p.Rgb[at], p.Rgb[at + 1], p.Rgb[at + 2]);
    };
    EXPECT_LT(ground(gentle, 0), ground(gentle, 1));
    EXPECT_LT(ground(gentle, 1), ground(gentle, 2));
    EXPECT_LT(ground(original, 0), ground(original, 1));
}
