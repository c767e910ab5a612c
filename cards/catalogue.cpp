#include "catalogue.h"

#include "card1/Unit1.h"
#include "card2/Unit1.h"

#include <algorithm>

namespace cards {

namespace {

// Florrin's timer ticks every 30 ms (its form's timer interval), whatever the display's refresh.
constexpr double kFlorrinTick = 0.030;
// Florrin: 543 dissolve ticks, then a 2-s pause, then 260 ticks until the greeting lines meet; after the
// key, 161 falling and 61 bars ticks.
constexpr int kDissolveTicks = 543;
constexpr double kPauseSeconds = 2;
constexpr int kSlideTicks = 260;
constexpr int kTicksAfterKey = 222;
// Penwyn: 2200 ticks, one per refresh, nine of them pausing 110 ms (counted as 100 ms each).
constexpr int kPenwynTicks = 2200;
constexpr int kPenwynPauses = 9;

} // namespace

const char* CardName(Card card) {
    return card == Card::Florrin ? "florrin" : "penwyn";
}

std::optional<Card> CardNamed(std::string_view name) {
    for (const Card card : kAllCards)
        if (name == CardName(card)) return card;
    return std::nullopt;
}

const char* CardTitle(Card card) {
    return card == Card::Florrin ? florrin::kTitle : penwyn::kTitle;
}

Mode CardMode(Card card) {
    if (card == Card::Florrin) return {florrin::kDisplayWidth, florrin::kDisplayHeight};
    return {penwyn::kDisplayWidth, penwyn::kDisplayHeight};
}

double SecondsAtTick(Card card, int tick) {
    if (card == Card::Penwyn) return tick / static_cast<double>(kTimedRefreshRate);
    return tick * kFlorrinTick + (tick > kDissolveTicks ? kPauseSeconds : 0);
}

double SecondsToRest(Card card) {
    if (card == Card::Penwyn)
        return kPenwynTicks / static_cast<double>(kTimedRefreshRate) + kPenwynPauses * 0.1;
    return kDissolveTicks * kFlorrinTick + kPauseSeconds + kSlideTicks * kFlorrinTick;
}

double SecondsAfterKey(Card card) {
    return card == Card::Florrin ? kTicksAfterKey * kFlorrinTick : 0;
}

bool WaitsForKey(Card card) {
    return card == Card::Florrin;
}

Layout LayoutOf(Card card, int screenWidth, int screenHeight) {
    Layout layout;
    layout.Which = card;
    if (card == Card::Florrin) {
        // Every line, even and odd, comes to rest at x = 300 (the fall keeps that x), line i at y = 15 i,
        // in the 8-pt face; the card writes every line it has.
        layout.FirstWritten = 0;
        layout.LastWritten = 1 << 20;
        layout.Left = 300;
        layout.Top = 0;
        layout.LineStep = 15;
        layout.FontSize = 8;
    } else {
        // Ticks 2001 to 2199 write lines 1 to 199 at x = 512, y = 25 i + 10, in the 14-pt face.
        layout.FirstWritten = 1;
        layout.LastWritten = 199;
        layout.Left = 512;
        layout.Top = 10;
        layout.LineStep = 25;
        layout.FontSize = 14;
    }
    const Mode own = CardMode(card);
    layout.ScreenWidth = own.Width;
    layout.ScreenHeight = own.Height;
    if (screenWidth > 0 && screenHeight > 0) {
        layout.ScreenWidth = screenWidth;
        layout.ScreenHeight = screenHeight;
    }
    return layout;
}

IconSource IconOf(Card card) {
    // Tick 256 of card 1: the backdrop has drifted 256 px right and is back at its rest height, so its
    // tiles start at x = 6 + 50 k, y = 50 l; the tile at (356, 250) is one of the yellow ones with seed 1,
    // and the five by five tiles from (256, 150) hold it in their middle.
    // Tick 1949 of card 2: all three flowers are finished; the square holds the middle one's head.
    if (card == Card::Florrin) return {256, {356, 250, 50}, {256, 150, 250}, false};
    return {1949, {322, 202, 196}, {0, 0, 0}, true};
}

} // namespace cards
