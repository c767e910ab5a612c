// One full headless run of a card, nothing else: callgrind counts its instructions, which stay the same
// on a busy machine where times do not. Usage: card_run card1|card2
#include "card_scenes.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 2 || (std::strcmp(argv[1], "card1") != 0 && std::strcmp(argv[1], "card2") != 0)) {
        std::fprintf(stderr, "usage: %s card1|card2\n", argv[0]);
        return 2;
    }
    const int ticks = std::strcmp(argv[1], "card1") == 0 ? bench::RunCard1() : bench::RunCard2();
    std::printf("%s: %d ticks\n", argv[1], ticks);
    return 0;
}
