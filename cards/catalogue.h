// The card catalogue: what the tools, the tests, the bench and the web build know about each card, in one
// place beside the cards. Titles and display modes are the cards' own (read from their units); the rest
// (names, how a run unfolds in time, where the greeting lines stand, the icon's square) is written here
// once. Running a card through the catalogue creates the same form the program creates.
#pragma once

#include "display_defaults.h"
#include "platform/application.h"

#include <optional>
#include <string_view>

namespace cards {

enum class Card { Florrin, Penwyn };
inline constexpr Card kAllCards[] = {Card::Florrin, Card::Penwyn};

// "florrin" or "penwyn": the card's name on a command line, in file names and on the pages.
const char* CardName(Card card);
// The card of that name; nothing for any other name.
std::optional<Card> CardNamed(std::string_view name);
// The program's title: "Florrin" or "Penwyn".
const char* CardTitle(Card card);

// The display mode the card asks for (16 bits per pixel).
struct Mode {
    int Width = 0, Height = 0;
};
Mode CardMode(Card card);

// Creates the card's form on `application`, as the card's program does.
void CreateForm(vcl::TApplication& application, Card card);
// Puts the card's unit back as at program start, so another run can follow in the same process; `gentle`
// picks Florrin's version that does not flash (Penwyn has one version). No form of the card may be alive.
void ResetUnit(Card card, bool gentle = false);
// Both units, as at program start.
void ResetAllUnits();

// How a run unfolds on a 60 Hz display, for estimates (a progress bar). Florrin's timer ticks every
// 30 ms; Penwyn's on every refresh.
constexpr int kTimedRefreshRate = vcl::kDefaultRefreshHz;
// Card time when timer tick `tick` has run (Florrin's 2-s pause after its dissolve counted).
double SecondsAtTick(Card card, int tick);
// Card time of a whole run when nothing presses a key: Penwyn ends by itself; Florrin waits in its
// greeting, so this is the time its greeting lines meet.
double SecondsToRest(Card card);
// Card time from the key that ends Florrin's greeting to its end (0 for Penwyn, which takes no key).
double SecondsAfterKey(Card card);
// Florrin flashes large areas of the screen: it has a gentle version, and what shows it (its pages, its
// recordings, its start on a terminal) warns first with its photosensitivity warning.
bool Flashes(Card card);
// Florrin waits in its greeting for a key once its lines have met; Penwyn takes none but Escape.
bool WaitsForKey(Card card);
// A recording presses a key this long after Florrin's greeting lines have met (from the first millisecond
// after the frame that shows them met), as a viewer who has read them would.
constexpr unsigned kRecordedKeyDelayMs = 3000;
// How long a card that flashes shows its photosensitivity warning before it starts: the still that opens
// its recordings, and its page's autoplay.
constexpr unsigned kWarningShownMs = 3000;
// Florrin's greeting has begun (keys before it are ignored); always true for Penwyn.
bool GreetingBegun(Card card);
// Florrin's greeting lines have met and stand still; never for Penwyn.
bool GreetingLinesMet(Card card);

// Where a card writes its memo lines once they stand still.
struct Layout {
    Card Which = Card::Florrin;
    int FirstWritten = 0; // index of the first line the card writes (card 2 skips line 0)
    int LastWritten = 0;  // index of the last line it ever writes
    int Left = 0;         // x of every line
    int Top = 0;          // line i has its top at Top + LineStep * i
    int LineStep = 0;
    int FontSize = 0; // points, as the card sets its canvas font
    int ScreenWidth = 0, ScreenHeight = 0;
};
// The layout on a screen of the given size; 0 x 0 means the card's own mode.
Layout LayoutOf(Card card, int screenWidth = 0, int screenHeight = 0);

// The square an icon of the card is cut from, on its own screen once timer tick `Tick` has run.
struct Square {
    int X = 0, Y = 0, Side = 0;
};
struct IconSource {
    int Tick = 0;
    Square Small;      // the icon's picture, for sizes up to twice its side
    Square Large;      // a wider view of the same place for larger sizes (Side 0: Small serves every size)
    bool BlackIsClear; // the card's black background is no part of the picture
};
IconSource IconOf(Card card);

} // namespace cards
