// 16-bit RGB565 pixel storage: an owning surface and a non-owning view (pointer, size, pitch in bytes).
// Views never outlive the surface they were taken from; a 0 x 0 surface is valid and draws nothing.
#pragma once

#include "platform/types.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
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

// The rows of a surface drawn on since it was last presented: [Top, Bottom), none when Top >= Bottom.
// Presents upload only these, so every drawing must add the rows it may touch (more is harmless).
struct ChangedRows {
    int Top = 0;
    int Bottom = 0;
    bool Empty() const { return Top >= Bottom; }
    // Adds rows [top, bottom), cut to a surface of `height` rows.
    void Add(long long top, long long bottom, int height) {
        if (top < 0) top = 0;
        if (bottom > height) bottom = height;
        if (top >= bottom) return;
        if (Empty()) {
            Top = static_cast<int>(top), Bottom = static_cast<int>(bottom);
        } else {
            if (top < Top) Top = static_cast<int>(top);
            if (bottom > Bottom) Bottom = static_cast<int>(bottom);
        }
    }
    void Clear() { Top = Bottom = 0; }
};

// Functions whose loops are bound by wide moves get a second build for AVX2, picked when the program
// loads. Only on x86-64 ELF (the pick uses the loader's indirect functions); elsewhere one plain build.
#if defined(__x86_64__) && defined(__ELF__) && defined(__GNUC__)
#define CARDS_WIDE_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define CARDS_WIDE_VECTOR_CLONES
#endif

// Copies `count` pixels between buffers that do not overlap, with inline 32-byte moves (one AVX move,
// or two SSE ones): the backdrop copies ten thousand short rows a frame, and a library call per row costs
// about as much as the copy.
inline void CopyPixels(std::uint16_t* to, const std::uint16_t* from, int count) {
#if defined(__GNUC__)
    typedef std::uint8_t Block __attribute__((vector_size(32), aligned(1)));
#else
    struct Block {
        std::uint8_t Bytes[32];
    };
#endif
    constexpr int block = static_cast<int>(sizeof(Block) / sizeof(std::uint16_t));
    if (count >= block) {
        int i = 0;
        for (; i + block <= count; i += block) {
            Block b;
            std::memcpy(&b, from + i, sizeof b);
            std::memcpy(to + i, &b, sizeof b);
        }
        if (i < count) { // the tail as one move that overlaps pixels already copied
            Block b;
            std::memcpy(&b, from + count - block, sizeof b);
            std::memcpy(to + count - block, &b, sizeof b);
        }
        return;
    }
    for (int i = 0; i < count; ++i)
        to[i] = from[i];
}

// Fills `count` pixels from `first` on with the value, faster than a loop of 16-bit stores.
void FillPixels(std::uint16_t* first, std::size_t count, std::uint16_t value);
// Fills every pixel of the view with the value.
void FillView(const SurfaceView& view, std::uint16_t value);

} // namespace vcl
