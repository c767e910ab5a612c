// Drives either card on the headless backend with an arbitrary sequence of window-system events (keys of
// any code, activation, surface loss, repaints, minimising, close requests, signals), clock jumps and
// display-mode lists, and checks after every tick what must hold whatever the input: the timer's spacing,
// card 1's phases only moving forward with at most 280 sparks, card 2's tick never passing 2200, and the
// program ending exactly when a key, a close request or the card's own script ends it.
//
// Input: byte 0 picks the card (bit 0), the mode list (bits 1-2) and, for card 1, a backdrop that is
// already gone (bit 3) so the greeting comes on the first tick; then operations of 1 to 3 bytes each.
#include "card1/Unit1.h"
#include "card2/Unit1.h"
#include "catalogue.h"
#include "headless_backend.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using vcl::DisplayMode;
using vcl::Event;
using vcl::EventKind;

// Bounds per input, so no input can hang the fuzzer: card 2's whole run fits with room for restarts;
// card 1 draws a whole 800 x 600 scene per tick and gets fewer.
constexpr int kCard1MaxTicks = 1500;
constexpr int kCard2MaxTicks = 6000;
constexpr int kMaxSteps = 40000;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "card_fuzz: %s\n", what);
    std::abort();
}

// A live window system never runs out of events: waiting with nothing due returns, and the harness
// decides when to stop stepping.
class LiveBackend final : public vcl::HeadlessBackend {
  public:
    using HeadlessBackend::HeadlessBackend;
    bool WaitEvent(std::uint32_t deadline, bool hasDeadline) override {
        HeadlessBackend::WaitEvent(deadline, hasDeadline);
        return true;
    }
};

std::vector<DisplayMode> ModeList(int choice, int width, int height) {
    switch (choice) {
    case 0:
        return vcl::HeadlessConfig{}.Modes;
    case 1:
        return {{width, height, 16, 60}};
    case 2: // nothing acceptable: too small, or the wrong depth
        return {{640, 480, 16, 60}, {width, height, 32, 60}, {width, height, 8, 60}};
    default:
        return {};
    }
}

class Input {
  public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool Done() const { return at_ >= size_; }
    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint16_t Word() {
        const std::uint16_t low = Byte();
        return static_cast<std::uint16_t>(low | (Byte() << 8));
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// What both cards share: the loop, the event script and the end check.
class Run {
  public:
    Run(int modeChoice, int width, int height, int maxTicks) : maxTicks_(maxTicks) {
        vcl::HeadlessConfig config;
        config.Modes = ModeList(modeChoice, width, height);
        auto owned = std::make_unique<LiveBackend>(std::move(config));
        backend = owned.get();
        app = std::make_unique<vcl::TApplication>(std::move(owned));
        app->Initialize();
    }
    virtual ~Run() = default;

    // Called by each card's wrappers when what the card just saw must end the program.
    void ExpectEnd() { endExpected_ = true; }

    void Push(EventKind kind, std::uint16_t key = 0) {
        backend->Push({kind, key, 0});
        if (kind == EventKind::Close || kind == EventKind::Quit) ExpectEnd();
    }

    // Steps until `ticks` more ticks have run, the program waits for input with nothing due, or it ends.
    void Step(int ticks) {
        const int target = backend->Ticks() + ticks;
        while (!ended_ && backend->Ticks() < target && steps_ < kMaxSteps && backend->Ticks() < maxTicks_) {
            const std::uint64_t clockBefore = backend->Microseconds();
            const int ticksBefore = backend->Ticks();
            ++steps_;
            if (!app->Step()) {
                ended_ = true;
                if (!endExpected_) Fail("the program ended with nothing asking it to");
                break;
            }
            // Once asked to end, the quit request is taken on the next pass at the latest.
            if (endExpected_ && ++passesSinceEnd_ > 1) Fail("the program did not end when asked to");
            // Nothing ticked and no time passed: the program waits for input.
            if (backend->Ticks() == ticksBefore && backend->Microseconds() == clockBefore) break;
        }
    }
    // Lets the program run on with no more input, for at most `ticks` ticks.
    void Finish(int ticks) {
        Step(ticks);
        if (endExpected_ && !ended_ && !app->Step()) ended_ = true;
        if (endExpected_ && !ended_) Fail("the program did not end when asked to");
    }
    bool Ended() const { return ended_; }

    LiveBackend* backend = nullptr;
    std::unique_ptr<vcl::TApplication> app;

  protected:
    // Checked by each card's tick wrapper: ticks come no closer than the timer's interval.
    void CheckSpacing(int interval) {
        const std::uint32_t now = vcl::timeGetTime();
        if (ticked_ && now - lastTick_ < static_cast<std::uint32_t>(interval))
            Fail("ticks closer than the interval");
        ticked_ = true;
        lastTick_ = now;
    }

  private:
    bool endExpected_ = false;
    bool ended_ = false;
    bool ticked_ = false;
    int passesSinceEnd_ = 0;
    int steps_ = 0;
    int maxTicks_;
    std::uint32_t lastTick_ = 0;
};

class Card1Run final : public Run {
  public:
    Card1Run(int modeChoice, bool backdropGone)
        : Run(modeChoice, cards::CardMode(kCard).Width, cards::CardMode(kCard).Height, kCard1MaxTicks) {
        cards::ResetUnit(kCard);
        app->Title = cards::CardTitle(kCard);
        cards::CreateForm(*app, kCard);
        form_ = florrin::Form1;
        if (backdropGone)
            for (auto& column : florrin::GoneMap)
                for (std::int8_t& mark : column)
                    mark = -1;
        auto tick = form_->DXTimer1->OnTimer;
        form_->DXTimer1->OnTimer = [this, tick](vcl::TObject* sender, int lag) {
            CheckSpacing(30);
            const int phase = florrin::ScenePhase;
            tick(sender, lag);
            if (florrin::ScenePhase < phase) Fail("card 1 went back to an earlier phase");
            if (Sparks() > 280) Fail("more than 280 sparks live");
            if (florrin::ScenePhase == 3 && florrin::PhaseTick > 60) ExpectEnd();
        };
        // Escape released outside the greeting ends the card, whoever hears it.
        for (vcl::TKeyEvent* handler : {&form_->OnKeyUp, &form_->DXDraw1->OnKeyUp}) {
            auto original = *handler;
            if (!original) continue;
            *handler = [this, original](vcl::TObject* sender, std::uint16_t& key, vcl::TShiftState shift) {
                if (key == vcl::VK_ESCAPE && florrin::ScenePhase != 1) ExpectEnd();
                original(sender, key, shift);
            };
        }
    }
    ~Card1Run() override {
        app.reset();
        cards::ResetUnit(kCard);
    }

  private:
    static constexpr cards::Card kCard = cards::Card::Florrin;
    int Sparks() const {
        const vcl::TSpriteEngine& engine = *form_->DXSpriteEngine1->Engine();
        int sparks = 0;
        for (int i = 0; i < engine.Count(); ++i)
            sparks += dynamic_cast<const florrin::TPart*>(engine.Items(i)) != nullptr;
        return sparks;
    }
    florrin::TForm1* form_ = nullptr;
};

class Card2Run final : public Run {
  public:
    explicit Card2Run(int modeChoice)
        : Run(modeChoice, cards::CardMode(kCard).Width, cards::CardMode(kCard).Height, kCard2MaxTicks) {
        app->Title = cards::CardTitle(kCard);
        cards::ResetUnit(kCard);
        cards::CreateForm(*app, kCard);
        form_ = penwyn::Form1;
        auto tick = form_->DXTimer1->OnTimer;
        form_->DXTimer1->OnTimer = [this, tick](vcl::TObject* sender, int lag) {
            CheckSpacing(form_->DXTimer1->Interval);
            tick(sender, lag);
            if (penwyn::TickNo > 2200) Fail("card 2 passed tick 2200");
            if (penwyn::TickNo == 2200) ExpectEnd();
        };
        for (vcl::TKeyEvent* handler : {&form_->OnKeyDown, &form_->Dr1->OnKeyDown}) {
            auto original = *handler;
            if (!original) continue;
            *handler = [this, original](vcl::TObject* sender, std::uint16_t& key, vcl::TShiftState shift) {
                if (key == vcl::VK_ESCAPE) ExpectEnd();
                original(sender, key, shift);
            };
        }
    }
    ~Card2Run() override {
        app.reset();
        penwyn::Form1 = nullptr;
    }

  private:
    static constexpr cards::Card kCard = cards::Card::Penwyn;
    penwyn::TForm1* form_ = nullptr;
};

void Play(Run& run, Input& input, int finishTicks) {
    while (!input.Done() && !run.Ended()) {
        const std::uint8_t op = input.Byte();
        bool pushed = true;
        switch (op % 12) {
        case 0:
            run.Push(EventKind::KeyDown, input.Word());
            break;
        case 1:
            run.Push(EventKind::KeyUp, input.Word());
            break;
        case 2:
            run.Push(EventKind::Activate);
            break;
        case 3:
            run.Push(EventKind::Deactivate);
            break;
        case 4:
            run.Push(EventKind::SurfacesLost);
            break;
        case 5:
            run.Push(EventKind::Paint);
            break;
        case 6: // minimised: another application takes the screen, the surfaces go
            run.Push(EventKind::Deactivate);
            run.Push(EventKind::SurfacesLost);
            break;
        case 7: // restored: active again, and the window is uncovered
            run.Push(EventKind::Activate);
            run.Push(EventKind::Paint);
            break;
        case 8: // a clock jump, up to about a minute
            run.backend->Advance(static_cast<std::uint64_t>(input.Word()) * 1000);
            pushed = false;
            break;
        case 9: // a stall inside the program
            run.backend->Sleep(input.Byte());
            pushed = false;
            break;
        case 10:
            // Rare on purpose: each ends the run.
            if (op / 12 == 0)
                run.Push(EventKind::Close);
            else if (op / 12 == 1)
                run.Push(EventKind::Quit);
            else
                pushed = false;
            break;
        default:
            pushed = false;
            break;
        }
        // Let ticks run between events: the op's high bits say how many.
        run.Step(op % 12 == 11 ? 1 + input.Byte() * 4 : (op >> 6) + (pushed ? 0 : 1));
    }
    run.Finish(finishTicks);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    Input input(data, size);
    const std::uint8_t header = input.Byte();
    const int modeChoice = (header >> 1) & 3;
    if ((header & 1) == 0) {
        Card1Run run(modeChoice, (header & 8) != 0);
        Play(run, input, 120);
    } else {
        Card2Run run(modeChoice);
        Play(run, input, 2300);
    }
    return 0;
}
