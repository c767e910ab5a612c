#include "flash_analyser.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <deque>
#include <thread>

namespace cardrec {

namespace {

// Luminance is followed in steps of 1/65535.
constexpr int kLuminanceStep = 6554; // a general transition changes luminance at least 0.1
constexpr int kDarkBelow = 52428;    // ... and its darker state is below 0.8
// A red transition changes (R - G - B) x 320 / 255 by more than 20: by 16 or more in 8-bit units.
constexpr int kRedStep = 16;
constexpr double kWindowMs = 1000;

enum : std::uint8_t { kNone = 0, kUp = 1, kDown = 2 };

// sRGB to linear light, weighted for relative luminance, per channel.
struct LuminanceTables {
    std::array<float, 256> R, G, B;
    LuminanceTables() {
        for (int i = 0; i < 256; ++i) {
            const double c = i / 255.0;
            const double linear = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
            R[i] = static_cast<float>(0.2126 * linear);
            G[i] = static_cast<float>(0.7152 * linear);
            B[i] = static_cast<float>(0.0722 * linear);
        }
    }
};

const LuminanceTables& Tables() {
    static const LuminanceTables tables;
    return tables;
}

// Kept small (10 bytes): the analyser streams through every pixel's state on every frame.
struct PixelState {
    std::uint16_t Low = 0, High = 0;      // luminance extremes since the last general transition
    std::int16_t RedLow = 0, RedHigh = 0; // R - G - B extremes since the last red transition
    std::uint8_t Direction : 2 = kNone, RedDirection : 2 = kNone;
    bool RedLowSaturated : 1 = false, RedHighSaturated : 1 = false;
};

// What the analyser follows of one pixel value.
struct PixelValue {
    std::uint16_t Luminance = 0; // 0 to 65535 for 0 to 1
    std::int16_t Red = 0;        // R - G - B, 8-bit units
    bool Saturated = false;      // red / (red + green + blue) >= 0.8
};

PixelValue ValueOf(int r, int g, int b) {
    const LuminanceTables& tables = Tables();
    const float luminance = tables.R[static_cast<std::size_t>(r)] + tables.G[static_cast<std::size_t>(g)] +
                            tables.B[static_cast<std::size_t>(b)];
    return {static_cast<std::uint16_t>(std::lround(std::min(luminance, 1.0f) * 65535)),
            static_cast<std::int16_t>(r - g - b), r > 0 && r >= 4 * (g + b)};
}

// Each source gives a key per pixel (equal keys, equal colours) and the value of a key.
struct RgbSource {
    const std::uint8_t* Pixels;
    int BytesPerPixel;
    std::size_t Stride;
    std::uint32_t Key(int x, int y) const {
        const std::uint8_t* p = Pixels + y * Stride + static_cast<std::size_t>(x) * BytesPerPixel;
        return p[0] | (p[1] << 8) | (p[2] << 16);
    }
    static PixelValue Value(std::uint32_t key) { return ValueOf(key & 0xFF, (key >> 8) & 0xFF, key >> 16); }
};

// 565 pixels, widened as the recorder widens them (top bits repeated), through a table of all 65536.
const std::vector<PixelValue>& Table565() {
    static const std::vector<PixelValue> table = [] {
        std::vector<PixelValue> values(65536);
        for (unsigned p = 0; p < 65536; ++p) {
            const unsigned r = p >> 11, g = (p >> 5) & 0x3F, b = p & 0x1F;
            values[p] = ValueOf(static_cast<int>((r << 3) | (r >> 2)), static_cast<int>((g << 2) | (g >> 4)),
                                static_cast<int>((b << 3) | (b >> 2)));
        }
        return values;
    }();
    return table;
}

struct Rgb565Source {
    const std::uint16_t* Pixels;
    std::size_t Stride;
    const PixelValue* Table = Table565().data();
    std::uint32_t Key(int x, int y) const { return Pixels[y * Stride + x]; }
    PixelValue Value(std::uint32_t key) const { return Table[key]; }
};

} // namespace

// A horizontal band of the screen with its own state, so bands can be followed on separate cores.
struct FlashAnalyser::Band {
    int Top = 0, Bottom = 0, Width = 0;
    std::vector<PixelState> State;
    std::vector<std::uint32_t> Last; // the packed RGB last seen, to skip pixels that did not change
    std::vector<std::uint8_t> GeneralCount, RedCount; // transitions in the current window
    // How many pixels have each count, kept as four interleaved tallies (by pixel index mod 4) so that
    // neighbouring pixels do not wait on each other's updates.
    using Histogram = std::array<std::array<std::int64_t, 256>, 4>;
    Histogram GeneralHistogram{}, RedHistogram{};
    struct Entry {
        double Ms = 0;
        std::vector<std::uint64_t> General, Red; // the pixels that made a transition then; empty if none
    };
    std::deque<Entry> Window;
    std::vector<std::vector<std::uint64_t>> Spare;

    void Init(int top, int bottom, int width) {
        Top = top;
        Bottom = bottom;
        Width = width;
        const std::size_t n = static_cast<std::size_t>(bottom - top) * width;
        State.assign(n, {});
        Last.assign(n, 0);
        GeneralCount.assign(n, 0);
        RedCount.assign(n, 0);
        GeneralHistogram = RedHistogram = Histogram{};
        for (std::size_t i = 0; i < n; ++i)
            ++GeneralHistogram[i % 4][0], ++RedHistogram[i % 4][0];
    }

    std::vector<std::uint64_t> Bits() {
        const std::size_t words = (State.size() + 63) / 64;
        if (Spare.empty()) return std::vector<std::uint64_t>(words, 0);
        std::vector<std::uint64_t> bits = std::move(Spare.back());
        Spare.pop_back();
        bits.assign(words, 0);
        return bits;
    }

    static void Count(std::vector<std::uint8_t>& counts, Histogram& histogram, std::size_t i, int by) {
        --histogram[i % 4][counts[i]];
        counts[i] = static_cast<std::uint8_t>(counts[i] + by);
        ++histogram[i % 4][counts[i]];
    }

    // Records a transition of pixel i, or nothing when `made` is false, without a branch.
    static std::uint64_t Mark(std::vector<std::uint8_t>& counts, Histogram& histogram, std::size_t i,
                              bool made) {
        const std::uint8_t before = counts[i];
        const unsigned add = made && before < 255;
        histogram[i % 4][before] -= add;
        histogram[i % 4][before + add] += add;
        counts[i] = static_cast<std::uint8_t>(before + add);
        return std::uint64_t{add} << (i % 64);
    }

    template <class Source> void Take(const Source& source, bool first, double ms, int top, int bottom) {
        const int from = std::max(top, Top), to = std::min(bottom, Bottom);
        Entry entry;
        entry.Ms = ms;
        if (from < to && !first) {
            entry.General = Bits();
            entry.Red = Bits();
        }
        bool anyGeneral = false, anyRed = false;
        // This frame's transitions, gathered a word at a time.
        std::uint64_t generalWord = 0, redWord = 0;
        const auto flush = [&](std::size_t i) {
            if (generalWord) entry.General[i / 64] |= generalWord;
            if (redWord) entry.Red[i / 64] |= redWord;
            generalWord = redWord = 0;
        };
        for (int y = from; y < to; ++y) {
            const std::size_t row = static_cast<std::size_t>(y - Top) * Width;
            for (int x = 0; x < Width; ++x) {
                const std::size_t i = row + x;
                if (i % 64 == 0) flush(i - 1);
                const std::uint32_t key = source.Key(x, y);
                if (!first && key == Last[i]) continue; // an unchanged value makes no transition
                Last[i] = key;
                const PixelValue value = source.Value(key);
                const int v = value.Luminance;
                const int red = value.Red;
                const bool saturated = value.Saturated;
                PixelState& s = State[i];
                if (first) {
                    s.Low = s.High = static_cast<std::uint16_t>(v);
                    s.RedLow = s.RedHigh = value.Red;
                    s.RedLowSaturated = s.RedHighSaturated = saturated;
                    continue;
                }
                // The pixel's two followers, written to compile to conditional moves: which way each
                // changes is as good as random in a flickering picture.
                const bool up = s.Direction != kUp && v - s.Low >= kLuminanceStep && s.Low < kDarkBelow;
                const bool down =
                    !up && s.Direction != kDown && s.High - v >= kLuminanceStep && v < kDarkBelow;
                const bool general = up || down;
                s.Low = static_cast<std::uint16_t>(general ? v : std::min<int>(s.Low, v));
                s.High = static_cast<std::uint16_t>(general ? v : std::max<int>(s.High, v));
                s.Direction = up ? kUp : down ? kDown : s.Direction + 0;

                const bool redUp =
                    s.RedDirection != kUp && red - s.RedLow >= kRedStep && (saturated || s.RedLowSaturated);
                const bool redDown = !redUp && s.RedDirection != kDown && s.RedHigh - red >= kRedStep &&
                                     (saturated || s.RedHighSaturated);
                const bool redTransition = redUp || redDown;
                const bool newLow = redTransition || red < s.RedLow,
                           newHigh = redTransition || red > s.RedHigh;
                s.RedLow = newLow ? static_cast<std::int16_t>(red) : s.RedLow;
                s.RedLowSaturated = newLow ? saturated : s.RedLowSaturated;
                s.RedHigh = newHigh ? static_cast<std::int16_t>(red) : s.RedHigh;
                s.RedHighSaturated = newHigh ? saturated : s.RedHighSaturated;
                s.RedDirection = redUp ? kUp : redDown ? kDown : s.RedDirection + 0;

                anyGeneral |= general;
                anyRed |= redTransition;
                if (general || redTransition) {
                    generalWord |= Mark(GeneralCount, GeneralHistogram, i, general);
                    redWord |= Mark(RedCount, RedHistogram, i, redTransition);
                }
            }
            flush(row + Width - 1);
        }
        if (!anyGeneral) Spare.push_back(std::move(entry.General)), entry.General.clear();
        if (!anyRed) Spare.push_back(std::move(entry.Red)), entry.Red.clear();
        if (!entry.General.empty() || !entry.Red.empty()) Window.push_back(std::move(entry));
        // Transitions that left the window (ms - 1000, ms] no longer count.
        while (!Window.empty() && Window.front().Ms <= ms - kWindowMs) {
            Forget(Window.front().General, GeneralCount, GeneralHistogram);
            Forget(Window.front().Red, RedCount, RedHistogram);
            Window.pop_front();
        }
    }

    void Forget(std::vector<std::uint64_t>& bits, std::vector<std::uint8_t>& counts, Histogram& histogram) {
        if (bits.empty()) return;
        for (std::size_t w = 0; w < bits.size(); ++w)
            for (std::uint64_t word = bits[w]; word; word &= word - 1) {
                const std::size_t i = w * 64 + static_cast<std::size_t>(__builtin_ctzll(word));
                if (counts[i] > 0) Count(counts, histogram, i, -1);
            }
        Spare.push_back(std::move(bits));
    }
};

FlashAnalyser::FlashAnalyser(int width, int height) : width_(width), height_(height) {
    report_.Width = width;
    report_.Height = height;
    areaLimit_ = static_cast<std::int64_t>(kFlashAreaShare * width * height);
    // Bands of at least 64 rows, one per core.
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const int count = std::clamp(height / 64, 1, std::min(cores, 8));
    bands_.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        bands_[static_cast<std::size_t>(i)].Init(height * i / count, height * (i + 1) / count, width);
}

FlashAnalyser::~FlashAnalyser() = default;

template <class Source> void FlashAnalyser::Take(const Source& source, double startMs, int top, int bottom) {
    const bool first = frames_ == 0;
    if (first) {
        top = 0;
        bottom = height_;
        firstMs_ = startMs;
    }
    if (bottom < 0 || bottom > height_) bottom = height_;
    top = std::max(top, 0);
    std::vector<std::thread> helpers;
    for (std::size_t i = 1; i < bands_.size(); ++i)
        if (bands_[i].Top < bottom && bands_[i].Bottom > top)
            helpers.emplace_back([&, i] { bands_[i].Take(source, first, startMs, top, bottom); });
        else
            bands_[i].Take(source, first, startMs, 0, 0); // still lets old transitions go
    bands_[0].Take(source, first, startMs, top, bottom);
    for (std::thread& helper : helpers)
        helper.join();
    ++frames_;
    lastMs_ = startMs;
    Judge(startMs);
}

void FlashAnalyser::Frame(const std::uint8_t* pixels, int bytesPerPixel, std::size_t stride, double startMs,
                          int top, int bottom) {
    Take(RgbSource{pixels, bytesPerPixel, stride}, startMs, top, bottom);
}

void FlashAnalyser::Frame565(const std::uint16_t* pixels, std::size_t stridePixels, double startMs, int top,
                             int bottom) {
    Take(Rgb565Source{pixels, stridePixels, Table565().data()}, startMs, top, bottom);
}

void FlashAnalyser::Judge(double ms) {
    // Pixels with at least c transitions in the window, for c from 255 down.
    const auto worst = [&](auto histogramOf, int& flashes, double& share) {
        std::int64_t atLeast = 0;
        flashes = 0;
        std::int64_t tooMany = 0; // more than 3 flashes: 8 transitions or more
        for (int c = 255; c >= 1; --c) {
            for (const Band& band : bands_)
                for (const auto& tally : band.*histogramOf)
                    atLeast += tally[static_cast<std::size_t>(c)];
            if (c == 2 * (kMostFlashesPerSecond + 1)) tooMany = atLeast;
            if (c % 2 == 0 && flashes == 0 && atLeast > areaLimit_) flashes = c / 2;
        }
        share = static_cast<double>(tooMany) / (static_cast<double>(width_) * height_);
    };
    FailingSecond now;
    worst(&Band::GeneralHistogram, now.GeneralFlashes, now.GeneralShare);
    worst(&Band::RedHistogram, now.RedFlashes, now.RedShare);
    report_.WorstGeneral = std::max(report_.WorstGeneral, now.GeneralFlashes);
    report_.WorstRed = std::max(report_.WorstRed, now.RedFlashes);
    if (now.GeneralFlashes <= kMostFlashesPerSecond && now.RedFlashes <= kMostFlashesPerSecond) return;
    now.Second = static_cast<int>(std::floor((ms - firstMs_) / 1000));
    std::vector<FailingSecond>& failing = report_.Failing;
    if (failing.empty() || failing.back().Second != now.Second) {
        failing.push_back(now);
        return;
    }
    FailingSecond& second = failing.back();
    second.GeneralFlashes = std::max(second.GeneralFlashes, now.GeneralFlashes);
    second.RedFlashes = std::max(second.RedFlashes, now.RedFlashes);
    second.GeneralShare = std::max(second.GeneralShare, now.GeneralShare);
    second.RedShare = std::max(second.RedShare, now.RedShare);
}

FlashReport FlashAnalyser::Finish(double endMs) {
    report_.Frames = frames_;
    report_.Seconds = frames_ == 0 ? 0 : std::max(endMs, lastMs_) / 1000 - firstMs_ / 1000;
    return report_;
}

std::string FormatFlashReport(const FlashReport& report, const std::string& name) {
    std::string text;
    char line[256];
    std::snprintf(line, sizeof line, "%s: %d x %d, %lld frames, %.1f s\n", name.c_str(), report.Width,
                  report.Height, static_cast<long long>(report.Frames), report.Seconds);
    text += line;
    std::snprintf(line, sizeof line,
                  "rule: at most %d general and %d red flashes in any one second over %.1f %% of the screen\n"
                  "      (341 x 256 pixels of a 1024 x 768 screen, a 10-degree field at the viewing distance "
                  "the rule assumes)\n",
                  kMostFlashesPerSecond, kMostFlashesPerSecond, 100 * kFlashAreaShare);
    text += line;
    for (const FailingSecond& s : report.Failing) {
        std::snprintf(line, sizeof line,
                      "second %d-%d: %d general flashes (%.1f %% of the screen over 3), %d red flashes "
                      "(%.1f %%)\n",
                      s.Second, s.Second + 1, s.GeneralFlashes, 100 * s.GeneralShare, s.RedFlashes,
                      100 * s.RedShare);
        text += line;
    }
    const int seconds = static_cast<int>(std::ceil(report.Seconds));
    if (report.Passes())
        std::snprintf(line, sizeof line,
                      "PASS: at most %d general and %d red flashes in any second over the rule's area\n",
                      report.WorstGeneral, report.WorstRed);
    else
        std::snprintf(line, sizeof line,
                      "FAIL: %zu of %d seconds flash too much; up to %d general and %d red flashes in a "
                      "second over the rule's area\n",
                      report.Failing.size(), std::max(seconds, 1), report.WorstGeneral, report.WorstRed);
    text += line;
    return text;
}

} // namespace cardrec
