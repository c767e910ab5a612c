#include "flash_analyser.h"

#include "platform/pixels.h"

#include <algorithm>
#include <array>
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
        const auto& linear = LinearTable();
        const std::uint16_t* p = Pixels + static_cast<std::size_t>(y) * Stride;
        for (int x = 0; x < width; ++x) {
            out.R[x] = linear[vcl::Red8(p[x])];
            out.G[x] = linear[vcl::Green8(p[x])];
            out.B[x] = linear[vcl::Blue8(p[x])];
        }
    }
};

// What the followers see of one pixel: its box's mean light on each reading's scale.
struct Seen {
    std::int16_t Luminance, Red, U, V;
    bool Saturated;
};

Seen SeenOf(std::int64_t sr, std::int64_t sg, std::int64_t sb, int n) {
    const float k = 1.0f / (static_cast<float>(kLinearScale) * static_cast<float>(n));
    const float r = static_cast<float>(sr) * k, g = static_cast<float>(sg) * k,
                b = static_cast<float>(sb) * k;
    // Relative luminance from linear sRGB.
    const float y = 0.2126f * r + 0.7152f * g + 0.0722f * b;
    Seen seen;
    seen.Luminance =
        static_cast<std::int16_t>(std::min(static_cast<int>(y * kLuminanceScale + 0.5f), kLuminanceScale));
    // The red measure: negative R - G - B counts as none.
    seen.Red = static_cast<std::int16_t>(std::min(std::max(0.0f, r - g - b), 1.0f) * kRedScale + 0.5f);
    // Saturated red: R / (R + G + B) >= 0.8, that is R >= 4 (G + B), exact on the sums.
    seen.Saturated = sr > 0 && sr >= 4 * (sg + sb);
    seen.U = seen.V = 0;
    return seen;
}

// Its chromaticity, CIE 1976 u'v' through XYZ; only a pixel that is or was saturated red needs it.
void ChromaOf(std::int64_t sr, std::int64_t sg, std::int64_t sb, int n, Seen& seen) {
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

// Sums each run of `box` columns sums, [x - a, x - a + box) for x, the part inside the row.
void BoxRow(const std::int32_t* __restrict columns, std::int32_t* __restrict out, int width, int box, int a) {
    std::int32_t sum = 0;
    for (int x = 0; x < std::min(width, box - a - 1); ++x)
        sum += columns[x];
    for (int x = 0; x < width; ++x) {
        const int enter = x - a + box - 1, leave = x - a - 1;
        if (enter < width) sum += columns[enter];
        if (leave >= 0) sum -= columns[leave];
        out[x] = sum;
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
    // General: luminance extremes since the last transition and its direction.
    std::vector<std::int16_t> Low, High, Direction;
    // Red: the red measure's extremes, whether each was saturated, the direction.
    std::vector<std::int16_t> RedLow, RedHigh, RedDirection;
    std::vector<std::uint8_t> RedLowSat, RedHighSat;
    // Chromaticity: where the pixel was at its last transition, and whether saturated red then.
    std::vector<std::int16_t> AnchorU, AnchorV;
    std::vector<std::uint8_t> AnchorSat;
    std::array<std::vector<std::uint16_t>, kReadings> Count;    // transitions in the current window
    std::array<std::vector<std::int64_t>, kReadings> Histogram; // pixels at each count above 0
    std::vector<std::int32_t> LastR, LastG, LastB;              // each pixel's box sums at the frame before
    std::vector<std::uint16_t> LineR, LineG, LineB;
    std::vector<std::int32_t> ColumnR, ColumnG, ColumnB, BoxR, BoxG, BoxB;
    struct Entry {
        double Ms = 0;
        std::vector<std::uint8_t> Marks; // per pixel: a bit per reading that made a transition then
    };
    std::deque<Entry> Window;
    std::vector<std::vector<std::uint8_t>> Spare;

    void Init(int top, int bottom, int width, int height, int box) {
        Top = top, Bottom = bottom, Width = width, Height = height, Box = box;
        Size = static_cast<std::size_t>(bottom - top) * static_cast<std::size_t>(width);
        for (auto* v : {&Low, &High, &Direction, &RedLow, &RedHigh, &RedDirection, &AnchorU, &AnchorV})
            v->assign(Size, 0);
        for (auto* v : {&LastR, &LastG, &LastB})
            v->assign(Size, 0);
        for (auto* v : {&RedLowSat, &RedHighSat, &AnchorSat})
            v->assign(Size, 0);
        for (auto& c : Count)
            c.assign(Size, 0);
        for (auto& h : Histogram)
            h.assign(2, 0);
        for (auto* v : {&LineR, &LineG, &LineB})
            v->assign(static_cast<std::size_t>(width), 0);
        for (auto* v : {&ColumnR, &ColumnG, &ColumnB, &BoxR, &BoxG, &BoxB})
            v->assign(static_cast<std::size_t>(width), 0);
    }

    template <class Source> void AddRow(const Source& source, int y, int sign) {
        if (y < 0 || y >= Height) return;
        source.Row(y, Width, LinearRow{LineR.data(), LineG.data(), LineB.data()});
        const auto add = [&](const std::uint16_t* __restrict line, std::int32_t* __restrict column) {
            for (int x = 0; x < Width; ++x)
                column[x] += sign * line[x];
        };
        add(LineR.data(), ColumnR.data());
        add(LineG.data(), ColumnG.data());
        add(LineB.data(), ColumnB.data());
    }

    void Count1(int reading, std::size_t i, int by) {
        std::uint16_t& c = Count[static_cast<std::size_t>(reading)][i];
        std::vector<std::int64_t>& h = Histogram[static_cast<std::size_t>(reading)];
        if (c > 0) --h[c];
        c = static_cast<std::uint16_t>(c + by);
        if (c >= h.size()) h.resize(static_cast<std::size_t>(c) + 1, 0);
        if (c > 0) ++h[c];
    }

    // Follows one pixel on the three readings; returns its mark.
    std::uint8_t Follow(std::size_t i, Seen s, std::int64_t sr, std::int64_t sg, std::int64_t sb, int n) {
        std::uint8_t mark = 0;
        // General: a change of at least 0.1 against the extreme since the last transition, the darker
        // state below 0.8, in the other direction than the last.
        const int v = s.Luminance;
        const bool up = Direction[i] != kUp && v - Low[i] >= kLuminanceStep && Low[i] < kDarkBelow;
        const bool down = !up && Direction[i] != kDown && High[i] - v >= kLuminanceStep && v < kDarkBelow;
        if (up || down) {
            Low[i] = High[i] = s.Luminance;
            Direction[i] = up ? kUp : kDown;
            mark |= 1 << kGeneral;
        } else {
            Low[i] = std::min(Low[i], s.Luminance);
            High[i] = std::max(High[i], s.Luminance);
        }
        // Red: a change of more than 20 in the red measure, one of its two states saturated red.
        const int q = s.Red;
        const bool redUp =
            RedDirection[i] != kUp && q - RedLow[i] >= kRedStep && (s.Saturated || RedLowSat[i] != 0);
        const bool redDown = !redUp && RedDirection[i] != kDown && RedHigh[i] - q >= kRedStep &&
                             (s.Saturated || RedHighSat[i] != 0);
        if (redUp || redDown) {
            RedLow[i] = RedHigh[i] = s.Red;
            RedLowSat[i] = RedHighSat[i] = s.Saturated;
            RedDirection[i] = redUp ? kUp : kDown;
            mark |= 1 << kRed;
        } else {
            if (q < RedLow[i]) RedLow[i] = s.Red, RedLowSat[i] = s.Saturated;
            if (q > RedHigh[i]) RedHigh[i] = s.Red, RedHighSat[i] = s.Saturated;
        }
        // Red by chromaticity: more than 0.2 from where the last transition left it, one of the two
        // saturated red. Going there and back is the pair.
        if (!s.Saturated && AnchorSat[i] == 0) return mark;
        ChromaOf(sr, sg, sb, n, s);
        const std::int64_t du = s.U - AnchorU[i], dv = s.V - AnchorV[i];
        if (du * du + dv * dv > kChromaStepSquared) {
            AnchorU[i] = s.U, AnchorV[i] = s.V, AnchorSat[i] = s.Saturated;
            mark |= 1 << kChroma;
        }
        return mark;
    }

    // Rows [top, bottom) of the averaged picture may have changed.
    template <class Source> void Take(const Source& source, bool first, double ms, int top, int bottom) {
        const int from = std::max(top, Top), to = std::min(bottom, Bottom);
        Entry entry;
        entry.Ms = ms;
        bool any = false;
        if (from < to) {
            if (!first) {
                if (Spare.empty()) {
                    entry.Marks.assign(Size, 0);
                } else {
                    entry.Marks = std::move(Spare.back());
                    Spare.pop_back();
                    std::fill(entry.Marks.begin(), entry.Marks.end(), 0);
                }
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
                const std::size_t row = static_cast<std::size_t>(y - Top) * static_cast<std::size_t>(Width);
                std::int32_t* __restrict lastR = &LastR[row];
                std::int32_t* __restrict lastG = &LastG[row];
                std::int32_t* __restrict lastB = &LastB[row];
                for (int x = 0; x < Width; ++x) {
                    const std::int32_t sr = BoxR[static_cast<std::size_t>(x)],
                                       sg = BoxG[static_cast<std::size_t>(x)],
                                       sb = BoxB[static_cast<std::size_t>(x)];
                    const std::size_t i = row + static_cast<std::size_t>(x);
                    // The same light as last frame changes nothing on any reading.
                    if (!first && lastR[x] == sr && lastG[x] == sg && lastB[x] == sb) continue;
                    lastR[x] = sr, lastG[x] = sg, lastB[x] = sb;
                    const int columns = std::min(Width, x - a + Box) - std::max(0, x - a);
                    Seen s = SeenOf(sr, sg, sb, rows * columns);
                    if (first) {
                        ChromaOf(sr, sg, sb, rows * columns, s);
                        Low[i] = High[i] = s.Luminance;
                        RedLow[i] = RedHigh[i] = s.Red;
                        RedLowSat[i] = RedHighSat[i] = s.Saturated;
                        AnchorU[i] = s.U, AnchorV[i] = s.V, AnchorSat[i] = s.Saturated;
                        continue;
                    }
                    const std::uint8_t mark = Follow(i, s, sr, sg, sb, rows * columns);
                    if (mark == 0) continue;
                    entry.Marks[i] = mark;
                    any = true;
                    for (int reading = 0; reading < kReadings; ++reading)
                        if (mark & (1 << reading)) Count1(reading, i, 1);
                }
            }
            if (any)
                Window.push_back(std::move(entry));
            else if (!entry.Marks.empty())
                Spare.push_back(std::move(entry.Marks));
        }
        // Transitions that left the window (ms - 1000, ms] no longer count.
        while (!Window.empty() && Window.front().Ms <= ms - kWindowMs) {
            const std::vector<std::uint8_t>& marks = Window.front().Marks;
            for (std::size_t i = 0; i < Size; ++i)
                if (marks[i] != 0)
                    for (int reading = 0; reading < kReadings; ++reading)
                        if (marks[i] & (1 << reading)) Count1(reading, i, -1);
            Spare.push_back(std::move(Window.front().Marks));
            Window.pop_front();
        }
    }

    // Pixels with at least `transitions` on `reading`.
    std::int64_t AtLeast(int reading, int transitions) const {
        const std::vector<std::int64_t>& h = Histogram[static_cast<std::size_t>(reading)];
        std::int64_t total = 0;
        for (std::size_t c = static_cast<std::size_t>(std::max(transitions, 1)); c < h.size(); ++c)
            total += h[c];
        return transitions <= 0 ? static_cast<std::int64_t>(Size) : total;
    }
};

FlashAnalyser::FlashAnalyser(int width, int height)
    : width_(width), height_(height), geometry_(FlashGeometry::For(width, height)) {
    report_.Width = width;
    report_.Height = height;
    report_.Geometry = geometry_;
    // Bands of at least 64 rows, one per core.
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const int count = std::clamp(height / 64, 1, std::min(cores, 8));
    bands_.resize(static_cast<std::size_t>(count));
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
    Judge(startMs);
}

void FlashAnalyser::Frame(const std::uint8_t* pixels, int bytesPerPixel, std::size_t stride, double startMs,
                          int top, int bottom) {
    Take(RgbSource{pixels, bytesPerPixel, stride}, startMs, top, bottom);
}

void FlashAnalyser::Frame565(const std::uint16_t* pixels, std::size_t stridePixels, double startMs, int top,
                             int bottom) {
    Take(Rgb565Source{pixels, stridePixels}, startMs, top, bottom);
}

// The most pixels with at least `transitions` on `reading` inside any one field, from a summed-area
// table; when the whole frame holds no more than a quarter of a field, that total stands for it.
std::int64_t FlashAnalyser::MostInAField(int reading, int transitions) {
    const std::int64_t limit = static_cast<std::int64_t>(geometry_.FieldWidth) * geometry_.FieldHeight / 4;
    std::int64_t total = 0;
    for (const Band& band : bands_)
        total += band.AtLeast(reading, transitions);
    if (total <= limit) return total;
    const std::size_t w = static_cast<std::size_t>(width_) + 1;
    summed_.assign(w * (static_cast<std::size_t>(height_) + 1), 0);
    const auto least = static_cast<std::uint16_t>(std::max(transitions, 0));
    for (const Band& band : bands_) {
        const std::vector<std::uint16_t>& counts = band.Count[static_cast<std::size_t>(reading)];
        for (int y = band.Top; y < band.Bottom; ++y) {
            const std::uint16_t* c = &counts[static_cast<std::size_t>(y - band.Top) * band.Width];
            const std::int32_t* above = &summed_[static_cast<std::size_t>(y) * w];
            std::int32_t* here = &summed_[static_cast<std::size_t>(y + 1) * w];
            std::int32_t run = 0;
            for (int x = 0; x < width_; ++x) {
                run += c[x] >= least;
                here[x + 1] = above[x + 1] + run;
            }
        }
    }
    std::int64_t most = 0;
    const int fw = geometry_.FieldWidth, fh = geometry_.FieldHeight;
    for (int y = 0; y + fh <= height_; ++y) {
        const std::int32_t* top = &summed_[static_cast<std::size_t>(y) * w];
        const std::int32_t* bottom = &summed_[static_cast<std::size_t>(y + fh) * w];
        for (int x = 0; x + fw <= width_; ++x)
            most = std::max<std::int64_t>(most, bottom[x + fw] - bottom[x] - top[x + fw] + top[x]);
    }
    return most;
}

void FlashAnalyser::Judge(double ms) {
    // A window fails when more than a quarter of some field flashes more than 3 times. The count a
    // reading reports is the largest k with more than a quarter of some field at 2k transitions or
    // more; it seldom moves far between frames, so the search starts from the last answer.
    const std::int64_t limit = static_cast<std::int64_t>(geometry_.FieldWidth) * geometry_.FieldHeight / 4;
    const double field = static_cast<double>(geometry_.FieldWidth) * geometry_.FieldHeight;
    int flashes[kReadings] = {};
    double shares[kReadings] = {};
    for (int r = 0; r < kReadings; ++r) {
        int k = last_[r];
        while (k > 0 && MostInAField(r, 2 * k) <= limit)
            --k;
        while (MostInAField(r, 2 * k + 2) > limit)
            ++k;
        last_[r] = flashes[r] = k;
        if (k > kMostFlashesPerSecond)
            shares[r] = static_cast<double>(MostInAField(r, kTooManyTransitions)) / field;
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
