// UTF-8 decoding for the platform's text and for checkers of text from outside. One decoder, two ways to
// meet a fault: drawing goes on past it with the replacement character, a checker stops at it.
#pragma once

#include <string_view>

namespace vcl {

// What the decoder does at a malformed, overlong, cut-short or surrogate sequence.
enum class Utf8Fault {
    Replace, // gives U+FFFD and drops one byte, so decoding always moves on
    Stop,    // gives kUtf8Broken and drops the rest of the text
};

constexpr char32_t kUtf8Replacement = 0xFFFD;
constexpr char32_t kUtf8Broken = 0xFFFFFFFF;

// Decodes one code point from the front of `text` (which must not be empty) and drops it.
char32_t NextCodePoint(std::string_view& text, Utf8Fault onFault);

} // namespace vcl
