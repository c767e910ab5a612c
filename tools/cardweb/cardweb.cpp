// cardweb: the web site's pictures, cut at build time from the cards' own screens on the headless backend:
// for each card a link preview (PREVIEW_W x PREVIEW_H, what messengers show beside a pasted link) and its
// icons (favicon, touch and home-screen icons, opaque on the card's black), and a preview of both cards
// for the index page. Written into OUTDIR as <card>-preview.png, <card>-icon-<N>.png and cards-preview.png.
// Same build, same bytes.
//   cardweb OUTDIR ICON_SIZE...
#include "card_run.h"
#include "catalogue.h"
#include "png_encoder.h"
#include "screen.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace cardrec;

constexpr int kPreviewWidth = 1200;
constexpr int kPreviewHeight = 630;

// An opaque 8-bit RGB picture.
struct Picture {
    int Width = 0, Height = 0;
    std::vector<std::uint8_t> Rgb;
    Picture(int width, int height)
        : Width(width), Height(height), Rgb(static_cast<std::size_t>(width) * height * 3) {}
};

Picture Crop(const Screen& screen, Rect area) {
    if (area.Empty() || area.Left < 0 || area.Top < 0 || area.Right > screen.Width ||
        area.Bottom > screen.Height)
        throw std::runtime_error("a cut lies outside the screen");
    std::vector<std::uint8_t> rgb;
    ToRgb(screen, rgb);
    Picture out(area.Width(), area.Height());
    for (int y = 0; y < out.Height; ++y)
        std::copy_n(rgb.begin() + (static_cast<std::ptrdiff_t>(area.Top + y) * screen.Width + area.Left) * 3,
                    out.Width * 3, out.Rgb.begin() + static_cast<std::ptrdiff_t>(y) * out.Width * 3);
    return out;
}

// Each output pixel averages the area of the source it covers, weighted by overlap: no stroke of a glyph is
// lost when shrinking, and pixels stay sharp (with blended seams) when growing.
Picture Scale(const Picture& from, int width, int height) {
    Picture out(width, height);
    const double stepX = static_cast<double>(from.Width) / width,
                 stepY = static_cast<double>(from.Height) / height;
    for (int oy = 0; oy < height; ++oy) {
        const double y0 = oy * stepY, y1 = y0 + stepY;
        for (int ox = 0; ox < width; ++ox) {
            const double x0 = ox * stepX, x1 = x0 + stepX;
            double sum[3] = {0, 0, 0}, total = 0;
            for (int sy = static_cast<int>(y0); sy < from.Height && sy < y1; ++sy) {
                const double wy = std::min<double>(sy + 1, y1) - std::max<double>(sy, y0);
                for (int sx = static_cast<int>(x0); sx < from.Width && sx < x1; ++sx) {
                    const double w = wy * (std::min<double>(sx + 1, x1) - std::max<double>(sx, x0));
                    const std::uint8_t* p = &from.Rgb[(static_cast<std::size_t>(sy) * from.Width + sx) * 3];
                    for (int c = 0; c < 3; ++c)
                        sum[c] += p[c] * w;
                    total += w;
                }
            }
            std::uint8_t* q = &out.Rgb[(static_cast<std::size_t>(oy) * width + ox) * 3];
            for (int c = 0; c < 3; ++c)
                q[c] = static_cast<std::uint8_t>(std::clamp(sum[c] / total + 0.5, 0.0, 255.0));
        }
    }
    return out;
}

// Copies `part` onto `onto` with its top left corner at (x, y).
void Place(const Picture& part, Picture& onto, int x, int y) {
    if (x < 0 || y < 0 || x + part.Width > onto.Width || y + part.Height > onto.Height)
        throw std::runtime_error("a part of a preview lies outside it");
    for (int row = 0; row < part.Height; ++row)
        std::copy_n(part.Rgb.begin() + static_cast<std::ptrdiff_t>(row) * part.Width * 3, part.Width * 3,
                    onto.Rgb.begin() + (static_cast<std::ptrdiff_t>(y + row) * onto.Width + x) * 3);
}

void Write(const Picture& picture, const std::filesystem::path& path) {
    WritePng(path, picture.Rgb, picture.Width, picture.Height, 3);
}

struct CardPictures {
    cards::Card Card;
    int Tick;     // the screen the previews show
    Rect Preview; // the card's own preview: this cut, enlarged by PreviewZoom, in the middle
    int PreviewZoom;
    Rect Half; // the index's preview: this cut in a half, shrunk to fit
};

// Florrin at tick 900: the greeting's lines have met at x = 300 and a firework burst stands beside them; its
// preview doubles the lines and the burst so the letters read at a messenger's size. Penwyn at tick 2180:
// the three flowers and the greeting's lines, just before it ends. The icons are the desktop icons' squares:
// (cards::IconOf): a yellow tile of Florrin's backdrop, Penwyn's middle flower once finished.
constexpr CardPictures kCards[] = {
    {cards::Card::Florrin, 900, {180, 0, 780, 315}, 2, {200, 0, 800, 600}},
    {cards::Card::Penwyn, 2180, {0, 40, 1024, 670}, 1, {0, 0, 1024, 768}},
};

} // namespace

int main(int argc, char** argv) {
    return PictureToolMain(
        argc, argv, "cardweb OUTDIR ICON_SIZE...",
        [](const std::filesystem::path& outdir, const std::vector<int>& sizes) {
            std::filesystem::create_directories(outdir);
            // Both cards side by side on the index's preview, each in its half.
            Picture both(kPreviewWidth, kPreviewHeight);
            int left = 0;
            for (const CardPictures& card : kCards) {
                const std::string name = cards::CardName(card.Card);
                const Screen screen = ScreenAtTick(card.Card, card.Tick);
                const Picture cut = Crop(screen, card.Preview);
                const int width = cut.Width * card.PreviewZoom, height = cut.Height * card.PreviewZoom;
                if (width > kPreviewWidth || height > kPreviewHeight)
                    throw std::runtime_error(name + ": the preview's cut is too large");
                Picture preview(kPreviewWidth, kPreviewHeight);
                Place(Scale(cut, width, height), preview, (kPreviewWidth - width) / 2,
                      (kPreviewHeight - height) / 2);
                Write(preview, outdir / (name + "-preview.png"));

                const Picture half = Crop(screen, card.Half);
                const int halfWidth = kPreviewWidth / 2;
                const double shrink = std::min({1.0, static_cast<double>(halfWidth) / half.Width,
                                                static_cast<double>(kPreviewHeight) / half.Height});
                const int w = static_cast<int>(half.Width * shrink),
                          h = static_cast<int>(half.Height * shrink);
                Place(Scale(half, w, h), both, left + (halfWidth - w) / 2, (kPreviewHeight - h) / 2);
                left += halfWidth;

                const cards::IconSource source = cards::IconOf(card.Card);
                const cards::Square& square = source.Small;
                const Picture icon =
                    Crop(ScreenAtTick(card.Card, source.Tick),
                         {square.X, square.Y, square.X + square.Side, square.Y + square.Side});
                for (const int size : sizes)
                    Write(Scale(icon, size, size),
                          outdir / (name + "-icon-" + std::to_string(size) + ".png"));
            }
            Write(both, outdir / "cards-preview.png");
        });
}
