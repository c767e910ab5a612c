// Text from outside (a file name, a user's words) as a message may quote it: what would act on the
// terminal or the page instead of showing itself is written as its code point. That is every control
// character, every format character (bidi embeddings, overrides and isolates among them, which would turn
// the rest of the message around), the line and paragraph separators, and surrogate halves encoded on
// their own; a byte that is not UTF-8 is written as \xNN. Everything else stays as it is.
#pragma once

#include <string>
#include <string_view>

namespace greeting {

// True when a message may show `code` as itself.
bool ShownAsItself(char32_t code);

// "U+202E": how a code point is named.
std::string CodePointName(char32_t code);

// `text` with every character a message must not show as itself named by its code point.
std::string ShownSafely(std::string_view text);

// The surrogate half (U+D800 to U+DFFF) UTF-8-style bytes at the front of `text` encode, if they do;
// 0 otherwise. Such bytes are not UTF-8 but are how a lone surrogate of a page's text comes through.
char32_t EncodedSurrogate(std::string_view text);

} // namespace greeting
