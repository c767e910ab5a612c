// TCanvas lines and rectangles on a 16-bit surface. Everything is computed in 64-bit integers from the
// int coordinates, clipped against the target before any pixel loop, so coordinates far off the surface
// cost nothing and cannot overflow. Text is in text.cpp.
#include "platform/canvas.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

namespace vcl {

namespace {

using i64 = std::int64_t;

// Pens wider than this draw as this wide (keeps the exact integer arithmetic below within 64 bits).
constexpr i64 kMaxPenWidth = 1024;
// Segments with an end point further than this from the origin are first cut down to the surface's
// neighbourhood (CutFarSegment). Lines are drawn on at most this many pixels a side of a surface.
constexpr i64 kFarAway = i64{1} << 20;

// floor(a / b) and ceil(a / b) for b > 0.
i64 FloorDiv(i64 a, i64 b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}
i64 CeilDiv(i64 a, i64 b) {
    return a >= 0 ? (a + b - 1) / b : -((-a) / b);
}

// floor(sqrt(n)) for n >= 0, exact.
i64 ISqrt(i64 n) {
    if (n <= 0) return 0;
    i64 r = static_cast<i64>(std::sqrt(static_cast<double>(n)));
    while (r > 0 && r * r > n)
        --r;
    while ((r + 1) * (r + 1) <= n)
        ++r;
    return r;
}

inline void FillSpan(const SurfaceView& t, i64 y, i64 x0, i64 x1, std::uint16_t c) {
    x0 = std::max<i64>(x0, 0);
    x1 = std::min<i64>(x1, t.Width - 1);
    if (x0 > x1 || y < 0 || y >= t.Height) return;
    std::uint16_t* p = t.Row(static_cast<int>(y)) + x0;
    const i64 n = x1 - x0 + 1;
    if (n <= 8) { // the usual span of a thin wide pen: skip the library fill's set-up
        for (i64 i = 0; i < n; ++i)
            p[i] = c;
    } else {
        FillPixels(p, static_cast<std::size_t>(n), c);
    }
}

// Integer solutions u of  a * u in [lo, hi]  intersected with [*from, *to]; false if none.
bool SolveLinear(i64 a, i64 lo, i64 hi, i64* from, i64* to) {
    if (a == 0) return lo <= 0 && 0 <= hi;
    i64 l, h;
    if (a > 0) {
        l = CeilDiv(lo, a), h = FloorDiv(hi, a);
    } else {
        l = CeilDiv(-hi, -a), h = FloorDiv(-lo, -a);
    }
    *from = std::max(*from, l);
    *to = std::min(*to, h);
    return *from <= *to;
}

// floor((n0 + k * step) / den) for rows k = 0, 1, 2, ... (den > 0), stepped without dividing.
struct FloorSeq {
    i64 q = 0, r = 0, dq = 0, dr = 0, den = 1;
    FloorSeq() = default;
    FloorSeq(i64 n0, i64 step, i64 d) : den(d) {
        q = FloorDiv(n0, d), r = n0 - q * d;
        dq = FloorDiv(step, d), dr = step - dq * d;
    }
    void Next() { // branch-free: the carry is data-dependent and would mispredict
        q += dq, r += dr;
        const i64 carry = r >= den;
        q += carry, r -= den & -carry;
    }
};

// The integer solutions u of  a u in [lo0 + k ls, hi0 + k hs]  on row k, one row after the other.
class LinearBound {
  public:
    LinearBound(i64 a, i64 lo0, i64 ls, i64 hi0, i64 hs) {
        if (a < 0) { // -a u in [-hi, -lo]
            a = -a;
            std::swap(lo0, hi0), std::swap(ls, hs);
            lo0 = -lo0, ls = -ls, hi0 = -hi0, hs = -hs;
        }
        a_ = a, lo_ = lo0, ls_ = ls, hi_ = hi0, hs_ = hs;
        if (a != 0) low_ = FloorSeq(-lo0, -ls, a), high_ = FloorSeq(hi0, hs, a); // u >= -floor(-lo / a)
    }
    // Narrows [from, to] to this row's solutions; false if none are left.
    bool Narrow(i64& from, i64& to) const {
        if (a_ == 0) return lo_ <= 0 && 0 <= hi_;
        from = std::max(from, -low_.q), to = std::min(to, high_.q);
        return from <= to;
    }
    void Next() {
        if (a_ == 0)
            lo_ += ls_, hi_ += hs_;
        else
            low_.Next(), high_.Next();
    }

  private:
    i64 a_, lo_, ls_, hi_, hs_;
    FloorSeq low_, high_;
};

// Cuts the segment to the box [bx0, bx1] x [by0, by1] (Liang-Barsky, in doubles, end points rounded).
// False if the segment misses the box.
bool CutSegment(i64& x0, i64& y0, i64& x1, i64& y1, double bx0, double by0, double bx1, double by1) {
    const double dx = static_cast<double>(x1 - x0), dy = static_cast<double>(y1 - y0);
    double t0 = 0, t1 = 1;
    auto edge = [&](double p, double q) {
        if (p == 0) return q >= 0;
        const double r = q / p;
        if (p < 0) {
            if (r > t1) return false;
            t0 = std::max(t0, r);
        } else {
            if (r < t0) return false;
            t1 = std::min(t1, r);
        }
        return true;
    };
    const double fx = static_cast<double>(x0), fy = static_cast<double>(y0);
    if (!edge(-dx, fx - bx0) || !edge(dx, bx1 - fx) || !edge(-dy, fy - by0) || !edge(dy, by1 - fy))
        return false;
    const i64 nx0 = std::llround(fx + t0 * dx), ny0 = std::llround(fy + t0 * dy);
    const i64 nx1 = std::llround(fx + t1 * dx), ny1 = std::llround(fy + t1 * dy);
    x0 = nx0, y0 = ny0, x1 = nx1, y1 = ny1;
    return true;
}

// Segments reaching further than kFarAway are cut to the surface grown by margin + 2 on every side, so
// the arithmetic stays far from 64-bit limits; only those are perturbed (by rounding the cut end points,
// under half a pixel). False if nothing of the segment comes near the surface.
bool CutFarSegment(const SurfaceView& t, i64& x0, i64& y0, i64& x1, i64& y1, i64 margin) {
    auto far = [](i64 x, i64 y) { return x < -kFarAway || y < -kFarAway || x > kFarAway || y > kFarAway; };
    if (!far(x0, y0) && !far(x1, y1)) return true;
    const double m = static_cast<double>(margin + 2);
    return CutSegment(x0, y0, x1, y1, -m, -m, t.Width - 1 + m, t.Height - 1 + m);
}

// 1-px line: Bresenham from (x0, y0) towards (x1, y1), end point excluded. Step i (0 <= i < n, n the
// major-axis length) paints major = start + i, minor = start + round-half-up(i * dminor / dmajor),
// which lets the visible range of i be computed directly instead of walking off-surface pixels.
void ThinLine(const SurfaceView& t, i64 x0, i64 y0, i64 x1, i64 y1, std::uint16_t c) {
    if (!CutFarSegment(t, x0, y0, x1, y1, 0)) return;
    const i64 adx = x1 >= x0 ? x1 - x0 : x0 - x1, ady = y1 >= y0 ? y1 - y0 : y0 - y1;
    const i64 sx = x1 >= x0 ? 1 : -1, sy = y1 >= y0 ? 1 : -1;
    const bool xMajor = adx >= ady;
    const i64 n = xMajor ? adx : ady; // pixels painted: the end point is left out
    if (n == 0) return;
    const i64 m = xMajor ? ady : adx;
    const i64 ma0 = xMajor ? x0 : y0, mi0 = xMajor ? y0 : x0; // major / minor start
    const i64 sma = xMajor ? sx : sy, smi = xMajor ? sy : sx;
    const i64 majLimit = xMajor ? t.Width : t.Height, minLimit = xMajor ? t.Height : t.Width;

    i64 lo = 0, hi = n - 1;
    // Major axis: 0 <= ma0 + sma * i < majLimit.
    if (!SolveLinear(sma, -ma0, majLimit - 1 - ma0, &lo, &hi)) return;
    // Minor axis: offset k(i) = floor((2 i m + n) / (2 n)); need 0 <= mi0 + smi * k < minLimit,
    // i.e. k in [kLo, kHi]. k(i) >= K  <=>  2 i m >= 2 n K - n;  k(i) <= K  <=>  2 i m < 2 n (K + 1) - n.
    i64 kLo = smi > 0 ? -mi0 : mi0 - (minLimit - 1), kHi = smi > 0 ? minLimit - 1 - mi0 : mi0;
    if (kHi < 0) return;
    kLo = std::max<i64>(kLo, 0);
    if (m == 0) {
        if (kLo > 0) return;
    } else {
        if (kLo > m) return;
        if (kHi > m) kHi = m;
        lo = std::max(lo, CeilDiv(2 * n * kLo - n, 2 * m));
        hi = std::min(hi, CeilDiv(2 * n * (kHi + 1) - n, 2 * m) - 1);
    }
    if (lo > hi) return;

    // Walk i = lo..hi incrementally: k = floor(num / (2 n)) with num = 2 i m + n.
    const i64 den = 2 * n, step = 2 * m;
    const i64 num = lo * step + n;
    i64 k = num / den, err = num % den;
    for (i64 i = lo; i <= hi; ++i) {
        const i64 ma = ma0 + sma * i, mi = mi0 + smi * k;
        const i64 px = xMajor ? ma : mi, py = xMajor ? mi : ma;
        if (px >= 0 && py >= 0 && px < t.Width && py < t.Height) // always true; cheap insurance
            t.At(static_cast<int>(px), static_cast<int>(py)) = c;
        err += step;
        if (err >= den) err -= den, ++k;
    }
}

// Wide pen: every pixel centre within width / 2 of the segment, i.e. a capsule, filled row by row. The
// capsule is convex, so each row's part is one span: the union of the row's spans through the disc at
// either end and through the band around the segment (0 <= projection <= length, distance <= width / 2).
// All tests are exact integer ones on doubled coordinates, so "distance == width / 2" is painted.
void WideLine(const SurfaceView& t, i64 x0, i64 y0, i64 x1, i64 y1, i64 width, std::uint16_t c) {
    const i64 w2 = width * width;    // (2 r)^2
    const i64 reach = width / 2 + 1; // > r: no painted pixel is further than this from the segment
    // Reject what cannot touch the surface; cut down absurdly long segments (only those are perturbed).
    if (std::max(x0, x1) + reach < 0 || std::min(x0, x1) - reach >= t.Width || std::max(y0, y1) + reach < 0 ||
        std::min(y0, y1) - reach >= t.Height)
        return;
    if (!CutFarSegment(t, x0, y0, x1, y1, reach)) return;

    const i64 dx = x1 - x0, dy = y1 - y0;
    const i64 len2 = dx * dx + dy * dy; // < 2^43 after the cut above
    // Band: |cross| <= r * len  <=>  4 cross^2 <= w2 * len2  <=>  |cross| <= isqrt(w2 * len2 / 4).
    i64 crossMax = 0;
    if (len2 > 0) {
        if (len2 <= std::numeric_limits<i64>::max() / w2)
            crossMax = ISqrt(w2 * len2 / 4);
        else
            crossMax = static_cast<i64>(std::sqrt(static_cast<double>(w2) * static_cast<double>(len2)) / 2);
    }
    // Disc half-widths: half[|v|] = largest u with 4 (u^2 + v^2) <= w2, for the rows |v| <= width / 2.
    const i64 r = width / 2;
    i64 halfStack[64];
    i64* half = halfStack;
    std::unique_ptr<i64[]> halfHeap;
    if (r + 1 > 64) {
        halfHeap.reset(new i64[r + 1]);
        half = halfHeap.get();
    }
    for (i64 v = 0; v <= r; ++v)
        half[v] = ISqrt((w2 - 4 * v * v) / 4);

    const i64 yTop = std::max<i64>(std::min(y0, y1) - r, 0);
    const i64 yBot = std::min<i64>(std::max(y0, y1) + r, t.Height - 1);
    // Band, with u = x - x0 and v = y - y0:  0 <= u dx + v dy <= len2  and  |u dy - v dx| <= crossMax.
    const i64 v0 = yTop - y0;
    LinearBound along(dx, -dy * v0, -dy, len2 - dy * v0, -dy);
    LinearBound across(dy, dx * v0 - crossMax, dx, dx * v0 + crossMax, dx);
    constexpr i64 kNone = std::numeric_limits<i64>::max();
    for (i64 y = yTop; y <= yBot; ++y, along.Next(), across.Next()) {
        i64 lo = kNone, hi = -kNone;
        const i64 va = y - y0, vb = y - y1;
        if (va >= -r && va <= r) {
            const i64 h = half[va < 0 ? -va : va];
            lo = std::min(lo, x0 - h), hi = std::max(hi, x0 + h);
        }
        if (vb >= -r && vb <= r) {
            const i64 h = half[vb < 0 ? -vb : vb];
            lo = std::min(lo, x1 - h), hi = std::max(hi, x1 + h);
        }
        if (len2 > 0) {
            i64 from = -x0, to = t.Width - 1 - x0; // visible pixels only
            if (along.Narrow(from, to) && across.Narrow(from, to))
                lo = std::min(lo, x0 + from), hi = std::max(hi, x0 + to);
        }
        if (lo <= hi) FillSpan(t, y, lo, hi, c);
    }
}

} // namespace

void TCanvas::MoveTo(int x, int y) {
    penPos_ = {x, y};
}

void TCanvas::LineTo(int x, int y) {
    const TPoint from = penPos_;
    penPos_ = {x, y};
    if (target_.Empty()) return;
    SurfaceView view = target_; // the 64-bit arithmetic assumes no side beyond kFarAway
    view.Width = static_cast<int>(std::min<i64>(view.Width, kFarAway));
    view.Height = static_cast<int>(std::min<i64>(view.Height, kFarAway));
    const std::uint16_t c = ColorTo565(Pen.Color);
    const i64 reach = Pen.Width <= 1 ? 0 : std::min<i64>(Pen.Width, kMaxPenWidth) / 2 + 1;
    Changed(i64{std::min(from.Y, y)} - reach, i64{std::max(from.Y, y)} + reach + 1);
    if (Pen.Width <= 1)
        ThinLine(view, from.X, from.Y, x, y, c);
    else
        WideLine(view, from.X, from.Y, x, y, std::min<i64>(Pen.Width, kMaxPenWidth), c);
}

void TCanvas::Rectangle(int left, int top, int right, int bottom) {
    if (target_.Empty()) return;
    i64 l = left, t = top, r = right, b = bottom;
    if (l > r) std::swap(l, r);
    if (t > b) std::swap(t, b);
    --r, --b; // inclusive corners of the painted area
    if (l > r || t > b) return;
    if (r < 0 || b < 0 || l >= target_.Width || t >= target_.Height) return;
    Changed(t, b + 1);
    const std::uint16_t pen = ColorTo565(Pen.Color);
    if (Brush.Style == TBrushStyle::bsSolid) {
        const std::uint16_t brush = ColorTo565(Brush.Color);
        const i64 y0 = std::max<i64>(t + 1, 0), y1 = std::min<i64>(b - 1, target_.Height - 1);
        for (i64 y = y0; y <= y1; ++y)
            FillSpan(target_, y, l + 1, r - 1, brush);
    }
    FillSpan(target_, t, l, r, pen);
    FillSpan(target_, b, l, r, pen);
    const i64 y0 = std::max<i64>(t + 1, 0), y1 = std::min<i64>(b - 1, target_.Height - 1);
    for (i64 y = y0; y <= y1; ++y) {
        if (l >= 0) target_.At(static_cast<int>(l), static_cast<int>(y)) = pen;
        if (r < target_.Width) target_.At(static_cast<int>(r), static_cast<int>(y)) = pen;
    }
}

} // namespace vcl
