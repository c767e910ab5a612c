#include "catalogue.h"

#include "card1/Unit1.h"
#include "card2/Unit1.h"

#include <algorithm>

namespace cards {

namespace {

// Florrin's tick in seconds, and its pause between the dissolve and the greeting.
constexpr double kFlorrinTick = florrin::kTimerInterval / 1000.0;
constexpr double kPauseSeconds = florrin::kGreetingPauseMs / 1000.0;
// Penwyn: the ticks that write a line before kPausedTextUntil pause (counted as 100 ms each).
constexpr int kPenwynPauses = penwyn::kPausedTextUntil - penwyn::kTextFrom - 1;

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
    return tick * kFlorrinTick + (tick > florrin::kDissolveTicks ? kPauseSeconds : 0);
}

double SecondsToRest(Card card) {
    if (card == Card::Penwyn)
        return penwyn::kCloseAt / static_cast<double>(kTimedRefreshRate) + kPenwynPauses * 0.1;
    return florrin::kDissolveTicks * kFlorrinTick + kPauseSeconds + florrin::kGreetingTicks * kFlorrinTick;
}

double SecondsAfterKey(Card card) {
    return card == Card::Florrin ? florrin::kTicksAfterKey * kFlorrinTick : 0;
}

bool Flashes(Card card) {
    return card == Card::Florrin;
}

bool WaitsForKey(Card card) {
    return card == Card::Florrin;
}

Layout LayoutOf(Card card, int screenWidth, int screenHeight) {
    Layout layout;
    layout.Which = card;
    if (card == Card::Florrin) {
        // Every line, even and odd, comes to rest where they meet (the fall keeps that x); the card writes
        // every line it has.
        layout.FirstWritten = 0;
        layout.LastWritten = 1 << 20;
        layout.Left = florrin::kLinesMeetX;
        layout.Top = 0;
        layout.LineStep = florrin::kLineStep;
        layout.FontSize = florrin::kFontSize;
    } else {
        // The ticks after kTextFrom, up to the one before the close, write one line each from line 1.
        layout.FirstWritten = 1;
        layout.LastWritten = penwyn::kCloseAt - penwyn::kTextFrom - 1;
        layout.Left = penwyn::kTextLeft;
        layout.Top = penwyn::kTextTop;
        layout.LineStep = penwyn::kLineStep;
        layout.FontSize = penwyn::kFontSize;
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
