// Arbitrary bytes as a WAV file: what isPcmWav accepts copyWavHeader copies,
// the copy is always an exact prefix of the file, and a limit as long as the
// file does not change the answer.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/driver.h"
#include "format/wav.h"

namespace {

std::string gPath, gDir;

void removeScratch() {
    unlink(gPath.c_str());
    rmdir(gDir.c_str());
}

zr::StreamPtr openInput() {
    zr::StreamPtr s(zr::openStream(gPath.c_str(), zr::StreamMode::read, zr::Crc::on, zr::kBufferSize));
    if (!s) std::abort();
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char dir[] = "/tmp/zr-wav-fuzz.XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    gDir = dir;
    std::atexit(removeScratch);
    gPath = std::string(dir) + "/IN.WAV";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* f = std::fopen(gPath.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    zr::StreamPtr in = openInput();
    const bool pcm = zr::isPcmWav(*in);
    zr::StreamPtr bounded = openInput();
    if (zr::isPcmWav(*bounded, size) != pcm) std::abort();

    zr::StreamPtr src = openInput();
    zr::StreamPtr sink(zr::openNullSink(zr::Crc::on, zr::kBufferSize));
    const int copied = zr::copyWavHeader(*src, *sink);
    if (pcm && !copied) std::abort();
    const uint64_t n = zr::tellStream(*sink);
    // A rejected field is read but not written; a whole header is read and
    // written byte for byte.
    if (n > size || (copied && zr::tellStream(*src) != n)) std::abort();
    if (zr::finishCrc(*sink) != ~zr::crc32Update(0xFFFFFFFFu, (size_t)n, data)) std::abort();
    if (copied && (sink->channels < 1 || sink->channels > 2)) std::abort();
    if (pcm && (sink->channels != in->channels || sink->sampleWidth != in->sampleWidth ||
                sink->sampleRate != in->sampleRate))
        std::abort();
    return 0;
}
