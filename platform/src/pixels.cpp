// The row loops are written in 16-bit halves, which vectorises well; on x86-64 Linux with GCC they are
// also compiled for the wider vector units, and the best one is picked when the program loads (a full
// frame converts about twice as fast with them as with the baseline's 128-bit units). WebAssembly without
// its vector extension (the browser build, for every browser) looks each pixel up in a table instead.
#include "platform/pixels.h"

#include <vector>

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

#if defined(__wasm__) && !defined(__wasm_simd128__)
#define CARDS_WIDEN_BY_TABLE 1
// There one look-up a pixel beats the arithmetic, about three times over on card 1's full-screen frames.
// Each order's table, 256 KB, is built from the one-pixel form the first time it is asked for.
const std::uint32_t* TableFor(PixelOrder order) {
    auto build = [](PixelOrder of) {
        std::vector<std::uint32_t> table(65536);
        for (std::size_t p = 0; p < table.size(); ++p)
            table[p] = Widen565(static_cast<std::uint16_t>(p), of, 0);
        return table;
    };
    if (order == PixelOrder::Xrgb) {
        static const std::vector<std::uint32_t> xrgb = build(PixelOrder::Xrgb);
        return xrgb.data();
    }
    static const std::vector<std::uint32_t> xbgr = build(PixelOrder::Xbgr);
    return xbgr.data();
}
#else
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
#endif

} // namespace

void Widen565(const std::uint16_t* from, std::uint32_t* to, std::size_t count, PixelOrder order,
              std::uint8_t top) {
#if CARDS_WIDEN_BY_TABLE
    const std::uint32_t* table = TableFor(order);
    const std::uint32_t topByte = std::uint32_t{top} << 24;
    for (std::size_t i = 0; i < count; ++i)
        to[i] = table[from[i]] | topByte;
#else
    const auto topHalf = static_cast<std::uint16_t>(top << 8);
    if (order == PixelOrder::Xrgb)
        WidenXrgb(from, to, count, topHalf);
    else
        WidenXbgr(from, to, count, topHalf);
#endif
}

} // namespace vcl
