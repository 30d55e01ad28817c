// fatalError, the messages of the codecs' faults, and the clean-up of a
// half-written output file.
#include "driver/fatal.h"

#include "driver/console.h"
#include "driver/recovery.h"
#include "platform/platform.h"

namespace zr {

// Only the pointer is stored, so the text must outlive the unwinding, as a string literal does.
void fatalError(const char* message) { throw FatalError{message}; }

// The record is cleared last, so it still names the file while the removal is being tried.
void discardOutput(const std::string& temp) {
    recovery::InterruptGuard guard;
    platform::removeHostFile(temp.c_str());
    recovery::clearOutput();
}

void codecFailed(CodecFault fault) {
    switch (fault) {
        case CodecFault::unknownBlock:
            printErr("\nError: Unknown block type encountered -- ");
            fatalError("Corrupt ZR archive.\n");
        case CodecFault::corruptData: fatalError("\nError: Corrupt ZR archive.\n");
        case CodecFault::invalidData: fatalError("\nError: Invalid data encountered.\n");
        case CodecFault::diskWrite: fatalError("\nError: Disk write error.\n");
        // Leaves the switch for the call below, which also covers a value outside the enumerators,
        // so control never returns to the caller.
        case CodecFault::outOfMemory: break;
    }
    fatalError("\nError: Out of memory.\n");
}

}  // namespace zr
