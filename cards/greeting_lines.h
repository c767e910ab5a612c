// Greeting lines from outside a card: UTF-8 text checked and turned into the lines of a card's memo
// (where each card writes them: cards::LayoutOf).
// The cards write their lines with bitmap faces that hold Windows-1251, so every character must be in
// that code page and in the face; every line the card writes must fit on the screen from where the card
// writes it, and the card must reach it. A text that breaks a rule gives one problem naming the line and
// the character, never a cut text. Used by the recorder and the browser pages; the programs keep theirs.
#pragma once

#include "catalogue.h"
#include "platform/controls.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace greeting {

// How wide a line may be, in pixels.
int WidthRoom(const cards::Layout& layout);
// The number of memo lines the card shows whole (indices 0 to LinesRoom - 1).
int LinesRoom(const cards::Layout& layout);

// The character set: the Windows-1251 byte for a code point, or nothing when the code page lacks it.
// Control characters (below U+0020, U+007F) are not text and have no byte either.
std::optional<unsigned char> ToCp1251(char32_t code);
// A whole UTF-8 string in Windows-1251; nothing when a character is outside it or the UTF-8 is broken.
std::optional<std::string> Utf8ToCp1251(std::string_view utf8);

// The longest text read as a card's words, in UTF-8 bytes: far more than either card can show (a few
// thousand), little enough to check at once.
constexpr std::size_t kMostTextBytes = 65536;

struct Problem {
    int Line = 0;      // 1-based, in the text given; 0 when the whole text is at fault
    int Character = 0; // 1-based within the line; 0 when the whole line is at fault
    std::string Message;
};

struct Lines {
    std::vector<std::string> Memo; // UTF-8, as the memo holds them, index 0 first
    std::optional<Problem> Error;
};

// Reads `text` as lines (LF or CR LF; a final line break ends the last line, a leading byte-order mark
// is skipped) and checks them; a text longer than kMostTextBytes is refused unread. The text's first line
// becomes memo line `firstIndex`, the lines before it stay empty. Empty lines at the end are dropped.
Lines ReadLines(std::string_view text, const cards::Layout& layout, int firstIndex = 0);

// A page's text (UTF-16 code units, as a script holds it) in UTF-8, whole: U+0000 stays, and a lone
// surrogate becomes its three-byte form, which ReadLines names as such rather than as another character.
std::string FromUtf16(std::u16string_view units);

// Puts the lines into the form's memo Memo1 in place of the resource's. False when the form has none.
bool PutLines(vcl::TForm& form, const std::vector<std::string>& lines);

} // namespace greeting
