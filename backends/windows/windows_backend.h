// The Windows backend: runs the platform layer on Win32 and DirectDraw 7, loaded from "DDraw.dll" at run
// time. The form's borderless window takes the screen in exclusive full-screen mode; presents copy the
// 565 back surface into an off-screen surface of the screen's format and blit it to the primary surface,
// no faster than the refresh rate. The desktop's mode comes back on every exit path.
#pragma once

#include "frame_pacing.h"
#include "platform/backend.h"

#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <vector>

namespace vcl {
namespace windows {

// A 16- or 32-bit RGB pixel layout, as the off-screen surface reports it.
struct PixelLayout {
    int BitCount = 16;
    std::uint32_t RedMask = 0xF800;
    std::uint32_t GreenMask = 0x07E0;
    std::uint32_t BlueMask = 0x001F;
};

// Copies `width` RGB565 pixels into a row of the given layout. False for a layout it cannot write
// (palettes, 24-bit), leaving the row alone.
bool ConvertRow(const std::uint16_t* source, void* target, int width, const PixelLayout& layout);

// The screen's pixels per inch as this program sees them (96 unless it is DPI-aware and the display is
// scaled).
int ScreenPixelsPerInch();

} // namespace windows

class WindowsBackend final : public Backend {
  public:
    WindowsBackend();
    ~WindowsBackend() override;
    WindowsBackend(const WindowsBackend&) = delete;
    WindowsBackend& operator=(const WindowsBackend&) = delete;

    void SetTitle(const std::string& title) override;
    void SetWindowTitle(const std::string& title) override;
    bool Start(std::string& error) override;

    bool PollEvent(Event& event) override;
    bool WaitEvent(std::uint32_t deadline, bool hasDeadline) override;
    std::uint32_t Milliseconds() override;
    void Sleep(std::uint32_t ms) override;
    // The wall clock, with the performance counter for what the wall clock's coarse steps hide.
    std::uint32_t RandomSeed() override;

    DisplayFailure OpenDisplay() override;
    std::vector<DisplayMode> DisplayModes() override;
    bool SetDisplayMode(const DisplayMode& mode) override;
    DisplayFailure MakeSurfaces(int width, int height) override;
    void RestoreDisplayMode() override;
    bool Present(const SurfaceView& surface, int x, int y, bool waitVBlank) override;
    // Converts only the changed rows while the off-screen surface still holds the rest of this surface.
    bool PresentChanged(const SurfaceView& surface, int x, int y, bool waitVBlank,
                        const TRect& changed) override;
    void ShowCursor(bool visible) override;

    void ShowErrorBox(const std::string& title, const std::string& message) override;

    // Window procedure work; public for the static window procedure only.
    std::intptr_t HandleMessage(void* window, unsigned message, std::uintptr_t wParam, std::intptr_t lParam);

  private:
    bool Pump();
    bool RestoreSurfaces();
    void ReleaseSurfaces();
    void ReleaseDirectDraw();
    void WaitForFrameSlot();
    std::int64_t NowNs() const;
    // Says once on stderr that `what` failed, with the error code.
    void Report(const std::string& what, long code);

    struct Impl;
    Impl* impl_;
    std::string title_ = "program";
    std::string windowTitle_;
    std::deque<Event> pending_;
    std::set<std::string> reported_;
    bool started_ = false;
    bool exclusive_ = false;
    bool modeSet_ = false;
    bool active_ = true;
    bool cursorVisible_ = true;
    FrameSchedule pacer_;
    windows::PixelLayout layout_;
    // The surface whose pixels the off-screen surface holds; null when it holds nothing usable.
    const std::uint16_t* offscreenSource_ = nullptr;
};

} // namespace vcl
