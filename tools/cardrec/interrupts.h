// Ending cardrec on SIGINT, SIGTERM, SIGHUP or SIGQUIT, wherever it is: the handler only raises a flag
// the run checks between frames, and wakes a watchdog thread. Should the run not have ended half a second
// later (blocked in an open or a read, or deep in an encoder), the watchdog removes every temporary still
// held, says so in one line and ends the process with exit code 130. A result taking its place holds the
// lock, so the watchdog never cuts a rename short.
#pragma once

#include <filesystem>
#include <mutex>

namespace cardrec {

// Installs the handlers and starts the watchdog; call once, early in main.
void InstallInterruptHandlers();

// True once one of the signals has come.
bool InterruptRequested();

// Temporaries the watchdog removes should it have to end the run.
void HoldTemporary(const std::filesystem::path& path);
void ReleaseTemporary(const std::filesystem::path& path);

// The run is ending by itself: from now on the watchdog does nothing, so only one message is printed.
void StopWatchdog();

// Held while a result takes its place and its temporaries are released.
std::unique_lock<std::recursive_mutex> LockTemporaries();

} // namespace cardrec
