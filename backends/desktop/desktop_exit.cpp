// The exit safety net: a display mode left behind outlives the process on X11, so exit handlers,
// std::terminate, the loss of the X server and every terminating signal a user can send all end the
// program without leaving it set. A signal becomes a quit request that the loop ends on; once the backend
// has cleaned up, the program ends by that signal, so that a shell sees it was stopped, not finished. A
// crash signal gives the desktop's screen layout back in its handler, then the process dies by it.
#include "desktop_internal.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace vcl {

#if CARDS_HAVE_X11
struct DisplayLossHandler {
    static int Lost(Display* display);
    static int Refused(Display* display, XErrorEvent* error);
};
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
    if (!installed) {
        installed = true;
        std::atexit(RestoreAtExit);
        previousTerminate = std::set_terminate(RestoreOnTerminate);
    }
#if CARDS_HAVE_X11
    // Xlib's own handler calls exit(), and the exit handlers then ask the dead server to leave full
    // screen: SDL waits for its answer in a loop that never ends, and no signal gets through. Installed
    // before SDL starts as well as after: SDL's shutdown puts back the handler it found, and a refusal
    // that arrives while it closes its connection would otherwise meet Xlib's, which exits with 1.
    XSetIOErrorHandler(DisplayLossHandler::Lost);
    XSetErrorHandler(DisplayLossHandler::Refused);
#endif
}

namespace {

// Signals whose default action ends the process and that a user or the system sends to ask for an end:
// the terminal closed (SIGHUP), Ctrl+C, Ctrl+Backslash, a reader gone from our output (SIGPIPE), kill, timers
// and limits. Those the program was started with ignored (nohup) stay ignored.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGPIPE,   SIGALRM, SIGTERM,
                                  SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGXFSZ, SIGPROF};

std::atomic<int> endingSignal{0};
int wakePipe[2] = {-1, -1};

void OnEndingSignal(int signalNumber) {
    const int savedErrno = errno;
    int none = 0;
    endingSignal.compare_exchange_strong(none, signalNumber);
    // Async-signal-safe: the watcher thread turns the byte into a quit event.
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(wakePipe[1], &byte, 1);
    errno = savedErrno;
}

// Turns each signal into a quit event that wakes the loop from its wait; SDL's queue is safe to push
// into from another thread, not from a signal handler.
void WatchSignals() {
    char byte = 0;
    for (;;) {
        const ssize_t got = read(wakePipe[0], &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
    }
}

} // namespace

namespace {

// Puts `handler` on the signal, unless the program was started with it ignored (nohup).
void Handle(int signalNumber, void (*handler)(int), int flags) {
    struct sigaction previous = {};
    if (sigaction(signalNumber, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) return;
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    sigaction(signalNumber, &action, nullptr);
}

// Signals of a fault or of abort(): the program cannot go on, but the desktop's layout goes back before
// it dies by the same signal (its default action, so that core dumps and exit codes stay).
constexpr int kCrashSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};

void OnCrashSignal(int signalNumber) {
    XLayoutGiveBackInCrash();
    // SA_RESETHAND has put back the default action: a fault comes again as the handler returns, and a
    // sent signal, raised anew, is delivered then.
    raise(signalNumber);
}

void InstallCrashHandlers() {
    // A stack of its own, so that a stack overflow can still be handled.
    static char alternateStack[64 * 1024];
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    sigaltstack(&stack, nullptr);
    for (const int signalNumber : kCrashSignals)
        Handle(signalNumber, OnCrashSignal, SA_RESETHAND | SA_ONSTACK);
}

} // namespace

void InstallSignalHandlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    InstallCrashHandlers();
    if (pipe2(wakePipe, O_CLOEXEC) != 0) return;
    std::thread(WatchSignals).detach();
    for (const int signalNumber : kEndingSignals)
        Handle(signalNumber, OnEndingSignal, SA_RESTART);
}

int EndingSignal() {
    return endingSignal.load();
}

void EndBySignal() {
    // From here on a signal ends the process at once: nothing is left to give back.
    for (const int each : kEndingSignals) {
        struct sigaction current = {};
        if (sigaction(each, nullptr, &current) == 0 && current.sa_handler == OnEndingSignal)
            std::signal(each, SIG_DFL);
    }
    const int signalNumber = endingSignal.load();
    if (signalNumber == 0) return;
    std::fflush(nullptr);
    std::signal(signalNumber, SIG_DFL);
    sigset_t only{};
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signalNumber);
    // A signal whose default action does not end the process (none of ours): the shell's convention.
    _exit(128 + signalNumber);
}

namespace {
bool quietRefusals = false;
} // namespace

void QuietXRefusals(bool quiet) {
    quietRefusals = quiet;
}

#if CARDS_HAVE_X11
// A protocol error is the server refusing one request, for instance a wake-up that SDL sends to a window
// that is being destroyed as the program shuts down. Xlib's own handler would end the program with code
// 1 for it; here each kind is said once on stderr and the program goes on.
int DisplayLossHandler::Refused(Display* display, XErrorEvent* error) {
    if (quietRefusals) return 0;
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
    const char* name = liveBackend && !liveBackend->title_.empty() ? liveBackend->title_.c_str() : "program";
    const char* server = display ? DisplayString(display) : "";
    std::fprintf(stderr, "%s: lost the display: the X server at %s closed the connection\n", name,
                 server && *server ? server : "(unknown)");
    std::fflush(nullptr);
    _exit(1);
}
#endif

} // namespace vcl
