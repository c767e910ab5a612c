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
#include <functional>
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

// Says once on stderr that something is not available, with SDL's reason; shared by the parts below so
// that each failure is said once, whoever meets it.
class Reporter {
  public:
    Reporter();
    void operator()(const std::string& what);
    // The program's name, for the start of every line on stderr.
    const std::string& Program() const { return program_; }

  private:
    std::string program_;
    std::set<std::string> reported_;
};

// The window and the mode (desktop_window.cpp): the one borderless window, made hidden with its renderer
// (none where frames go into SDL's window surface), switched into a 16-bit mode and full screen, taken off
// the screen as the desktop's mode comes back, and shown as the form after a failed start.
class FullScreenWindow {
  public:
    explicit FullScreenWindow(Reporter& report) : report_(report) {}
    DisplayFailure Open(const std::string& title);
    // The modes offered on the window's display.
    std::vector<DisplayMode> Modes() const;
    // Switches into `mode` (one of Modes()); `refreshHz` gets the rate the screen then runs at.
    bool SetMode(const DisplayMode& mode, int& refreshHz);
    void Restore();
    void ShowForm(int left, int top, int clientWidth, int clientHeight);
    // Paints the form's colour while the form shows; false when nothing was painted.
    bool PaintForm(TColor color);
    void SetTitle(const std::string& title);
    // Destroys the renderer and the window; textures made with the renderer must be gone first.
    void Destroy();

    SDL_Window* Handle() const { return window_; }
    SDL_Renderer* Renderer() const { return renderer_; }
    // Whether frames go into SDL's window surface rather than through a renderer.
    bool SurfacePath() const { return surfacePath_; }
    bool FullScreen() const { return fullScreen_; }
    // The mode the card asked for, which the screen may show scaled (0 before a mode is set).
    int ModeWidth() const { return modeWidth_; }
    int ModeHeight() const { return modeHeight_; }
    TColor FormColor() const { return formColor_; }
    // Whether a frame presented now can be seen: full screen, shown, with somewhere to draw it.
    bool ShowsFrames() const;
    // Whether the renderer offers a vertical-blank wait that may be real (not SDL's software imitation).
    bool DriverMayWait() const;
    // The window's id on the X server (0 elsewhere); whether another client destroyed it, after which
    // nothing asks SDL to touch it again (SDL would wait forever for events about it).
    unsigned long XId() const { return xWindow_; }
    bool Gone() const { return gone_; }
    void MarkGone() { gone_ = true; }

  private:
    int DisplayIndex() const;
    // Whether setting a mode changes what the screen shows (not so on Wayland and XWayland).
    bool ModesReallySwitch() const;

    Reporter& report_;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    // Without direct rendering there is no renderer: frames go into SDL's window surface, which the X
    // server shows from shared memory. That saves a 3 MB texture and a full-frame copy on every present.
    bool surfacePath_ = false;
    bool fullScreen_ = false;
    int modeWidth_ = 0, modeHeight_ = 0;
    // Whether the window shows as the form after a failed start, and the colour it was painted.
    bool formShown_ = false;
    TColor formColor_ = clBtnFace;
    unsigned long xWindow_ = 0;
    bool gone_ = false;
};

// The presenter (desktop_present.cpp): the RGB565 frame converted into a 32-bit streaming texture or
// straight into SDL's window surface, only the rows that changed while the screen still holds the rest,
// and sent to the screen.
class Presenter {
  public:
    explicit Presenter(Reporter& report) : report_(report) {}
    // Converts the frame's changed rows; `update` is the part of the window to send (window surface only).
    bool Prepare(const FullScreenWindow& window, const SurfaceView& surface, int x, int y,
                 const TRect& changed, SDL_Rect& update);
    // Draws the texture into the renderer's back buffer, black around it where it leaves the screen bare.
    bool Draw(const FullScreenWindow& window, const SurfaceView& surface, int x, int y);
    bool Send(const FullScreenWindow& window, const SDL_Rect& update);
    // Shows a picture of the window's size in the window, outside the frame path.
    bool ShowPicture(const FullScreenWindow& window, const Surface565& picture);
    // The screen lost what it showed: the next present sends the whole frame.
    void ScreenLost() { drawnScreen_ = nullptr; }
    // Neither the screen nor the texture holds the frame any longer.
    void Forget();
    // The renderer's device was reset, and every texture with it.
    void TextureLost();
    // Destroys the texture, before the renderer goes.
    void Release();
    // Rows converted, against all the rows of the frames presented.
    std::int64_t UploadedRows() const { return uploadedRows_; }
    std::int64_t SurfaceRows() const { return surfaceRows_; }

  private:
    bool EnsureTexture(SDL_Renderer* renderer, int width, int height);
    bool DrawIntoWindowSurface(const FullScreenWindow& window, const SurfaceView& surface, int x, int y,
                               const TRect& changed, SDL_Rect& update);
    // The same on a screen that shows the mode scaled: the whole frame each time.
    bool DrawScaledIntoWindowSurface(const FullScreenWindow& window, const SurfaceView& surface, int x, int y,
                                     SDL_Surface* screen, SDL_Rect& update);

    Reporter& report_;
    SDL_Texture* texture_ = nullptr;
    int textureWidth_ = 0;
    int textureHeight_ = 0;
    // The surface whose pixels the texture holds; null when the texture holds nothing usable yet.
    const std::uint16_t* textureSource_ = nullptr;
    // What the window surface holds: the window surface itself (SDL makes a new one when the window
    // changes size), the frame's surface and its place; a full redraw when any of them changes.
    const SDL_Surface* drawnScreen_ = nullptr;
    const std::uint16_t* drawnSource_ = nullptr;
    int drawnX_ = 0, drawnY_ = 0, drawnWidth_ = 0, drawnHeight_ = 0;
    // The frame widened to the screen's format, the source of a scaled window-surface draw.
    SDL_Surface* widened_ = nullptr;
    std::int64_t uploadedRows_ = 0;
    std::int64_t surfaceRows_ = 0;
};

// The pacer (desktop_pacer.cpp): frames never faster than the refresh, from the driver's vertical-blank
// wait where a check at the first frame finds it real and later presents keep it so, else from the grid
// of refresh periods.
class Pacer {
  public:
    explicit Pacer(Reporter& report) : report_(report) {}
    // A renderer to pace (null on the window-surface path, paced by the grid alone).
    void Open(SDL_Renderer* renderer, bool driverMayWait);
    void Close() { renderer_ = nullptr; }
    // A new mode: a new grid, and a driver wait that was real is checked again.
    void NewMode(int refreshHz);
    // Whether the driver's wait must be checked before this frame, by timing presents of it.
    bool NeedsCheck(bool waitVBlank) const { return waitVBlank && source_ == Source::Unknown; }
    // Times `present` (which draws and presents the frame once) with the driver's wait on and off.
    void Check(const std::function<void()>& present);
    // Waits until the frame ready at `readyNs` may be presented, and sets the driver's wait to match.
    void WaitForSlot(std::int64_t readyNs, bool waitVBlank);
    void Presented(std::int64_t startNs, std::int64_t endNs, bool waitVBlank);
    // A frame that could not be shown still takes its period: a failing screen never speeds ticks up.
    void SkipSlot();
    // Where the vertical blank comes from, for the statistics.
    const char* SourceName() const;
    std::int64_t WaitNs() const { return waitNs_; }
    std::int64_t MinGapNs() const { return minGapNs_; }

  private:
    enum class Source { Unknown, Driver, Timer };
    void SetDriverWait(bool on);
    void Decide(std::vector<std::int64_t> with, std::vector<std::int64_t> without);

    Reporter& report_;
    SDL_Renderer* renderer_ = nullptr;
    Source source_ = Source::Unknown;
    bool driverWaitOn_ = false;
    FrameSchedule schedule_;
    std::int64_t lastPresentNs_ = 0;
    std::int64_t lastVBlankStartNs_ = 0;
    int watchedPresents_ = 0;
    int fastPresents_ = 0;
    std::int64_t waitNs_ = 0;
    std::int64_t minGapNs_ = 0;
};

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
    void Translate(const SDL_Event& event);
    // A key from its raw X event (an XEvent) when SDL has no scan code for it and drops it.
    void TranslateUnnamedKey(const void* rawEvent);
    // The error box as a panel drawn into the window, modal until closed; false when it cannot be shown.
    bool ShowPanelBox(const std::string& title, const std::string& message);
    // Drops the keys that reached the window while the error box was open.
    void DropKeysSentMeanwhile();
    // Hands the layer a quit once a terminating signal has come.
    void PostSignalQuit();
    // Takes the screen's hold anew should another client have killed it.
    void KeepHold();
    // Converts, paces and presents one frame; false when it could not be shown.
    bool ShowFrame(const SurfaceView& surface, int x, int y, bool waitVBlank, const TRect& changed);
    void Deactivated();
    void Activated();
    void DestroyDisplay();
    // Ends the process when the display server goes away; reads the title for its message.
    friend struct DisplayLossHandler;

    desktop::Reporter report_;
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
    bool started_ = false;
    bool active_ = true;

    desktop::FullScreenWindow window_{report_};
    desktop::Presenter presenter_{report_};
    desktop::Pacer pacer_{report_};

    // Present statistics, printed at the end when CARDS_PRESENT_STATS is set.
    bool printStats_ = false;
    std::int64_t statPresents_ = 0;
    std::int64_t statPrepareNs_ = 0;     // upload and draw
    std::int64_t statPresentCallNs_ = 0; // the renderer's present, with the driver's wait if any
};

} // namespace vcl
