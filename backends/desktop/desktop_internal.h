// What the desktop backend's files share and nothing else sees: the backend that owns the display (for
// the exit paths), the environment, and the X window behind an SDL window.
#pragma once

#include "desktop_backend.h"
#include "desktop_env.h"

#include <SDL.h>
#include <SDL_syswm.h>

#if CARDS_HAVE_X11
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// Xlib's None would hide DisplayFailure::None.
#undef None
#endif

#include <cstdint>
#include <string>

namespace vcl {

// The backend whose display mode the exit paths give back; null when none is started.
extern DesktopBackend* liveBackend;

// Gives the display mode back on every way out of the process: exit handlers, std::terminate, and (on
// X11) the loss of the server. Called before SDL starts and again after, so that Xlib's handlers stay ours.
void InstallExitSafetyNet();

// Turns every terminating signal a user can send into a quit event (SDL's own handlers stay off).
void InstallSignalHandlers();
// The signal that asked the program to end; 0 when none did.
int EndingSignal();
// Once everything is cleaned up: ends the process by the signal that asked it to end, if one did.
void EndBySignal();

// CLOCK_MONOTONIC in nanoseconds: the clock the presents are timed and paced on.
std::int64_t MonotonicNs();

// Why the screen SDL opened cannot show the frames (its pixel format is one SDL cannot draw into and no
// direct-rendering GL could take them instead); empty when it can.
std::string UnshowableScreen();

#if CARDS_HAVE_X11
// SDL's X connection and X window for a window; both null when the window is not on X.
struct XWindowOf {
    Display* Connection = nullptr;
    ::Window Id = 0;
    explicit XWindowOf(SDL_Window* window) {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
        Connection = info.info.x11.display;
        Id = info.info.x11.window;
    }
};

// DISPLAY's default screen, asked before any window exists: its depth (and whether its colours go through a
// colour map) as a user would name it, and whether the server offers direct rendering. Empty and false
// when the server cannot be reached.
struct XScreenFacts {
    std::string Described;
    bool DirectRendering = false;
};
XScreenFacts XDefaultScreenFacts();
// True when the window's X server offers no direct rendering (neither DRI3 nor DRI2).
bool XServerHasNoDirectRendering(SDL_Window* window);
// True when a window manager runs on the window's X server.
bool XWindowManagerRunning(SDL_Window* window);
// Takes the window off the screen at once and waits until the server has done it, so that nothing of it
// shows once the mode changes next; false when the window is not on X.
bool XWithdrawNow(SDL_Window* window);
// Asks the window manager, as a request to the root window, to make the shown window full screen.
void XAskFullScreen(SDL_Window* window);
// True when the window's X server is XWayland (its outputs are named so), where a mode switch only
// pretends.
bool XServerIsXWayland(SDL_Window* window);

#endif

// The desktop's XRandR layout (desktop_x11_layout.cpp), kept whole around SDL's mode switches; each does
// nothing off X. Puts back a layout a killed card left recorded on the server (at start, hold taken).
void XLayoutRecoverLeft(const std::string& program);
// Before a switch: reads the desktop's layout (or the one recorded) and records it on the server.
void XLayoutBeforeSwitch();
// After SDL has switched: every output but the switched one back as the desktop had it.
void XLayoutAfterSwitch();
// After SDL has given its mode back: the desktop's layout exactly; `last` clears the record.
void XLayoutGiveBack(bool last);
// The same from a crash signal's handler, on the connection opened before.
void XLayoutGiveBackInCrash();
// While true, the X server's refusals of SDL's own requests are not reported (its mode switches ask for
// screen sizes that other outputs rule out; the layout is set right afterwards).
void QuietXRefusals(bool quiet);

// The error box for a card that may not start, shown on DISPLAY with no window of the card's; the keyboard
// focus goes back where it was. False when it could not be shown.
bool ShowRefusalBox(const std::string& title, const std::string& message);

// One card at a time switches an X screen's mode: a selection on the server names the holder, and the
// server drops it when the holder's connection closes, however the holder ends. A card that started while
// another held the screen would take that card's mode for the desktop's and give that back at its end.
class XDisplayHold {
  public:
    XDisplayHold() = default;
    ~XDisplayHold() { Release(); }
    XDisplayHold(const XDisplayHold&) = delete;
    XDisplayHold& operator=(const XDisplayHold&) = delete;
    // Takes the hold for the program `name` on DISPLAY's screen. False with the holder's name in `holder`
    // when another program holds it; true when it is ours or when the program is not on an X server.
    bool Take(const std::string& name, std::string& holder);
    // Renames the holder (the title arrives after the start).
    void Rename(const std::string& name);
    // Takes the hold anew if it was lost while the card runs (a client killed its connection: xkill of
    // its window does that). Asked at most once a second, on `display` (SDL's connection to the server).
    void Keep(void* display, std::uint32_t nowMs);
    void Release();

  private:
    void* connection_ = nullptr; // Xlib's Display
    unsigned long owner_ = 0;
    std::string name_;
    std::uint32_t checkedMs_ = 0;
};
} // namespace vcl
