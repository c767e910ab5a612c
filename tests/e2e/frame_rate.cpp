// The frame rate a display gives the simplest SDL program: a full-screen window presenting with vsync,
// one colour a frame, for the given seconds (default 3) after a half-second warm-up. Prints
// "frames N seconds S rate R", then the renderer, the video driver and the display's mode with its
// nominal refresh. The end-to-end tests compare a card's run length against it, so the card
// is held to the rate its display really gives, not to a nominal 60 Hz.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "frame_rate: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Window* window = SDL_CreateWindow("frame_rate", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 640,
                                          480, SDL_WINDOW_FULLSCREEN_DESKTOP);
    SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_PRESENTVSYNC) : nullptr;
    if (!renderer) {
        std::fprintf(stderr, "frame_rate: %s\n", SDL_GetError());
        return 1;
    }
    const Uint64 frequency = SDL_GetPerformanceFrequency();
    const Uint64 start = SDL_GetPerformanceCounter();
    Uint64 countFrom = 0;
    long frames = 0;
    for (long n = 0;; ++n) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
        }
        SDL_SetRenderDrawColor(renderer, static_cast<Uint8>(n * 7), 0, static_cast<Uint8>(255 - n * 7), 255);
        SDL_RenderClear(renderer);
        SDL_RenderPresent(renderer);
        const Uint64 now = SDL_GetPerformanceCounter();
        if (countFrom == 0) {
            if (now - start >= frequency / 2) countFrom = now;
            continue;
        }
        ++frames;
        const double elapsed = static_cast<double>(now - countFrom) / static_cast<double>(frequency);
        if (elapsed >= seconds) {
            SDL_RendererInfo info{};
            SDL_GetRendererInfo(renderer, &info);
            SDL_DisplayMode mode{};
            SDL_GetCurrentDisplayMode(SDL_GetWindowDisplayIndex(window), &mode);
            std::printf("frames %ld seconds %.3f rate %.2f renderer %s driver %s mode %dx%d@%d\n", frames,
                        elapsed, frames / elapsed, info.name, SDL_GetCurrentVideoDriver(), mode.w, mode.h,
                        mode.refresh_rate);
            break;
        }
    }
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
