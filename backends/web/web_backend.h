// The browser backend: runs the platform layer in a web page on one <canvas id="screen">. The canvas
// takes the mode's size and the page scales it; requestAnimationFrame, held to 60 Hz, is the vertical
// blank; waits and Sleep yield to the browser (Asyncify), so a blocking message loop runs unchanged.
#pragma once

#include "platform/backend.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vcl {
namespace web {

// The virtual-key code for a DOM KeyboardEvent.code, which names the key's place ("KeyA" is the key
// with Ф/A under any layout, "IntlBackslash", "AudioVolumeMute", ...); 0xFF for a key with no known code.
std::uint16_t VirtualKeyFromCode(const std::string& code);

// The 16-bit modes offered: common 4:3 sizes, plus the page's own (`pageMode`, when it has a size).
std::vector<DisplayMode> OfferedModes(const DisplayMode& pageMode);

} // namespace web

// Text the page hands the program before it starts: a string property of the page's Module object, or a
// data- attribute of its body (WebPageData("card") for data-card); nothing when the page gives none or
// there is no page.
std::optional<std::string> WebModuleText(const char* property);
std::optional<std::string> WebPageData(const char* key);

// Hands the page the card's whole text (Module.onCardText, its lines joined by line feeds), then tells it
// of each text the card writes on screen the first time it does (Module.onTextWritten): what the page
// gives screen readers.
void WebShareCardText(const std::string& text);

// With a function Module.onVirtualFrame on the page, the backend runs on a virtual clock instead, for a
// recording made in the page: time moves only when the program sleeps, waits or presents (each vertical
// blank on the 60 Hz grid), the seed is 1, nothing is drawn, and each present is handed over as
// Module.onVirtualFrame(rgba, width, height, microseconds, differs) and awaited; `rgba` is a view into
// wasm memory, valid during the call, and `differs` is false when the picture is the one handed before.
// Module.onVirtualEnd(microseconds) hears when the run ended.
class WebBackend final : public Backend {
  public:
    WebBackend();
    ~WebBackend() override;
    WebBackend(const WebBackend&) = delete;
    WebBackend& operator=(const WebBackend&) = delete;

    void SetTitle(const std::string& title) override;
    bool Start(std::string& error) override;

    bool PollEvent(Event& event) override;
    bool WaitEvent(std::uint32_t deadline, bool hasDeadline) override;
    std::uint32_t Milliseconds() override;
    void Sleep(std::uint32_t ms) override;
    // The wall clock in microseconds, folded to 32 bits: pages opened a millisecond apart differ.
    std::uint32_t RandomSeed() override;

    DisplayFailure OpenDisplay() override;
    std::vector<DisplayMode> DisplayModes() override;
    bool SetDisplayMode(const DisplayMode& mode) override;
    void RestoreDisplayMode() override;
    bool Present(const SurfaceView& surface, int x, int y, bool waitVBlank) override;
    // Converts and uploads only the changed rows while the canvas still holds the rest of this surface.
    bool PresentChanged(const SurfaceView& surface, int x, int y, bool waitVBlank,
                        const TRect& changed) override;
    void ShowCursor(bool visible) override;

    void ShowErrorBox(const std::string& title, const std::string& message) override;

    // Called by the page's event handlers.
    void Push(const Event& event) { pending_.push_back(event); }

    bool VirtualClock() const { return virtual_; }
    // On the virtual clock: a key pressed and released at `ms`, and a call after each present with its time.
    void TapAt(std::uint32_t ms, std::uint16_t key);
    std::function<void(std::uint64_t microseconds)> OnVirtualPresent;

  private:
    // Sizes the converted frame to the surface and gives the rows to convert: the changed ones, or all
    // when the surface is another than the one converted last. True when the size was new.
    bool RowsToConvert(const SurfaceView& surface, const TRect& changed, int& top, int& bottom);
    bool PresentVirtual(const SurfaceView& surface, bool waitVBlank, const TRect& changed);

    std::string title_ = "program";
    std::deque<Event> pending_;
    std::vector<std::uint32_t> rgba_; // the converted frame, read in place by the page
    int rgbaWidth_ = 0;
    int rgbaHeight_ = 0;
    const std::uint16_t* shownSource_ = nullptr; // the surface whose pixels the canvas holds
    bool started_ = false;
    bool displayOpen_ = false;
    bool modeSet_ = false;
    bool endReported_ = false;
    bool virtual_ = false;
    std::uint64_t nowMicroseconds_ = 0;               // the virtual clock
    std::deque<std::pair<std::uint64_t, Event>> due_; // taps on the virtual clock, by due time
    std::vector<std::uint32_t> row_;                  // a converted row, compared before it is kept
    bool handedAny_ = false;
    // Present cost, published to the page.
    double presentMs_ = 0;
    std::uint64_t presents_ = 0;
};

} // namespace vcl
