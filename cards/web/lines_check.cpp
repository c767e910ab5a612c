// The pages' check of greeting lines (a card page's link, the index page's form), in the same code as
// the recorder's --lines: exported to the page's script (the link's EXPORTED_FUNCTIONS), which calls it
// through ccall.
#include "catalogue.h"
#include "greeting_lines.h"

#include <algorithm>
#include <string>

namespace {

std::string answer; // what the last call returned; ccall copies it out at once

} // namespace

// "" when the `count` UTF-16 units at `units` can stand as the card's lines from memo line `firstIndex`
// on, else the problem, naming the line and the character. The page passes its text whole, by length, so
// a U+0000 or a lone surrogate in it is checked, not cut off or changed on the way. An unknown card is a
// problem too.
extern "C" const char* cards_check_words(const char* card, const char16_t* units, int count, int firstIndex) {
    const std::optional<cards::Card> which = cards::CardNamed(card);
    if (!which) {
        answer = std::string("no card named ") + card;
        return answer.c_str();
    }
    const std::string text = greeting::FromUtf16({units, static_cast<std::size_t>(std::max(count, 0))});
    const greeting::Lines lines = greeting::ReadLines(text, cards::LayoutOf(*which), firstIndex);
    answer = lines.Error ? lines.Error->Message : std::string();
    return answer.c_str();
}

// The card's room for lines given from memo line `firstIndex` on: "LINES WIDTH" (how many lines, how
// many pixels wide each may be).
extern "C" const char* cards_lines_room(const char* card, int firstIndex) {
    const std::optional<cards::Card> which = cards::CardNamed(card);
    if (!which) return "0 0";
    const cards::Layout layout = cards::LayoutOf(*which);
    answer = std::to_string(greeting::LinesRoom(layout) - firstIndex) + " " +
             std::to_string(greeting::WidthRoom(layout));
    return answer.c_str();
}
