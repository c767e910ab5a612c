// The card catalogue against the cards themselves, run through it on the headless backend: names both
// ways, the mode each form takes, the timings against a real run's virtual clock, and the unit reset.
#include "catalogue.h"

#include "card1/Unit1.h"
#include "card2/Unit1.h"
#include "headless_backend.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace {

using cards::Card;

// A card created through the catalogue on the headless backend's usual display (several modes).
struct CatalogueRun {
    explicit CatalogueRun(Card which, bool gentle = false) : card(which) {
        cards::ResetUnit(card, gentle);
        auto owned = std::make_unique<vcl::HeadlessBackend>();
        backend = owned.get();
        app = std::make_unique<vcl::TApplication>(std::move(owned));
        app->Initialize();
        cards::CreateForm(*app, card);
    }
    ~CatalogueRun() {
        app.reset();
        cards::ResetUnit(card);
    }
    double Seconds() const { return static_cast<double>(backend->Microseconds()) / 1e6; }
    // Steps until `done` holds; false when the card ended first.
    template <class F> bool StepUntil(F&& done) {
        while (!done())
            if (!app->Step()) return false;
        return true;
    }
    Card card;
    vcl::HeadlessBackend* backend = nullptr;
    std::unique_ptr<vcl::TApplication> app;
};

TEST(Catalogue, NamesBothWays) {
    for (const Card card : cards::kAllCards)
        EXPECT_EQ(cards::CardNamed(cards::CardName(card)), card) << cards::CardName(card);
    EXPECT_STREQ(cards::CardName(Card::Florrin), "florrin");
    EXPECT_STREQ(cards::CardName(Card::Penwyn), "penwyn");
    for (const char* unknown : {"", "Florrin", "penwyn ", "card1", "florrinx"})
        EXPECT_EQ(cards::CardNamed(unknown), std::nullopt) << '"' << unknown << '"';
}

// Offered every common mode, each card's form takes the one the catalogue names, at 16 bits.
TEST(Catalogue, EachFormTakesTheCataloguesMode) {
    for (const Card card : cards::kAllCards) {
        CatalogueRun run(card);
        ASSERT_TRUE(run.StepUntil([&] { return run.backend->Presents() > 0; })) << cards::CardName(card);
        const vcl::DisplayMode& mode = run.backend->CurrentMode();
        EXPECT_EQ(mode.Width, cards::CardMode(card).Width) << cards::CardName(card);
        EXPECT_EQ(mode.Height, cards::CardMode(card).Height) << cards::CardName(card);
        EXPECT_EQ(mode.BitCount, 16) << cards::CardName(card);
    }
}

// The estimates follow the cards' own clocks to a tenth of a second (Penwyn's pauses, counted as 100 ms
// each instead of 110, to two tenths).
TEST(Catalogue, TimingsFollowTheCardsRuns) {
    {
        CatalogueRun run(Card::Florrin);
        EXPECT_FALSE(cards::GreetingBegun(Card::Florrin));
        for (const int tick : {300, 600}) {
            ASSERT_TRUE(run.StepUntil([&] { return run.backend->Ticks() >= tick; }));
            EXPECT_NEAR(run.Seconds(), cards::SecondsAtTick(Card::Florrin, tick), 0.1) << "tick " << tick;
        }
        ASSERT_TRUE(run.StepUntil([] { return cards::GreetingLinesMet(Card::Florrin); }));
        EXPECT_TRUE(cards::GreetingBegun(Card::Florrin));
        EXPECT_NEAR(run.Seconds(), cards::SecondsToRest(Card::Florrin), 0.1);
        const double keyAt = run.Seconds();
        const auto ms = static_cast<std::uint32_t>(run.backend->Microseconds() / 1000 + 1);
        run.backend->At(ms, vcl::HeadlessBackend::Key(vcl::EventKind::KeyDown, vcl::VK_SPACE));
        run.backend->At(ms, vcl::HeadlessBackend::Key(vcl::EventKind::KeyUp, vcl::VK_SPACE));
        EXPECT_FALSE(run.StepUntil([] { return false; })); // runs to the card's own end
        EXPECT_NEAR(run.Seconds() - keyAt, cards::SecondsAfterKey(Card::Florrin), 0.1);
    }
    {
        CatalogueRun run(Card::Penwyn);
        EXPECT_TRUE(cards::GreetingBegun(Card::Penwyn));
        EXPECT_FALSE(cards::WaitsForKey(Card::Penwyn));
        ASSERT_TRUE(run.StepUntil([&] { return run.backend->Ticks() >= 1000; }));
        EXPECT_NEAR(run.Seconds(), cards::SecondsAtTick(Card::Penwyn, 1000), 0.1);
        EXPECT_FALSE(run.StepUntil([] { return cards::GreetingLinesMet(Card::Penwyn); }));
        EXPECT_NEAR(run.Seconds(), cards::SecondsToRest(Card::Penwyn), 0.2);
        EXPECT_EQ(cards::SecondsAfterKey(Card::Penwyn), 0);
    }
}

// A run leaves the unit changed; the reset puts it back as at program start, with the version asked for.
TEST(Catalogue, ResetUnitPutsTheCardBack) {
    {
        CatalogueRun run(Card::Florrin, true);
        EXPECT_TRUE(florrin::Gentle);
        ASSERT_TRUE(run.StepUntil([] { return florrin::ScenePhase == 1; }));
    }
    EXPECT_EQ(florrin::ScenePhase, 0);
    EXPECT_FALSE(florrin::Gentle);
    cards::ResetUnit(Card::Florrin, true);
    EXPECT_TRUE(florrin::Gentle);
    cards::ResetUnit(Card::Florrin);
    {
        CatalogueRun run(Card::Penwyn);
        ASSERT_TRUE(run.StepUntil([&] { return run.backend->Ticks() >= 100; }));
        run.app.reset();
        EXPECT_GT(penwyn::TickNo, 0);
    }
    EXPECT_EQ(penwyn::TickNo, 0);
    EXPECT_EQ(penwyn::WalkA, 0);
}

} // namespace
