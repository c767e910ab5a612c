// The desktop's screen layout, as the card found it before its first mode switch: the screen's size and,
// for every CRTC, its mode, position, rotation and outputs, and the primary output. It is written as text
// into a property of the X root window while a card has the screen switched, so that the next card can
// put the layout back after one that was killed; Parse accepts only what Serialize wrote.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vcl::desktop {

struct CrtcLayout {
    unsigned long Crtc = 0;
    int X = 0, Y = 0;
    unsigned long Mode = 0; // 0: the CRTC is off
    unsigned Rotation = 1;  // XRandR's rotation and reflection bits
    std::vector<unsigned long> Outputs;
    bool operator==(const CrtcLayout& other) const = default;
};

struct ScreenLayout {
    int Width = 0, Height = 0, WidthMm = 0, HeightMm = 0;
    unsigned long Primary = 0;
    std::vector<CrtcLayout> Crtcs;
    bool operator==(const ScreenLayout& other) const = default;
};

std::string Serialize(const ScreenLayout& layout);
// False (and `layout` untouched) for anything Serialize could not have written.
bool Parse(const std::string& text, ScreenLayout& layout);

// `desktop` with each CRTC that `switched` shows in another mode, at its own place, in that mode: the
// layout a card wants while it plays (it switches its own output, nothing else), the screen just large
// enough for every CRTC that is on. `size` gives a mode's width and height as a CRTC shows it rotated.
ScreenLayout WithSwitchedModes(const ScreenLayout& desktop, const ScreenLayout& switched,
                               const std::function<std::pair<int, int>(unsigned long, unsigned)>& size);

} // namespace vcl::desktop
