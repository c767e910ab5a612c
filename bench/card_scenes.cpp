/*
 * Supplies the benchmarks with fixed input taken from the cards themselves, and runs whole cards
 * headless. Pictures, lines, sparks and strokes are each built on first use and kept in
 * function-local statics, so later calls cost nothing. The cards keep their state in globals, so
 * each path that runs card code resets the unit before it starts and again once it has finished. A
 * full run steps the application until it stops, then checks that the card reached its end before
 * returning the tick count.
 */
#include "card_scenes.h"

#include "card1/Unit1.h"
#include "card2/PenScript.h"
#include "card2/Unit1.h"
#include "catalogue.h"
#include "headless_backend.h"
#include "platform/canvas.h"

#include <stdexcept>

namespace bench {

namespace {

// The tick that ends card 1's dissolve.
constexpr int kCard1GreetingEntryTick = florrin::kDissolveTicks;
// How long the greeting stays up after the dissolve before RunCard1 sends the key.
constexpr int kCard1GreetingTicks = 300;

// Builds an item that outlives the form it came from. Restore() runs last, when picture, pattern
// size and transparency are all in place.
std::unique_ptr<vcl::TPictureCollectionItem> CopyItem(const vcl::TPictureCollectionItem& from) {
    auto item = std::make_unique<vcl::TPictureCollectionItem>();
    item->Name = from.Name;
    item->PatternWidth = from.PatternWidth;
    item->PatternHeight = from.PatternHeight;
    item->Transparent = from.Transparent;
    item->TransparentColor = from.TransparentColor;
    item->Picture = from.Picture;
    item->Restore();
    return item;
}

Card1Resources LoadCard1() {
    cards::ResetUnit(cards::Card::Florrin);
    Card1Resources resources;
    {
        // The inner block destroys the application and its form before the unit is reset, so
        // everything kept must be copied out inside it.
        vcl::TApplication app(std::make_unique<vcl::HeadlessBackend>());
        app.Initialize();
        cards::CreateForm(app, cards::Card::Florrin);
        resources.Back = CopyItem(*florrin::Form1->DXImageList1->Items(0));
        resources.Particle = CopyItem(*florrin::Form1->DXImageList1->Items(1));
        for (int i = 0; i < florrin::Form1->Memo1->Lines.Count(); ++i)
            resources.Lines.push_back(florrin::Form1->Memo1->Lines[i]);
    }
    cards::ResetUnit(cards::Card::Florrin);
    return resources;
}

// Records what the script draws; the pen starts where the card's first paint leaves it.
class StrokeRecorder final : public penwyn::PenTarget {
  public:
    // One entry per LineTo, starting where the last move or line ended: MoveTo(10,10),
    // LineTo(20,10), LineTo(20,30) gives two strokes, the second from (20,10).
    std::vector<PenStroke> Strokes;
    void SetPenColor(vcl::TColor color) override { colour_ = color; }
    void MoveTo(vcl::TPoint to) override { at_ = to; }
    void LineTo(vcl::TPoint to) override {
        Strokes.push_back({at_, to, colour_});
        at_ = to;
    }

  private:
    vcl::TPoint at_{395, 650};
    vcl::TColor colour_ = vcl::clYellow;
};

void ResetCard2() {
    cards::ResetUnit(cards::Card::Penwyn);
}

} // namespace

// The first call creates and resets card 1, so it must not fall inside a run of that card.
const Card1Resources& Card1() {
    static const Card1Resources resources = LoadCard1();
    return resources;
}

const std::vector<Spark>& Sparks() {
    static const std::vector<Spark> sparks = [] {
        std::vector<Spark> all;
        std::uint32_t state = 12345;
        auto next = [&](int n) {
            // Unsigned arithmetic wraps at 32 bits; the shift drops the low bits, which repeat
            // soonest in such a generator.
            state = state * 1664525u + 1013904223u;
            return static_cast<int>((state >> 8) % static_cast<std::uint32_t>(n));
        };
        // Seven bursts of 40 sparks, each spread around its centre and faded by its age.
        for (int burst = 0; burst < kSparkCount / 40; ++burst) {
            const int cx = 60 + next(kFrameWidth - 120), cy = 60 + next(kFrameHeight - 120);
            // Ages go from 10 to 100, so alpha falls from 235 to 55 and the oldest burst can reach
            // past the frame's edge.
            const int age = 10 + burst * 15;
            // The braces fix the order of the three draws as x, y, pattern; constructor
            // parentheses would leave it to the compiler.
            for (int i = 0; i < 40; ++i)
                all.push_back({cx + next(2 * age) - age, cy + next(2 * age) - age, next(8), 255 - 2 * age});
        }
        return all;
    }();
    return sparks;
}

// For example, column 2, row 1 gives (14 + 5 + 2) % 3 = 0.
int BackdropChip(int column, int row) {
    return (column * 7 + row * 5 + (column * row) % 3) % 3;
}

vcl::Surface565 RenderLine(const std::string& line) {
    vcl::TCanvas canvas;
    canvas.Font.Style = vcl::fsBold;
    canvas.Font.Color = vcl::clWhite;
    canvas.Brush.Color = vcl::clBlack;
    // Measured after the font is set, since bold changes the text's size.
    vcl::Surface565 surface(canvas.TextWidth(line), canvas.TextHeight(line));
    canvas.SetTarget(surface.View());
    canvas.TextOut(0, 0, line);
    return surface;
}

const std::vector<PenStroke>& Card2Strokes() {
    static const std::vector<PenStroke> strokes = [] {
        ResetCard2();
        StrokeRecorder recorder;
        for (int tick = 1; tick <= penwyn::kCloseAt; ++tick)
            penwyn::RunPenScript(tick, recorder);
        ResetCard2();
        return recorder.Strokes;
    }();
    return strokes;
}

int RunCard1() {
    cards::ResetUnit(cards::Card::Florrin);
    auto owned = std::make_unique<vcl::HeadlessBackend>();
    // The application takes ownership, so this pointer is good only while app lives; the ticks are
    // read inside the block.
    vcl::HeadlessBackend* backend = owned.get();
    int ticks = 0;
    {
        vcl::TApplication app(std::move(owned));
        app.Initialize();
        app.Title = cards::CardTitle(cards::Card::Florrin);
        backend->AtTick(kCard1GreetingEntryTick + kCard1GreetingTicks,
                        vcl::HeadlessBackend::Key(vcl::EventKind::KeyUp, 'A'));
        cards::CreateForm(app, cards::Card::Florrin);
        while (app.Step()) {
        }
        // A run cut short would otherwise pass as a fast one.
        if (florrin::ScenePhase != 3) throw std::runtime_error("card 1 ended before its colour bars");
        ticks = backend->Ticks();
    }
    cards::ResetUnit(cards::Card::Florrin);
    return ticks;
}

int RunCard2(std::vector<vcl::TRect>* changedPerPresent) {
    ResetCard2();
    auto owned = std::make_unique<vcl::HeadlessBackend>();
    vcl::HeadlessBackend* backend = owned.get();
    // Hooked up only on request, so timed runs don't pay for the recording. Rectangles are
    // appended to what the vector already holds.
    if (changedPerPresent != nullptr)
        backend->OnFrame = [changedPerPresent](const vcl::CapturedFrame& frame) {
            changedPerPresent->push_back(frame.Changed);
        };
    int ticks = 0;
    {
        vcl::TApplication app(std::move(owned));
        app.Initialize();
        app.Title = cards::CardTitle(cards::Card::Penwyn);
        cards::CreateForm(app, cards::Card::Penwyn);
        while (app.Step()) {
        }
        if (penwyn::TickNo != penwyn::kCloseAt) throw std::runtime_error("card 2 ended before its last tick");
        ticks = backend->Ticks();
    }
    ResetCard2();
    return ticks;
}

} // namespace bench
