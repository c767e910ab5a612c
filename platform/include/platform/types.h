// Basic types shared by the whole platform layer: colours, points, rectangles, key shift states, the
// virtual-key codes (keys.h) and the exception class that event handlers may throw. No OS calls, no
// allocation.
#pragma once

#include "platform/keys.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace vcl {

// A colour laid out as 0x00BBGGRR.
using TColor = std::int32_t;

constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clGreen = 0x008000;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clBlue = 0xFF0000;
// The face of buttons and dialogs, as the classic desktop scheme paints it (212, 208, 200).
constexpr TColor clBtnFace = 0xC8D0D4;

constexpr int GetRValue(TColor c) {
    return c & 0xFF;
}
constexpr int GetGValue(TColor c) {
    return (c >> 8) & 0xFF;
}
constexpr int GetBValue(TColor c) {
    return (c >> 16) & 0xFF;
}
constexpr TColor RGB(int r, int g, int b) {
    return (r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16);
}

// RGB565, the display's 16-bit pixel format: each channel keeps its top bits.
constexpr std::uint16_t ColorTo565(TColor c) {
    return static_cast<std::uint16_t>(((GetRValue(c) >> 3) << 11) | ((GetGValue(c) >> 2) << 5) |
                                      (GetBValue(c) >> 3));
}
constexpr std::uint16_t Rgb565(int r, int g, int b) {
    return ColorTo565(RGB(r, g, b));
}

struct TPoint {
    int X = 0;
    int Y = 0;
    friend bool operator==(const TPoint&, const TPoint&) = default;
};

struct TRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    friend bool operator==(const TRect&, const TRect&) = default;
};

// Modifier keys held during a key event (a set, as bit flags).
enum TShiftFlag : unsigned { ssShift = 1, ssAlt = 2, ssCtrl = 4 };
using TShiftState = unsigned;

// The exception event handlers and the display layer raise; its message is what the error box shows.
class Exception : public std::runtime_error {
  public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    std::string Message() const { return what(); }
};

} // namespace vcl
