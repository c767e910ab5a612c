// 16-bit RGB565 pixel storage: an owning surface and a non-owning view (pointer, size, pitch in bytes).
// Views never outlive the surface they were taken from; a 0 x 0 surface is valid and draws nothing.
#pragma once

#include "platform/types.h"

#include <cstdint>
#include <vector>

namespace vcl {

struct SurfaceView {
    std::uint16_t* Pixels = nullptr;
    int Width = 0;
    int Height = 0;
    int PitchBytes = 0;

    std::uint16_t* Row(int y) const {
        return reinterpret_cast<std::uint16_t*>(reinterpret_cast<std::uint8_t*>(Pixels) + y * PitchBytes);
    }
    std::uint16_t& At(int x, int y) const { return Row(y)[x]; }
    bool Contains(int x, int y) const { return x >= 0 && y >= 0 && x < Width && y < Height; }
    bool Empty() const { return Pixels == nullptr || Width <= 0 || Height <= 0; }
};

class Surface565 {
  public:
    Surface565() = default;
    Surface565(int width, int height) { Resize(width, height); }

    // Sets the size; the pixels become black. Negative sizes count as 0.
    void Resize(int width, int height);
    void Fill(std::uint16_t value);
    int Width() const { return width_; }
    int Height() const { return height_; }
    SurfaceView View() { return {pixels_.data(), width_, height_, width_ * 2}; }
    const std::uint16_t* Data() const { return pixels_.data(); }
    std::uint16_t Pixel(int x, int y) const { return pixels_[static_cast<std::size_t>(y) * width_ + x]; }

  private:
    std::vector<std::uint16_t> pixels_;
    int width_ = 0;
    int height_ = 0;
};

// Fills every pixel of the view with the value.
void FillView(const SurfaceView& view, std::uint16_t value);

} // namespace vcl
