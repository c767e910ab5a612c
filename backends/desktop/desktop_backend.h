// The desktop backend: runs the platform layer on SDL2 in one borderless full-screen window. Every
// resolution of the display is offered as a 16-bit mode (the RGB565 surface is converted at present time),
// frames never come faster than the display's refresh, and the desktop's mode comes back on every exit.
// When the X server goes away the program ends at once: one line on stderr and exit code 1. A screen whose
// pixels SDL cannot write ends it at start with a reason. Every terminating signal, from the start on, ends
// the loop; the window leaves the screen, the mode comes back, and the program ends by that signal. One card
// at a time switches an X screen: a card started while another holds it says so and exits with 1, leaving
// the screen as it is. A failed start leaves the form's window where the form stores it, painted; the error
// box, modal, shows the stop icon, the message wrapped to the screen and one OK button. Keys SDL has no scan
// code for arrive too, from their X keysym.
#pragma once

#include "frame_pacing.h"
#include "platform/backend.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Surface;
struct SDL_Rect;
union SDL_Event;

namespace vcl {
class XDisplayHold;
namespace desktop {

// The modes to offer for the resolutions a display reports: one 16-bit mode per distinct size, the
// desktop's size included, each at the driver's default refresh rate: the desktop's where the size has it,
// else the listed rate nearest to it (never simply the highest: the cards are paced by the refresh).
std::vector<DisplayMode> OfferedModes(const std::vector<DisplayMode>& reported, const DisplayMode& desktop);

// Whether the driver's vertical-blank wait is real, from the gaps between back-to-back presents timed
// with it on and then off. Medians, because a busy machine makes single presents very slow: a real wait
// keeps presents about a period apart and clearly further apart than without it.
bool DriverWaitsForVBlank(std::vector<std::int64_t> gapsWithWaitNs,
                          std::vector<std::int64_t> gapsWithoutWaitNs, std::int64_t periodNs);

} // namespace desktop

class DesktopBackend final : public Backend {
  public:
    DesktopBackend();
    ~DesktopBackend() override;
    DesktopBackend(const DesktopBackend&) = delete;
    DesktopBackend& operator=(const DesktopBackend&) = delete;

    void SetTitle(const std::string& title) override;
    void SetWindowTitle(const std::string& title) override;
    bool Start(std::string& error) override;

    bool PollEvent(Event& event) override;
    bool WaitEvent(std::uint32_t deadline, bool hasDeadline) override;
    std::uint32_t Milliseconds() override;
    void Sleep(std::uint32_t ms) override;
    // The wall clock in microseconds, folded to 32 bits: launches a millisecond apart differ.
    std::uint32_t RandomSeed() override;

    DisplayFailure OpenDisplay() override;
    std::vector<DisplayMode> DisplayModes() override;
    bool SetDisplayMode(const DisplayMode& mode) override;
    void RestoreDisplayMode() override;
    bool Present(const SurfaceView& surface, int x, int y, bool waitVBlank) override;
    // Converts and sends only the changed rows while the texture (or the window surface) still holds the
    // rest of this surface.
    bool PresentChanged(const SurfaceView& surface, int x, int y, bool waitVBlank,
                        const TRect& changed) override;
    void ShowCursor(bool visible) override;
    void ShowForm(int left, int top, int clientWidth, int clientHeight) override;
    void PaintForm(TColor color) override;

    void ShowErrorBox(const std::string& title, const std::string& message) override;
    void WarnOnTerminal(const std::string& text) override;

  private:
    enum class VBlankSource { Unknown, Driver, Timer };

    void Translate(const SDL_Event& event);
    // A key from its raw X event (an XEvent) when SDL has no scan code for it and drops it.
    void TranslateUnnamedKey(const void* rawEvent);
    // The error box as a panel drawn into the window, modal until closed; false when it cannot be shown.
    bool ShowPanelBox(const std::string& title, const std::string& message);
    // Shows a picture of the window's size in the window, outside the frame path.
    bool ShowPicture(const Surface565& picture);
    // Drops the keys that reached the window while the error box was open.
    void DropKeysSentMeanwhile();
    // Hands the layer a quit once a terminating signal has come.
    void PostSignalQuit();
    // Converts, paces and presents one frame; false when it could not be shown.
    bool ShowFrame(const SurfaceView& surface, int x, int y, bool waitVBlank, const TRect& changed);
    void Deactivated();
    void Activated();
    int WindowDisplay() const;
    bool EnsureTexture(int width, int height);
    bool DrawFrame(const SurfaceView& surface, int x, int y);
    // The software path: converts the changed rows straight into SDL's window surface and says which
    // part of the window must be sent to the screen.
    bool DrawIntoWindowSurface(const SurfaceView& surface, int x, int y, const TRect& changed,
                               SDL_Rect& update);
    void SetDriverVSync(bool on);
    void CalibrateVBlank(const SurfaceView& surface, int x, int y);
    void WatchDriverVBlank(std::int64_t presentedNs);
    void DestroyDisplay();
    // Says once on stderr that `what` failed, with SDL's reason.
    void Report(const std::string& what);
    // Ends the process when the display server goes away; reads the title for its message.
    friend struct DisplayLossHandler;

    std::string programName_;
    std::string title_;
    std::string windowTitle_;
    std::deque<Event> pending_;
    // X key codes of the keys SDL has no scan code for that are down.
    std::vector<unsigned> unnamedKeysDown_;
    // Whether the display stayed closed because a signal came first.
    bool endingBeforeDisplay_ = false;
    // Whether the quit that a terminating signal asks for has been handed to the layer.
    bool signalQuitPosted_ = false;
    // Held from the start to the end: no other card switches the screen meanwhile.
    std::unique_ptr<XDisplayHold> hold_;
    std::set<std::string> reported_;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    int textureWidth_ = 0;
    int textureHeight_ = 0;
    // The surface whose pixels the texture holds; null when the texture holds nothing usable yet.
    const std::uint16_t* textureSource_ = nullptr;
    // Without direct rendering there is no renderer: frames go into SDL's window surface, which the X
    // server shows from shared memory. That saves a 3 MB texture and a full-frame copy on every present.
    bool windowSurfacePath_ = false;
    // What the window surface holds: the window surface itself (SDL makes a new one when the window
    // changes size), the frame's surface and its place; a full redraw when any of them changes.
    const SDL_Surface* drawnScreen_ = nullptr;
    const std::uint16_t* drawnSource_ = nullptr;
    int drawnX_ = 0, drawnY_ = 0, drawnWidth_ = 0, drawnHeight_ = 0;
    bool started_ = false;
    bool fullScreen_ = false;
    // Whether the window shows as the form after a failed start, and the colour it was painted.
    bool formShown_ = false;
    TColor formColor_ = clBtnFace;
    // The window's id on the X server (0 elsewhere), and whether another client destroyed it: SDL would
    // then wait forever for events about it, so nothing asks SDL to touch it again.
    unsigned long xWindow_ = 0;
    bool windowGone_ = false;
    bool active_ = true;

    VBlankSource vblank_ = VBlankSource::Unknown;
    bool driverVSyncOn_ = false;
    FrameSchedule schedule_;
    std::int64_t lastPresentNs_ = 0;
    std::int64_t lastVBlankStartNs_ = 0;
    int watchedPresents_ = 0;
    int fastPresents_ = 0;

    // Present statistics, printed at the end when CARDS_PRESENT_STATS is set.
    bool printStats_ = false;
    std::int64_t statPresents_ = 0;
    std::int64_t statPrepareNs_ = 0;     // upload and draw
    std::int64_t statUploadedRows_ = 0;  // rows converted and sent to the texture,
    std::int64_t statSurfaceRows_ = 0;   // against all the rows of the frames presented
    std::int64_t statPresentCallNs_ = 0; // the renderer's present, with the driver's wait if any
    std::int64_t statPacingWaitNs_ = 0;
    std::int64_t statMinVBlankGapNs_ = 0;
};

} // namespace vcl
