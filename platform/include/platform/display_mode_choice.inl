// The full-screen mode choice; included by display.h.
#pragma once

#include <algorithm>
#include <tuple>

namespace vcl {

template <class Accept>
std::optional<DisplayMode> ChooseDisplayMode(const DisplayModeRequest& request, std::vector<DisplayMode> modes,
                                             Accept accept) {
    const int bits = request.BitCount;
    if (request.Width <= 0 || request.Height <= 0 || (bits != 8 && bits != 16 && bits != 24 && bits != 32))
        return std::nullopt;

    DisplayMode exact{request.Width, request.Height, bits, 0};
    for (const DisplayMode& m : modes)
        if (m == exact) exact.RefreshRate = m.RefreshRate;
    if (accept(exact)) return exact;

    std::sort(modes.begin(), modes.end(), [](const DisplayMode& a, const DisplayMode& b) {
        return std::tie(a.Width, a.Height, a.BitCount) < std::tie(b.Width, b.Height, b.BitCount);
    });
    const long double ratio = static_cast<long double>(request.Width) / static_cast<long double>(request.Height);
    auto search = [&](bool sameRatio) -> std::optional<DisplayMode> {
        for (const DisplayMode& m : modes) {
            if (request.FixedBitCount && m.BitCount != bits) continue;
            if (request.FixedSize) {
                if (m.Width != request.Width || m.Height != request.Height) continue;
            } else if (m.Width < request.Width || m.Height < request.Height) {
                continue;
            }
            if (sameRatio && m.Height > 0 &&
                static_cast<long double>(m.Width) / static_cast<long double>(m.Height) != ratio)
                continue;
            return m;
        }
        return std::nullopt;
    };
    if (request.FixedRatio) {
        if (auto m = search(true); m && accept(*m)) return m;
    }
    if (auto m = search(false); m && accept(*m)) return m;
    return std::nullopt;
}

} // namespace vcl
