// The benchmarks bench/run reads: card 1's heaviest frame and card 2's picture, ours beside SDL2
// surfaces, pixman and cairo; the memory operations the goals are stated against (one memcpy of the
// 16-bit frame, one memset of the 32-bit frame); the 565 conversion and texture uploads of a present; and
// full headless runs of both cards.
#include "card_scenes.h"
#include "peers.h"

#include "platform/canvas.h"
#include "platform/display.h"
#include "platform/pixels.h"
#include "platform/sprites.h"

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <vector>

namespace {

using namespace bench;

// ------------------------------------------------------------------------------- reference costs

void BM_FrameMemcpy565(benchmark::State& state) {
    std::vector<std::uint16_t> from(kFrameWidth * kFrameHeight, 0x1234), to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size() * sizeof(std::uint16_t));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FrameMemcpy565);

void BM_FrameMemset32(benchmark::State& state) {
    std::vector<std::uint32_t> frame(static_cast<std::size_t>(state.range(0) * state.range(1)));
    for (auto _ : state) {
        std::memset(frame.data(), 0, frame.size() * sizeof(std::uint32_t));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FrameMemset32)->Args({800, 600})->Args({1024, 768});

// ------------------------------------------------------------------------ card 1's heaviest frame

// Ours, with the card's own parts: the back surface, a sprite engine with the tiled backdrop and the
// sparks, and the canvas for the lines.
class OurCard1Frame {
  public:
    OurCard1Frame() {
        const Card1Resources& card = Card1();
        surface_.SetSize(kFrameWidth, kFrameHeight);
        auto* backdrop = new vcl::TBackgroundSprite(&engine_);
        backdrop->SetMapSize(kMapColumns, kMapRows);
        backdrop->Image = card.Back.get();
        backdrop->SetZ(-2);
        backdrop->Tile = true;
        backdrop->X = kBackdropX;
        backdrop->Y = kBackdropY;
        for (int c = 0; c < kMapColumns; ++c)
            for (int r = 0; r < kMapRows; ++r)
                backdrop->SetChip(c, r, BackdropChip(c, r));
        for (const Spark& s : Sparks()) {
            auto* spark = new vcl::TImageSpriteEx(&engine_);
            spark->Image = card.Particle.get();
            spark->X = s.X;
            spark->Y = s.Y;
            spark->Width = spark->Image->Width();
            spark->Height = spark->Image->Height();
            spark->AnimPos = s.Pattern;
            spark->Alpha = s.Alpha;
        }
        vcl::TCanvas* canvas = surface_.Canvas();
        canvas->Brush.Color = vcl::clBlack;
        canvas->Font.Color = vcl::clWhite;
        canvas->Font.Style = vcl::fsBold;
    }
    void Draw() {
        surface_.Fill(0);
        engine_.SetSurface(surface_.View());
        engine_.Draw();
        vcl::TCanvas* canvas = surface_.Canvas();
        const std::vector<std::string>& lines = Card1().Lines;
        for (std::size_t i = 0; i < lines.size(); ++i)
            canvas->TextOut(kTextX, kLineStep * static_cast<int>(i), lines[i]);
        canvas->Release();
        surface_.ClearChanged();
    }
    std::uint16_t Pixel565(int x, int y) const { return surface_.Pixels().Pixel(x, y); }

  private:
    vcl::TDirectDrawSurface surface_;
    vcl::TSpriteEngine engine_;
};

OurCard1Frame& OursCard1() {
    static OurCard1Frame frame;
    return frame;
}

// Share of the frame's pixels where a peer's drawing differs from ours.
double DifferingShare(const PeerDrawing& peer, const std::function<std::uint16_t(int, int)>& ours, int width,
                      int height) {
    long differ = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            differ += peer.Pixel565(x, y) != ours(x, y);
    return static_cast<double>(differ) / (static_cast<double>(width) * height);
}

void BM_Card1Frame_Ours(benchmark::State& state) {
    OurCard1Frame& frame = OursCard1();
    for (auto _ : state) {
        frame.Draw();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Card1Frame_Ours);

void RunPeerCard1(benchmark::State& state, std::unique_ptr<PeerDrawing> (*make)()) {
    std::unique_ptr<PeerDrawing> peer = make();
    for (auto _ : state) {
        peer->Draw();
        benchmark::ClobberMemory();
    }
    OurCard1Frame& ours = OursCard1();
    ours.Draw();
    const auto oursAt = [&](int x, int y) { return ours.Pixel565(x, y); };
    state.counters["differing_share"] = DifferingShare(*peer, oursAt, kFrameWidth, kFrameHeight);
}
void BM_Card1Frame_SdlSurfaces(benchmark::State& state) {
    RunPeerCard1(state, MakeSdlCard1Frame);
}
void BM_Card1Frame_Pixman(benchmark::State& state) {
    RunPeerCard1(state, MakePixmanCard1Frame);
}
void BM_Card1Frame_Cairo(benchmark::State& state) {
    RunPeerCard1(state, MakeCairoCard1Frame);
}
BENCHMARK(BM_Card1Frame_SdlSurfaces);
BENCHMARK(BM_Card1Frame_Pixman);
BENCHMARK(BM_Card1Frame_Cairo);

// -------------------------------------------------------------------------------- card 2's picture

void DrawCard2Ours(vcl::Surface565& picture) {
    picture.Fill(0);
    vcl::TCanvas canvas;
    canvas.SetTarget(picture.View());
    canvas.Pen.Width = kPenWidth;
    for (const PenStroke& s : Card2Strokes()) {
        canvas.Pen.Color = s.Colour;
        canvas.MoveTo(s.From.X, s.From.Y);
        canvas.LineTo(s.To.X, s.To.Y);
    }
}

void BM_Card2Picture_Ours(benchmark::State& state) {
    vcl::Surface565 picture(kPictureWidth, kPictureHeight);
    for (auto _ : state) {
        DrawCard2Ours(picture);
        benchmark::ClobberMemory();
    }
    state.counters["strokes"] = static_cast<double>(Card2Strokes().size());
}
BENCHMARK(BM_Card2Picture_Ours);

void BM_Card2Picture_CairoStrokes(benchmark::State& state) {
    std::unique_ptr<PeerDrawing> cairo = MakeCairoCard2Picture();
    for (auto _ : state) {
        cairo->Draw();
        benchmark::ClobberMemory();
    }
    vcl::Surface565 ours(kPictureWidth, kPictureHeight);
    DrawCard2Ours(ours);
    const auto oursAt = [&](int x, int y) { return ours.Pixel(x, y); };
    state.counters["differing_share"] = DifferingShare(*cairo, oursAt, kPictureWidth, kPictureHeight);
}
BENCHMARK(BM_Card2Picture_CairoStrokes);

// ------------------------------------------------------------------------------------------ present

// The conversion a software present does: the 565 frame to the screen's 32-bit pixels.
void BM_Convert565To32_Sdl(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    std::vector<std::uint16_t> from(static_cast<std::size_t>(w) * h, 0xA5C3);
    std::vector<std::uint32_t> to(from.size());
    for (auto _ : state) {
        SDL_ConvertPixels(w, h, SDL_PIXELFORMAT_RGB565, from.data(), w * 2, SDL_PIXELFORMAT_RGB888, to.data(),
                          w * 4);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Convert565To32_Sdl)->Args({800, 600})->Args({1024, 768});

// Ours: what the desktop and Windows backends run on every changed row (0xXXRRGGBB), and the web
// backend for its canvas (0xXXBBGGRR).
void WidenFrames(benchmark::State& state, vcl::PixelOrder order) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    std::vector<std::uint16_t> from(static_cast<std::size_t>(w) * h, 0xA5C3);
    std::vector<std::uint32_t> to(from.size());
    for (auto _ : state) {
        vcl::Widen565(from.data(), to.data(), from.size(), order);
        benchmark::ClobberMemory();
    }
}
void BM_Convert565To32_Ours(benchmark::State& state) {
    WidenFrames(state, vcl::PixelOrder::Xrgb);
}
BENCHMARK(BM_Convert565To32_Ours)->Args({800, 600})->Args({1024, 768});
void BM_Convert565To32_OursCanvasOrder(benchmark::State& state) {
    WidenFrames(state, vcl::PixelOrder::Xbgr);
}
BENCHMARK(BM_Convert565To32_OursCanvasOrder)->Args({800, 600})->Args({1024, 768});

// A table of all 65536 wide colours, one look-up a pixel: the other way to widen, for comparison.
void BM_Convert565To32_Table(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    std::vector<std::uint32_t> table(65536);
    for (std::uint32_t p = 0; p < table.size(); ++p)
        table[p] = vcl::Widen565(static_cast<std::uint16_t>(p), vcl::PixelOrder::Xbgr);
    // A frame of many colours, as a card's is: the table is read all over.
    std::vector<std::uint16_t> from(static_cast<std::size_t>(w) * h);
    for (std::size_t i = 0; i < from.size(); ++i)
        from[i] = static_cast<std::uint16_t>(i * 40503u);
    std::vector<std::uint32_t> to(from.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < from.size(); ++i)
            to[i] = table[from[i]];
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Convert565To32_Table)->Args({800, 600})->Args({1024, 768});

// Card 2's presents through SDL's software renderer, as the desktop backend makes them: the rows
// converted into a 32-bit streaming texture, either the whole frame or the rows the display says changed
// (every present of a full run per iteration).
struct SoftwarePresenter {
    SoftwarePresenter() {
        screen = SDL_CreateRGBSurfaceWithFormat(0, kPictureWidth, kPictureHeight, 32, SDL_PIXELFORMAT_RGB888);
        renderer = SDL_CreateSoftwareRenderer(screen);
        texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                    kPictureWidth, kPictureHeight);
        DrawCard2Ours(picture);
    }
    ~SoftwarePresenter() {
        SDL_DestroyTexture(texture);
        SDL_DestroyRenderer(renderer);
        SDL_FreeSurface(screen);
    }
    void Upload(const vcl::TRect& rows) {
        if (rows.Bottom <= rows.Top) return;
        const SDL_Rect rect{0, rows.Top, kPictureWidth, rows.Bottom - rows.Top};
        void* pixels = nullptr;
        int pitch = 0;
        if (SDL_LockTexture(texture, &rect, &pixels, &pitch) != 0) return;
        for (int r = 0; r < rect.h; ++r)
            vcl::Widen565(picture.Data() + static_cast<std::size_t>(rect.y + r) * kPictureWidth,
                          reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(pixels) + r * pitch),
                          kPictureWidth, vcl::PixelOrder::Xrgb);
        SDL_UnlockTexture(texture);
    }
    void Copy() { SDL_RenderCopy(renderer, texture, nullptr, nullptr); }
    SDL_Surface* screen = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    vcl::Surface565 picture{kPictureWidth, kPictureHeight};
};

const std::vector<vcl::TRect>& Card2ChangedRows() {
    static const std::vector<vcl::TRect> changed = [] {
        std::vector<vcl::TRect> all;
        RunCard2(&all);
        return all;
    }();
    return changed;
}

void BM_Card2Upload_WholeFrame(benchmark::State& state) {
    SoftwarePresenter presenter;
    for (auto _ : state)
        presenter.Upload({0, 0, kPictureWidth, kPictureHeight});
}
BENCHMARK(BM_Card2Upload_WholeFrame);

void BM_Card2Upload_ChangedRowsRun(benchmark::State& state) {
    SoftwarePresenter presenter;
    const std::vector<vcl::TRect>& run = Card2ChangedRows();
    long rows = 0;
    for (const vcl::TRect& r : run)
        rows += r.Bottom - r.Top;
    for (auto _ : state)
        for (const vcl::TRect& r : run)
            presenter.Upload(r);
    state.counters["presents"] = static_cast<double>(run.size());
    state.counters["rows_share"] =
        static_cast<double>(rows) / (static_cast<double>(run.size()) * kPictureHeight);
}
BENCHMARK(BM_Card2Upload_ChangedRowsRun)->Unit(benchmark::kMillisecond);

// The renderer's full-frame copy that follows every upload (32-bit to the screen's 32 bits, in software).
void BM_Card2RenderCopy_WholeFrame(benchmark::State& state) {
    SoftwarePresenter presenter;
    presenter.Upload({0, 0, kPictureWidth, kPictureHeight});
    for (auto _ : state)
        presenter.Copy();
}
BENCHMARK(BM_Card2RenderCopy_WholeFrame);

// ---------------------------------------------------------------------------------- headless runs

void BM_Card1Run(benchmark::State& state) {
    for (auto _ : state)
        state.counters["ticks"] = RunCard1();
}
BENCHMARK(BM_Card1Run)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Card2Run(benchmark::State& state) {
    for (auto _ : state)
        state.counters["ticks"] = RunCard2();
}
BENCHMARK(BM_Card2Run)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
