/*
 * Decodes one UTF-8 code point per call and moves the caller's view past it. Malformed input goes
 * through Fault, which either skips one byte and returns the replacement or empties the view.
 */
#include "platform/utf8.h"

#include <cstddef>

namespace vcl {

namespace {

char32_t Fault(std::string_view& text, Utf8Fault onFault) {
    if (onFault == Utf8Fault::Replace) {
        text.remove_prefix(1);
        return kUtf8Replacement;
    }
    text = {};
    return kUtf8Broken;
}

} // namespace

char32_t NextCodePoint(std::string_view& text, Utf8Fault onFault) {
    // The view must not be empty: text[0] is read unchecked.
    const auto b0 = static_cast<unsigned char>(text[0]);
    std::size_t length = 0;
    char32_t code = 0, least = 0;
    if (b0 < 0x80) {
        text.remove_prefix(1);
        return b0;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2, code = b0 & 0x1F, least = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3, code = b0 & 0x0F, least = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4, code = b0 & 0x07, least = 0x10000;
    }
    if (length == 0 || text.size() < length) return Fault(text, onFault);
    for (std::size_t i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if ((b & 0xC0) != 0x80) return Fault(text, onFault);
        code = (code << 6) | (b & 0x3F);
    }
    // Rejects overlong forms, surrogates and values past U+10FFFF: E0 80 80 decodes to 0, below
    // the least 0x800.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return Fault(text, onFault);
    text.remove_prefix(length);
    return code;
}

} // namespace vcl
