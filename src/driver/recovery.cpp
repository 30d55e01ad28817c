// Clean-up after an interrupt or a fatal error, safe to run in signal context.
#include "driver/recovery.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"
#include "stream/stream.h"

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

Path gTemp, gScratch, gOutput, gOld, gOldName, gArchive;
volatile sig_atomic_t gOldTimeLow, gOldTimeHigh;  // int64 in two halves
volatile sig_atomic_t gHandling;
int gGuardDepth;  // main thread only

uint8_t gCopyBuffer[4096];  // not ioBuffer: this may run in signal context

// The longest path kept is 4095 bytes plus its NUL. A longer one returns false before anything is
// touched, so an earlier record in p stays as it was.
bool keep(Path& p, const std::string& text) {
    if (text.size() + 1 > kPathRoom) return false;
    std::memcpy(p.text, text.c_str(), text.size() + 1);
    p.active = 1;
    return true;
}

void say(const char* text) {
    size_t n = std::strlen(text);
    while (n > 0) {
        ssize_t w = ::write(2, text, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        text += w;
        n -= (size_t)w;
    }
}

// write() may accept fewer bytes than asked, so the loop advances by what was taken; a return of 0
// counts as failure rather than looping forever.
bool writeAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= (size_t)w;
    }
    return true;
}

// The copy half of rename-or-copy: from is removed only after to is whole.
bool copyFile(const char* from, const char* to) {
    int in = ::open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    int out = ::open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    for (;;) {
        ssize_t got = ::read(in, gCopyBuffer, sizeof gCopyBuffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) ok = false;
        if (got <= 0) break;
        if (!writeAll(out, gCopyBuffer, (size_t)got)) {
            ok = false;
            break;
        }
    }
    // The data must reach the disk before the source, the only other copy, is unlinked; a failing
    // close() also counts as a failed copy.
    if (ok && ::fsync(out) != 0) ok = false;
    if (::close(out) != 0) ok = false;
    ::close(in);
    if (!ok) {
        ::unlink(to);
        return false;
    }
    ::unlink(from);
    return true;
}

void removeIfActive(Path& p) {
    if (!p.active) return;
    ::unlink(p.text);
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
    gOld.active = 0;
    gHandling = 0;
}

bool fits(const std::string& host) { return host.size() + 1 <= kPathRoom; }

bool setTemp(const std::string& host) { return keep(gTemp, host); }
void clearTemp() { gTemp.active = 0; }
bool setScratch(const std::string& host) { return keep(gScratch, host); }
void clearScratch() { gScratch.active = 0; }
bool setOutput(const std::string& host) { return keep(gOutput, host); }
void clearOutput() { gOutput.active = 0; }

bool setOld(const std::string& oldHost, const std::string& oldName,
            const std::string& archiveHost, int64_t time) {
    // All three lengths are checked before the first keep(), so a refusal never leaves a
    // half-replaced record.
    if (oldHost.size() + 1 > kPathRoom || oldName.size() + 1 > kPathRoom ||
        archiveHost.size() + 1 > kPathRoom)
        return false;
    keep(gOldName, oldName);
    keep(gArchive, archiveHost);
    gOldTimeLow = (sig_atomic_t)(uint32_t)time;
    gOldTimeHigh = (sig_atomic_t)(uint32_t)((uint64_t)time >> 32);
    // Stored last, because restoreOld() tests only gOld.active and then relies on the other texts
    // and the time.
    keep(gOld, oldHost);
    return true;
}

void clearOld() { gOld.active = 0; }

void restoreOld() {
    if (!gOld.active) return;
    gOld.active = 0;
    // A rename keeps the archive's own times; only a copy needs them set.
    if (::rename(gOld.text, gArchive.text) == 0) return;
    if (!copyFile(gOld.text, gArchive.text)) {
        say("\nError: Cannot rename temp file to archive.\n");
        say("Archive left in '");
        say(gOldName.text);
        say("'.\n");
    }
    // Each half passes through uint32_t before widening; otherwise a low half of 0x80000000,
    // negative as a signed int, would sign-extend and overwrite the high half with ones.
    int64_t time = (int64_t)(((uint64_t)(uint32_t)gOldTimeHigh << 32) | (uint32_t)gOldTimeLow);
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = (time_t)time;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ::utimensat(AT_FDCWD, gArchive.text, times, 0);
}

void undo() {
    removeIfActive(gOutput);
    removeIfActive(gScratch);
    removeIfActive(gTemp);
    restoreOld();
}

void abortHandler(int) {
    // A second, different signal arriving during the clean-up returns here, and the first call
    // carries on to _exit().
    if (gHandling) return;
    gHandling = 1;
    flushProgressMarksFromSignal();
    say("\nError: User abort!\n");
    undo();
    ::_exit(1);
}

}  // namespace zr::recovery
