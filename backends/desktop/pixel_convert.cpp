#include "pixel_convert.h"

// The loop is written in 16-bit halves so that it vectorises well; on x86-64 it is also compiled for the
// wider vector units and the best one is picked when the program loads (a full frame converts about
// twice as fast with them as with the baseline's 128-bit units).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__ELF__)
#define CARDS_FAST_CONVERT                                                                                   \
    __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default"), optimize("tree-"            \
                                                                                          "vectorize")))
#else
#define CARDS_FAST_CONVERT
#endif

namespace vcl::desktop {

CARDS_FAST_CONVERT void Convert565ToXrgb8888(const std::uint16_t* from, std::uint32_t* to,
                                             std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint16_t p = from[i];
        // High half: 0xFF, R8; low half: G8, B8. A channel of n bits becomes (c << (8 - n)) | (c >> (2n -
        // 8)).
        const auto red = static_cast<std::uint16_t>(0xFF00 | ((p >> 8) & 0xF8) | (p >> 13));
        const auto greenBlue = static_cast<std::uint16_t>(((p << 5) & 0xFC00) | ((p >> 1) & 0x0300) |
                                                          ((p << 3) & 0x00F8) | ((p >> 2) & 0x0007));
        to[i] = static_cast<std::uint32_t>(red) << 16 | greenBlue;
    }
}

} // namespace vcl::desktop
