// Draws card 1's two pictures and writes them as 24-bit BMP files: "back", three 50 x 50 tiles (dark
// green, bright green and yellow grounds) each showing the same smoothed red digit 8, and "particle",
// eight 2 x 2 spark patterns on white. Run by hand; its output is committed under card1/pictures/.
//
//   backgen <output directory>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Rgb {
    std::uint8_t R = 0, G = 0, B = 0;
};

struct Picture {
    int Width = 0, Height = 0;
    std::vector<Rgb> Pixels; // top row first
    Picture(int width, int height) : Width(width), Height(height), Pixels(std::size_t(width) * height) {}
    Rgb& At(int x, int y) { return Pixels[std::size_t(y) * Width + x]; }
};

void PutLe(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A file header, a 40-byte info header, no colour table, rows bottom-up in blue-green-red order padded
// to 4 bytes.
bool WriteBmp(const std::string& path, Picture& picture) {
    const std::uint32_t stride = (std::uint32_t(picture.Width) * 3 + 3) & ~3u;
    const std::uint32_t imageSize = stride * std::uint32_t(picture.Height);
    std::vector<std::uint8_t> out;
    out.push_back('B');
    out.push_back('M');
    PutLe(out, 14 + 40 + imageSize, 4);
    PutLe(out, 0, 4);
    PutLe(out, 14 + 40, 4);
    PutLe(out, 40, 4);
    PutLe(out, std::uint32_t(picture.Width), 4);
    PutLe(out, std::uint32_t(picture.Height), 4);
    PutLe(out, 1, 2);  // planes
    PutLe(out, 24, 2); // bits per pixel
    PutLe(out, 0, 4);  // no compression
    PutLe(out, imageSize, 4);
    PutLe(out, 3780, 4); // 96 pixels per inch
    PutLe(out, 3780, 4);
    PutLe(out, 0, 4);
    PutLe(out, 0, 4);
    for (int y = picture.Height - 1; y >= 0; --y) {
        for (int x = 0; x < picture.Width; ++x) {
            const Rgb p = picture.At(x, y);
            out.push_back(p.B);
            out.push_back(p.G);
            out.push_back(p.R);
        }
        for (std::uint32_t pad = std::uint32_t(picture.Width) * 3; pad < stride; ++pad)
            out.push_back(0);
    }
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
    return bool(file);
}

// The digit as two elliptic rings in tile coordinates (a pixel (x, y) covers [x, x + 1) x [y, y + 1)).
// The lower loop is the wider one; their strokes cross at the waist.
struct Ellipse {
    double Cx, Cy, Rx, Ry;
    bool Contains(double x, double y) const {
        const double dx = (x - Cx) / Rx, dy = (y - Cy) / Ry;
        return dx * dx + dy * dy <= 1.0;
    }
};

struct Ring {
    Ellipse Outer, Inner;
    bool Contains(double x, double y) const { return Outer.Contains(x, y) && !Inner.Contains(x, y); }
};

// Upper loop: columns 14..34, top at row 7; hole 13 px wide. Lower loop: columns 13..35, bottom at row
// 41; hole 15 px wide. Strokes are 4 px across and 3.5 px at top and bottom.
const Ring kUpperLoop{{24.5, 15.5, 10.5, 8.5}, {24.5, 15.5, 6.5, 5.0}};
const Ring kLowerLoop{{24.5, 31.75, 11.5, 10.25}, {24.5, 31.75, 7.5, 6.75}};

// Share of the pixel covered by the digit, from a 16 x 16 grid of samples.
double Coverage(int x, int y) {
    constexpr int kSamples = 16;
    int inside = 0;
    for (int sy = 0; sy < kSamples; ++sy)
        for (int sx = 0; sx < kSamples; ++sx) {
            const double px = x + (sx + 0.5) / kSamples, py = y + (sy + 0.5) / kSamples;
            if (kUpperLoop.Contains(px, py) || kLowerLoop.Contains(px, py)) ++inside;
        }
    return double(inside) / (kSamples * kSamples);
}

// An edge pixel mixes red into dark green in linear light (gamma 2.3), which keeps the outline from
// looking thin; the same mix is used on every ground, so all three tiles carry the same digit.
Rgb EdgeColour(double coverage) {
    constexpr double kGamma = 2.3;
    const auto channel = [&](double full, double share) {
        return static_cast<std::uint8_t>(std::lround(full * std::pow(share, 1.0 / kGamma)));
    };
    return {channel(255, coverage), channel(128, 1.0 - coverage), 0};
}

Picture DrawBack() {
    constexpr int kTile = 50;
    const Rgb grounds[3] = {{0, 128, 0}, {0, 255, 0}, {255, 255, 0}};
    const int rowShift[3] = {0, -1, 0}; // the bright-green tile's digit sits one row higher
    Picture back(3 * kTile, kTile);
    for (int tile = 0; tile < 3; ++tile)
        for (int y = 0; y < kTile; ++y)
            for (int x = 0; x < kTile; ++x) {
                const double coverage = Coverage(x, y - rowShift[tile]);
                Rgb colour = grounds[tile];
                if (coverage >= 1.0)
                    colour = {255, 0, 0};
                else if (coverage > 0.0)
                    colour = EdgeColour(coverage);
                back.At(tile * kTile + x, y) = colour;
            }
    return back;
}

// Patterns 0..3: one coloured top-left pixel on white (the transparent colour); 4..7: solid blocks.
Picture DrawParticle() {
    const Rgb colours[4] = {{255, 0, 0}, {255, 255, 0}, {0, 255, 0}, {0, 0, 255}};
    Picture particle(16, 2);
    for (int pattern = 0; pattern < 8; ++pattern) {
        const Rgb colour = colours[pattern % 4];
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x) {
                const bool coloured = pattern >= 4 || (x == 0 && y == 0);
                particle.At(2 * pattern + x, y) = coloured ? colour : Rgb{255, 255, 255};
            }
    }
    return particle;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output directory>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    Picture back = DrawBack();
    Picture particle = DrawParticle();
    if (!WriteBmp(dir + "/back.bmp", back) || !WriteBmp(dir + "/particle.bmp", particle)) {
        std::fprintf(stderr, "backgen: cannot write into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
