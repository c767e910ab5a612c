// The pages' check of greeting lines (a card page's link, the index page's form), in the same code as
// the recorder's --lines: exported to the page's script (the link's EXPORTED_FUNCTIONS), which calls it
// through ccall.
#include "catalogue.h"
#include "greeting_lines.h"
#include "platform/canvas.h"
#include "platform/pixels.h"
#include "platform/surface.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

namespace {

std::vector<std::uint32_t> picture; // the last preview: its header, then RGBA pixels, row by row

// The colour each card writes its lines in.
vcl::TColor LineColour(cards::Card card) {
    return card == cards::Card::Florrin ? vcl::clWhite : vcl::clLime;
}

// The first `count` lines of `text`.
std::string_view FirstLines(std::string_view text, int count) {
    std::size_t end = 0;
    for (int i = 0; i < count && end != std::string_view::npos; ++i) {
        end = text.find('\n', end);
        if (end != std::string_view::npos) ++end;
    }
    return end == std::string_view::npos ? text : text.substr(0, end);
}

} // namespace

// The lines of `text` as the card writes them (its face, size, colour and places, on black), for the
// index page's preview; the lines are read as cards_check_lines reads them, and of a refused text the
// lines before the refused one are drawn. The picture is the band of the card's screen its lines stand
// in, from the first written line's top to the last given line's bottom, x from the lines' left edge
// to the screen's right. Returns its address: four 32-bit words (width, height, the line step and the
// memo index of the band's first line), then the pixels as RGBA bytes.
extern "C" const std::uint32_t* cards_draw_lines(const char* card, const char* text, int firstIndex) {
    const std::optional<cards::Card> which = cards::CardNamed(card);
    const cards::Layout layout = cards::LayoutOf(which.value_or(cards::Card::Florrin));
    greeting::Lines lines;
    if (which) {
        lines = greeting::ReadLines(text, layout, firstIndex);
        if (lines.Error)
            lines = greeting::ReadLines(FirstLines(text, lines.Error->Line - 1), layout, firstIndex);
    }
    vcl::TCanvas canvas;
    canvas.Brush.Color = vcl::clBlack;
    canvas.Font.Color = LineColour(layout.Which);
    canvas.Font.Style = vcl::fsBold;
    canvas.Font.Size = layout.FontSize;
    const int last = std::max(static_cast<int>(lines.Memo.size()) - 1, layout.FirstWritten);
    const int top = layout.Top + layout.LineStep * layout.FirstWritten;
    const int width = std::max(layout.ScreenWidth - layout.Left, 1);
    const int height = layout.Top + layout.LineStep * last + canvas.TextHeight("") - top;
    vcl::Surface565 band(width, height);
    canvas.SetTarget(band.View());
    for (int i = layout.FirstWritten; i <= layout.LastWritten && i < static_cast<int>(lines.Memo.size()); ++i)
        canvas.TextOut(0, layout.Top + layout.LineStep * i - top, lines.Memo[static_cast<std::size_t>(i)]);
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    picture.assign(4 + count, 0);
    picture[0] = static_cast<std::uint32_t>(width);
    picture[1] = static_cast<std::uint32_t>(height);
    picture[2] = static_cast<std::uint32_t>(layout.LineStep);
    picture[3] = static_cast<std::uint32_t>(layout.FirstWritten);
    // Xbgr in a little-endian word is R, G, B, A in memory.
    vcl::Widen565(band.Data(), picture.data() + 4, count, vcl::PixelOrder::Xbgr);
    return picture.data();
}
