// Arbitrary bytes walked entry by entry with readEntryHeader, each entry
// copied into the null sink or skipped; corrupt headers end in FatalError.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/archive.h"
#include "driver/driver.h"
#include "driver/fatal.h"

namespace {

std::string gPath, gDir;

// The file goes first, because rmdir removes only an empty directory.
void removeScratch() {
    unlink(gPath.c_str());
    rmdir(gDir.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char dir[] = "/tmp/zr-header-fuzz.XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    gDir = dir;
    // Registered after the global strings were constructed, so at exit the handler runs before
    // they are destroyed.
    std::atexit(removeScratch);
    gPath = std::string(dir) + "/A.ZR";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* f = std::fopen(gPath.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    zr::StreamPtr reader(
        zr::openStream(gPath.c_str(), zr::StreamMode::read, zr::Crc::off, zr::kBufferSize));
    zr::StreamPtr sink(zr::openNullSink(zr::Crc::off, zr::kBufferSize));
    if (!reader || !sink) std::abort();
    try {
        int length = 0;
        for (int n = 0; zr::readEntryHeader(*reader, &length); ++n) {
            if (length < 1 || length > 255) std::abort();
            // An accepted entry's method must index the tag table, and the tag must start with the
            // same digit: method 5 needs a tag starting with '5'.
            if (zr::methodTag[reader->method][0] != '0' + reader->method) std::abort();
            // Odd entries are copied and even ones skipped. Either way the reader must end up at
            // the next header for the loop to go on.
            if (n % 2) {
                zr::copyEntry(*reader, *sink);
            } else {
                zr::skipEntry(*reader);
            }
        }
    } catch (const zr::FatalError&) {
    }
    return 0;
}
