// Arbitrary bytes as PCM samples: packed at a chosen level into an entry and
// restored, in both precisions of the linear-prediction analysis; the
// restored file must be the original byte for byte.
//
// Input: byte 0 picks the format and the level (bit 0: 16-bit, bit 1:
// stereo, bits 2-4: level 0..5, taken modulo 6); byte 1 shapes the header
// (bit 0: a LIST chunk before "data", bit 1: an 18-byte "fmt " chunk, bit 2:
// a chunk after the samples, bit 3: a data size that lies, bits 4-5: 0..3
// bytes of a partial last frame kept; bits 6 and 7 both set: through the
// whole program instead, `a` and then `x` with zr::runProgram as zr32 and zr16 in a scratch
// directory, fall-back to the stored method included); the rest are the
// sample bytes. At levels 2 to 5 the codec route packs a second time with
// helper threads analysing the blocks ahead: the bytes must not change.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "driver/driver.h"
#include "driver/methods.h"
#include "driver/progress.h"
#include "format/codec_error.h"
#include "format/wav.h"
#include "stream/stream.h"
#include "stream/progress_marks.h"
#include "toolkit/lpc.h"
#include "toolkit/sharedwork.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kMaxSamples = 24000;  // keeps level 5 to a few blocks

void ignoreMark(void*, char) {}

void put16(Bytes& b, uint32_t v) {
    b.push_back((uint8_t)v);
    b.push_back((uint8_t)(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
void putId(Bytes& b, const char* id) { b.insert(b.end(), id, id + 4); }

Bytes makeWav(int bits, int channels, uint8_t shape, const uint8_t* samples, size_t n) {
    const int align = channels * bits / 8;
    // Whole frames, plus the partial frame the shape asks for.
    size_t keep = n - n % (size_t)align;
    size_t partial = (shape >> 4) & 3;
    if (partial < (size_t)align && keep + partial <= n) keep += partial;
    Bytes b;
    putId(b, "RIFF");
    put32(b, 0);
    putId(b, "WAVE");
    putId(b, "fmt ");
    put32(b, (shape & 2) ? 18 : 16);
    put16(b, 1);
    put16(b, (uint32_t)channels);
    put32(b, 44100);
    put32(b, 44100u * (uint32_t)align);
    put16(b, (uint32_t)align);
    put16(b, (uint32_t)bits);
    if (shape & 2) put16(b, 0);
    if (shape & 1) {
        putId(b, "LIST");
        put32(b, 4);
        putId(b, "INFO");
    }
    putId(b, "data");
    put32(b, (shape & 8) ? (uint32_t)(keep * 7 + 1) : (uint32_t)keep);
    b.insert(b.end(), samples, samples + keep);
    if (shape & 4) {
        putId(b, "id3 ");
        put32(b, 2);
        put16(b, 0x1234);
    }
    uint32_t riff = (uint32_t)b.size() - 8;
    std::memcpy(&b[4], &riff, 4);  // little-endian host
    return b;
}

bool writeWhole(const std::string& path, const Bytes& b) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
    return std::fclose(f) == 0 && ok;
}

Bytes readWhole(const std::string& path) {
    Bytes b;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return b;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
    std::fclose(f);
    return b;
}

[[noreturn]] void fail(const char* what, int level, bool single) {
    std::fprintf(stderr, "roundtrip: %s at level %d (%s precision)\n", what, level,
                 single ? "single" : "extended");
    std::abort();
}

const std::string& scratch() {
    static const std::string base = [] {
        const char* t = std::getenv("TMPDIR");
        return std::string(t && *t ? t : "/tmp") + "/zr_roundtrip_fuzz_" + std::to_string(getpid());
    }();
    return base;
}

void removeScratch() {
    for (const char* ext : {".wav", ".zr", ".out"}) std::remove((scratch() + ext).c_str());
}

// Threads that serve the encoders' shared work for the whole run.
struct Helpers {
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
};
Helpers& helpers() {
    static Helpers* h = [] {
        auto* made = new Helpers;
        for (int i = 0; i < 3; ++i)
            made->threads.emplace_back(
                [made] { zr::serveSharedWork([made] { return made->done.load(); }); });
        std::atexit([] {
            Helpers& all = helpers();
            all.done.store(true);
            zr::wakeHelpers();
            for (std::thread& t : all.threads) t.join();
        });
        return made;
    }();
    return *h;
}

// The level's encoder over the file at wavPath (of size bytes, whose CRC is
// crc), with the given number of helpers, into the file at arcPath followed by an end
// marker, as an archive's next byte. Returns the packed size.
uint64_t packTo(const std::string& wavPath, const std::string& arcPath, uint32_t size, uint32_t crc,
                int level, bool single, int helperCount) {
    zr::Stream* src = zr::openStream(wavPath.c_str(), zr::StreamMode::read, zr::Crc::on,
                                     zr::kStreamBufferSize);
    zr::Stream* arc = zr::openStream(arcPath.c_str(), zr::StreamMode::write, zr::Crc::off,
                                     zr::kStreamBufferSize, zr::OpenFlags{true, false});
    if (!src || !arc) fail("cannot open scratch files", level, single);
    if (!zr::isPcmWav(*src)) fail("the WAV file is not recognised", level, single);
    zr::seekStream(*src, 0, 0);
    src->originalSize = size;
    src->progressStep = zr::progressStepFor(size);
    if (helperCount > 0) helpers();
    zr::EncodeOptions options;
    options.precision = single ? zr::LpcPrecision::Single : zr::LpcPrecision::Extended;
    options.helpers = helperCount;
    try {
        zr::methods[level].encode(*src, *arc, options);
    } catch (const zr::CodecError&) {
        fail("the encoder reported a fault", level, single);
    }
    if (zr::finishCrc(*src) != crc) fail("the encoder did not read the whole file", level, single);
    // The encoder may leave its last bits pending; the driver's seek back to
    // the header pads them to a byte, as this flush does.
    zr::flushStream(*arc);
    const uint64_t packed = zr::tellStream(*arc);
    const uint8_t endMarker = 0;
    zr::writeBytes(*arc, &endMarker, 1);
    if (!zr::closeStream(*arc)) fail("cannot write the packed data", level, single);
    zr::freeStream(arc);
    zr::freeStream(src);
    return packed;
}

// Packs the file at wavPath with the level's encoder and restores it.
void roundTrip(const Bytes& wav, int level, bool single) {
    const std::string wavPath = scratch() + ".wav", arcPath = scratch() + ".zr",
                      outPath = scratch() + ".out";
    const uint32_t size = (uint32_t)wav.size();
    const uint32_t crc = ~zr::crc32Update(0xFFFFFFFFu, wav.size(), wav.data());
    const uint64_t packed = packTo(wavPath, arcPath, size, crc, level, single, 0);

    zr::Stream* reader = zr::openStream(arcPath.c_str(), zr::StreamMode::read, zr::Crc::off,
                                        zr::kStreamBufferSize);
    zr::Stream* out = zr::openStream(outPath.c_str(), zr::StreamMode::write, zr::Crc::on,
                                     zr::kStreamBufferSize, zr::OpenFlags{true, false});
    if (!reader || !out) fail("cannot open scratch files", level, single);
    reader->originalSize = size;
    reader->packedSize = (uint32_t)packed;
    reader->progressStep = zr::progressStepFor(size);
    try {
        zr::methods[level].decode(*reader, *out);
    } catch (const zr::CodecError&) {
        fail("the decoder reported a fault", level, single);
    }
    if (zr::tellStream(*reader) > packed + 1) fail("the decoder read past its entry", level, single);
    if (zr::finishCrc(*out) != crc) fail("the CRC of the restored file differs", level, single);
    if (!zr::closeStream(*out)) fail("cannot write the restored file", level, single);
    zr::freeStream(out);
    zr::freeStream(reader);
    if (readWhole(outPath) != wav) fail("the restored file differs", level, single);
    if (level >= 2) {
        packTo(wavPath, outPath, size, crc, level, single, 3);
        if (readWhole(outPath) != readWhole(arcPath))
            fail("helpers changed the packed bytes", level, single);
    }
}

std::string gProgramDir;  // scratch directory of the program route
int gHome = -1;           // where libFuzzer works: back there before any report

int runIn(std::vector<std::string> args, zr::Build build) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The program's lines go nowhere; libFuzzer's own stay on the error stream.
    int savedErr = dup(2);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    close(null);
    if (chdir(gProgramDir.c_str()) != 0) std::abort();
    int status = zr::runProgram((int)args.size(), argv.data(), build);
    std::fflush(stderr);
    if (fchdir(gHome) != 0) std::abort();
    dup2(savedErr, 2);
    close(savedErr);
    return status;
}

void removeProgramFiles() {
    for (const char* n : {"IN.WAV", "ARC.ZR"}) std::remove((gProgramDir + "/" + n).c_str());
}

// The file packed by `a` at the level and restored by `x`, as each program.
void programRoundTrip(const Bytes& wav, int level) {
    for (zr::Build build : {zr::Build::Zr32, zr::Build::Zr16}) {
        const bool single = build == zr::Build::Zr16;
        removeProgramFiles();
        if (!writeWhole(gProgramDir + "/IN.WAV", wav)) fail("cannot write the WAV file", level, single);
        if (runIn({"zr", "a", "-c" + std::to_string(level), "ARC", "IN.WAV"}, build) != 0)
            fail("a failed", level, single);
        std::remove((gProgramDir + "/IN.WAV").c_str());
        if (runIn({"zr", "x", "ARC"}, build) != 0) fail("x failed", level, single);
        if (readWhole(gProgramDir + "/IN.WAV") != wav) fail("x restored another file", level, single);
    }
    removeProgramFiles();
}

void removeAll() {
    removeScratch();
    removeProgramFiles();
    rmdir(gProgramDir.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    scratch();  // built first, so it is destroyed after removeAll has run
    gHome = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string dir = scratch() + "_dir.XXXXXX";
    if (!mkdtemp(dir.data())) std::abort();
    gProgramDir = dir;
    // The banner and the archive lines of the program route are of no interest.
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
    std::atexit(removeAll);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int bits = (data[0] & 1) ? 16 : 8;
    const int channels = (data[0] & 2) ? 2 : 1;
    const int level = ((data[0] >> 2) & 7) % 6;
    size_t n = size - 2;
    if (n > kMaxSamples) n = kMaxSamples;
    const Bytes wav = makeWav(bits, channels, data[1], data + 2, n);
    if (!writeWhole(scratch() + ".wav", wav)) return 0;

    if ((data[1] & 0xC0) == 0xC0) {
        programRoundTrip(wav, level);
        return 0;
    }
    zr::setProgressSink(ignoreMark, nullptr);
    roundTrip(wav, level, false);
    if (level >= 2) roundTrip(wav, level, true);  // levels 0 and 1 do no analysis
    zr::setProgressSink(nullptr, nullptr);
    removeScratch();
    return 0;
}
