#include "greeting_lines.h"

#include "platform/canvas.h"
#include "platform/utf8.h"
#include "shown_text.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace greeting {

namespace {

// Windows-1251 bytes 0x80 to 0xFF as code points; 0x98 is unassigned (0).
constexpr std::array<char16_t, 128> kUpperHalf = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0000, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, 0x0410,
    0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D,
    0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A,
    0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444,
    0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

// Text from outside is checked, not drawn: a fault stops the reading there.
char32_t Next(std::string_view& text) {
    return vcl::NextCodePoint(text, vcl::Utf8Fault::Stop);
}

std::string CodeName(char32_t code) {
    return CodePointName(code);
}

// The character quoted as it stands, with its code point: "'ŋ' (U+014B)"; one that would not show
// itself (a bidi override, say) by its code point alone.
std::string Quoted(std::string_view utf8, char32_t code) {
    if (!ShownAsItself(code)) return CodeName(code);
    return "'" + std::string(utf8) + "' (" + CodeName(code) + ")";
}

// Both numbers count from 1, and a character is one code point, not one byte.
std::string At(int line, int character) {
    return "line " + std::to_string(line) + ", character " + std::to_string(character) + ": ";
}

// Checks one line's characters and, when the card writes it, its width.
std::optional<Problem> CheckLine(std::string_view line, int lineNo, bool written,
                                 const cards::Layout& layout) {
    vcl::TCanvas canvas;
    canvas.Font.Size = layout.FontSize;
    const int room = WidthRoom(layout);
    int width = 0;
    int character = 0;
    std::string_view rest = line;
    while (!rest.empty()) {
        const std::string_view before = rest;
        const char32_t code = Next(rest);
        const std::string_view utf8 = before.substr(0, before.size() - rest.size());
        ++character;
        if (code == vcl::kUtf8Broken) {
            if (const char32_t half = EncodedSurrogate(before))
                return Problem{lineNo, character,
                               At(lineNo, character) + CodeName(half) +
                                   " is a lone surrogate, not a character"};
            return Problem{lineNo, character, At(lineNo, character) + "not valid UTF-8"};
        }
        if (code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0))
            return Problem{lineNo, character,
                           At(lineNo, character) + CodeName(code) + " is a control character, not text"};
        if (!ToCp1251(code))
            return Problem{lineNo, character,
                           At(lineNo, character) + Quoted(utf8, code) + " is not in Windows-1251"};
        if (!written) continue;
        if (!vcl::FontHasGlyph(canvas.Font, code))
            return Problem{lineNo, character,
                           At(lineNo, character) + Quoted(utf8, code) + " is missing from the card's font"};
        width += canvas.TextWidth(std::string(utf8));
        if (width > room) {
            const int whole = width + canvas.TextWidth(std::string(rest));
            return Problem{
                lineNo, character,
                At(lineNo, character) + "the line is too long for the screen: " + Quoted(utf8, code) +
                    " ends " + std::to_string(width) + " pixels from its start and " +
                    cards::CardName(layout.Which) + " has room for " + std::to_string(room) +
                    " (x = " + std::to_string(layout.Left) + " to " + std::to_string(layout.ScreenWidth) +
                    "); the whole line is " + std::to_string(whole) + " pixels wide"};
        }
    }
    return std::nullopt;
}

} // namespace

int WidthRoom(const cards::Layout& layout) {
    return std::max(0, layout.ScreenWidth - layout.Left);
}

int LinesRoom(const cards::Layout& layout) {
    vcl::TCanvas canvas;
    canvas.Font.Size = layout.FontSize;
    const int free = layout.ScreenHeight - layout.Top - canvas.TextHeight("");
    if (free < 0) return 0;
    return std::min(free / layout.LineStep + 1, layout.LastWritten + 1);
}

std::optional<unsigned char> ToCp1251(char32_t code) {
    if (code >= 0x20 && code < 0x7F) return static_cast<unsigned char>(code);
    if (code < 0xA0) return std::nullopt; // controls, DEL and the C1 controls
    // Code 0 was turned away above, so the table's unassigned slot can't match. U+041F stands at
    // index 79 and gives byte 0xCF.
    for (std::size_t i = 0; i < kUpperHalf.size(); ++i)
        if (kUpperHalf[i] == code) return static_cast<unsigned char>(0x80 + i);
    return std::nullopt;
}

std::optional<std::string> Utf8ToCp1251(std::string_view utf8) {
    std::string bytes;
    while (!utf8.empty()) {
        const char32_t code = Next(utf8);
        const std::optional<unsigned char> byte = code == vcl::kUtf8Broken ? std::nullopt : ToCp1251(code);
        // One character that can't be converted discards the whole result; empty input gives an
        // empty string, not nullopt.
        if (!byte) return std::nullopt;
        bytes += static_cast<char>(*byte);
    }
    return bytes;
}

Lines ReadLines(std::string_view text, const cards::Layout& layout, int firstIndex) {
    Lines result;
    if (text.size() > kMostTextBytes) {
        result.Error = Problem{0, 0,
                               "the text is " + std::to_string(text.size()) + " bytes long; a card's words " +
                                   "take at most " + std::to_string(kMostTextBytes)};
        return result;
    }
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();

    const int room = LinesRoom(layout);
    result.Memo.assign(static_cast<std::size_t>(std::max(firstIndex, 0)), std::string());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const int lineNo = static_cast<int>(i) + 1;
        const int index = firstIndex + static_cast<int>(i);
        if (index >= room && !lines[i].empty()) {
            const int lastLine = room - firstIndex;
            result.Error = Problem{
                lineNo, 0,
                "line " + std::to_string(lineNo) + ": too many lines: " + cards::CardName(layout.Which) +
                    " shows lines up to line " + std::to_string(lastLine) + " of this text on its screen"};
            break;
        }
        const bool written = index >= layout.FirstWritten && index <= layout.LastWritten;
        if (std::optional<Problem> problem = CheckLine(lines[i], lineNo, written, layout)) {
            result.Error = std::move(problem);
            break;
        }
        result.Memo.emplace_back(lines[i]);
    }
    if (result.Error) result.Memo.clear();
    return result;
}

std::string FromUtf16(std::u16string_view units) {
    std::string utf8;
    utf8.reserve(units.size());
    const auto put = [&](unsigned byte) { utf8 += static_cast<char>(byte); };
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t code = units[i];
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] < 0xE000)
            code = 0x10000 + ((code - 0xD800) << 10) + (units[++i] - 0xDC00);
        if (code < 0x80) {
            put(code);
        } else if (code < 0x800) {
            put(0xC0 | (code >> 6)), put(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            put(0xE0 | (code >> 12)), put(0x80 | ((code >> 6) & 0x3F)), put(0x80 | (code & 0x3F));
        } else {
            put(0xF0 | (code >> 18)), put(0x80 | ((code >> 12) & 0x3F)), put(0x80 | ((code >> 6) & 0x3F));
            put(0x80 | (code & 0x3F));
        }
    }
    return utf8;
}

bool PutLines(vcl::TForm& form, const std::vector<std::string>& lines) {
    for (int i = 0; i < form.ComponentCount(); ++i) {
        auto* memo = dynamic_cast<vcl::TMemo*>(form.Components(i));
        // The type and the name must both match; without such a memo the form stays untouched and
        // the result is false.
        if (memo == nullptr || memo->Name != "Memo1") continue;
        memo->Lines.Clear();
        for (const std::string& line : lines)
            memo->Lines.Add(line);
        return true;
    }
    return false;
}

} // namespace greeting
