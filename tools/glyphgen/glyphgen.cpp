// glyphgen: bakes bitmap font strikes into C++ glyph tables (see platform/src/glyphs.h).
//
//   glyphgen OUTPUT.cpp COPYRIGHT-FILE NAME:PIXELS=FONT.pcf.gz [NAME:PIXELS=FONT.pcf.gz ...]
//
// Each NAME becomes a `const vcl::glyphs::Strike NAME` taken from the font's bitmap strike, which must
// be PIXELS pixels high (the em size). The glyph set is printable ASCII, Cyrillic А..я with Ё and ё,
// the rest of Windows-1251 where the font has it, and the font's default character stored as U+FFFD.
// Bitmaps are trimmed to their ink and packed 1 bit per pixel. The copyright file is copied into a
// comment at the top of the output. The output is written only if everything succeeded.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_BDF_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kReplacement = 0xFFFD;

struct CodeRange {
    std::uint32_t First, Last;
    bool Required;
};

// Sorted by code point; ASCII first (the run time looks ASCII up by index). Beyond ASCII: every
// character of Windows-1251, the code page of the cards' text; Russian letters are required, the rest
// are taken when the font has them.
const CodeRange kCodes[] = {
    {0x20, 0x7E, true},      // printable ASCII
    {0xA0, 0xA0, false},     // NBSP
    {0xA4, 0xA4, false},     // ¤
    {0xA6, 0xA7, false},     // ¦§
    {0xA9, 0xA9, false},     // ©
    {0xAB, 0xAE, false},     // «¬SHY®
    {0xB0, 0xB1, false},     // °±
    {0xB5, 0xB7, false},     // µ¶·
    {0xBB, 0xBB, false},     // »
    {0x401, 0x401, true},    // Ё
    {0x402, 0x40C, false},   // Ђ..Ќ
    {0x40E, 0x40F, false},   // ЎЏ
    {0x410, 0x44F, true},    // А..я
    {0x451, 0x451, true},    // ё
    {0x452, 0x45C, false},   // ђ..ќ
    {0x45E, 0x45F, false},   // ўџ
    {0x490, 0x491, false},   // Ґґ
    {0x2013, 0x2014, false}, // –—
    {0x2018, 0x201A, false}, // ‘’‚
    {0x201C, 0x201E, false}, // “”„
    {0x2020, 0x2022, false}, // †‡•
    {0x2026, 0x2026, false}, // …
    {0x2030, 0x2030, false}, // ‰
    {0x2039, 0x203A, false}, // ‹›
    {0x20AC, 0x20AC, false}, // €
    {0x2116, 0x2116, false}, // №
    {0x2122, 0x2122, false}, // ™
};

struct Glyph {
    std::uint32_t Code = 0;
    int Advance = 0, Left = 0, Top = 0, Width = 0, Height = 0;
    std::size_t Offset = 0;
};

struct Strike {
    std::string Name, Path, Xlfd, Copyright;
    int PixelSize = 0, Ascent = 0, CellHeight = 0;
    std::vector<Glyph> Glyphs;
    std::vector<std::uint8_t> Bits;
};

[[noreturn]] void Fail(const std::string& message) {
    throw std::runtime_error(message);
}

std::string BdfAtom(FT_Face face, const char* name) {
    BDF_PropertyRec prop;
    if (FT_Get_BDF_Property(face, name, &prop) == 0 && prop.type == BDF_PROPERTY_TYPE_ATOM && prop.u.atom)
        return prop.u.atom;
    return {};
}

// Renders glyph index `index` and appends it, trimmed to its ink, to the strike.
void AddGlyph(FT_Face face, Strike& strike, FT_UInt index, std::uint32_t code) {
    if (FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0)
        Fail(strike.Path + ": cannot load the glyph for U+" + std::to_string(code));
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& bm = slot->bitmap;
    if (bm.pixel_mode != FT_PIXEL_MODE_MONO && bm.rows > 0)
        Fail(strike.Path + ": glyph is not a 1-bit bitmap");
    auto ink = [&](int x, int y) { return (bm.buffer[y * bm.pitch + x / 8] >> (7 - x % 8)) & 1; };

    const int w = static_cast<int>(bm.width), h = static_cast<int>(bm.rows);
    int x0 = w, x1 = -1, y0 = h, y1 = -1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (ink(x, y)) {
                x0 = std::min(x0, x), x1 = std::max(x1, x);
                y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
    Glyph g;
    g.Code = code;
    g.Advance = static_cast<int>((slot->advance.x + 32) >> 6);
    g.Offset = strike.Bits.size();
    if (x1 >= 0) {
        g.Left = slot->bitmap_left + x0;
        g.Top = strike.Ascent - slot->bitmap_top + y0;
        g.Width = x1 - x0 + 1;
        g.Height = y1 - y0 + 1;
        int bit = 0;
        std::uint8_t byte = 0;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                byte = static_cast<std::uint8_t>(byte | (ink(x, y) << (7 - bit)));
                if (++bit == 8) strike.Bits.push_back(byte), bit = 0, byte = 0;
            }
        if (bit) strike.Bits.push_back(byte);
    }
    if (g.Advance < 0 || g.Advance > 255 || g.Left < -128 || g.Left > 127 || g.Top < -128 || g.Top > 127 ||
        g.Width > 255 || g.Height > 255)
        Fail(strike.Path + ": glyph metrics out of range for U+" + std::to_string(code));
    if (g.Top < 0 || g.Top + g.Height > strike.CellHeight)
        std::fprintf(stderr, "glyphgen: note: U+%04X of %s reaches outside the text cell\n", code,
                     strike.Name.c_str());
    strike.Glyphs.push_back(g);
}

Strike LoadStrike(FT_Library lib, const std::string& argument) {
    // NAME:PIXELS=PATH
    const auto colon = argument.find(':'), eq = argument.find('=');
    if (colon == std::string::npos || eq == std::string::npos || eq < colon)
        Fail("bad strike argument '" + argument + "', expected NAME:PIXELS=FONT");
    Strike s;
    s.Name = argument.substr(0, colon);
    const int wanted = std::stoi(argument.substr(colon + 1, eq - colon - 1));
    s.Path = argument.substr(eq + 1);

    FT_Face face = nullptr;
    if (FT_New_Face(lib, s.Path.c_str(), 0, &face) != 0) Fail(s.Path + ": FreeType cannot open the font");
    struct Closer {
        FT_Face f;
        ~Closer() { FT_Done_Face(f); }
    } closer{face};

    int chosen = -1;
    for (int i = 0; i < face->num_fixed_sizes; ++i)
        if ((face->available_sizes[i].y_ppem + 32) >> 6 == wanted) chosen = i;
    if (chosen < 0) Fail(s.Path + ": no " + std::to_string(wanted) + "-px bitmap strike in the font");
    if (FT_Select_Size(face, chosen) != 0) Fail(s.Path + ": cannot select the strike");
    s.PixelSize = wanted;
    s.Ascent = static_cast<int>(face->size->metrics.ascender >> 6);
    s.CellHeight = s.Ascent - static_cast<int>(face->size->metrics.descender >> 6);
    s.Xlfd = BdfAtom(face, "FONT");
    s.Copyright = BdfAtom(face, "COPYRIGHT");

    for (const CodeRange& range : kCodes)
        for (std::uint32_t code = range.First; code <= range.Last; ++code) {
            const FT_UInt index = FT_Get_Char_Index(face, code);
            if (index == 0) {
                if (range.Required) Fail(s.Path + ": the font lacks U+" + std::to_string(code));
                std::fprintf(stderr, "glyphgen: note: %s lacks U+%04X, skipped\n", s.Path.c_str(), code);
                continue;
            }
            AddGlyph(face, s, index, code);
        }
    AddGlyph(face, s, 0, kReplacement); // glyph 0 of a PCF face is its default character
    if (s.Bits.size() > 0xFFFF) Fail(s.Path + ": bitmaps exceed 64 KB");
    return s;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail("cannot read " + path);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Text made safe for a /* */ comment.
std::string CommentSafe(std::string text) {
    for (const char* token : {"*/", "/*"})
        for (std::size_t p; (p = text.find(token)) != std::string::npos;)
            text.insert(p + 1, " ");
    return text;
}

std::string CString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += (c >= 0x20 && c < 0x7F) ? std::string(1, c) : std::string("?");
    }
    return out + "\"";
}

std::string CodeComment(std::uint32_t code) {
    if (code >= 0x20 && code < 0x7F && code != '\\') return std::string("'") + static_cast<char>(code) + "'";
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", code);
    return buf;
}

void Emit(std::ostream& out, const Strike& s) {
    out << "\n// " << s.Name << ": " << s.Xlfd << "\n// from " << s.Path << "\n";
    out << "// " << s.Glyphs.size() << " glyphs, " << s.Bits.size() << " bytes of bitmaps\n";
    out << "static const std::uint8_t " << s.Name << "Bits[] = {";
    for (std::size_t i = 0; i < s.Bits.size(); ++i) {
        out << (i % 16 == 0 ? "\n    " : " ");
        char buf[8];
        std::snprintf(buf, sizeof buf, "0x%02X,", s.Bits[i]);
        out << buf;
    }
    if (s.Bits.empty()) out << "0";
    out << "\n};\n\n";
    out << "static const Glyph " << s.Name << "Glyphs[] = {\n"
        << "    // Code, Offset, Advance, Left, Top, Width, Height\n";
    for (const Glyph& g : s.Glyphs) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "    {0x%04X, %5zu, %2d, %2d, %2d, %2d, %2d}, // ", g.Code, g.Offset,
                      g.Advance, g.Left, g.Top, g.Width, g.Height);
        out << buf << CodeComment(g.Code) << "\n";
    }
    out << "};\n\n";
    out << "const Strike " << s.Name << " = {" << CString(s.Xlfd) << ", " << s.PixelSize << ", " << s.Ascent
        << ", " << s.CellHeight << ", " << s.Name << "Glyphs, " << s.Glyphs.size() << ", " << s.Name
        << "Bits};\n";
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: glyphgen OUTPUT.cpp COPYRIGHT-FILE NAME:PIXELS=FONT [...]\n");
        return 2;
    }
    try {
        FT_Library lib = nullptr;
        if (FT_Init_FreeType(&lib) != 0) Fail("cannot initialise FreeType");
        std::vector<Strike> strikes;
        for (int i = 3; i < argc; ++i)
            strikes.push_back(LoadStrike(lib, argv[i]));
        FT_Done_FreeType(lib);

        std::ostringstream out;
        out << "/* Generated by tools/glyphgen from the Cronyx Helvetica Bold bitmap fonts; do not edit.\n\n"
            << "   Font copyright (the font's own COPYRIGHT property):\n   "
            << CommentSafe(strikes.front().Copyright) << "\n\n"
            << "   Copyright and licence of the font collection (Debian xfonts-cronyx-100dpi,\n"
            << "   /usr/share/doc/xfonts-cronyx-100dpi/copyright, kept as tools/glyphgen/FONT-COPYRIGHT):\n\n"
            << CommentSafe(ReadFile(argv[2])) << "*/\n\n";
        out << "#include \"glyphs.h\"\n\nnamespace vcl::glyphs {\n";
        for (const Strike& s : strikes) {
            Emit(out, s);
            std::fprintf(stderr, "glyphgen: %s: %d px, cell %d, %zu glyphs, %zu bytes of bitmaps\n",
                         s.Name.c_str(), s.PixelSize, s.CellHeight, s.Glyphs.size(), s.Bits.size());
        }
        out << "\n} // namespace vcl::glyphs\n";

        std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
        file << out.str();
        file.close();
        if (!file) Fail(std::string("cannot write ") + argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "glyphgen: error: %s\n", e.what());
        std::remove(argv[1]);
        return 1;
    }
    return 0;
}
