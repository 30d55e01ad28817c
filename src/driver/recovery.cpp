// Clean-up after an interrupt or a fatal error, safe to run in signal context.
#include "driver/recovery.h"

#include <csignal>
#include <cstring>

#include "platform/platform.h"
#include "stream/stream.h"
#include "stream/progress_marks.h"

namespace zr::recovery {

namespace {

// Keeps fixed-size records of the paths a run has in progress and uses them to put the disk back
// when the run ends early. The setters copy a path and raise its flag, and the clear functions
// only lower the flag, leaving the text behind. undo() acts on whichever flags are up: it unlinks
// the unfinished files first, then moves the old archive back. Nothing on that path allocates
// memory or uses stdio, because abortHandler() runs it inside a signal handler.
constexpr size_t kPathRoom = 4096;

struct Path {
    char text[kPathRoom];
    volatile sig_atomic_t active;
};

Path gTemp, gScratch, gOutput;

// Ahead of their turn extracted files have plain names beside the entry's
// name: short paths. The flags apart from the paths, so that a run's reset
// touches only them.
constexpr size_t kAheadRoom = 512;
char gAheadText[kAheadSlots][kAheadRoom];
volatile sig_atomic_t gAheadActive[kAheadSlots];
int gAheadFree;  // main thread only: no slot below it is free
volatile sig_atomic_t gHandling;
int gGuardDepth;  // main thread only

// The longest path kept is 4095 bytes plus its NUL. A longer one returns false before anything is
// touched, so an earlier record in p stays as it was.
bool keep(Path& p, const std::string& text) {
    if (text.size() + 1 > kPathRoom) return false;
    std::memcpy(p.text, text.c_str(), text.size() + 1);
    p.active = 1;
    return true;
}

void say(const char* text) { platform::writeErrorStream(text, std::strlen(text)); }

void removeIfActive(Path& p) {
    if (!p.active) return;
    platform::removeHostFile(p.text);
    p.active = 0;
}

}  // namespace

InterruptGuard::InterruptGuard() {
    // Only the outermost guard changes the signal mask: depth 0 to 1 blocks, and 1 back to 0
    // unblocks.
    if (gGuardDepth++ == 0) platform::blockInterrupts(true);
}

InterruptGuard::~InterruptGuard() {
    if (--gGuardDepth == 0) platform::blockInterrupts(false);
}

void reset() {
    gTemp.active = 0;
    gScratch.active = 0;
    gOutput.active = 0;
    for (volatile sig_atomic_t& active : gAheadActive) active = 0;
    gAheadFree = 0;
    gHandling = 0;
}

bool fits(const std::string& host) { return host.size() + 1 <= kPathRoom; }

bool setTemp(const std::string& host) { return keep(gTemp, host); }
void clearTemp() { gTemp.active = 0; }
bool setScratch(const std::string& host) { return keep(gScratch, host); }
void clearScratch() { gScratch.active = 0; }
bool setOutput(const std::string& host) { return keep(gOutput, host); }
void clearOutput() { gOutput.active = 0; }

int addAhead(const std::string& host) {
    if (host.size() + 1 > kAheadRoom) return -1;
    for (int slot = gAheadFree; slot < kAheadSlots; ++slot) {
        if (gAheadActive[slot]) continue;
        std::memcpy(gAheadText[slot], host.c_str(), host.size() + 1);
        gAheadActive[slot] = 1;
        gAheadFree = slot + 1;
        return slot;
    }
    return -1;
}

void clearAhead(int slot) {
    if (slot < 0 || slot >= kAheadSlots) return;
    gAheadActive[slot] = 0;
    if (slot < gAheadFree) gAheadFree = slot;
}

void undo() {
    removeIfActive(gOutput);
    for (int slot = 0; slot < kAheadSlots; ++slot) {
        if (!gAheadActive[slot]) continue;
        platform::removeHostFile(gAheadText[slot]);
        gAheadActive[slot] = 0;
    }
    removeIfActive(gScratch);
    removeIfActive(gTemp);
}

void abortHandler(int) {
    if (gHandling) return;
    gHandling = 1;
    flushProgressMarksFromSignal();
    say("\nError: User abort!\n");
    undo();
    platform::exitNow(1);
}

}  // namespace zr::recovery
