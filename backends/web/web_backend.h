// The browser backend: runs the platform layer in a web page on one <canvas id="screen">. The canvas
// takes the mode's size and the page scales it; requestAnimationFrame, held to 60 Hz, is the vertical
// blank; waits and Sleep yield to the browser (Asyncify), so a blocking message loop runs unchanged.
#pragma once

#include "platform/backend.h"

#include <cstdint>
#include <deque>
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

  private:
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
    // Present cost, published to the page.
    double presentMs_ = 0;
    std::uint64_t presents_ = 0;
};

} // namespace vcl
