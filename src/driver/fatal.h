// The one way out of the run on an error: every fatal condition, in the
// driver and in the codecs, ends through fatalError.
#pragma once

#include <stdexcept>
#include <string>

#include "stream/stream.h"

namespace zr {

// Thrown by fatalError; the program entry catches it, prints the message,
// removes the temporary archive, puts a moved-aside archive back and exits 1.
struct FatalError {
    const char* message;
};

[[noreturn]] void fatalError(const char* message);

// A decoder met data it cannot decode, or a write failed. When extracting
// (testMode 0) the output is closed and its file, a temporary one beside the
// entry's name, removed; then prefix is written to the error stream and the
// run ends with message.
[[noreturn]] void abandonOutput(Stream& output, int testMode, const char* prefix,
                                const char* message);

// Removes the temporary file of an entry being extracted (the host path the
// clean-up record holds) and forgets it, in one guarded step.
void discardOutput(const std::string& temp);

// The common case: "\nError: Unknown block type encountered -- " and
// "Corrupt ZR archive.\n".
[[noreturn]] void corruptBlock(Stream& output, int testMode);

}  // namespace zr
