#include "platform/surface.h"

#include <algorithm>

namespace vcl {

void Surface565::Resize(int width, int height) {
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    pixels_.assign(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_), 0);
}

void Surface565::Fill(std::uint16_t value) { std::fill(pixels_.begin(), pixels_.end(), value); }

void FillView(const SurfaceView& view, std::uint16_t value) {
    if (view.Empty()) return;
    for (int y = 0; y < view.Height; ++y) std::fill_n(view.Row(y), view.Width, value);
}

} // namespace vcl
