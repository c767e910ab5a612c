// Card 1's heaviest frame and card 2's picture written as a developer might write them with other
// libraries (SDL2 software surfaces, pixman, cairo), from the same pictures, lines and strokes, so the
// benchmarks can time ours beside them. Set-up (pictures, cached text) happens once, outside Draw().
#pragma once

#include <cstdint>
#include <memory>

namespace bench {

class PeerDrawing {
  public:
    virtual ~PeerDrawing() = default;
    // Draws the whole frame or picture from nothing.
    virtual void Draw() = 0;
    // A pixel of the result in RGB565, to check that the frame is the one ours draws.
    virtual std::uint16_t Pixel565(int x, int y) const = 0;
};

std::unique_ptr<PeerDrawing> MakeSdlCard1Frame();
std::unique_ptr<PeerDrawing> MakePixmanCard1Frame();
std::unique_ptr<PeerDrawing> MakeCairoCard1Frame();
// Card 2's strokes one by one: RGB16_565, no antialiasing, round caps and joins, width 5.
std::unique_ptr<PeerDrawing> MakeCairoCard2Picture();

} // namespace bench
