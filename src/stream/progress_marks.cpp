// Progress marks and the error stream's text: written at once, or gathered
// into whole lines when the error stream is a file or a pipe.
#include "stream/progress_marks.h"

#include <atomic>
#include <csignal>
#include <cstdio>

#include "platform/platform.h"

namespace zr {

namespace {

thread_local ProgressSink tlSink = nullptr;
thread_local void* tlSinkContext = nullptr;

}  // namespace

namespace {

// Marks and text waiting for the error stream. The count is what a signal
// handler may write out: a byte is stored before the count takes it in.
char gMarks[4096];
volatile sig_atomic_t gMarkCount = 0;
bool gBufferMarks = false;

void writeMarks(int n) {
    if (n > 0) platform::writeErrorStream(gMarks, (size_t)n);
}

}  // namespace

void emitProgress(char mark) {
    if (tlSink) {
        tlSink(tlSinkContext, mark);
    } else if (gBufferMarks) {
        if (gMarkCount == (sig_atomic_t)sizeof gMarks) flushProgressMarks();
        gMarks[gMarkCount] = mark;
        std::atomic_signal_fence(std::memory_order_release);
        gMarkCount = gMarkCount + 1;
    } else {
        std::fputc(mark, stderr);
    }
}

void emitErrorText(const char* text, size_t n) {
    if (!gBufferMarks) {
        std::fwrite(text, 1, n, stderr);
        return;
    }
    bool lineEnd = false;
    for (size_t i = 0; i < n; ++i) {
        if (gMarkCount == (sig_atomic_t)sizeof gMarks) flushProgressMarks();
        gMarks[gMarkCount] = text[i];
        std::atomic_signal_fence(std::memory_order_release);
        gMarkCount = gMarkCount + 1;
        lineEnd |= text[i] == '\n';
    }
    if (lineEnd) flushProgressMarks();
}

void bufferProgressMarks(bool on) {
    flushProgressMarks();
    gBufferMarks = on;
}

void flushProgressMarks() {
    const int n = (int)gMarkCount;
    if (n == 0) return;
    // Taken before the write: an interrupt now loses these marks rather
    // than printing them twice.
    gMarkCount = 0;
    std::fflush(stderr);
    writeMarks(n);
}

void flushProgressMarksFromSignal() {
    const int n = (int)gMarkCount;
    gMarkCount = 0;
    writeMarks(n);
}

void setProgressSink(ProgressSink sink, void* context) {
    tlSink = sink;
    tlSinkContext = context;
}

}  // namespace zr
