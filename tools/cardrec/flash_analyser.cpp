#include "flash_analyser.h"

#include "platform/pixels.h"
#include "worker_count.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <system_error>
#include <thread>

namespace cardrec {

namespace {

// The three readings, as bits of a pixel's mark and indexes of its counts.
constexpr int kGeneral = 0, kRed = 1, kChroma = 2, kReadings = 3;

// General flashes: luminance is followed in steps of 1/32767; a transition changes it by at least 0.1
// and its darker state is below 0.8.
constexpr int kLuminanceScale = 32767;
constexpr int kLuminanceStep = 3277;
constexpr int kDarkBelow = 26214;
// Red flashes: max(0, R - G - B) x 320 on linear values, followed in hundredths; a transition changes
// it by more than 20.
constexpr float kRedScale = 320 * 100;
constexpr int kRedStep = 2001;
// Red by chromaticity: u' and v' in steps of 1/10000; a transition moves more than 0.2.
constexpr float kChromaScale = 10000;
constexpr std::int64_t kChromaStepSquared = 2000 * 2000;
// Black has no chromaticity of its own: it counts as the white point (D65).
constexpr float kWhiteU = 0.1978f, kWhiteV = 0.4683f;
// More than 3 flashes in a second: 8 transitions or more.
constexpr int kTooManyTransitions = 2 * (kMostFlashesPerSecond + 1);
constexpr double kWindowMs = 1000;
constexpr std::int16_t kUp = 1, kDown = 2;
constexpr int kLinearScale = 65535;
constexpr std::int64_t kAll = INT64_MAX; // a search that never stops early

// sRGB to linear light, per 8-bit value, in 1/65535.
const std::array<std::uint16_t, 256>& LinearTable() {
    static const std::array<std::uint16_t, 256> table = [] {
        std::array<std::uint16_t, 256> t{};
        for (int i = 0; i < 256; ++i) {
            const double c = i / 255.0;
            const double linear = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
            t[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(std::lround(linear * kLinearScale));
        }
        return t;
    }();
    return table;
}

// The same per 565 field, so a pixel's channels need no widening first.
struct Linear565 {
    std::array<std::uint16_t, 32> R{}, B{};
    std::array<std::uint16_t, 64> G{};
};
const Linear565& Linear565Table() {
    static const Linear565 table = [] {
        Linear565 t;
        const auto& linear = LinearTable();
        for (unsigned i = 0; i < 32; ++i) {
            t.R[i] = linear[vcl::Red8(static_cast<std::uint16_t>(i << 11))];
            t.B[i] = linear[vcl::Blue8(static_cast<std::uint16_t>(i))];
        }
        for (unsigned i = 0; i < 64; ++i)
            t.G[i] = linear[vcl::Green8(static_cast<std::uint16_t>(i << 5))];
        return t;
    }();
    return table;
}

struct LinearRow {
    std::uint16_t* R;
    std::uint16_t* G;
    std::uint16_t* B;
};

// Each source gives one row in linear light.
struct RgbSource {
    const std::uint8_t* Pixels;
    int BytesPerPixel;
    std::size_t Stride;
    void Row(int y, int width, const LinearRow& out) const {
        const auto& linear = LinearTable();
        const std::uint8_t* p = Pixels + static_cast<std::size_t>(y) * Stride;
        for (int x = 0; x < width; ++x, p += BytesPerPixel) {
            out.R[x] = linear[p[0]];
            out.G[x] = linear[p[1]];
            out.B[x] = linear[p[2]];
        }
    }
};

// 565 pixels, widened as the recorder widens them (top bits repeated).
struct Rgb565Source {
    const std::uint16_t* Pixels;
    std::size_t Stride;
    void Row(int y, int width, const LinearRow& out) const {
        const Linear565& linear = Linear565Table();
        const std::uint16_t* p = Pixels + static_cast<std::size_t>(y) * Stride;
        for (int x = 0; x < width; ++x) {
            out.R[x] = linear.R[p[x] >> 11];
            out.G[x] = linear.G[(p[x] >> 5) & 0x3F];
            out.B[x] = linear.B[p[x] & 0x1F];
        }
    }
};

// A pixel's chromaticity on the follower's scale.
struct Chroma {
    std::int16_t U = 0, V = 0;
};

// Its chromaticity, CIE 1976 u'v' through XYZ; only a pixel that is or was saturated red needs it.
void ChromaOf(std::int64_t sr, std::int64_t sg, std::int64_t sb, int n, Chroma& seen) {
    const float k = 1.0f / (static_cast<float>(kLinearScale) * static_cast<float>(n));
    const float r = static_cast<float>(sr) * k, g = static_cast<float>(sg) * k,
                b = static_cast<float>(sb) * k;
    const float y = 0.2126f * r + 0.7152f * g + 0.0722f * b;
    const float x = 0.4124f * r + 0.3576f * g + 0.1805f * b;
    const float z = 0.0193f * r + 0.1192f * g + 0.9505f * b;
    const float d = x + 15 * y + 3 * z;
    const float u = d > 0 ? 4 * x / d : kWhiteU, v = d > 0 ? 9 * y / d : kWhiteV;
    seen.U = static_cast<std::int16_t>(u * kChromaScale + 0.5f);
    seen.V = static_cast<std::int16_t>(v * kChromaScale + 0.5f);
}

// Sums each run of `box` column sums, [x - a, x - a + box) for x, the part inside the row. Inside, a
// sum of shifted rows, which vectorises; at the ends, one pixel at a time.
void BoxRow(const std::int32_t* __restrict columns, std::int32_t* __restrict out, int width, int box, int a) {
    const int inFrom = std::min(a, width), inTo = std::max(inFrom, width - (box - 1 - a));
    for (int x = inFrom; x < inTo; ++x)
        out[x] = columns[x - a];
    for (int j = 1; j < box; ++j)
        for (int x = inFrom; x < inTo; ++x)
            out[x] += columns[x - a + j];
    const auto edge = [&](int x) {
        std::int32_t sum = 0;
        for (int c = std::max(0, x - a); c < std::min(width, x - a + box); ++c)
            sum += columns[c];
        out[x] = sum;
    };
    for (int x = 0; x < inFrom; ++x)
        edge(x);
    for (int x = inTo; x < width; ++x)
        edge(x);
}

// One row's part of a band's state for the general and red followers.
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
            std::uint16_t* __restrict rc, std::uint16_t* __restrict cc) {
    for (std::size_t i = 0; i < n; ++i) {
        gc[i] = static_cast<std::uint16_t>(gc[i] - (marks[i] & 1));
        rc[i] = static_cast<std::uint16_t>(rc[i] - ((marks[i] >> 1) & 1));
        cc[i] = static_cast<std::uint16_t>(cc[i] - (marks[i] >> 2));
    }
}

} // namespace

FlashGeometry FlashGeometry::For(int width, int height) {
    FlashGeometry g;
    // The rule's 10-degree field is 341 x 256 of a 1024 x 768 screen: a third of each side, so a frame
    // of any size is taken to fill that screen, and its field is a third of its width by a third of its
    // height.
    g.FieldWidth = std::max(1, static_cast<int>(std::lround(width / 3.0)));
    g.FieldHeight = std::max(1, static_cast<int>(std::lround(height / 3.0)));
    // Fine balanced patterns do not count: a tenth of a degree is a hundredth of the field's width (3.4 px
    // at 1024 x 768). A box of one and a half times that evens squares of whole pixels narrower than a
    // tenth of a degree to within 0.1 of their mean luminance, and leaves larger squares flashing.
    g.Box = std::max(1, static_cast<int>(std::lround(1.5 * g.FieldWidth / 100.0)));
    return g;
}

// A horizontal band of the screen with its own state, so bands can be followed on separate cores.
struct FlashAnalyser::Band {
    int Top = 0, Bottom = 0, Width = 0, Height = 0, Box = 1;
    std::size_t Size = 0;
    // General: luminance extremes since the last transition and its direction. Red: the red measure's
    // extremes, whether each was saturated, the direction.
    std::vector<std::int16_t> Low, High, Direction, RedLow, RedHigh, RedDirection, RedLowSat, RedHighSat;
    // Chromaticity: where the pixel was at its last transition, and whether saturated red then.
    std::vector<std::int16_t> AnchorU, AnchorV;
    std::vector<std::uint8_t> AnchorSat;
    std::array<std::vector<std::uint16_t>, kReadings> Count; // transitions in the current window
    // The last Box source rows in linear light, row y in slot y % Box: the box's window adds each row
    // once and takes it out Box rows later, so a row is decoded once per frame.
    std::vector<std::uint16_t> LineR, LineG, LineB;
    std::vector<std::int32_t> ColumnR, ColumnG, ColumnB, BoxR, BoxG, BoxB;
    std::vector<std::int16_t> RowLuminance, RowRed, RowSaturated;
    std::vector<float> Reciprocal; // 1 / (65535 n) for the n pixels of each box, by rows inside and x
    struct Entry {
        double Ms = 0;
        // Per pixel of the rows followed then, from pixel Offset of the band: a bit per reading that made
        // a transition. Only those rows, so a frame that changed little costs little to forget.
        std::vector<std::uint8_t> Marks;
        std::size_t Offset = 0;
        std::uint8_t Readings = 0; // the bits any pixel has
    };
    std::array<int, kReadings> Holding{}; // entries in the window with a transition on each reading
    bool Changed = false;                 // whether the last frame moved any count
    std::deque<Entry> Window;
    std::vector<std::vector<std::uint8_t>> Spare;

    void Init(int top, int bottom, int width, int height, int box) {
        Top = top, Bottom = bottom, Width = width, Height = height, Box = box;
        const int a = (box - 1) / 2;
        Reciprocal.assign(static_cast<std::size_t>(box + 1) * static_cast<std::size_t>(width), 0);
        for (int rows = 1; rows <= box; ++rows)
            for (int x = 0; x < width; ++x) {
                const int columns = std::min(width, x - a + box) - std::max(0, x - a);
                Reciprocal[static_cast<std::size_t>(rows) * static_cast<std::size_t>(width) +
                           static_cast<std::size_t>(x)] =
                    1.0f / (static_cast<float>(kLinearScale) * static_cast<float>(rows * columns));
            }
        Size = static_cast<std::size_t>(bottom - top) * static_cast<std::size_t>(width);
        for (auto* v : {&Low, &High, &Direction, &RedLow, &RedHigh, &RedDirection, &RedLowSat, &RedHighSat,
                        &AnchorU, &AnchorV})
            v->assign(Size, 0);
        AnchorSat.assign(Size, 0);
        for (auto& c : Count)
            c.assign(Size, 0);
        for (auto* v : {&LineR, &LineG, &LineB})
            v->assign(static_cast<std::size_t>(box) * static_cast<std::size_t>(width), 0);
        for (auto* v : {&ColumnR, &ColumnG, &ColumnB, &BoxR, &BoxG, &BoxB})
            v->assign(static_cast<std::size_t>(width), 0);
        for (auto* v : {&RowLuminance, &RowRed, &RowSaturated})
            v->assign(static_cast<std::size_t>(width), 0);
    }

    // Adds source row y to the column sums (sign 1) or takes it out again (sign -1, the row added Box
    // rows before, still in its slot).
    template <class Source> void AddRow(const Source& source, int y, int sign) {
        if (y < 0 || y >= Height) return;
        const std::size_t slot = static_cast<std::size_t>(y % Box) * static_cast<std::size_t>(Width);
        if (sign > 0) source.Row(y, Width, LinearRow{&LineR[slot], &LineG[slot], &LineB[slot]});
        const auto add = [&](const std::uint16_t* __restrict line, std::int32_t* __restrict column) {
            for (int x = 0; x < Width; ++x)
                column[x] += sign * line[x];
        };
        add(&LineR[slot], ColumnR.data());
        add(&LineG[slot], ColumnG.data());
        add(&LineB[slot], ColumnB.data());
    }

    // What the general and red followers see of a row, from its box sums over `rows` rows.
    void SeeRow(int rows) {
        const std::int32_t* __restrict sr = BoxR.data();
        const std::int32_t* __restrict sg = BoxG.data();
        const std::int32_t* __restrict sb = BoxB.data();
        std::int16_t* __restrict lum = RowLuminance.data();
        std::int16_t* __restrict red = RowRed.data();
        std::int16_t* __restrict sat = RowSaturated.data();
        const float* __restrict reciprocal =
            &Reciprocal[static_cast<std::size_t>(rows) * static_cast<std::size_t>(Width)];
        // On plain numbers, so that it vectorises.
        for (int x = 0; x < Width; ++x) {
            const float k = reciprocal[x];
            const float r = static_cast<float>(sr[x]) * k, g = static_cast<float>(sg[x]) * k,
                        b = static_cast<float>(sb[x]) * k;
            // Relative luminance from linear sRGB.
            const int l =
                static_cast<int>((0.2126f * r + 0.7152f * g + 0.0722f * b) * kLuminanceScale + 0.5f);
            lum[x] = static_cast<std::int16_t>(l < kLuminanceScale ? l : kLuminanceScale);
            // The red measure: negative R - G - B counts as none. Clamped after scaling, on integers,
            // which gives the same steps as clamping to [0, 1] first and vectorises.
            const int q = static_cast<int>((r - g - b) * kRedScale + 0.5f);
            red[x] = static_cast<std::int16_t>(std::clamp(q, 0, static_cast<int>(kRedScale)));
            // Saturated red: R / (R + G + B) >= 0.8, that is R >= 4 (G + B), exact on the sums.
            sat[x] = static_cast<std::int16_t>((sr[x] > 0) & (sr[x] >= 4 * (sg[x] + sb[x])));
        }
    }

    // Red by chromaticity, for the pixels that are or were saturated red: more than 0.2 from where the
    // last transition left it, one of the two saturated red. Going there and back is the pair.
    void FollowChroma(std::size_t row, int rows, int a, std::uint8_t* marks, bool first, bool& any) {
        if (!first) {
            int some = 0;
            for (int x = 0; x < Width; ++x)
                some |=
                    RowSaturated[static_cast<std::size_t>(x)] | AnchorSat[row + static_cast<std::size_t>(x)];
            if (some == 0) return;
        }
        for (int x = 0; x < Width; ++x) {
            const std::size_t i = row + static_cast<std::size_t>(x);
            const bool sat = RowSaturated[static_cast<std::size_t>(x)] != 0;
            if (!first && !sat && AnchorSat[i] == 0) continue;
            const int columns = std::min(Width, x - a + Box) - std::max(0, x - a);
            Chroma s;
            ChromaOf(BoxR[static_cast<std::size_t>(x)], BoxG[static_cast<std::size_t>(x)],
                     BoxB[static_cast<std::size_t>(x)], rows * columns, s);
            const std::int64_t du = s.U - AnchorU[i], dv = s.V - AnchorV[i];
            if (first || du * du + dv * dv > kChromaStepSquared) {
                AnchorU[i] = s.U, AnchorV[i] = s.V, AnchorSat[i] = sat;
                if (first) continue;
                marks[x] = static_cast<std::uint8_t>(marks[x] | 1 << kChroma);
                ++Count[kChroma][i];
                any = true;
            }
        }
    }

    // Rows [top, bottom) of the averaged picture may have changed.
    template <class Source> void Take(const Source& source, bool first, double ms, int top, int bottom) {
        const int from = std::max(top, Top), to = std::min(bottom, Bottom);
        Entry entry;
        entry.Ms = ms;
        bool any = false;
        Changed = false;
        if (from < to) {
            if (!first) {
                if (!Spare.empty()) {
                    entry.Marks = std::move(Spare.back());
                    Spare.pop_back();
                }
                entry.Offset = static_cast<std::size_t>(from - Top) * static_cast<std::size_t>(Width);
                entry.Marks.assign(static_cast<std::size_t>(to - from) * static_cast<std::size_t>(Width), 0);
            }
            // The eye's box: output row y averages source rows [y - a, y - a + Box), columns alike,
            // the part inside the frame.
            const int a = (Box - 1) / 2;
            std::fill(ColumnR.begin(), ColumnR.end(), 0);
            std::fill(ColumnG.begin(), ColumnG.end(), 0);
            std::fill(ColumnB.begin(), ColumnB.end(), 0);
            for (int y = from - a; y < from - a + Box; ++y)
                AddRow(source, y, 1);
            for (int y = from; y < to; ++y) {
                if (y > from) {
                    AddRow(source, y - 1 - a, -1);
                    AddRow(source, y - a + Box - 1, 1);
                }
                const int rows = std::min(Height, y - a + Box) - std::max(0, y - a);
                BoxRow(ColumnR.data(), BoxR.data(), Width, Box, a);
                BoxRow(ColumnG.data(), BoxG.data(), Width, Box, a);
                BoxRow(ColumnB.data(), BoxB.data(), Width, Box, a);
                SeeRow(rows);
                const std::size_t row = static_cast<std::size_t>(y - Top) * static_cast<std::size_t>(Width);
                if (first) {
                    for (int x = 0; x < Width; ++x) {
                        const std::size_t i = row + static_cast<std::size_t>(x);
                        Low[i] = High[i] = RowLuminance[static_cast<std::size_t>(x)];
                        RedLow[i] = RedHigh[i] = RowRed[static_cast<std::size_t>(x)];
                        RedLowSat[i] = RedHighSat[i] = RowSaturated[static_cast<std::size_t>(x)];
                    }
                    FollowChroma(row, rows, a, nullptr, true, any);
                    continue;
                }
                const RowState state{&Low[row],      &High[row],         &Direction[row], &RedLow[row],
                                     &RedHigh[row],  &RedDirection[row], &RedLowSat[row], &RedHighSat[row],
                                     &Count[0][row], &Count[1][row]};
                any |= Follow(Width, RowLuminance.data(), RowRed.data(), RowSaturated.data(), state,
                              &entry.Marks[row - entry.Offset]);
                FollowChroma(row, rows, a, &entry.Marks[row - entry.Offset], false, any);
            }
            if (any) {
                std::uint8_t readings = 0;
                for (const std::uint8_t m : entry.Marks)
                    readings |= m;
                entry.Readings = readings;
                for (int r = 0; r < kReadings; ++r)
                    Holding[static_cast<std::size_t>(r)] += (readings >> r) & 1;
                Window.push_back(std::move(entry));
                Changed = true;
            } else if (!entry.Marks.empty())
                Spare.push_back(std::move(entry.Marks));
        }
        // Transitions that left the window (ms - 1000, ms] no longer count.
        while (!Window.empty() && Window.front().Ms <= ms - kWindowMs) {
            const Entry& old = Window.front();
            Forget(old.Marks.size(), old.Marks.data(), &Count[0][old.Offset], &Count[1][old.Offset],
                   &Count[2][old.Offset]);
            for (int r = 0; r < kReadings; ++r)
                Holding[static_cast<std::size_t>(r)] -= (Window.front().Readings >> r) & 1;
            Spare.push_back(std::move(Window.front().Marks));
            Window.pop_front();
            Changed = true;
        }
    }

    // Pixels with at least `transitions` on `reading`.
    std::int64_t AtLeast(int reading, int transitions) const {
        if (transitions <= 0) return static_cast<std::int64_t>(Size);
        if (transitions > Holding[static_cast<std::size_t>(reading)]) return 0; // no pixel can have so many
        const std::uint16_t* __restrict c = Count[static_cast<std::size_t>(reading)].data();
        const auto least = static_cast<std::uint16_t>(transitions);
        std::int64_t total = 0;
        for (std::size_t start = 0; start < Size; start += 32768) { // 16-bit sums vectorise
            std::uint16_t part = 0;
            for (std::size_t i = start; i < std::min(Size, start + 32768); ++i)
                part = static_cast<std::uint16_t>(part + (c[i] >= least));
            total += part;
        }
        return total;
    }
};

FlashAnalyser::FlashAnalyser(int width, int height)
    : width_(width), height_(height), geometry_(FlashGeometry::For(width, height)) {
    report_.Width = width;
    report_.Height = height;
    report_.Geometry = geometry_;
    // Bands of at least 64 rows, one per worker.
    const int count = std::clamp(height / 64, 1, WorkerCount());
    bands_.resize(static_cast<std::size_t>(count));
    for (std::vector<std::int32_t>& columns : columns_)
        columns.assign(static_cast<std::size_t>(width), 0);
    for (int i = 0; i < count; ++i)
        bands_[static_cast<std::size_t>(i)].Init(height * i / count, height * (i + 1) / count, width, height,
                                                 geometry_.Box);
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
    // A changed source row reaches the averaged rows whose boxes hold it.
    const int a = (geometry_.Box - 1) / 2;
    if (top < bottom) {
        top = std::max(0, top - geometry_.Box + a + 1);
        bottom = std::min(height_, bottom + a);
    }
    std::vector<std::thread> helpers;
    std::vector<std::size_t> here;                         // bands this thread follows
    std::vector<std::exception_ptr> failed(bands_.size()); // what a helper threw, thrown again here
    for (std::size_t i = 1; i < bands_.size(); ++i) {
        if (bands_[i].Top < bottom && bands_[i].Bottom > top) {
            try {
                helpers.emplace_back([&, i] {
                    try {
                        bands_[i].Take(source, first, startMs, top, bottom);
                    } catch (...) {
                        failed[i] = std::current_exception();
                    }
                });
            } catch (const std::system_error&) {
                here.push_back(i); // no thread to be had: fewer threads, same answer
            }
        } else {
            bands_[i].Take(source, first, startMs, 0, 0); // still lets old transitions go
        }
    }
    try {
        bands_[0].Take(source, first, startMs, top, bottom);
        for (const std::size_t i : here)
            bands_[i].Take(source, first, startMs, top, bottom);
    } catch (...) {
        failed[0] = std::current_exception();
    }
    for (std::thread& helper : helpers)
        helper.join();
    for (const std::exception_ptr& e : failed)
        if (e) std::rethrow_exception(e);
    ++frames_;
    lastMs_ = startMs;
    bool changed = first;
    for (const Band& band : bands_)
        changed |= band.Changed;
    Judge(startMs, changed);
}

void FlashAnalyser::Frame(const std::uint8_t* pixels, int bytesPerPixel, std::size_t stride, double startMs,
                          int top, int bottom) {
    Take(RgbSource{pixels, bytesPerPixel, stride}, startMs, top, bottom);
}

void FlashAnalyser::Frame565(const std::uint16_t* pixels, std::size_t stridePixels, double startMs, int top,
                             int bottom) {
    Take(Rgb565Source{pixels, stridePixels}, startMs, top, bottom);
}

// The most pixels with at least `transitions` on `reading` inside any one field: each column's count
// over the field's height slides down a row at a time, and a run of the field's width slides along it;
// it stops at the first field with more than `enough`. When the whole frame holds no more than a quarter
// of a field, that total stands for it.
std::int64_t FlashAnalyser::MostInAField(int reading, int transitions, std::int64_t enough) {
    const std::int64_t limit = static_cast<std::int64_t>(geometry_.FieldWidth) * geometry_.FieldHeight / 4;
    std::int64_t total = 0;
    for (const Band& band : bands_)
        total += band.AtLeast(reading, transitions);
    if (total <= limit) return total;
    const auto least = static_cast<std::uint16_t>(std::max(transitions, 0));
    const int fw = geometry_.FieldWidth, fh = geometry_.FieldHeight, width = width_;
    const auto row = [&](int y) {
        std::size_t b = 0;
        while (bands_[b].Bottom <= y)
            ++b;
        const Band& band = bands_[b];
        return &band.Count[static_cast<std::size_t>(reading)]
                          [static_cast<std::size_t>(y - band.Top) * static_cast<std::size_t>(width_)];
    };
    std::vector<std::int32_t>& buffer = columns_[static_cast<std::size_t>(reading)];
    std::fill(buffer.begin(), buffer.end(), 0);
    std::int32_t* __restrict columns = buffer.data();
    std::int64_t most = 0;
    for (int y = 0; y < height_; ++y) {
        const std::uint16_t* __restrict in = row(y);
        for (int x = 0; x < width; ++x)
            columns[x] += in[x] >= least;
        if (y >= fh) {
            const std::uint16_t* __restrict out = row(y - fh);
            for (int x = 0; x < width; ++x)
                columns[x] -= out[x] >= least;
        }
        // The fields whose bottom row this is.
        if (y + 1 < fh) continue;
        std::int32_t run = 0;
        for (int x = 0; x < fw; ++x)
            run += columns[x];
        std::int32_t best = run;
        for (int x = fw; x < width; ++x) {
            run += columns[x] - columns[x - fw];
            best = std::max(best, run);
        }
        most = std::max<std::int64_t>(most, best);
        if (most > enough) return most;
    }
    return most;
}

void FlashAnalyser::Judge(double ms, bool changed) {
    // A window fails when more than a quarter of some field flashes more than 3 times. The count a
    // reading reports is the largest k with more than a quarter of some field at 2k transitions or
    // more; it seldom moves far between frames, so the search starts from the last answer.
    const std::int64_t limit = static_cast<std::int64_t>(geometry_.FieldWidth) * geometry_.FieldHeight / 4;
    const double field = static_cast<double>(geometry_.FieldWidth) * geometry_.FieldHeight;
    int* flashes = last_;
    double* shares = lastShares_;
    const auto search = [&](int r) {
        int k = last_[r];
        while (k > 0 && MostInAField(r, 2 * k, limit) <= limit)
            --k;
        while (MostInAField(r, 2 * k + 2, limit) > limit)
            ++k;
        flashes[r] = k;
        shares[r] = k > kMostFlashesPerSecond
                        ? static_cast<double>(MostInAField(r, kTooManyTransitions, kAll)) / field
                        : 0;
    };
    if (changed) { // unchanged counts give the same answers
        // The readings are independent (and allocate nothing, so throw nothing): with more than one
        // worker, the general one goes on a helper.
        std::thread helper;
        if (bands_.size() > 1) {
            try {
                helper = std::thread(search, kGeneral);
            } catch (const std::system_error&) {
            }
        }
        if (!helper.joinable()) search(kGeneral);
        search(kRed);
        search(kChroma);
        if (helper.joinable()) helper.join();
    }
    report_.WorstGeneral = std::max(report_.WorstGeneral, flashes[kGeneral]);
    report_.WorstRed = std::max(report_.WorstRed, flashes[kRed]);
    report_.WorstChroma = std::max(report_.WorstChroma, flashes[kChroma]);
    const int second = static_cast<int>(std::floor((ms - firstMs_) / 1000));
    const int worst = std::max({flashes[kGeneral], flashes[kRed], flashes[kChroma]});
    if (worst > worstCount_) worstCount_ = worst, report_.WorstSecond = second;
    if (worst <= kMostFlashesPerSecond) return;
    FailingSecond now;
    now.Second = second;
    now.GeneralFlashes = flashes[kGeneral], now.RedFlashes = flashes[kRed],
    now.ChromaFlashes = flashes[kChroma];
    now.GeneralShare = shares[kGeneral], now.RedShare = shares[kRed], now.ChromaShare = shares[kChroma];
    std::vector<FailingSecond>& failing = report_.Failing;
    if (failing.empty() || failing.back().Second != now.Second) {
        failing.push_back(now);
        return;
    }
    FailingSecond& s = failing.back();
    s.GeneralFlashes = std::max(s.GeneralFlashes, now.GeneralFlashes);
    s.RedFlashes = std::max(s.RedFlashes, now.RedFlashes);
    s.ChromaFlashes = std::max(s.ChromaFlashes, now.ChromaFlashes);
    s.GeneralShare = std::max(s.GeneralShare, now.GeneralShare);
    s.RedShare = std::max(s.RedShare, now.RedShare);
    s.ChromaShare = std::max(s.ChromaShare, now.ChromaShare);
}

FlashReport FlashAnalyser::Finish(double endMs) {
    report_.Frames = frames_;
    report_.Seconds = frames_ == 0 ? 0 : std::max(endMs, lastMs_) / 1000 - firstMs_ / 1000;
    return report_;
}

std::string FormatFlashReport(const FlashReport& report, const std::string& name) {
    std::string text;
    char line[512];
    std::snprintf(line, sizeof line, "%s: %d x %d, %lld frames, %.1f s\n", name.c_str(), report.Width,
                  report.Height, static_cast<long long>(report.Frames), report.Seconds);
    text += line;
    std::snprintf(
        line, sizeof line,
        "rule: at most %d general and %d red flashes in any one second over more than 25 %% of any\n"
        "      10-degree field (341 x 256 of a 1024 x 768 screen; here %d x %d); red both on linear\n"
        "      R - G - B and by u'v' chromaticity; patterns finer than 0.1 degree averaged (%d px box)\n",
        kMostFlashesPerSecond, kMostFlashesPerSecond, report.Geometry.FieldWidth, report.Geometry.FieldHeight,
        report.Geometry.Box);
    text += line;
    for (const FailingSecond& s : report.Failing) {
        std::snprintf(
            line, sizeof line,
            "second %d-%d: %d general flashes (%.1f %% of a field over 3), %d red (%.1f %%), %d red by "
            "chromaticity (%.1f %%)\n",
            s.Second, s.Second + 1, s.GeneralFlashes, 100 * s.GeneralShare, s.RedFlashes, 100 * s.RedShare,
            s.ChromaFlashes, 100 * s.ChromaShare);
        text += line;
    }
    const int seconds = static_cast<int>(std::ceil(report.Seconds));
    std::string worst = report.WorstSecond < 0 ? std::string("no flash")
                                               : "worst second " + std::to_string(report.WorstSecond) + "-" +
                                                     std::to_string(report.WorstSecond + 1);
    if (report.Passes())
        std::snprintf(
            line, sizeof line,
            "PASS: at most %d general, %d red and %d red-by-chromaticity flashes in any second over a "
            "quarter of a field; %s\n",
            report.WorstGeneral, report.WorstRed, report.WorstChroma, worst.c_str());
    else
        std::snprintf(line, sizeof line,
                      "FAIL: %zu of %d seconds flash too much; up to %d general, %d red and %d "
                      "red-by-chromaticity flashes in a second over a quarter of a field; %s\n",
                      report.Failing.size(), std::max(seconds, 1), report.WorstGeneral, report.WorstRed,
                      report.WorstChroma, worst.c_str());
    text += line;
    return text;
}

} // namespace cardrec
