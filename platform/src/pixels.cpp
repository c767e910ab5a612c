// The row loops are written in 16-bit halves, which vectorises well; on x86-64 Linux with GCC they are
// also compiled for the wider vector units, and the best one is picked when the program loads (a full
// frame converts about twice as fast with them as with the baseline's 128-bit units).
#include "platform/pixels.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__ELF__)
#define CARDS_FAST_WIDEN                                                                                     \
    __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default"), optimize("tree-"            \
                                                                                          "vectorize")))
#elif defined(__GNUC__) && !defined(__clang__)
#define CARDS_FAST_WIDEN __attribute__((optimize("tree-vectorize")))
#else
#define CARDS_FAST_WIDEN
#endif

namespace vcl {

namespace {

// High half: the top byte, then red (Xrgb) or blue (Xbgr); low half: green, then the other one.
CARDS_FAST_WIDEN void WidenXrgb(const std::uint16_t* from, std::uint32_t* to, std::size_t count,
                                std::uint16_t top) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint16_t p = from[i];
        const auto high = static_cast<std::uint16_t>(top | ((p >> 8) & 0xF8) | (p >> 13));
        const auto low = static_cast<std::uint16_t>(((p << 5) & 0xFC00) | ((p >> 1) & 0x0300) |
                                                    ((p << 3) & 0x00F8) | ((p >> 2) & 0x0007));
        to[i] = static_cast<std::uint32_t>(high) << 16 | low;
    }
}

CARDS_FAST_WIDEN void WidenXbgr(const std::uint16_t* from, std::uint32_t* to, std::size_t count,
                                std::uint16_t top) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint16_t p = from[i];
        const auto high = static_cast<std::uint16_t>(top | ((p << 3) & 0x00F8) | ((p >> 2) & 0x0007));
        const auto low = static_cast<std::uint16_t>(((p << 5) & 0xFC00) | ((p >> 1) & 0x0300) |
                                                    ((p >> 8) & 0x00F8) | (p >> 13));
        to[i] = static_cast<std::uint32_t>(high) << 16 | low;
    }
}

} // namespace

void Widen565(const std::uint16_t* from, std::uint32_t* to, std::size_t count, PixelOrder order,
              std::uint8_t top) {
    const auto topHalf = static_cast<std::uint16_t>(top << 8);
    if (order == PixelOrder::Xrgb)
        WidenXrgb(from, to, count, topHalf);
    else
        WidenXbgr(from, to, count, topHalf);
}

} // namespace vcl
