// The catalogue's calls into the cards' units: kept apart from the facts, so a program that needs only
// the facts (the pages' lines checker) links no card.
#include "catalogue.h"

#include "card1/Unit1.h"
#include "card2/Unit1.h"

namespace cards {

void CreateForm(vcl::TApplication& application, Card card) {
    if (card == Card::Florrin)
        application.CreateForm(florrin::Form1);
    else
        application.CreateForm(penwyn::Form1);
}

void ResetUnit(Card card, bool gentle) {
    if (card == Card::Florrin) {
        florrin::ResetUnitState();
        florrin::Gentle = gentle;
    } else {
        penwyn::ResetUnitState();
    }
}

void ResetAllUnits() {
    for (const Card card : kAllCards)
        ResetUnit(card);
}

bool GreetingBegun(Card card) {
    return card != Card::Florrin || florrin::ScenePhase != 0;
}

bool GreetingLinesMet(Card card) {
    return card == Card::Florrin && florrin::ScenePhase == 1 && florrin::LeftX == florrin::RightX;
}

} // namespace cards
