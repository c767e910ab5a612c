// The exit safety net: a display mode left behind outlives the process on X11, so exit handlers,
// std::terminate and the loss of the X server all end the program without leaving it set.
#include "desktop_internal.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>

#if CARDS_HAVE_X11
#include <unistd.h>
#endif

namespace vcl {

#if CARDS_HAVE_X11
struct DisplayLossHandler {
    static int Lost(Display* display);
    static int Refused(Display* display, XErrorEvent* error);
    static pid_t owner; // the process that reports the loss
};
pid_t DisplayLossHandler::owner = 0;

#endif

DesktopBackend* liveBackend = nullptr;

namespace {

std::terminate_handler previousTerminate = nullptr;

// A display mode left behind outlives the process on X11, so every way out gives it back.
void RestoreAtExit() {
    if (liveBackend) liveBackend->RestoreDisplayMode();
}

[[noreturn]] void RestoreOnTerminate() {
    RestoreAtExit();
    if (previousTerminate) previousTerminate();
    std::abort();
}

} // namespace

void InstallExitSafetyNet() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    std::atexit(RestoreAtExit);
    previousTerminate = std::set_terminate(RestoreOnTerminate);
#if CARDS_HAVE_X11
    // Xlib's own handler calls exit(), and the exit handlers then ask the dead server to leave full
    // screen: SDL waits for its answer in a loop that never ends, and no signal gets through.
    DisplayLossHandler::owner = getpid();
    XSetIOErrorHandler(DisplayLossHandler::Lost);
    XSetErrorHandler(DisplayLossHandler::Refused);
#endif
}

#if CARDS_HAVE_X11
// A protocol error is the server refusing one request, for instance a wake-up that SDL sends to a window
// that is being destroyed as the program shuts down. Xlib's own handler would end the program with code
// 1 for it; here each kind is said once on stderr and the program goes on.
int DisplayLossHandler::Refused(Display* display, XErrorEvent* error) {
    static std::pair<int, int> seen[16];
    static int count = 0;
    const std::pair<int, int> kind{error->error_code, error->request_code};
    for (int i = 0; i < count; ++i)
        if (seen[i] == kind) return 0;
    if (count < 16) seen[count++] = kind;
    char text[128] = "";
    XGetErrorText(display, error->error_code, text, sizeof text);
    const char* name = liveBackend && !liveBackend->title_.empty() ? liveBackend->title_.c_str() : "program";
    std::fprintf(stderr, "%s: the X server refused a request (%s, request code %d); going on\n", name, text,
                 error->request_code);
    return 0;
}

// Called by Xlib, on whichever thread, once the connection to the X server is broken; it must not return.
// Every window, mode and grab died with the server, and nothing may talk to it again, so no exit
// handler or destructor runs: one line on stderr, the output flushed, and out.
int DisplayLossHandler::Lost(Display* display) {
    // The error box's forked child says nothing: the program reports the loss once.
    if (getpid() != owner) _exit(1);
    const char* name = liveBackend && !liveBackend->title_.empty() ? liveBackend->title_.c_str() : "program";
    const char* server = display ? DisplayString(display) : "";
    std::fprintf(stderr, "%s: lost the display: the X server at %s closed the connection\n", name,
                 server && *server ? server : "(unknown)");
    std::fflush(nullptr);
    _exit(1);
}
#endif

} // namespace vcl
