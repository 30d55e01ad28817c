// The one way out of the run on an error: every fatal condition, the driver's
// own and the faults the codecs report, ends through fatalError.
#pragma once

#include <stdexcept>
#include <string>

#include "format/codec_error.h"

namespace zr {

// Thrown by fatalError; the program entry catches it, prints the message,
// removes the temporary archive, puts a moved-aside archive back and exits 1.
struct FatalError {
    const char* message;
};

[[noreturn]] void fatalError(const char* message);

// Removes the temporary file of an entry being extracted (the host path the
// clean-up record holds) and forgets it, in one guarded step.
void discardOutput(const std::string& temp);

// Ends the run for a codec's fault with its message: an unknown block writes
// "\nError: Unknown block type encountered -- " at once and ends with
// "Corrupt ZR archive.\n"; the others end with one "\nError: ..." line
// (corrupt archive, invalid data, disk write error, out of memory).
[[noreturn]] void codecFailed(CodecFault fault);

}  // namespace zr
