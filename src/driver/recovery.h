// What an early end of the run must undo on disk, kept where the interrupt
// handler can act on it: the temporary archive, a scratch copy being made,
// a half-written extracted file, and an old archive that was moved aside.
//
// The state lives in static character arrays and sig_atomic_t flags. Every
// change is made with the interrupt signals blocked (InterruptGuard), so the
// handler always sees a consistent picture; undo() uses only
// async-signal-safe calls (write, open, read, close, unlink, rename,
// utimensat, fsync), so the handler and fatalError's clean-up share it.
#pragma once

#include <cstdint>
#include <string>

namespace zr::recovery {

// Blocks SIGINT, SIGTERM and SIGHUP while it lives; guards nest.
struct InterruptGuard {
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;
};

// True when a path is short enough to be recorded.
bool fits(const std::string& host);

// Forgets everything (the start of a run). Call with interrupts blocked.
void reset();

// Setters take host paths; they return false when a path is too long to
// keep, and then record nothing. Call them under an InterruptGuard, in the
// same guarded step as the file operation they describe.
bool setTemp(const std::string& host);    // the temporary archive exists
void clearTemp();
bool setScratch(const std::string& host);  // a copy in progress (truncation, install)
void clearScratch();
bool setOutput(const std::string& host);  // the temporary file of an entry being extracted
void clearOutput();
// The old archive waits under oldHost (shown to the user as oldName) and
// goes back to archiveHost; time is its modification time.
bool setOld(const std::string& oldHost, const std::string& oldName,
            const std::string& archiveHost, int64_t time);
void clearOld();

// Puts the old archive back under its name, when one was moved aside:
// rename, else copy and then set its time. On failure prints
// "\nError: Cannot rename temp file to archive.\n" and "Archive left in '%s'.\n".
// Forgets it either way. Async-signal-safe.
void restoreOld();

// Removes the temporary archive, a scratch copy and a half-written extracted
// file, then restoreOld(). Async-signal-safe.
void undo();

// The interrupt handler: "\nError: User abort!\n", undo(), _exit(1).
void abortHandler(int signal);

}  // namespace zr::recovery
