// Method 0, both ways: plain copies through ioBuffer with the progress marks
// of the other methods.
#include "driver/stored.h"

#include "driver/fatal.h"
#include "format/codec_error.h"
#include "stream/progress_marks.h"

namespace zr {

void storeFile(Stream& source, Stream& out) {
    uint32_t sum = 0;
    for (;;) {
        int64_t got = readBytes(source, ioBuffer, kIoBufferSize);
        if (got <= 0) break;
        if (!writeBytes(out, ioBuffer, (size_t)got)) fatalError("\nError: Disk write error.\n");
        sum += (uint32_t)got;
        // A zero step prints no marks inside the loop. Subtracting the step keeps the remainder:
        // 200000 bytes at a step of 8192 give 24 marks here.
        if (source.progressStep && sum >= source.progressStep) {
            emitProgress('c');
            sum -= source.progressStep;
        }
    }
    // Printed even for empty input, matching the + 1 in rulerDots.
    emitProgress('c');
}

void unstoreFile(Stream& reader, Stream& output) {
    uint32_t remaining = reader.originalSize;
    uint32_t sum = 0;
    while (remaining > 0) {
        // Capped at what remains, so the last read stops at the entry's end and leaves the bytes
        // behind it unread.
        size_t n = remaining < kIoBufferSize ? remaining : kIoBufferSize;
        // A short count is a fault here, unlike in storeFile, because originalSize fixes the
        // length beforehand.
        if (readBytes(reader, ioBuffer, n) != (int64_t)n) codecFail(CodecFault::corruptData);
        if (!writeBytes(output, ioBuffer, n)) codecFail(CodecFault::diskWrite);
        remaining -= (uint32_t)n;
        sum += (uint32_t)n;
        if (reader.progressStep && sum >= reader.progressStep) {
            emitProgress('c');
            sum -= reader.progressStep;
        }
    }
    emitProgress('c');
}

}  // namespace zr
