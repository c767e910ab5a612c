// Test helpers: a small surface as rows of characters, one per pixel, so expected drawings can be written
// out by hand; and a pixel count by value.
#pragma once

#include "platform/surface.h"
#include "platform/types.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testpictures {

// '.' black, 'R' red, 'B' blue, '#' lime, '?' anything else.
inline std::vector<std::string> Picture(const vcl::Surface565& s) {
    constexpr std::uint16_t black = vcl::ColorTo565(vcl::clBlack), red = vcl::ColorTo565(vcl::clRed),
                            blue = vcl::ColorTo565(vcl::clBlue), lime = vcl::ColorTo565(vcl::clLime);
    std::vector<std::string> rows;
    for (int y = 0; y < s.Height(); ++y) {
        std::string row;
        for (int x = 0; x < s.Width(); ++x) {
            const std::uint16_t p = s.Pixel(x, y);
            row += p == black ? '.' : p == red ? 'R' : p == blue ? 'B' : p == lime ? '#' : '?';
        }
        rows.push_back(row);
    }
    return rows;
}

inline int Count(const vcl::Surface565& s, std::uint16_t value) {
    int n = 0;
    for (int y = 0; y < s.Height(); ++y)
        for (int x = 0; x < s.Width(); ++x)
            n += s.Pixel(x, y) == value;
    return n;
}

} // namespace testpictures
