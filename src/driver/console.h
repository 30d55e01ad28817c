// The two output streams of the program. The output stream carries the
// banner, the archive line, deleted names and the listing; the error stream
// everything else. Each print leaves nothing buffered in the output stream,
// so the two interleave on a terminal and nothing is lost when the
// interrupt handler ends the process.
#pragma once

#include <string>

#include "platform/compiler.h"

// The compiler checks the arguments against the format where it can.
#define ZR_PRINTF_LIKE ZR_PRINTF_FORMAT(1, 2)

namespace zr {

// printf to the output stream, then flushed.
void printOut(const char* format, ...) ZR_PRINTF_LIKE;
// printf to the error stream (unbuffered), after flushing the output stream.
void printErr(const char* format, ...) ZR_PRINTF_LIKE;

// While set, printErr on the calling thread appends to *into instead of
// printing (nullptr prints again): a worker keeps a file's progress line
// until the line's turn comes.
void captureErrorStream(std::string* into);

}  // namespace zr
