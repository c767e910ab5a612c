#include "shown_text.h"

#include "platform/utf8.h"

#include <cstdio>

namespace greeting {

namespace {

struct Range {
    char32_t First, Last;
};

// Controls, format characters (general category Cf), the line and paragraph separators and surrogates.
constexpr Range kNotShown[] = {
    {0x0000, 0x001F},   {0x007F, 0x009F},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},
    {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},   {0xD800, 0xDFFF},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F},
    {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
};

} // namespace

bool ShownAsItself(char32_t code) {
    for (const Range& range : kNotShown)
        if (code >= range.First && code <= range.Last) return false;
    return true;
}

std::string CodePointName(char32_t code) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(code));
    return text;
}

char32_t EncodedSurrogate(std::string_view text) {
    if (text.size() < 3) return 0;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    if (byte(0) != 0xED || byte(1) < 0xA0 || byte(1) > 0xBF || (byte(2) & 0xC0) != 0x80) return 0;
    return 0xD000 | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
}

std::string ShownSafely(std::string_view text) {
    std::string shown;
    while (!text.empty()) {
        std::string_view rest = text;
        const char32_t code = vcl::NextCodePoint(rest, vcl::Utf8Fault::Stop);
        if (code != vcl::kUtf8Broken) {
            if (ShownAsItself(code))
                shown.append(text.substr(0, text.size() - rest.size()));
            else
                shown += CodePointName(code);
            text = rest;
        } else if (const char32_t half = EncodedSurrogate(text)) {
            shown += CodePointName(half);
            text.remove_prefix(3);
        } else {
            char byte[8];
            std::snprintf(byte, sizeof byte, "\\x%02X", static_cast<unsigned char>(text[0]));
            shown += byte;
            text.remove_prefix(1);
        }
    }
    return shown;
}

} // namespace greeting
