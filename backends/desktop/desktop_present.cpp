// Present and pacing: the RGB565 frame converted into a streaming texture or straight into SDL's window
// surface (only the changed rows), and frames never faster than the refresh, from the driver's vertical
// blank wait where it is real, else from a grid of refresh periods.
#include "desktop_internal.h"

#include "platform/pixels.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

namespace vcl {
namespace desktop {

namespace {
std::int64_t Median(std::vector<std::int64_t> values) {
    if (values.empty()) return 0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}
} // namespace

bool DriverWaitsForVBlank(std::vector<std::int64_t> gapsWithWaitNs,
                          std::vector<std::int64_t> gapsWithoutWaitNs, std::int64_t periodNs) {
    const std::int64_t with = Median(std::move(gapsWithWaitNs));
    const std::int64_t without = Median(std::move(gapsWithoutWaitNs));
    return with >= periodNs * 3 / 4 && with - without >= periodNs / 3;
}

} // namespace desktop

namespace {

std::int64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void SleepUntilNs(std::int64_t deadlineNs) {
    timespec at{};
    at.tv_sec = static_cast<time_t>(deadlineNs / 1'000'000'000);
    at.tv_nsec = static_cast<long>(deadlineNs % 1'000'000'000);
    // Signals interrupt the sleep; they arrive as events later, so just sleep on.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

constexpr int kCalibrationPresents = 10;
// Under a real wait, presents never come much closer than a period once the driver's queue is full; many
// that do mean the wait is not real after all.
constexpr int kWatchWindow = 16;
constexpr int kFastPresentsToDistrust = 8;

} // namespace

std::string UnshowableScreen() {
    SDL_DisplayMode desktopMode{};
    if (SDL_GetDesktopDisplayMode(0, &desktopMode) != 0) return {}; // nothing known: let the window try
    const Uint32 format = desktopMode.format;
    if (format != SDL_PIXELFORMAT_UNKNOWN && !SDL_ISPIXELFORMAT_INDEXED(format) &&
        SDL_BITSPERPIXEL(format) >= 15) {
        const std::uint16_t in = 0;
        std::uint32_t out[2] = {};
        if (SDL_ConvertPixels(1, 1, SDL_PIXELFORMAT_RGB565, &in, 2, format, out, sizeof out) == 0) return {};
    }
    std::string described = SDL_GetPixelFormatName(format);
#if CARDS_HAVE_X11
    // SDL knows no 30-bit or 8-bit pixels; GL with direct rendering still takes 32-bit textures there.
    if (std::strcmp(SDL_GetCurrentVideoDriver(), "x11") == 0) {
        const XScreenFacts screen = XDefaultScreenFacts();
        if (screen.DirectRendering) return {};
        if (!screen.Described.empty()) described = screen.Described;
    }
#endif
    return "cannot show frames on this screen: its pixel format (" + described +
           ") is not one SDL can draw into; a screen of 16 or 24 bits per pixel shows them";
}

bool DesktopBackend::EnsureTexture(int width, int height) {
    if (texture_ && textureWidth_ == width && textureHeight_ == height) return true;
    if (texture_) SDL_DestroyTexture(texture_);
    textureSource_ = nullptr; // a new texture holds no frame yet
    // 32-bit, converted here row by row as rows change: the renderer then copies without converting.
    texture_ =
        SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, width, height);
    if (!texture_) {
        textureWidth_ = textureHeight_ = 0;
        Report("streaming texture");
        return false;
    }
    textureWidth_ = width;
    textureHeight_ = height;
    return true;
}

namespace {
// Whether the frame, placed at (x, y), hides every pixel of a width x height screen.
bool FrameCovers(const SurfaceView& surface, int x, int y, int width, int height) {
    return !surface.Empty() && x <= 0 && y <= 0 && x + surface.Width >= width && y + surface.Height >= height;
}
} // namespace

bool DesktopBackend::DrawFrame(const SurfaceView& surface, int x, int y) {
    // Black around the frame only where the frame leaves some of the screen uncovered: a clear under a
    // frame that covers it all is a second full-screen write for nothing.
    int outputWidth = 0, outputHeight = 0;
    const bool covers = SDL_GetRendererOutputSize(renderer_, &outputWidth, &outputHeight) == 0 &&
                        FrameCovers(surface, x, y, outputWidth, outputHeight);
    if (!covers) {
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        if (SDL_RenderClear(renderer_) != 0) {
            Report("screen clear");
            return false;
        }
    }
    if (surface.Empty()) return true;
    const SDL_Rect target{x, y, surface.Width, surface.Height};
    if (SDL_RenderCopy(renderer_, texture_, nullptr, &target) != 0) {
        Report("texture copy");
        return false;
    }
    return true;
}

bool DesktopBackend::DrawIntoWindowSurface(const SurfaceView& surface, int x, int y, const TRect& changed,
                                           SDL_Rect& update) {
    SDL_Surface* screen = SDL_GetWindowSurface(window_);
    if (!screen) {
        Report("window surface");
        return false;
    }
    // Whole rows of the frame, as on the texture path; all of it when the window surface holds
    // something else.
    int top = std::clamp(changed.Top, 0, std::max(surface.Height, 0));
    int bottom = std::clamp(changed.Bottom, top, std::max(surface.Height, 0));
    const bool full = screen != drawnScreen_ || screen->w != drawnWidth_ || screen->h != drawnHeight_ ||
                      surface.Pixels != drawnSource_ || x != drawnX_ || y != drawnY_;
    if (full) {
        top = 0;
        bottom = std::max(surface.Height, 0);
        if (!FrameCovers(surface, x, y, screen->w, screen->h) &&
            SDL_FillRect(screen, nullptr, SDL_MapRGB(screen->format, 0, 0, 0)) != 0) {
            Report("screen clear");
            return false;
        }
    }
    // The frame's rows and columns that land on the window.
    const int firstRow = std::max(top, -y), endRow = std::min(bottom, screen->h - y);
    const int firstColumn = std::max(0, -x), endColumn = std::min(surface.Width, screen->w - x);
    if (!surface.Empty() && firstRow < endRow && firstColumn < endColumn) {
        if (SDL_MUSTLOCK(screen) && SDL_LockSurface(screen) != 0) {
            Report("window surface lock");
            return false;
        }
        const bool xrgb = screen->format->format == SDL_PIXELFORMAT_RGB888 ||
                          screen->format->format == SDL_PIXELFORMAT_ARGB8888;
        const int width = endColumn - firstColumn;
        for (int r = firstRow; r < endRow; ++r) {
            auto* target = static_cast<std::uint8_t*>(screen->pixels) +
                           static_cast<std::ptrdiff_t>(y + r) * screen->pitch +
                           static_cast<std::ptrdiff_t>(x + firstColumn) * screen->format->BytesPerPixel;
            const std::uint16_t* source = surface.Row(r) + firstColumn;
            if (xrgb) {
                Widen565(source, reinterpret_cast<std::uint32_t*>(target), static_cast<std::size_t>(width),
                         PixelOrder::Xrgb);
            } else {
                SDL_ConvertPixels(width, 1, SDL_PIXELFORMAT_RGB565, source, width * 2, screen->format->format,
                                  target, screen->pitch);
            }
        }
        if (SDL_MUSTLOCK(screen)) SDL_UnlockSurface(screen);
    }
    drawnScreen_ = screen;
    drawnSource_ = surface.Pixels;
    drawnX_ = x;
    drawnY_ = y;
    drawnWidth_ = screen->w;
    drawnHeight_ = screen->h;
    if (full) {
        update = {0, 0, screen->w, screen->h};
    } else if (firstRow < endRow) {
        update = {0, y + firstRow, screen->w, endRow - firstRow};
    } else {
        update = {0, 0, 0, 0};
    }
    statUploadedRows_ += std::max(0, bottom - top);
    statSurfaceRows_ += std::max(surface.Height, 0);
    return true;
}

void DesktopBackend::SetDriverVSync(bool on) {
    if (driverVSyncOn_ == on) return;
    driverVSyncOn_ = on;
    if (SDL_RenderSetVSync(renderer_, on ? 1 : 0) != 0 && on) {
        Report("vertical blank wait");
        vblank_ = VBlankSource::Timer;
    }
}

void DesktopBackend::CalibrateVBlank(const SurfaceView& surface, int x, int y) {
    // The same frame shown again and again, so the check cannot be seen.
    auto presentGaps = [&](bool withWait) {
        SetDriverVSync(withWait);
        std::vector<std::int64_t> gaps;
        std::int64_t previous = MonotonicNs();
        for (int i = 0; i < kCalibrationPresents; ++i) {
            DrawFrame(surface, x, y);
            SDL_RenderPresent(renderer_);
            const std::int64_t now = MonotonicNs();
            gaps.push_back(now - previous);
            previous = now;
        }
        return gaps;
    };
    std::vector<std::int64_t> without = presentGaps(false);
    std::vector<std::int64_t> with = presentGaps(true);
    if (vblank_ == VBlankSource::Timer) return;
    if (desktop::DriverWaitsForVBlank(std::move(with), std::move(without), schedule_.PeriodNs())) {
        vblank_ = VBlankSource::Driver;
    } else {
        vblank_ = VBlankSource::Timer;
        SetDriverVSync(false);
    }
}

void DesktopBackend::WatchDriverVBlank(std::int64_t presentedNs) {
    if (lastPresentNs_ != 0 && presentedNs - lastPresentNs_ < schedule_.PeriodNs() * 3 / 4) ++fastPresents_;
    lastPresentNs_ = presentedNs;
    if (++watchedPresents_ < kWatchWindow) return;
    if (fastPresents_ >= kFastPresentsToDistrust) {
        vblank_ = VBlankSource::Timer;
        SetDriverVSync(false);
    }
    watchedPresents_ = fastPresents_ = 0;
}

bool DesktopBackend::Present(const SurfaceView& surface, int x, int y, bool waitVBlank) {
    return PresentChanged(surface, x, y, waitVBlank, {0, 0, surface.Width, surface.Height});
}

bool DesktopBackend::PresentChanged(const SurfaceView& surface, int x, int y, bool waitVBlank,
                                    const TRect& changed) {
    if (ShowFrame(surface, x, y, waitVBlank, changed)) return true;
    // A frame that could not be shown still takes its period: a failing screen never speeds the ticks up.
    if (waitVBlank) SleepUntilNs(schedule_.NextFrame(MonotonicNs()));
    return false;
}

bool DesktopBackend::ShowFrame(const SurfaceView& surface, int x, int y, bool waitVBlank,
                               const TRect& changed) {
    if ((!renderer_ && !windowSurfacePath_) || !fullScreen_) return false;
    if (SDL_GetWindowFlags(window_) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) return false;

    const std::int64_t prepareStart = MonotonicNs();
    SDL_Rect update{};
    if (windowSurfacePath_) {
        if (!DrawIntoWindowSurface(surface, x, y, changed, update)) return false;
    } else if (!surface.Empty()) {
        if (!EnsureTexture(surface.Width, surface.Height)) return false;
        // Whole rows: the surface's rows are contiguous in the upload, and strokes rarely span the width.
        SDL_Rect rows{0, std::clamp(changed.Top, 0, surface.Height), surface.Width, 0};
        rows.h = std::clamp(changed.Bottom, rows.y, surface.Height) - rows.y;
        if (textureSource_ != surface.Pixels) rows = {0, 0, surface.Width, surface.Height};
        if (rows.h > 0) {
            void* pixels = nullptr;
            int pitch = 0;
            if (SDL_LockTexture(texture_, &rows, &pixels, &pitch) != 0) {
                textureSource_ = nullptr;
                Report("texture upload");
                return false;
            }
            for (int r = 0; r < rows.h; ++r)
                Widen565(surface.Row(rows.y + r),
                         reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(pixels) + r * pitch),
                         static_cast<std::size_t>(surface.Width), PixelOrder::Xrgb);
            SDL_UnlockTexture(texture_);
        }
        textureSource_ = surface.Pixels;
        statUploadedRows_ += rows.h;
        statSurfaceRows_ += surface.Height;
    }
    if (!windowSurfacePath_ && !DrawFrame(surface, x, y)) return false;
    const std::int64_t prepared = MonotonicNs();
    if (waitVBlank && vblank_ == VBlankSource::Unknown) {
        CalibrateVBlank(surface, x, y);
        // Presenting leaves the back buffer undefined.
        if (!DrawFrame(surface, x, y)) return false;
    }

    const std::int64_t ready = MonotonicNs();
    if (waitVBlank) {
        std::int64_t due = ready;
        if (vblank_ == VBlankSource::Timer) {
            due = schedule_.NextFrame(ready);
        } else if (lastVBlankStartNs_ != 0) {
            // Free under a real wait, where presents are a period apart anyway; a wait that is not quite
            // real still never gets frames faster than the refresh.
            due = std::max(ready, lastVBlankStartNs_ + schedule_.PeriodNs());
        }
        if (due > ready) SleepUntilNs(due);
    }
    if (vblank_ != VBlankSource::Timer) SetDriverVSync(waitVBlank);
    const std::int64_t presentStart = MonotonicNs();
    if (!windowSurfacePath_) {
        SDL_RenderPresent(renderer_);
    } else if (update.w > 0 && update.h > 0 && SDL_UpdateWindowSurfaceRects(window_, &update, 1) != 0) {
        Report("window update");
        drawnScreen_ = nullptr; // redraw it all next time
        return false;
    }
    const std::int64_t presented = MonotonicNs();
    if (waitVBlank && vblank_ == VBlankSource::Driver) WatchDriverVBlank(presented);

    ++statPresents_;
    if (printStats_ && statPresents_ == 1) {
        // Wall-clock time, so a script can tell how long the program took from exec to its first frame.
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        std::fprintf(stderr, "%s: first present at %lld.%09ld\n", programName_.c_str(),
                     static_cast<long long>(now.tv_sec), now.tv_nsec);
    }
    statPrepareNs_ += prepared - prepareStart;
    statPacingWaitNs_ += presentStart - ready;
    statPresentCallNs_ += presented - presentStart;
    if (waitVBlank) {
        const std::int64_t gap = presentStart - lastVBlankStartNs_;
        if (lastVBlankStartNs_ != 0 && (statMinVBlankGapNs_ == 0 || gap < statMinVBlankGapNs_))
            statMinVBlankGapNs_ = gap;
        lastVBlankStartNs_ = presentStart;
    }
    return true;
}

} // namespace vcl
