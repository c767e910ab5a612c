// The one boundary between the platform layer and the machine: a small, pull-based interface that a
// backend (desktop, headless, ...) implements. The layer polls events, reads the clock, waits, sets a
// display mode, presents a 16-bit surface and shows an error box; a backend only converts and presents,
// it never draws. A backend that cannot do something says so once on stderr and carries on.
#pragma once

#include "platform/surface.h"
#include "platform/types.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vcl {

struct DisplayMode {
    int Width = 0;
    int Height = 0;
    int BitCount = 0;
    int RefreshRate = 0; // Hz; 0 when unknown
    friend bool operator==(const DisplayMode& a, const DisplayMode& b) {
        return a.Width == b.Width && a.Height == b.Height && a.BitCount == b.BitCount;
    }
};

enum class EventKind {
    KeyDown,      // Key holds a virtual-key code
    KeyUp,        // Key holds a virtual-key code
    Activate,     // the application became the active one
    Deactivate,   // another application became active
    SurfacesLost, // the display's surfaces were lost (switched away, minimised)
    Paint,        // the window must be drawn anew
    Close,        // the window manager asks the window to close
    Quit,         // the process is asked to end (a signal)
};

struct Event {
    EventKind Kind = EventKind::Paint;
    std::uint16_t Key = 0;
    TShiftState Shift = 0;
};

// Why a display could not be opened or set; the layer turns each into its exception message.
enum class DisplayFailure { None, NotLoaded, CannotInitialize, NoDirectX7, PrimarySurface, Surface };

class Backend {
  public:
    virtual ~Backend() = default;

    // Name of the program, for the error box's title and for messages on stderr.
    virtual void SetTitle(const std::string& title) { (void)title; }
    // Title of the form's window, as the taskbar shows it; the program's name until this is called.
    virtual void SetWindowTitle(const std::string& title) { (void)title; }
    // Connects to the machine (display server, clock). False with a one-line reason when the program
    // cannot run at all here, for example with no display.
    virtual bool Start(std::string& error) {
        (void)error;
        return true;
    }

    // The next pending event, if any; never blocks.
    virtual bool PollEvent(Event& event) = 0;
    // Waits until an event is pending or the millisecond clock reaches `deadline`, whichever comes first.
    // `hasDeadline` false waits for an event only. False when no event can ever come again (a scripted
    // backend at the end of its script); a live backend always returns true.
    virtual bool WaitEvent(std::uint32_t deadline, bool hasDeadline) = 0;

    // The system millisecond clock (wraps at 2^32).
    virtual std::uint32_t Milliseconds() = 0;
    // Blocks the program for `ms` milliseconds.
    virtual void Sleep(std::uint32_t ms) = 0;
    // Seed for Randomize(); by default the clock. Backends that run for real seed from the wall clock at
    // a millisecond or finer, so that every start shows a new run; scripted ones keep a fixed seed.
    virtual std::uint32_t RandomSeed() { return Milliseconds(); }

    // Opens the display connection and a borderless window; false with a failure when impossible.
    virtual DisplayFailure OpenDisplay() = 0;
    // The modes the display reports (unsorted).
    virtual std::vector<DisplayMode> DisplayModes() = 0;
    // Switches to full screen at `mode`; false when the display does not accept it.
    virtual bool SetDisplayMode(const DisplayMode& mode) = 0;
    // Makes the screen's surfaces once a mode is set: the primary, then one of `width` x `height` for
    // the back surface to be presented from. A backend that needs none has nothing to do.
    virtual DisplayFailure MakeSurfaces(int width, int height) {
        (void)width;
        (void)height;
        return DisplayFailure::None;
    }
    // Gives the screen back: the desktop's mode returns. Safe to call more than once.
    virtual void RestoreDisplayMode() = 0;
    // Copies the surface to the screen with its top-left at (x, y); waits for the vertical blank first
    // when asked. Returns false when the screen could not be updated (lost surfaces).
    virtual bool Present(const SurfaceView& surface, int x, int y, bool waitVBlank) = 0;
    // The same, when only `changed` (in surface coordinates; may be empty) differs from the surface this
    // backend presented last; the rest is on the screen already. By default presents the whole surface.
    virtual bool PresentChanged(const SurfaceView& surface, int x, int y, bool waitVBlank,
                                const TRect& changed) {
        (void)changed;
        return Present(surface, x, y, waitVBlank);
    }
    // After a display failed to take the screen: shows the form's window as the form stores it, at its
    // position with its client size, so that it can be seen, painted and given keys.
    virtual void ShowForm(int left, int top, int clientWidth, int clientHeight) {
        (void)left;
        (void)top;
        (void)clientWidth;
        (void)clientHeight;
    }
    // Paints the form's window with one colour while no display mode holds the screen (a failed start).
    virtual void PaintForm(TColor color) { (void)color; }
    // Shows or hides the mouse pointer over the window.
    virtual void ShowCursor(bool visible) { (void)visible; }

    // A modal error box with an error icon and one OK button; stderr when no box can be shown.
    virtual void ShowErrorBox(const std::string& title, const std::string& message) = 0;

    // Called by the frame timer after each tick; lets a scripted backend count ticks.
    virtual void TimerTicked() {}

    // A warning for a user who started the program from a terminal, on stderr; nothing for one who
    // started it from a menu, and nothing where there is no terminal (the default).
    virtual void WarnOnTerminal(const std::string& text) { (void)text; }
};

// The backend a program gets by default; defined by the backend library it links.
std::unique_ptr<Backend> CreateDefaultBackend();

} // namespace vcl
