// The presenter: the RGB565 frame converted into a 32-bit streaming texture or straight into SDL's window
// surface (only the changed rows while the screen still holds the rest), and the backend's present, which
// composes the window, the presenter and the pacer. A screen of a format SDL cannot write ends the program
// at start (UnshowableScreen); other 32-bit formats than XRGB8888 are converted by SDL, more slowly.
#include "desktop_internal.h"
#include "picture_fit.h"

#include "platform/pixels.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

namespace vcl {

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

namespace desktop {

bool Presenter::EnsureTexture(SDL_Renderer* renderer, int width, int height) {
    if (texture_ && textureWidth_ == width && textureHeight_ == height) return true;
    if (texture_) SDL_DestroyTexture(texture_);
    textureSource_ = nullptr; // a new texture holds no frame yet
    // 32-bit, converted here row by row as rows change: the renderer then copies without converting.
    texture_ =
        SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, width, height);
    if (!texture_) {
        textureWidth_ = textureHeight_ = 0;
        report_("streaming texture");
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
// The frame's place on the screen when the mode is shown scaled.
SDL_Rect ScaledRect(const desktop::PictureFit& fit, const FullScreenWindow& window, int x, int y,
                    const SurfaceView& surface) {
    const int left = fit.MapX(x, window.ModeWidth()), top = fit.MapY(y, window.ModeHeight());
    return {left, top, fit.MapX(x + surface.Width, window.ModeWidth()) - left,
            fit.MapY(y + surface.Height, window.ModeHeight()) - top};
}
} // namespace

bool Presenter::Draw(const FullScreenWindow& window, const SurfaceView& surface, int x, int y) {
    SDL_Renderer* renderer = window.Renderer();
    // Black around the frame only where the frame leaves some of the screen uncovered: a clear under a
    // frame that covers it all is a second full-screen write for nothing.
    int outputWidth = 0, outputHeight = 0;
    const bool covers =
        SDL_GetRendererOutputSize(renderer, &outputWidth, &outputHeight) == 0 &&
        !desktop::FitPicture(window.ModeWidth(), window.ModeHeight(), outputWidth, outputHeight).Scaled &&
        FrameCovers(surface, x, y, outputWidth, outputHeight);
    if (!covers) {
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        if (SDL_RenderClear(renderer) != 0) {
            report_("screen clear");
            return false;
        }
    }
    if (surface.Empty()) return true;
    SDL_Rect target{x, y, surface.Width, surface.Height};
    const desktop::PictureFit fit =
        desktop::FitPicture(window.ModeWidth(), window.ModeHeight(), outputWidth, outputHeight);
    if (fit.Scaled) {
        target = ScaledRect(fit, window, x, y, surface);
        SDL_SetTextureScaleMode(texture_, fit.Smooth ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    }
    if (SDL_RenderCopy(renderer, texture_, nullptr, &target) != 0) {
        report_("texture copy");
        return false;
    }
    return true;
}

bool Presenter::DrawIntoWindowSurface(const FullScreenWindow& window, const SurfaceView& surface, int x,
                                      int y, const TRect& changed, SDL_Rect& update) {
    SDL_Surface* screen = SDL_GetWindowSurface(window.Handle());
    if (!screen) {
        report_("window surface");
        return false;
    }
    if (desktop::FitPicture(window.ModeWidth(), window.ModeHeight(), screen->w, screen->h).Scaled)
        return DrawScaledIntoWindowSurface(window, surface, x, y, screen, update);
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
            report_("screen clear");
            return false;
        }
    }
    // The frame's rows and columns that land on the window.
    const int firstRow = std::max(top, -y), endRow = std::min(bottom, screen->h - y);
    const int firstColumn = std::max(0, -x), endColumn = std::min(surface.Width, screen->w - x);
    if (!surface.Empty() && firstRow < endRow && firstColumn < endColumn) {
        if (SDL_MUSTLOCK(screen) && SDL_LockSurface(screen) != 0) {
            report_("window surface lock");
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
    uploadedRows_ += std::max(0, bottom - top);
    surfaceRows_ += std::max(surface.Height, 0);
    return true;
}

bool Presenter::DrawScaledIntoWindowSurface(const FullScreenWindow& window, const SurfaceView& surface, int x,
                                            int y, SDL_Surface* screen, SDL_Rect& update) {
    drawnScreen_ = nullptr; // a later draw 1:1 starts afresh
    update = {0, 0, screen->w, screen->h};
    if (SDL_FillRect(screen, nullptr, SDL_MapRGB(screen->format, 0, 0, 0)) != 0) {
        report_("screen clear");
        return false;
    }
    if (surface.Empty()) return true;
    // Widened into the screen's own format first: SDL stretches only between surfaces of one format.
    if (!widened_ || widened_->w != surface.Width || widened_->h != surface.Height ||
        widened_->format->format != screen->format->format) {
        if (widened_) SDL_FreeSurface(widened_);
        widened_ =
            SDL_CreateRGBSurfaceWithFormat(0, surface.Width, surface.Height, 32, screen->format->format);
        if (!widened_) {
            report_("scaled frame");
            return false;
        }
    }
    const bool xrgb = screen->format->format == SDL_PIXELFORMAT_RGB888 ||
                      screen->format->format == SDL_PIXELFORMAT_ARGB8888;
    for (int r = 0; r < surface.Height; ++r) {
        auto* target =
            static_cast<std::uint8_t*>(widened_->pixels) + static_cast<std::ptrdiff_t>(r) * widened_->pitch;
        if (xrgb) {
            Widen565(surface.Row(r), reinterpret_cast<std::uint32_t*>(target),
                     static_cast<std::size_t>(surface.Width), PixelOrder::Xrgb);
        } else {
            SDL_ConvertPixels(surface.Width, 1, SDL_PIXELFORMAT_RGB565, surface.Row(r), surface.Width * 2,
                              screen->format->format, target, widened_->pitch);
        }
    }
    const desktop::PictureFit fit =
        desktop::FitPicture(window.ModeWidth(), window.ModeHeight(), screen->w, screen->h);
    SDL_Rect target = ScaledRect(fit, window, x, y, surface);
    const int stretched = fit.Smooth && screen->format->BytesPerPixel == 4
                              ? SDL_SoftStretchLinear(widened_, nullptr, screen, &target)
                              : SDL_SoftStretch(widened_, nullptr, screen, &target);
    if (stretched != 0) {
        report_("scaled frame");
        return false;
    }
    uploadedRows_ += surface.Height;
    surfaceRows_ += surface.Height;
    return true;
}

bool Presenter::Prepare(const FullScreenWindow& window, const SurfaceView& surface, int x, int y,
                        const TRect& changed, SDL_Rect& update) {
    if (window.SurfacePath()) return DrawIntoWindowSurface(window, surface, x, y, changed, update);
    if (!surface.Empty()) {
        if (!EnsureTexture(window.Renderer(), surface.Width, surface.Height)) return false;
        // Whole rows: the surface's rows are contiguous in the upload, and strokes rarely span the width.
        SDL_Rect rows{0, std::clamp(changed.Top, 0, surface.Height), surface.Width, 0};
        rows.h = std::clamp(changed.Bottom, rows.y, surface.Height) - rows.y;
        if (textureSource_ != surface.Pixels) rows = {0, 0, surface.Width, surface.Height};
        if (rows.h > 0) {
            void* pixels = nullptr;
            int pitch = 0;
            if (SDL_LockTexture(texture_, &rows, &pixels, &pitch) != 0) {
                textureSource_ = nullptr;
                report_("texture upload");
                return false;
            }
            for (int r = 0; r < rows.h; ++r)
                Widen565(surface.Row(rows.y + r),
                         reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(pixels) + r * pitch),
                         static_cast<std::size_t>(surface.Width), PixelOrder::Xrgb);
            SDL_UnlockTexture(texture_);
        }
        textureSource_ = surface.Pixels;
        uploadedRows_ += rows.h;
        surfaceRows_ += surface.Height;
    }
    return Draw(window, surface, x, y);
}

bool Presenter::Send(const FullScreenWindow& window, const SDL_Rect& update) {
    if (!window.SurfacePath()) {
        SDL_RenderPresent(window.Renderer());
        return true;
    }
    if (update.w > 0 && update.h > 0 && SDL_UpdateWindowSurfaceRects(window.Handle(), &update, 1) != 0) {
        report_("window update");
        drawnScreen_ = nullptr; // redraw it all next time
        return false;
    }
    return true;
}

void Presenter::Forget() {
    textureSource_ = nullptr;
    drawnScreen_ = nullptr;
}

void Presenter::TextureLost() {
    if (texture_) SDL_DestroyTexture(texture_);
    texture_ = nullptr;
    textureSource_ = nullptr;
    textureWidth_ = textureHeight_ = 0;
}

void Presenter::Release() {
    TextureLost();
    if (widened_) SDL_FreeSurface(widened_);
    widened_ = nullptr;
    drawnScreen_ = nullptr;
    drawnSource_ = nullptr;
}

} // namespace desktop

bool DesktopBackend::Present(const SurfaceView& surface, int x, int y, bool waitVBlank) {
    return PresentChanged(surface, x, y, waitVBlank, {0, 0, surface.Width, surface.Height});
}

bool DesktopBackend::PresentChanged(const SurfaceView& surface, int x, int y, bool waitVBlank,
                                    const TRect& changed) {
    if (ShowFrame(surface, x, y, waitVBlank, changed)) return true;
    if (waitVBlank) pacer_.SkipSlot();
    return false;
}

bool DesktopBackend::ShowFrame(const SurfaceView& surface, int x, int y, bool waitVBlank,
                               const TRect& changed) {
    if (!window_.ShowsFrames()) return false;
    const std::int64_t prepareStart = MonotonicNs();
    SDL_Rect update{};
    if (!presenter_.Prepare(window_, surface, x, y, changed, update)) return false;
    const std::int64_t prepared = MonotonicNs();
    if (pacer_.NeedsCheck(waitVBlank)) {
        pacer_.Check([&] {
            presenter_.Draw(window_, surface, x, y);
            presenter_.Send(window_, update);
        });
        // Presenting leaves the back buffer undefined.
        if (!presenter_.Draw(window_, surface, x, y)) return false;
    }
    pacer_.WaitForSlot(MonotonicNs(), waitVBlank);
    const std::int64_t presentStart = MonotonicNs();
    if (!presenter_.Send(window_, update)) return false;
    const std::int64_t presented = MonotonicNs();
    pacer_.Presented(presentStart, presented, waitVBlank);

    ++statPresents_;
    if (printStats_ && statPresents_ == 1) {
        // Wall-clock time, so a script can tell how long the program took from exec to its first frame.
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        std::fprintf(stderr, "%s: first present at %lld.%09ld\n", report_.Program().c_str(),
                     static_cast<long long>(now.tv_sec), now.tv_nsec);
    }
    statPrepareNs_ += prepared - prepareStart;
    statPresentCallNs_ += presented - presentStart;
    return true;
}

} // namespace vcl
