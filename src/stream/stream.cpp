// Buffered streams: refill and write-out of the 64000-byte buffer, the
// running CRC-32 folded over each refill and write-out, and the null sink.
#include "stream/stream.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

#include "platform/platform.h"

namespace zr {

thread_local uint8_t ioBuffer[kIoBufferSize];

constexpr uint64_t kWritebackStep = 16 * kStreamBufferSize;  // about 1 MB

namespace {

// Slicing-by-8 tables, made by the compiler: table[0] is the classic
// byte-at-a-time CRC table.
struct CrcTables {
    uint32_t t[8][256];
    constexpr CrcTables() : t() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int j = 0; j < 8; ++j) c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            t[0][i] = c;
        }
        for (uint32_t i = 0; i < 256; ++i)
            for (int s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFFu];
    }
};
constexpr CrcTables kCrc;

uint32_t crc32Tables(uint32_t crc, size_t n, const uint8_t* p) {
    const auto& t = kCrc.t;
    while (n >= 8) {
        uint32_t lo, hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + 4, 4);
        lo ^= crc;
        crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
              t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
        p += 8;
        n -= 8;
    }
    while (n--) crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFFu];
    return crc;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZR_CRC_CLMUL 1
// Carry-less multiplication folds 64 bytes at a time into four 128-bit
// lanes, then into one, and a Barrett reduction gives the 32-bit register
// (the method of Gopal et al., "Fast CRC computation for generic polynomials
// using PCLMULQDQ", for the reflected polynomial 0xEDB88320). The constants
// are x^k mod P, bit-reflected: k = 4*128+32 and 4*128-32 for the 64-byte
// fold, 128+32 and 128-32 for the 16-byte fold, 64 for the last fold, then
// P itself and floor(x^64 / P). Takes n >= 64, a multiple of 16.
// acc moved 128 bits on (by the constants k), plus next.
__attribute__((target("pclmul,sse4.1"), always_inline)) inline __m128i crcFold16(__m128i acc, __m128i next,
                                                                                 __m128i k) {
    __m128i h = _mm_clmulepi64_si128(acc, k, 0x11);
    acc = _mm_clmulepi64_si128(acc, k, 0x00);
    return _mm_xor_si128(_mm_xor_si128(acc, h), next);
}

// The four lanes x1..x4 (the last 64 bytes folded so far), then n more
// bytes at p (a multiple of 16), down to the 32-bit register.
__attribute__((target("pclmul,sse4.1"))) uint32_t crcReduce(__m128i x1, __m128i x2, __m128i x3, __m128i x4,
                                                            const uint8_t* p, size_t n) {
    const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009eLL, 0x1751997d0LL);
    const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124LL);
    const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
    const __m128i poly = _mm_set_epi64x(0x1F7011641LL, 0x1DB710641LL);
    // Four lanes into one.
    x1 = crcFold16(x1, x2, k3k4);
    x1 = crcFold16(x1, x3, k3k4);
    x1 = crcFold16(x1, x4, k3k4);
    while (n >= 16) {
        x1 = crcFold16(x1, _mm_loadu_si128((const __m128i*)p), k3k4);
        p += 16;
        n -= 16;
    }
    // 128 bits to 64, appending the 32 zero bits of the CRC definition.
    __m128i t = _mm_clmulepi64_si128(k3k4, x1, 0x01);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), t);
    // 64 to 32 bits.
    t = _mm_srli_si128(x1, 4);
    x1 = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k5, 0x00);
    x1 = _mm_xor_si128(x1, t);
    // Barrett reduction.
    t = x1;
    x1 = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly, 0x10);
    x1 = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly, 0x00);
    x1 = _mm_xor_si128(x1, t);
    return (uint32_t)_mm_extract_epi32(x1, 1);
}

__attribute__((target("pclmul,sse4.1"))) uint32_t crc32Clmul(uint32_t crc, size_t n, const uint8_t* p) {
    const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596LL, 0x154442bd4LL);
    __m128i x1 = _mm_loadu_si128((const __m128i*)p);
    __m128i x2 = _mm_loadu_si128((const __m128i*)(p + 16));
    __m128i x3 = _mm_loadu_si128((const __m128i*)(p + 32));
    __m128i x4 = _mm_loadu_si128((const __m128i*)(p + 48));
    x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128((int)crc));
    p += 64;
    n -= 64;
    while (n >= 64) {
        __m128i h1 = _mm_clmulepi64_si128(x1, k1k2, 0x11);
        __m128i h2 = _mm_clmulepi64_si128(x2, k1k2, 0x11);
        __m128i h3 = _mm_clmulepi64_si128(x3, k1k2, 0x11);
        __m128i h4 = _mm_clmulepi64_si128(x4, k1k2, 0x11);
        x1 = _mm_clmulepi64_si128(x1, k1k2, 0x00);
        x2 = _mm_clmulepi64_si128(x2, k1k2, 0x00);
        x3 = _mm_clmulepi64_si128(x3, k1k2, 0x00);
        x4 = _mm_clmulepi64_si128(x4, k1k2, 0x00);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, h1), _mm_loadu_si128((const __m128i*)p));
        x2 = _mm_xor_si128(_mm_xor_si128(x2, h2), _mm_loadu_si128((const __m128i*)(p + 16)));
        x3 = _mm_xor_si128(_mm_xor_si128(x3, h3), _mm_loadu_si128((const __m128i*)(p + 32)));
        x4 = _mm_xor_si128(_mm_xor_si128(x4, h4), _mm_loadu_si128((const __m128i*)(p + 48)));
        p += 64;
        n -= 64;
    }
    return crcReduce(x1, x2, x3, x4, p, n);
}

// The same four lanes as two 256-bit registers, folded by the 256-bit
// carry-less multiplication (two lanes per instruction).
__attribute__((target("avx2,vpclmulqdq,pclmul,sse4.1"))) uint32_t crc32Vclmul(uint32_t crc, size_t n,
                                                                                const uint8_t* p) {
    const __m256i k1k2 = _mm256_set_epi64x(0x1c6e41596LL, 0x154442bd4LL, 0x1c6e41596LL, 0x154442bd4LL);
    __m256i y1 = _mm256_loadu_si256((const __m256i*)p);
    __m256i y2 = _mm256_loadu_si256((const __m256i*)(p + 32));
    y1 = _mm256_xor_si256(y1, _mm256_zextsi128_si256(_mm_cvtsi32_si128((int)crc)));
    p += 64;
    n -= 64;
    while (n >= 64) {
        __m256i h1 = _mm256_clmulepi64_epi128(y1, k1k2, 0x11);
        __m256i h2 = _mm256_clmulepi64_epi128(y2, k1k2, 0x11);
        y1 = _mm256_clmulepi64_epi128(y1, k1k2, 0x00);
        y2 = _mm256_clmulepi64_epi128(y2, k1k2, 0x00);
        y1 = _mm256_xor_si256(_mm256_xor_si256(y1, h1), _mm256_loadu_si256((const __m256i*)p));
        y2 = _mm256_xor_si256(_mm256_xor_si256(y2, h2), _mm256_loadu_si256((const __m256i*)(p + 32)));
        p += 64;
        n -= 64;
    }
    return crcReduce(_mm256_castsi256_si128(y1), _mm256_extracti128_si256(y1, 1), _mm256_castsi256_si128(y2),
                     _mm256_extracti128_si256(y2, 1), p, n);
}

// VPCLMULQDQ is bit 10 of ECX in CPUID leaf 7; asked directly, since not
// every compiler's __builtin_cpu_supports has a name for it. The AVX2 test
// covers the operating system's support of the 256-bit registers.
bool haveVclmul() {
    static const bool yes = [] {
        unsigned a, b, c, d;
        return __builtin_cpu_supports("avx2") && __get_cpuid_count(7, 0, &a, &b, &c, &d) && (c & (1u << 10));
    }();
    return yes;
}

bool haveClmul() {
    static const bool yes = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return yes;
}
#endif

std::atomic<uint64_t>* writeBudget() {
    static std::atomic<uint64_t> budget{0};
    return &budget;
}

thread_local ProgressSink tlSink = nullptr;
thread_local void* tlSinkContext = nullptr;

// One write of the whole block (the platform retries short writes).
bool writeAll(platform::FileHandle file, const uint8_t* p, size_t n) {
    std::atomic<uint64_t>& budget = *writeBudget();
    uint64_t b = budget.load(std::memory_order_relaxed);
    if (b != 0) {
        if (b == 1) return false;  // stays exhausted: every later write fails
        budget.store(b - 1, std::memory_order_relaxed);
    }
    return platform::writeFile(file, p, n);
}

int writeOut(Stream& s) {
    if (s.bufferCount == 0) return s.ioError ? 0 : 1;
    if (!s.crcDisabled) s.crc = crc32Update(s.crc, s.bufferCount, s.buffer);
    if (s.nullSink) {
        s.nullCount += s.bufferCount;
    } else if (!s.ioError) {
        if (!s.file.valid() || !writeAll(s.file, s.buffer, s.bufferCount)) {
            s.ioError = 1;
        } else {
            s.filePos += s.bufferCount;
            // A file that will be synced goes to disk while it is written, so
            // the sync at its end waits for little more than the last steps.
            if (s.earlyWriteback && s.filePos >= s.writebackFrom + kWritebackStep) {
                platform::startWriteback(s.file, s.writebackFrom, s.filePos - s.writebackFrom);
                s.writebackFrom = s.filePos;
            }
        }
    }
    s.bufferCount = 0;
    return s.ioError ? 0 : 1;
}

int refill(Stream& s) {
    // One read of the whole buffer: fewer bytes only at the end of the file.
    const int64_t got = s.file.valid() ? platform::readFile(s.file, s.buffer, s.bufferSize) : 0;
    if (got < 0) {
        s.ioError = 1;
        return 0;
    }
    s.filePos += (uint64_t)got;
    if (got == 0) s.atEnd = 1;
    s.bufferCount = s.bufferLoaded = (uint32_t)got;
    if (!s.crcDisabled && got > 0) s.crc = crc32Update(s.crc, (size_t)got, s.buffer);
    return 1;
}

Stream* makeStream(int mode, int crcDisabled, uint32_t size) {
    if (mode != 0 && mode != 1) return nullptr;
    if (crcDisabled != 0 && crcDisabled != 1) return nullptr;
    Stream* s = new (std::nothrow) Stream;
    if (!s) return nullptr;
    uint32_t rounded = (size + 3u) & ~3u;
    if (rounded == 0) rounded = 4;
    s->buffer = new (std::nothrow) uint8_t[rounded];
    if (!s->buffer) {
        delete s;
        return nullptr;
    }
    s->bufferSize = rounded;
    s->mode = mode;
    s->crcDisabled = crcDisabled;
    return s;
}

}  // namespace

uint32_t crc32Update(uint32_t crc, size_t n, const uint8_t* p) {
#ifdef ZR_CRC_CLMUL
    if (n >= 64 && haveClmul() && !portableKernels()) {
        size_t whole = n & ~(size_t)15;
        crc = haveVclmul() ? crc32Vclmul(crc, whole, p) : crc32Clmul(crc, whole, p);
        p += whole;
        n -= whole;
    }
#endif
    return crc32Tables(crc, n, p);
}

Stream* openStream(const char* name, int mode, int crcDisabled, uint32_t size, OpenFlags flags) {
    if (mode == 1 && !flags.literalName && std::strcmp(name, "NULL") == 0)
        return openNullSink(crcDisabled, size);
    if (mode != 0 && mode != 1) return nullptr;
    std::string host = flags.hostName ? std::string(name) : platform::hostPath(name);
    // A directory is not a file here, as it is not one for DOS: openFile
    // refuses it.
    using platform::FileAccess;
    const FileAccess access = mode == 0 ? FileAccess::Read
                              : flags.exclusive ? FileAccess::CreateNew
                                                : FileAccess::Write;
    const platform::FileHandle file = platform::openFile(host, access);
    if (!file.valid()) return nullptr;
    Stream* s = makeStream(mode, crcDisabled, size);
    if (!s) {
        platform::closeFile(file);
        return nullptr;
    }
    s->file = file;
    s->path = name;
    s->earlyWriteback = mode == 1 && flags.earlyWriteback;
    return s;
}

Stream* openNullSink(int crcDisabled, uint32_t size) {
    Stream* s = makeStream(1, crcDisabled, size);
    if (!s) return nullptr;
    s->nullSink = 1;
    s->path = "NULL";
    return s;
}

Stream* openStreamOnFile(platform::FileHandle file, int mode, int crcDisabled, uint32_t size) {
    Stream* s = file.valid() ? makeStream(mode, crcDisabled, size) : nullptr;
    if (!s || platform::seekFile(file, 0, 0) != 0) {
        if (file.valid()) platform::closeFile(file);
        delete[] (s ? s->buffer : nullptr);
        delete s;
        return nullptr;
    }
    s->file = file;
    return s;
}

int closeStream(Stream& s) {
    if (s.nullSink) return 1;
    if (!s.file.valid()) return 0;
    int ok = 1;
    if (s.mode == 1 && !flushStream(s)) ok = 0;
    if (s.ioError) ok = 0;
    if (!platform::closeFile(s.file)) ok = 0;
    s.file = {};
    return ok;
}

void freeStream(Stream* s) {
    if (!s) return;
    if (s->file.valid()) platform::closeFile(s->file);
    delete[] s->buffer;
    delete s;
}

int64_t readBytes(Stream& s, void* dest, size_t n) {
    if (s.atEnd) return 0;
    uint8_t* out = static_cast<uint8_t*>(dest);
    size_t total = 0;
    while (total < n) {
        size_t want = n - total;
        const uint8_t* from = s.buffer + (s.bufferLoaded - s.bufferCount);
        if (s.bufferCount >= want) {
            std::memcpy(out + total, from, want);
            s.bufferCount -= (uint32_t)want;
            return (int64_t)n;
        }
        if (s.bufferCount) std::memcpy(out + total, from, s.bufferCount);
        total += s.bufferCount;
        s.bufferCount = 0;
        if (!refill(s)) return -1;
        if (s.atEnd) return (int64_t)total;
    }
    return (int64_t)total;
}

int writeBytes(Stream& s, const void* src, size_t n) {
    const uint8_t* in = static_cast<const uint8_t*>(src);
    while (n > 0) {
        size_t room = s.bufferSize - s.bufferCount;
        if (n < room) {
            std::memcpy(s.buffer + s.bufferCount, in, n);
            s.bufferCount += (uint32_t)n;
            return 1;
        }
        std::memcpy(s.buffer + s.bufferCount, in, room);
        s.bufferCount += (uint32_t)room;
        in += room;
        n -= room;
        if (!writeOut(s)) return 0;
    }
    return 1;
}

int flushStream(Stream& s) {
    if (s.ioError) return 0;
    if (s.mode == 0) {
        uint64_t pos = tellStream(s);
        if (s.file.valid()) {
            if (platform::seekFile(s.file, (int64_t)pos, 0) < 0) return 0;
        }
        s.filePos = pos;
        s.atEnd = 0;
        s.bufferCount = 0;
        s.bufferLoaded = 0;
        s.bitCount = 0;
        return 1;
    }
    int pending = (s.bitCount + 7) / 8;
    if (pending > 0) {
        if (s.bufferSize - s.bufferCount < (uint32_t)pending && !writeOut(s)) return 0;
        uint32_t bits = s.bitBuffer << (pending * 8 - s.bitCount);  // pad with zeros
        for (int i = pending - 1; i >= 0; --i) s.buffer[s.bufferCount++] = (uint8_t)(bits >> (8 * i));
    }
    s.bitCount = 0;
    s.bitBuffer = 0;
    return writeOut(s);
}

uint64_t tellStream(const Stream& s) {
    if (s.mode == 0) return s.filePos - s.bufferCount - (uint32_t)(s.bitCount / 8);
    uint64_t base = s.nullSink ? s.nullCount : s.filePos;
    return base + s.bufferCount + (uint32_t)((s.bitCount + 7) / 8);
}

int seekStream(Stream& s, int64_t offset, int origin) {
    const uint64_t logical = tellStream(s);  // before the flush drops the buffer
    int64_t target = 0;
    if (origin == 1) target = (int64_t)logical + offset;
    s.atEnd = 0;
    s.crc = 0xFFFFFFFFu;
    if (s.mode == 0) {
        // What the flush would do, but the one repositioning below serves
        // both: the buffer and the accumulator are dropped.
        s.bufferCount = 0;
        s.bufferLoaded = 0;
        s.bitCount = 0;
    } else {
        flushStream(s);
    }
    if (s.nullSink || !s.file.valid()) return -1;
    int64_t r;
    if (origin == 0) {
        r = platform::seekFile(s.file, offset, 0);
    } else if (origin == 1) {
        r = target < 0 ? -1 : platform::seekFile(s.file, target, 0);
    } else if (origin == 2) {
        r = platform::seekFile(s.file, offset, 2);
    } else {
        r = -1;
    }
    if (r < 0) {
        // Left where the flush would have left it: at the logical position.
        if (s.mode == 0 && platform::seekFile(s.file, (int64_t)logical, 0) >= 0) s.filePos = logical;
        return -1;
    }
    s.filePos = (uint64_t)r;
    s.bufferCount = 0;
    s.bufferLoaded = 0;
    return 0;
}

uint32_t finishCrc(Stream& s) {
    flushStream(s);
    return ~s.crc;
}

namespace {

// Marks and text waiting for the error stream. The count is what a signal
// handler may write out: a byte is stored before the count takes it in.
char gMarks[4096];
volatile sig_atomic_t gMarkCount = 0;
bool gBufferMarks = false;

void writeMarks(int n) {
    if (n > 0) platform::writeErrorStream(gMarks, (size_t)n);
}

}  // namespace

void emitProgress(char mark) {
    if (tlSink) {
        tlSink(tlSinkContext, mark);
    } else if (gBufferMarks) {
        if (gMarkCount == (sig_atomic_t)sizeof gMarks) flushProgressMarks();
        gMarks[gMarkCount] = mark;
        std::atomic_signal_fence(std::memory_order_release);
        gMarkCount = gMarkCount + 1;
    } else {
        std::fputc(mark, stderr);
    }
}

void emitErrorText(const char* text, size_t n) {
    if (!gBufferMarks) {
        std::fwrite(text, 1, n, stderr);
        return;
    }
    bool lineEnd = false;
    for (size_t i = 0; i < n; ++i) {
        if (gMarkCount == (sig_atomic_t)sizeof gMarks) flushProgressMarks();
        gMarks[gMarkCount] = text[i];
        std::atomic_signal_fence(std::memory_order_release);
        gMarkCount = gMarkCount + 1;
        lineEnd |= text[i] == '\n';
    }
    if (lineEnd) flushProgressMarks();
}

void bufferProgressMarks(bool on) {
    flushProgressMarks();
    gBufferMarks = on;
}

void flushProgressMarks() {
    const int n = (int)gMarkCount;
    if (n == 0) return;
    // Taken before the write: an interrupt now loses these marks rather
    // than printing them twice.
    gMarkCount = 0;
    std::fflush(stderr);
    writeMarks(n);
}

void flushProgressMarksFromSignal() {
    const int n = (int)gMarkCount;
    gMarkCount = 0;
    writeMarks(n);
}

void setProgressSink(ProgressSink sink, void* context) {
    tlSink = sink;
    tlSinkContext = context;
}

namespace {
std::atomic<bool> gPortable{false};
}  // namespace

void usePortableKernels(bool on) { gPortable.store(on, std::memory_order_relaxed); }
bool portableKernels() { return gPortable.load(std::memory_order_relaxed); }

void failWritesAfter(uint64_t n) { writeBudget()->store(n == 0 ? 0 : n, std::memory_order_relaxed); }

}  // namespace zr
