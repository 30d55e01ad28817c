// What an early end of the run must undo on disk, kept where the interrupt
// handler can act on it: the temporary archive, a scratch copy being made
// and the half-written extracted files. The archive itself is never moved, so
// removing these is all there is to undo.
//
// The state lives in static character arrays and sig_atomic_t flags. Every
// change is made with the interrupt signals blocked (InterruptGuard), so the
// handler always sees a consistent picture; undo() uses only
// async-signal-safe calls (writeErrorStream, removeHostFile), so the handler and fatalError's
// clean-up share it.
#pragma once

#include <cstdint>
#include <string>

namespace zr::recovery {

// Blocks SIGINT, SIGTERM, SIGHUP and SIGQUIT while it lives; guards nest.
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
bool setTemp(const std::string& host);  // the temporary archive exists
void clearTemp();
bool setScratch(const std::string& host);  // a copy in progress
void clearScratch();
bool setOutput(const std::string& host);  // the temporary file of an entry being extracted
void clearOutput();
// The temporary files of entries restored ahead of their turn (x on several
// cores), at most kAheadSlots at once: addAhead returns the slot recording
// host, or -1 when none is free or the path is too long.
constexpr int kAheadSlots = 1024;
int addAhead(const std::string& host);
void clearAhead(int slot);
// Removes the temporary archive, a scratch copy and the half-written
// extracted files. Async-signal-safe.
void undo();

// The interrupt handler: "\nError: User abort!\n", undo(), _exit(1).
void abortHandler(int signal);

}  // namespace zr::recovery
