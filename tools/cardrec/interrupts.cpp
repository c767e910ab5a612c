#include "interrupts.h"

#include <pthread.h>
#include <semaphore.h>
#include <unistd.h> // _exit, write: the recorder is a tool, not a card

#include <atomic>
#include <chrono>
#include <csignal>
#include <set>
#include <thread>

namespace cardrec {

namespace {

namespace fs = std::filesystem;

std::atomic<bool> requested{false};
sem_t wakeWatchdog;

// Never destroyed: the watchdog may still use them while the main thread runs exit's destructors.
std::recursive_mutex& TemporariesLock() {
    static auto* lock = new std::recursive_mutex;
    return *lock;
}
std::set<fs::path>& Temporaries() {
    static auto* held = new std::set<fs::path>;
    return *held;
}

extern "C" void OnInterrupt(int) {
    requested = true;
    sem_post(&wakeWatchdog); // async-signal-safe
}

// Long enough for a run that checks the flag to end by itself, short enough to end within a second.
constexpr std::chrono::milliseconds kGrace{500};

void* Watchdog(void*) {
    while (sem_wait(&wakeWatchdog) != 0) {
    }
    std::this_thread::sleep_for(kGrace);
    std::lock_guard<std::recursive_mutex> hold(TemporariesLock());
    std::error_code ignored;
    for (const fs::path& path : Temporaries())
        fs::remove_all(path, ignored);
    static const char message[] = "cardrec: interrupted; nothing written\n";
    [[maybe_unused]] const ssize_t written = write(2, message, sizeof message - 1);
    _exit(130);
}

} // namespace

void InstallInterruptHandlers() {
    sem_init(&wakeWatchdog, 0, 0);
    // A small stack: the default reserves megabytes, which a run under a memory limit wants for frames.
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 64 << 10);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t watchdog;
    pthread_create(&watchdog, &attributes, Watchdog, nullptr);
    pthread_attr_destroy(&attributes);
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaction(signal, &action, nullptr);
}

bool InterruptRequested() {
    return requested;
}

void HoldTemporary(const fs::path& path) {
    std::lock_guard<std::recursive_mutex> hold(TemporariesLock());
    Temporaries().insert(path);
}

void ReleaseTemporary(const fs::path& path) {
    std::lock_guard<std::recursive_mutex> hold(TemporariesLock());
    Temporaries().erase(path);
}

void StopWatchdog() {
    // The watchdog takes this lock before it acts; it is never given back.
    static auto* forGood = new std::unique_lock<std::recursive_mutex>(TemporariesLock());
    (void)forGood;
}

std::unique_lock<std::recursive_mutex> LockTemporaries() {
    return std::unique_lock<std::recursive_mutex>(TemporariesLock());
}

} // namespace cardrec
