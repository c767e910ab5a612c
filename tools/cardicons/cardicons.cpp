// cardicons: the cards' desktop icons, cut from their own screens on the headless backend at build time.
// Florrin's icon is one tile of its backdrop (five by five tiles from 128 px up, so the large sizes keep
// the screen's own pixels instead of blowing one tile up), Penwyn's its middle flower once the picture is
// finished; each is scaled to every size asked for and written as OUTDIR/<N>x<N>/apps/<card>.png, ready
// for the hicolor theme. Same build, same bytes.
//   cardicons OUTDIR SIZE...
#include "card_run.h"
#include "catalogue.h"
#include "png_encoder.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace cardrec;

using cards::IconSource;
using cards::Square;

struct Rgba {
    float R = 0, G = 0, B = 0, A = 0; // premultiplied
};

std::vector<Rgba> Cut(const Screen& screen, const char* name, const IconSource& source, const Square& cut) {
    if (cut.X + cut.Side > screen.Width || cut.Y + cut.Side > screen.Height)
        throw std::runtime_error(std::string(name) + ": the icon's square lies outside the screen");
    std::vector<Rgba> square;
    square.reserve(static_cast<std::size_t>(cut.Side) * cut.Side);
    for (int y = cut.Y; y < cut.Y + cut.Side; ++y)
        for (int x = cut.X; x < cut.X + cut.Side; ++x) {
            const std::uint16_t p = screen.Pixels[static_cast<std::size_t>(y) * screen.Width + x];
            const float a = source.BlackIsClear && p == 0 ? 0.f : 1.f;
            square.push_back({static_cast<float>(p >> 11) / 31.f * a,
                              static_cast<float>((p >> 5) & 0x3F) / 63.f * a,
                              static_cast<float>(p & 0x1F) / 31.f * a, a});
        }
    if (std::all_of(square.begin(), square.end(), [](const Rgba& c) { return c.A == 0; }))
        throw std::runtime_error(std::string(name) + ": the icon's square is empty");
    return square;
}

// Each output pixel averages the source area it covers, weighted by overlap: a plain box filter when
// shrinking, and sharp pixels with blended seams when growing.
std::vector<std::uint8_t> Scale(const std::vector<Rgba>& square, int side, int size) {
    const double step = static_cast<double>(side) / size;
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(size) * size * 4);
    for (int oy = 0; oy < size; ++oy)
        for (int ox = 0; ox < size; ++ox) {
            const double x0 = ox * step, x1 = x0 + step, y0 = oy * step, y1 = y0 + step;
            Rgba sum;
            double total = 0;
            for (int sy = static_cast<int>(y0); sy < side && sy < y1; ++sy) {
                const double wy = std::min<double>(sy + 1, y1) - std::max<double>(sy, y0);
                for (int sx = static_cast<int>(x0); sx < side && sx < x1; ++sx) {
                    const double w = wy * (std::min<double>(sx + 1, x1) - std::max<double>(sx, x0));
                    const Rgba& c = square[static_cast<std::size_t>(sy) * side + sx];
                    sum.R += static_cast<float>(c.R * w);
                    sum.G += static_cast<float>(c.G * w);
                    sum.B += static_cast<float>(c.B * w);
                    sum.A += static_cast<float>(c.A * w);
                    total += w;
                }
            }
            const float a = sum.A / static_cast<float>(total);
            const auto byte = [](float v) {
                return static_cast<std::uint8_t>(std::clamp(v * 255.f + 0.5f, 0.f, 255.f));
            };
            // Back from premultiplied: the colour of what is covered, at its coverage.
            const float unmul = sum.A > 0 ? 1.f / sum.A : 0.f;
            out.push_back(byte(sum.R * unmul));
            out.push_back(byte(sum.G * unmul));
            out.push_back(byte(sum.B * unmul));
            out.push_back(byte(a));
        }
    return out;
}

// The square's side in an icon of `size`: a whole multiple or a whole fraction of its own side, which
// keeps the pixels crisp, where that fills at least 90% of the icon (the rest a clear margin); else the
// whole icon.
int ContentSide(int side, int size) {
    int clean = 0;
    if (size >= side) {
        clean = side * (size / side);
    } else {
        const int shrink = (side + size - 1) / size;
        if (side % shrink == 0) clean = side / shrink;
    }
    return clean * 10 >= size * 9 ? clean : size;
}

// The square scaled to its side in the icon and centred on a clear background.
std::vector<std::uint8_t> Icon(const std::vector<Rgba>& square, int side, int size) {
    const int content = ContentSide(side, size);
    if (content == size) return Scale(square, side, size);
    const std::vector<std::uint8_t> scaled = Scale(square, side, content);
    std::vector<std::uint8_t> icon(static_cast<std::size_t>(size) * size * 4, 0);
    const int offset = (size - content) / 2;
    for (int y = 0; y < content; ++y)
        std::copy_n(scaled.begin() + static_cast<std::ptrdiff_t>(y) * content * 4, content * 4,
                    icon.begin() + (static_cast<std::ptrdiff_t>(y + offset) * size + offset) * 4);
    return icon;
}

} // namespace

int main(int argc, char** argv) {
    return PictureToolMain(
        argc, argv, "cardicons OUTDIR SIZE...",
        [](const std::filesystem::path& outdir, const std::vector<int>& sizes) {
            for (const cards::Card card : cards::kAllCards) {
                const char* name = cards::CardName(card);
                const IconSource source = cards::IconOf(card);
                const Screen screen = ScreenAtTick(card, source.Tick);
                const std::vector<Rgba> small = Cut(screen, name, source, source.Small);
                const std::vector<Rgba> large =
                    source.Large.Side > 0 ? Cut(screen, name, source, source.Large) : small;
                for (const int size : sizes) {
                    const bool useLarge = source.Large.Side > 0 && size > 2 * source.Small.Side;
                    const Square& cut = useLarge ? source.Large : source.Small;
                    const std::string dims = std::to_string(size) + "x" + std::to_string(size);
                    const std::filesystem::path dir = outdir / dims / "apps";
                    std::filesystem::create_directories(dir);
                    WritePng(dir / (std::string(name) + ".png"),
                             Icon(useLarge ? large : small, cut.Side, size), size, size, 4);
                }
            }
        });
}
