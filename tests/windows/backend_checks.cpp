// The Windows backend's pixel conversion and the shared frame pacing it uses, run under Wine by run_wine.py:
// the screens Wine offers are all 565, so the other layouts a real display may have are only checked here.
// It also prints the screen's pixels per inch as a program with the cards' manifest sees them, so a run at
// another DPI shows that the setting took effect.
#include "windows_backend.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

int failures = 0;

void Expect(bool ok, const char* what, unsigned long got, unsigned long want) {
    if (ok) return;
    ++failures;
    std::printf("FAILED %s: got 0x%lx, expected 0x%lx\n", what, got, want);
}

// Red, green, blue, white, black and a mid grey in 565.
constexpr std::uint16_t kSource[] = {0xF800, 0x07E0, 0x001F, 0xFFFF, 0x0000, 0x8410};
constexpr int kCount = sizeof kSource / sizeof kSource[0];

struct LayoutCase {
    const char* name;
    vcl::windows::PixelLayout layout;
    bool supported;
    std::uint32_t expected[kCount];
};

const LayoutCase kLayouts[] = {
    {"RGB565", {16, 0xF800, 0x07E0, 0x001F}, true, {0xF800, 0x07E0, 0x001F, 0xFFFF, 0, 0x8410}},
    {"RGB555", {16, 0x7C00, 0x03E0, 0x001F}, true, {0x7C00, 0x03E0, 0x001F, 0x7FFF, 0, 0x4210}},
    {"BGR565", {16, 0x001F, 0x07E0, 0xF800}, true, {0x001F, 0x07E0, 0xF800, 0xFFFF, 0, 0x8410}},
    {"XRGB8888",
     {32, 0xFF0000, 0x00FF00, 0x0000FF},
     true,
     {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0, 0x848284}},
    {"XBGR8888",
     {32, 0x0000FF, 0x00FF00, 0xFF0000},
     true,
     {0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF, 0, 0x848284}},
    {"RGB888", {24, 0xFF0000, 0x00FF00, 0x0000FF}, false, {}},
    {"palette", {8, 0, 0, 0}, false, {}},
};

void CheckConversion() {
    for (const LayoutCase& test : kLayouts) {
        std::uint32_t wide[kCount + 1];
        std::uint16_t narrow[kCount + 1];
        // One pixel past the row must stay as it was.
        std::memset(wide, 0xAB, sizeof wide);
        std::memset(narrow, 0xAB, sizeof narrow);
        void* target = test.layout.BitCount == 32 ? static_cast<void*>(wide) : static_cast<void*>(narrow);
        const bool converted = vcl::windows::ConvertRow(kSource, target, kCount, test.layout);
        Expect(converted == test.supported, test.name, converted, test.supported);
        if (!converted) continue;
        for (int i = 0; i < kCount; ++i) {
            const std::uint32_t got = test.layout.BitCount == 32 ? wide[i] : narrow[i];
            Expect(got == test.expected[i], test.name, got, test.expected[i]);
        }
        const std::uint32_t past = test.layout.BitCount == 32 ? wide[kCount] : narrow[kCount];
        Expect(past == (test.layout.BitCount == 32 ? 0xABABABABu : 0xABABu), "pixel past the row", past,
               0xAB);
    }
}

void CheckPacing() {
    // Rounded up: the grid never gains on the screen.
    constexpr std::int64_t kPeriod = (1'000'000'000 + 59) / 60;
    constexpr std::int64_t kStart = 5'000'000'000;
    struct Step {
        std::int64_t now;
        std::int64_t shownAt;
    };
    // The first frame goes at once; an early one waits for the next period; a late one takes the next
    // grid point, not a new grid; a second frame in the same period waits for the one after.
    const Step steps[] = {
        {kStart, kStart},
        {kStart + 1'000'000, kStart + kPeriod},
        {kStart + 5 * kPeriod + 1, kStart + 6 * kPeriod},
        {kStart + 5 * kPeriod + 2, kStart + 7 * kPeriod},
        {kStart + 9 * kPeriod, kStart + 9 * kPeriod},
    };
    vcl::FrameSchedule pacer;
    pacer.SetRefresh(60);
    for (const Step& step : steps) {
        const std::int64_t shown = pacer.NextFrame(step.now);
        Expect(shown == step.shownAt, "frame time", static_cast<unsigned long>(shown - kStart),
               static_cast<unsigned long>(step.shownAt - kStart));
    }
    // An unknown refresh rate paces at 60 Hz.
    pacer.SetRefresh(0);
    pacer.NextFrame(0);
    const std::int64_t second = pacer.NextFrame(1);
    Expect(second == kPeriod, "period at an unknown rate", static_cast<unsigned long>(second), kPeriod);
}

} // namespace

int main() {
    CheckConversion();
    CheckPacing();
    std::printf("screen dpi %d\n", vcl::windows::ScreenPixelsPerInch());
    std::printf("%s\n", failures == 0 ? "backend checks passed" : "backend checks FAILED");
    return failures == 0 ? 0 : 1;
}
