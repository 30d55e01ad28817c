// fatalError and the decoders' clean-up of a half-written output file.
#include "driver/fatal.h"

#include "driver/console.h"
#include "driver/recovery.h"
#include "platform/platform.h"

namespace zr {

void fatalError(const char* message) { throw FatalError{message}; }

void discardOutput(const std::string& temp) {
    recovery::InterruptGuard guard;
    platform::removeHostFile(temp.c_str());
    recovery::clearOutput();
}

void abandonOutput(Stream& output, int testMode, const char* prefix, const char* message) {
    if (!testMode && !output.nullSink) {
        closeStream(output);
        discardOutput(output.path);
    }
    if (prefix) printErr("%s", prefix);
    fatalError(message);
}

void corruptBlock(Stream& output, int testMode) {
    abandonOutput(output, testMode, "\nError: Unknown block type encountered -- ",
                  "Corrupt ZR archive.\n");
}

}  // namespace zr
