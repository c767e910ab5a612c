// What the benchmarks draw and run: card 1's pictures and greeting lines as the card loads them, the
// layout of its heaviest frame, card 2's pen strokes as its script draws them, and full headless runs of
// both cards. Everything here is deterministic, so every benchmark draws the same pixels on every run.
#pragma once

#include "card1/Unit1.h"
#include "card2/Unit1.h"
#include "platform/imagelist.h"
#include "platform/surface.h"
#include "platform/types.h"

#include <memory>
#include <string>
#include <vector>

namespace bench {

// Card 1's pictures (restored to 565) and greeting lines, with the card's own settings.
struct Card1Resources {
    std::unique_ptr<vcl::TPictureCollectionItem> Back;
    std::unique_ptr<vcl::TPictureCollectionItem> Particle;
    std::vector<std::string> Lines;
};
const Card1Resources& Card1();

// The heaviest frame of card 1: the tile backdrop placed so that it wraps in both directions, every
// spark of several bursts in flight, and the nine greeting lines where they meet.
constexpr int kFrameWidth = florrin::kDisplayWidth;
constexpr int kFrameHeight = florrin::kDisplayHeight;
constexpr int kTileSize = 50; // the side of each of the "back" picture's patterns
constexpr int kMapColumns = florrin::kMapColumns;
constexpr int kMapRows = florrin::kMapRows;
constexpr int kBackdropX = 437; // the map repeats every 800 x 600 px
constexpr int kBackdropY = -173;
constexpr int kSparkCount = 280;
constexpr int kTextX = florrin::kLinesMeetX;
constexpr int kLineStep = florrin::kLineStep;

struct Spark {
    int X = 0, Y = 0, Pattern = 0, Alpha = 255;
};
const std::vector<Spark>& Sparks();
// The chip (0..2) of every map cell, column by column.
int BackdropChip(int column, int row);

// Calls place(x, y, chip) for every copy of every map cell that overlaps the frame.
template <class Place> void ForEachTile(Place&& place) {
    const int mapWidth = kMapColumns * kTileSize, mapHeight = kMapRows * kTileSize;
    const int startX = ((kBackdropX % mapWidth) + mapWidth) % mapWidth - mapWidth;
    const int startY = ((kBackdropY % mapHeight) + mapHeight) % mapHeight - mapHeight;
    for (int y = startY; y < kFrameHeight; y += kTileSize) {
        if (y + kTileSize <= 0) continue;
        const int row = (((y - startY) / kTileSize) % kMapRows);
        for (int x = startX; x < kFrameWidth; x += kTileSize) {
            if (x + kTileSize <= 0) continue;
            place(x, y, BackdropChip(((x - startX) / kTileSize) % kMapColumns, row));
        }
    }
}

// One greeting line as the card writes it (white, bold, on a black box), cut to its box.
vcl::Surface565 RenderLine(const std::string& line);

// Card 2's picture: every line its script draws with the 5-px pen, in order.
constexpr int kPictureWidth = penwyn::kDisplayWidth;
constexpr int kPictureHeight = penwyn::kDisplayHeight;
constexpr int kPenWidth = 5;
struct PenStroke {
    vcl::TPoint From, To;
    vcl::TColor Colour = 0;
};
const std::vector<PenStroke>& Card2Strokes();

// Full runs on the headless backend, as fast as the machine goes (the clock is virtual). Card 1 runs from
// start through 300 greeting ticks, a key, the fall and the bars; card 2 through all its ticks. Both
// return the number of timer ticks run; card 2 can also hand back each present's changed rectangle.
int RunCard1();
int RunCard2(std::vector<vcl::TRect>* changedPerPresent = nullptr);

} // namespace bench
