// How a codec reports a failure to the driver that called it. A codec never
// prints a message and never removes a file: it throws CodecError, and the
// driver turns the fault into its message and its clean-up.
#pragma once

namespace zr {

enum class CodecFault {
    unknownBlock,  // a decoder met an item the format does not allow
    corruptData,   // a decoder could not copy the WAV header back, or stored data ended early
    invalidData,   // an encoder's source is not a WAV file it can code
    diskWrite,     // a write to the output failed
    outOfMemory,   // a codec's working arrays could not be had
};

struct CodecError {
    CodecFault fault;
};

// Ends the codec's call with fault; the driver catches it.
[[noreturn]] inline void codecFail(CodecFault fault) { throw CodecError{fault}; }

}  // namespace zr
