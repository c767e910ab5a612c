#include "platform/surface.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace vcl {

void Surface565::Resize(int width, int height) {
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    pixels_.assign(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_), 0);
}

// Frames are cleared every tick, and a loop of 16-bit stores is several times slower than memset
// (usable when both bytes of the value are equal, black among them) or 8-byte stores.
void FillPixels(std::uint16_t* pixels, std::size_t n, std::uint16_t value) {
    if ((value >> 8) == (value & 0xFF)) {
        std::memset(pixels, value & 0xFF, n * sizeof(std::uint16_t));
        return;
    }
    const std::uint64_t four = value * std::uint64_t{0x0001000100010001};
    std::size_t i = 0;
    for (; i < n && reinterpret_cast<std::uintptr_t>(pixels + i) % sizeof four != 0; ++i)
        pixels[i] = value;
    for (; i + 4 <= n; i += 4)
        std::memcpy(pixels + i, &four, sizeof four);
    for (; i < n; ++i)
        pixels[i] = value;
}

void Surface565::Fill(std::uint16_t value) {
    FillPixels(pixels_.data(), pixels_.size(), value);
}

void FillView(const SurfaceView& view, std::uint16_t value) {
    if (view.Empty()) return;
    for (int y = 0; y < view.Height; ++y)
        FillPixels(view.Row(y), static_cast<std::size_t>(view.Width), value);
}

} // namespace vcl
