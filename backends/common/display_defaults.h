// What every backend assumes about a display it cannot ask: the refresh rate taken when none is known,
// and the modes a backend offers when it makes its own list (the headless and web displays). Plain
// numbers, no host headers, so every backend and its tests can read them.
#pragma once

namespace vcl {

// Hz of a display whose refresh rate is unknown, and of the virtual and browser displays.
inline constexpr int kDefaultRefreshHz = 60;

struct OfferedSize {
    int Width = 0, Height = 0;
};
// The sizes a made-up display offers, smallest first: the common 4:3 modes of the cards' time.
inline constexpr OfferedSize kOfferedSizes[] = {{640, 480},  {800, 600},   {1024, 768}, {1152, 864},
                                                {1280, 960}, {1280, 1024}, {1600, 1200}};

} // namespace vcl
