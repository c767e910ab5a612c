// X11 workarounds: questions asked on SDL's own X connection that SDL does not answer (direct rendering,
// a running window manager).
#include "desktop_internal.h"

#if CARDS_HAVE_X11
#include <X11/Xatom.h>
#undef None

namespace vcl {

// True when the window's X server offers no direct rendering (neither DRI3 nor DRI2), as Xvfb and remote
// displays do: GL there is Mesa's software rasteriser, which for these frames costs a quarter of a core,
// about 90 MB and a second of start-up, where SDL's software renderer needs a few percent, 15 MB and no
// GL. Asked on SDL's own connection: a connection of our own would, when it closes as the server's only
// client, make the server reset and keep SDL waiting some 70 ms.
bool XServerHasNoDirectRendering(SDL_Window* window) {
    Display* display = XWindowOf(window).Connection;
    if (!display) return false;
    int opcode = 0, event = 0, error = 0;
    return !XQueryExtension(display, "DRI3", &opcode, &event, &error) &&
           !XQueryExtension(display, "DRI2", &opcode, &event, &error);
}

// True when a window manager runs on the window's X server (it names its check window on the root
// window, and that window names itself). Without one, asking for full screen is a request nobody answers:
// SDL waits about 100 ms for a change that never comes.
bool XWindowManagerRunning(SDL_Window* window) {
    Display* display = XWindowOf(window).Connection;
    if (!display) return true; // not X: leave full screen to SDL
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == 0) return false;
    auto checkWindowOf = [&](::Window of) -> ::Window {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        ::Window named = 0;
        if (XGetWindowProperty(display, of, check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                               &data) == Success &&
            type == XA_WINDOW && format == 32 && count == 1 && data)
            named = *reinterpret_cast<::Window*>(data);
        if (data) XFree(data);
        return named;
    };
    // A window manager that died leaves its property behind, naming a window that is gone: that error
    // must not end the program.
    XSync(display, False);
    auto* previousHandler = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const ::Window named = checkWindowOf(DefaultRootWindow(display));
    const bool running = named != 0 && checkWindowOf(named) == named;
    XSync(display, False);
    XSetErrorHandler(previousHandler);
    return running;
}

} // namespace vcl
#endif
