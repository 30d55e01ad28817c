// Progress marks and the error stream's text, in the order they were made.
#pragma once

#include <cstddef>

namespace zr {

// Writes one progress mark ("o", "c") to the error stream, or to the sink set
// for this thread (used to keep progress lines in order when packing in parallel).
void emitProgress(char mark);
using ProgressSink = void (*)(void* context, char mark);
void setProgressSink(ProgressSink sink, void* context);  // nullptr restores stderr

// Marks for the error stream itself (no sink set) normally go out one by one,
// as a terminal shows them. With buffering on (an error stream that is a file
// or a pipe) they wait in a small buffer with the error stream's text
// (emitErrorText), written out at the end of each line of text, when the
// buffer fills and by flushProgressMarks, so that a file's line costs one
// write instead of one per mark and per piece. One thread (the main one)
// writes the error stream.
void bufferProgressMarks(bool on);
void flushProgressMarks();
// Text for the error stream, in order with the marks: written at once when
// buffering is off, else buffered up to its last line end.
void emitErrorText(const char* text, size_t n);
// The same from a signal handler: async-signal-safe calls only.
void flushProgressMarksFromSignal();

}  // namespace zr
