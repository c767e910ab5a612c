// Long runs on the headless backend. Card 1 is held in its greeting for a million ticks: the sparks stay
// bounded and the resident memory flat. Card 2 is restarted by ten thousand repaints: it never reaches
// its end, its tick count restarts each time, and memory stays flat too. SOAK_TICKS and SOAK_REPAINTS
// in the environment shorten the runs (the sanitizer build does).
#include "card1/Unit1.h"
#include "card2/Unit1.h"
#include "catalogue.h"
#include "headless_backend.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

using vcl::EventKind;

long FromEnvironment(const char* name, long fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && std::atol(value) > 0 ? std::atol(value) : fallback;
}

// Resident set in KiB, from /proc/self/statm (its second field, in pages).
long ResidentKiB() {
    std::FILE* file = std::fopen("/proc/self/statm", "r");
    if (file == nullptr) return -1;
    long size = 0, resident = 0;
    const bool read = std::fscanf(file, "%ld %ld", &size, &resident) == 2;
    std::fclose(file);
    return read ? resident * 4 : -1;
}

// Allowed growth over a whole run: allocator slack, far below what a per-tick leak would add.
constexpr long kSlackKiB = 4096;
// AddressSanitizer keeps freed blocks in quarantine, so resident memory grows with every freed spark; there
// the leak checker stands in for the RSS bound.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kRssIsMeaningful = false;
#else
constexpr bool kRssIsMeaningful = true;
#endif

struct Card1Soak : ::testing::Test {
    void SetUp() override {
        cards::ResetUnit(cards::Card::Florrin);
        auto owned = std::make_unique<vcl::HeadlessBackend>();
        backend = owned.get();
        app = std::make_unique<vcl::TApplication>(std::move(owned));
        app->Initialize();
        cards::CreateForm(*app, cards::Card::Florrin);
    }
    void TearDown() override {
        app.reset();
        cards::ResetUnit(cards::Card::Florrin);
    }
    int Sparks() const {
        const vcl::TSpriteEngine& engine = *florrin::Form1->DXSpriteEngine1->Engine();
        int sparks = 0;
        for (int i = 0; i < engine.Count(); ++i)
            sparks += dynamic_cast<const florrin::TPart*>(engine.Items(i)) != nullptr;
        return sparks;
    }
    vcl::HeadlessBackend* backend = nullptr;
    std::unique_ptr<vcl::TApplication> app;
};

TEST_F(Card1Soak, GreetingHeldAMillionTicksKeepsSparksBoundedAndMemoryFlat) {
    const long ticks = FromEnvironment("SOAK_TICKS", 1000000);
    // Through the dissolve into the greeting, then well into the bursts before the first reading.
    while (backend->Ticks() < 1000)
        ASSERT_TRUE(app->Step());
    ASSERT_EQ(florrin::ScenePhase, 1);
    const long before = ResidentKiB();
    int most = 0;
    while (backend->Ticks() < 1000 + ticks) {
        ASSERT_TRUE(app->Step());
        const int sparks = Sparks();
        if (sparks > most) most = sparks;
        ASSERT_LE(sparks, 280) << "after tick " << backend->Ticks();
    }
    const long after = ResidentKiB();
    ASSERT_EQ(florrin::ScenePhase, 1);
    EXPECT_GT(most, 0);
    if (kRssIsMeaningful) {
        EXPECT_LE(after - before, kSlackKiB) << "RSS " << before << " KiB before, " << after << " KiB after";
    }
    std::printf("card 1: %ld ticks in the greeting, at most %d sparks, RSS %ld KiB before, %ld KiB after\n",
                ticks, most, before, after);
}

TEST(Card2Soak, TenThousandRepaintsRestartTheRunEveryTime) {
    const long repaints = FromEnvironment("SOAK_REPAINTS", 10000);
    auto owned = std::make_unique<vcl::HeadlessBackend>();
    vcl::HeadlessBackend* backend = owned.get();
    auto app = std::make_unique<vcl::TApplication>(std::move(owned));
    app->Initialize();
    cards::ResetUnit(cards::Card::Penwyn);
    cards::CreateForm(*app, cards::Card::Penwyn);
    // Repaints come a few ticks apart, at varying points of the flowers, so the run never reaches its end.
    long before = 0;
    for (long i = 0; i < repaints; ++i) {
        if (i == repaints / 10) before = ResidentKiB();
        const int ticksBetween = 1 + static_cast<int>(i % 37);
        const int startTick = penwyn::TickNo;
        const int target = backend->Ticks() + ticksBetween;
        while (backend->Ticks() < target)
            ASSERT_TRUE(app->Step());
        ASSERT_EQ(penwyn::TickNo, startTick + ticksBetween) << "repaint " << i;
        backend->Push({EventKind::Paint, 0, 0});
        ASSERT_TRUE(app->Step());
        ASSERT_LE(penwyn::TickNo, 1) << "repaint " << i << " did not restart the run";
    }
    const long after = ResidentKiB();
    EXPECT_FALSE(app->Terminated());
    if (kRssIsMeaningful) {
        EXPECT_LE(after - before, kSlackKiB) << "RSS " << before << " KiB before, " << after << " KiB after";
    }
    std::printf("card 2: %ld repaints, RSS %ld KiB before, %ld KiB after\n", repaints, before, after);
    app.reset();
    penwyn::Form1 = nullptr;
}

} // namespace
