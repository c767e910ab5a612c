#include "flash_analyser.h"

#include "platform/pixels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <thread>

namespace cardrec {

namespace {

// Luminance is followed in steps of 1/32767, so every per-pixel quantity fits 16 bits and the
// followers below run on eight pixels at a time.
constexpr int kLuminanceScale = 32767;
constexpr int kLuminanceStep = 3277; // a general transition changes luminance at least 0.1
constexpr int kDarkBelow = 26214;    // ... and its darker state is below 0.8
// A red transition changes (R - G - B) x 320 / 255 by more than 20: by 16 or more in 8-bit units.
constexpr int kRedStep = 16;
constexpr double kWindowMs = 1000;
constexpr int kUp = 1, kDown = 2;

// sRGB to linear light, weighted for relative luminance, per channel.
struct LuminanceTables {
    std::array<float, 256> R, G, B;
    LuminanceTables() {
        for (int i = 0; i < 256; ++i) {
            const double c = i / 255.0;
            const double linear = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
            R[i] = static_cast<float>(0.2126 * linear * kLuminanceScale);
            G[i] = static_cast<float>(0.7152 * linear * kLuminanceScale);
            B[i] = static_cast<float>(0.0722 * linear * kLuminanceScale);
        }
    }
};

const LuminanceTables& Tables() {
    static const LuminanceTables tables;
    return tables;
}

// What the analyser follows of one pixel value.
struct PixelValue {
    std::int16_t Luminance = 0; // 0 to 32767 for 0 to 1
    std::int16_t Red = 0;       // R - G - B, 8-bit units
    std::int16_t Saturated = 0; // red / (red + green + blue) >= 0.8
};

PixelValue ValueOf(int r, int g, int b) {
    const LuminanceTables& tables = Tables();
    const float luminance = tables.R[static_cast<std::size_t>(r)] + tables.G[static_cast<std::size_t>(g)] +
                            tables.B[static_cast<std::size_t>(b)];
    return {static_cast<std::int16_t>(std::min(static_cast<int>(luminance + 0.5f), kLuminanceScale)),
            static_cast<std::int16_t>(r - g - b), static_cast<std::int16_t>(r > 0 && r >= 4 * (g + b))};
}

// Each source fills one row of values.
struct RgbSource {
    const std::uint8_t* Pixels;
    int BytesPerPixel;
    std::size_t Stride;
    void Row(int y, int width, std::int16_t* luminance, std::int16_t* red, std::int16_t* saturated) const {
        const LuminanceTables& tables = Tables();
        const std::uint8_t* p = Pixels + y * Stride;
        for (int x = 0; x < width; ++x, p += BytesPerPixel) {
            const int r = p[0], g = p[1], b = p[2];
            luminance[x] = static_cast<std::int16_t>(
                std::min(static_cast<int>(tables.R[r] + tables.G[g] + tables.B[b] + 0.5f), kLuminanceScale));
            red[x] = static_cast<std::int16_t>(r - g - b);
            saturated[x] = static_cast<std::int16_t>(r > 0 && r >= 4 * (g + b));
        }
    }
};

// 565 pixels, widened as the recorder widens them (top bits repeated), through a table of all 65536.
const std::vector<PixelValue>& Table565() {
    static const std::vector<PixelValue> table = [] {
        std::vector<PixelValue> values(65536);
        for (unsigned p = 0; p < 65536; ++p) {
            const auto pixel = static_cast<std::uint16_t>(p);
            values[p] = ValueOf(vcl::Red8(pixel), vcl::Green8(pixel), vcl::Blue8(pixel));
        }
        return values;
    }();
    return table;
}

struct Rgb565Source {
    const std::uint16_t* Pixels;
    std::size_t Stride;
    const PixelValue* Table;
    void Row(int y, int width, std::int16_t* luminance, std::int16_t* red, std::int16_t* saturated) const {
        const std::uint16_t* p = Pixels + y * Stride;
        for (int x = 0; x < width; ++x) {
            const PixelValue v = Table[p[x]];
            luminance[x] = v.Luminance;
            red[x] = v.Red;
            saturated[x] = v.Saturated;
        }
    }
};

// One row's part of a band's state.
struct RowState {
    std::int16_t *Low, *High, *Direction;                                   // luminance extremes
    std::int16_t *RedLow, *RedHigh, *RedDirection, *RedLowSat, *RedHighSat; // R - G - B extremes
    std::uint16_t *GeneralCount, *RedCount;
};

// Eight 16-bit lanes (GCC's and Clang's vector extension); comparisons give all ones or all zeros.
using Lanes = std::int16_t __attribute__((vector_size(16)));
using ULanes = std::uint16_t __attribute__((vector_size(16)));
using Bytes = std::uint8_t __attribute__((vector_size(8)));
constexpr int kLanes = 8;

template <class V, class T> V Load(const T* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class V, class T> void Store(T* p, V v) {
    std::memcpy(p, &v, sizeof v);
}

// One step of both followers for eight pixels; returns each pixel's mark (1 general, 2 red).
inline Lanes FollowLanes(Lanes v, Lanes q, Lanes s, Lanes& lo, Lanes& hi, Lanes& dir, Lanes& rlo, Lanes& rhi,
                         Lanes& rdir, Lanes& rlos, Lanes& rhis) {
    const Lanes up = (dir != kUp) & (v - lo >= kLuminanceStep) & (lo < kDarkBelow);
    const Lanes down = ~up & (dir != kDown) & (hi - v >= kLuminanceStep) & (v < kDarkBelow);
    const Lanes general = up | down;
    const Lanes lower = v < lo ? v : lo, higher = v > hi ? v : hi;
    lo = (general & v) | (~general & lower);
    hi = (general & v) | (~general & higher);
    dir = (up & (Lanes{} + kUp)) | (down & (Lanes{} + kDown)) | (~general & dir);

    const Lanes saturated = s != 0;
    const Lanes redUp = (rdir != kUp) & (q - rlo >= kRedStep) & (saturated | (rlos != 0));
    const Lanes redDown = ~redUp & (rdir != kDown) & (rhi - q >= kRedStep) & (saturated | (rhis != 0));
    const Lanes red = redUp | redDown;
    const Lanes newLow = red | (q < rlo), newHigh = red | (q > rhi);
    rlo = (newLow & q) | (~newLow & rlo);
    rlos = (newLow & s) | (~newLow & rlos);
    rhi = (newHigh & q) | (~newHigh & rhi);
    rhis = (newHigh & s) | (~newHigh & rhis);
    rdir = (redUp & (Lanes{} + kUp)) | (redDown & (Lanes{} + kDown)) | (~red & rdir);
    return (general & 1) | (red & 2);
}

// Both followers over a row of pixels, eight at a time, without branches: which way a pixel changes is
// as good as random in a flickering picture. A value seen again changes nothing, so unchanged pixels
// need no test. Marks each pixel's transitions (bit 0 general, bit 1 red) and adds them to its counts;
// returns whether any pixel made one.
bool Follow(int n, const std::int16_t* lum, const std::int16_t* red, const std::int16_t* sat,
            const RowState& state, std::uint8_t* marks) {
    Lanes any{};
    int x = 0;
    const auto step = [&](int at, Lanes v, Lanes q, Lanes s) {
        Lanes lo = Load<Lanes>(state.Low + at), hi = Load<Lanes>(state.High + at),
              dir = Load<Lanes>(state.Direction + at), rlo = Load<Lanes>(state.RedLow + at),
              rhi = Load<Lanes>(state.RedHigh + at), rdir = Load<Lanes>(state.RedDirection + at),
              rlos = Load<Lanes>(state.RedLowSat + at), rhis = Load<Lanes>(state.RedHighSat + at);
        const Lanes mark = FollowLanes(v, q, s, lo, hi, dir, rlo, rhi, rdir, rlos, rhis);
        Store(state.Low + at, lo), Store(state.High + at, hi), Store(state.Direction + at, dir);
        Store(state.RedLow + at, rlo), Store(state.RedHigh + at, rhi), Store(state.RedDirection + at, rdir);
        Store(state.RedLowSat + at, rlos), Store(state.RedHighSat + at, rhis);
        Store(state.GeneralCount + at, Load<ULanes>(state.GeneralCount + at) + (ULanes)(mark & 1));
        Store(state.RedCount + at, Load<ULanes>(state.RedCount + at) + (ULanes)(mark >> 1));
        any |= mark;
        return mark;
    };
    for (; x + kLanes <= n; x += kLanes) {
        const Lanes mark = step(x, Load<Lanes>(lum + x), Load<Lanes>(red + x), Load<Lanes>(sat + x));
        Store(marks + x, __builtin_convertvector(mark, Bytes));
    }
    for (; x < n; ++x) { // the last pixels of a row, in lane 0
        Lanes lo{}, hi{}, dir{}, rlo{}, rhi{}, rdir{}, rlos{}, rhis{};
        lo[0] = state.Low[x], hi[0] = state.High[x], dir[0] = state.Direction[x];
        rlo[0] = state.RedLow[x], rhi[0] = state.RedHigh[x], rdir[0] = state.RedDirection[x];
        rlos[0] = state.RedLowSat[x], rhis[0] = state.RedHighSat[x];
        const Lanes mark = FollowLanes(Lanes{} + lum[x], Lanes{} + red[x], Lanes{} + sat[x], lo, hi, dir, rlo,
                                       rhi, rdir, rlos, rhis);
        state.Low[x] = lo[0], state.High[x] = hi[0], state.Direction[x] = dir[0];
        state.RedLow[x] = rlo[0], state.RedHigh[x] = rhi[0], state.RedDirection[x] = rdir[0];
        state.RedLowSat[x] = rlos[0], state.RedHighSat[x] = rhis[0];
        state.GeneralCount[x] = static_cast<std::uint16_t>(state.GeneralCount[x] + (mark[0] & 1));
        state.RedCount[x] = static_cast<std::uint16_t>(state.RedCount[x] + (mark[0] >> 1));
        marks[x] = static_cast<std::uint8_t>(mark[0]);
        any[0] |= mark[0];
    }
    for (int i = 0; i < kLanes; ++i)
        if (any[i]) return true;
    return false;
}

// Takes a frame's marks back out of the counts once it has left the window.
void Forget(std::size_t n, const std::uint8_t* __restrict marks, std::uint16_t* __restrict gc,
            std::uint16_t* __restrict rc) {
    for (std::size_t i = 0; i < n; ++i) {
        gc[i] = static_cast<std::uint16_t>(gc[i] - (marks[i] & 1));
        rc[i] = static_cast<std::uint16_t>(rc[i] - (marks[i] >> 1));
    }
}

// How many of each count array are at least each of three thresholds, in one pass: eight counts at a
// time, summed in 16-bit lanes for at most 4096 steps before they are added up.
void Tally(std::size_t n, const std::uint16_t* gc, const std::uint16_t* rc, const int* generalAt,
           const int* redAt, std::int64_t* general, std::int64_t* red) {
    for (int t = 0; t < 3; ++t)
        general[t] = red[t] = 0;
    std::size_t i = 0;
    while (i + kLanes <= n) {
        Lanes sums[6] = {};
        for (int steps = 0; steps < 4096 && i + kLanes <= n; ++steps, i += kLanes) {
            const ULanes g = Load<ULanes>(gc + i), r = Load<ULanes>(rc + i);
            for (int t = 0; t < 3; ++t) {
                sums[t] -= (Lanes)(g >= (ULanes{} + static_cast<std::uint16_t>(generalAt[t])));
                sums[3 + t] -= (Lanes)(r >= (ULanes{} + static_cast<std::uint16_t>(redAt[t])));
            }
        }
        for (int t = 0; t < 3; ++t)
            for (int lane = 0; lane < kLanes; ++lane) {
                general[t] += static_cast<std::uint16_t>(sums[t][lane]);
                red[t] += static_cast<std::uint16_t>(sums[3 + t][lane]);
            }
    }
    for (; i < n; ++i)
        for (int t = 0; t < 3; ++t) {
            general[t] += gc[i] >= generalAt[t];
            red[t] += rc[i] >= redAt[t];
        }
}

// How many counts are at least `least`.
std::int64_t AtLeast(const std::vector<std::uint16_t>& counts, int least) {
    std::int64_t total = 0;
    const auto threshold = static_cast<std::uint16_t>(least);
    for (const std::uint16_t c : counts)
        total += c >= threshold;
    return total;
}

} // namespace

// A horizontal band of the screen with its own state, so bands can be followed on separate cores.
struct FlashAnalyser::Band {
    int Top = 0, Bottom = 0, Width = 0;
    std::size_t Size = 0;
    std::vector<std::int16_t> Low, High, Direction, RedLow, RedHigh, RedDirection, RedLowSat, RedHighSat;
    std::vector<std::uint16_t> GeneralCount, RedCount; // transitions in the current window
    std::vector<std::int16_t> RowLuminance, RowRed, RowSaturated;
    struct Entry {
        double Ms = 0;
        std::vector<std::uint8_t> Marks; // per pixel: bit 0 a general, bit 1 a red transition then
    };
    std::deque<Entry> Window;
    std::vector<std::vector<std::uint8_t>> Spare;

    void Init(int top, int bottom, int width) {
        Top = top;
        Bottom = bottom;
        Width = width;
        Size = static_cast<std::size_t>(bottom - top) * width;
        for (auto* v : {&Low, &High, &Direction, &RedLow, &RedHigh, &RedDirection, &RedLowSat, &RedHighSat})
            v->assign(Size, 0);
        GeneralCount.assign(Size, 0);
        RedCount.assign(Size, 0);
        for (auto* v : {&RowLuminance, &RowRed, &RowSaturated})
            v->assign(static_cast<std::size_t>(width), 0);
    }

    template <class Source> void Take(const Source& source, bool first, double ms, int top, int bottom) {
        const int from = std::max(top, Top), to = std::min(bottom, Bottom);
        Entry entry;
        entry.Ms = ms;
        bool any = false;
        if (from < to && !first) {
            if (Spare.empty()) {
                entry.Marks.assign(Size, 0);
            } else {
                entry.Marks = std::move(Spare.back());
                Spare.pop_back();
            }
        }
        for (int y = from; y < to; ++y) {
            const std::size_t row = static_cast<std::size_t>(y - Top) * Width;
            source.Row(y, Width, RowLuminance.data(), RowRed.data(), RowSaturated.data());
            if (first) {
                for (int x = 0; x < Width; ++x) {
                    const std::size_t i = row + x;
                    Low[i] = High[i] = RowLuminance[x];
                    RedLow[i] = RedHigh[i] = RowRed[x];
                    RedLowSat[i] = RedHighSat[i] = RowSaturated[x];
                }
                continue;
            }
            const RowState state{&Low[row],          &High[row],         &Direction[row], &RedLow[row],
                                 &RedHigh[row],      &RedDirection[row], &RedLowSat[row], &RedHighSat[row],
                                 &GeneralCount[row], &RedCount[row]};
            any |= Follow(Width, RowLuminance.data(), RowRed.data(), RowSaturated.data(), state,
                          &entry.Marks[row]);
        }
        if (!entry.Marks.empty()) {
            // Only the rows followed hold this frame's marks; the rest are none.
            const std::size_t begin = static_cast<std::size_t>(from - Top) * Width;
            const std::size_t end = static_cast<std::size_t>(to - Top) * Width;
            std::fill(entry.Marks.begin(), entry.Marks.begin() + static_cast<std::ptrdiff_t>(begin), 0);
            std::fill(entry.Marks.begin() + static_cast<std::ptrdiff_t>(end), entry.Marks.end(), 0);
            if (any)
                Window.push_back(std::move(entry));
            else
                Spare.push_back(std::move(entry.Marks));
        }
        // Transitions that left the window (ms - 1000, ms] no longer count.
        while (!Window.empty() && Window.front().Ms <= ms - kWindowMs) {
            Forget(Size, Window.front().Marks.data(), GeneralCount.data(), RedCount.data());
            Spare.push_back(std::move(Window.front().Marks));
            Window.pop_front();
        }
        // What the judge most likely asks: pixels at 2k and 2k + 2 transitions for the last answer k,
        // and at more than 3 flashes.
        Tally(Size, GeneralCount.data(), RedCount.data(), GeneralAt, RedAt, GeneralTally, RedTally);
    }
    int GeneralAt[3] = {}, RedAt[3] = {};
    std::int64_t GeneralTally[3] = {}, RedTally[3] = {};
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
    for (Band& band : bands_) {
        const int tooMany = 2 * (kMostFlashesPerSecond + 1);
        band.GeneralAt[0] = 2 * lastGeneral_, band.GeneralAt[1] = 2 * lastGeneral_ + 2,
        band.GeneralAt[2] = tooMany;
        band.RedAt[0] = 2 * lastRed_, band.RedAt[1] = 2 * lastRed_ + 2, band.RedAt[2] = tooMany;
    }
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
    // The flash count more than the rule's area reaches: the largest k with more than areaLimit_ pixels
    // at 2k transitions or more. It seldom moves far from one frame to the next, so the search starts
    // from the last answer.
    using Counts = std::vector<std::uint16_t> Band::*;
    using Tally = std::int64_t(Band::*)[3];
    const auto worst = [&](Counts counts, Tally tally, int& last, int& flashes, double& share) {
        const auto atLeast = [&](int transitions) {
            std::int64_t total = 0;
            for (const Band& band : bands_)
                total += AtLeast(band.*counts, transitions);
            return total;
        };
        // The bands tallied 2k, 2k + 2 and 8 transitions for the last answer k.
        std::int64_t tallied[3] = {};
        for (const Band& band : bands_)
            for (int t = 0; t < 3; ++t)
                tallied[t] += (band.*tally)[t];
        int k = last;
        if (k > 0 && tallied[0] <= areaLimit_) {
            --k;
            while (k > 0 && atLeast(2 * k) <= areaLimit_)
                --k;
        } else if (tallied[1] > areaLimit_) {
            ++k;
            while (atLeast(2 * (k + 1)) > areaLimit_)
                ++k;
        }
        last = flashes = k;
        share = static_cast<double>(tallied[2]) / (static_cast<double>(width_) * height_);
    };
    FailingSecond now;
    worst(&Band::GeneralCount, &Band::GeneralTally, lastGeneral_, now.GeneralFlashes, now.GeneralShare);
    worst(&Band::RedCount, &Band::RedTally, lastRed_, now.RedFlashes, now.RedShare);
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
