// Bit accumulator word transfers, the rare paths of bit fields and Rice codes,
// little-endian integers and the conversion between interleaved sample bytes
// and channel arrays.
#include "stream/bits.h"

#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace zr {

int emitBitWord(Stream& s) {
    uint32_t w = s.bitBuffer;
    s.bitCount = 0;
    s.bitBuffer = 0;
    // Room for more than the word: store it without the general path. With
    // exactly 4 bytes of room writeBytes fills the buffer and writes it out.
    if (s.bufferSize - s.bufferCount > 4) {
        uint8_t* p = s.buffer + s.bufferCount;
        p[0] = (uint8_t)(w >> 24);
        p[1] = (uint8_t)(w >> 16);
        p[2] = (uint8_t)(w >> 8);
        p[3] = (uint8_t)w;
        s.bufferCount += 4;
        return 1;
    }
    uint8_t b[4] = {(uint8_t)(w >> 24), (uint8_t)(w >> 16), (uint8_t)(w >> 8), (uint8_t)w};
    return writeBytes(s, b, 4);
}

namespace {

// Loads the next word into the empty accumulator: up to 4 bytes, first byte
// most significant, as the low 8j bits. Returns j, 0 at the end, -1 on a read
// error (the accumulator stays empty in both cases).
int loadWord(Stream& s) {
    if (s.bufferCount >= 4) {
        const uint8_t* p = s.buffer + (s.bufferLoaded - s.bufferCount);
        s.bitBuffer = (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
        s.bufferCount -= 4;
        s.bitCount = 32;
        return 4;
    }
    uint8_t b[4];
    int64_t j = readBytes(s, b, 4);
    if (j <= 0) return (int)j;
    uint32_t v = 0;
    for (int i = 0; i < j; ++i) v = (v << 8) | b[i];
    s.bitBuffer = v;
    s.bitCount = (int32_t)(8 * j);
    return (int)j;
}

}  // namespace

int readBitsSlow(Stream& s, uint32_t* dest, int n) {
    *dest = 0;
    if (n <= 0) return 0;
    if (n > 32) n = 32;
    int count = 0;
    uint32_t v = 0;
    for (;;) {
        if (s.bitCount >= n) {
            s.bitCount -= n;
            v |= (s.bitBuffer >> s.bitCount) & bitMask(n);
            *dest = v;
            return count + n;
        }
        if (s.bitCount > 0) {
            v |= (s.bitBuffer & bitMask(s.bitCount)) << (n - s.bitCount);
            n -= s.bitCount;
            count += s.bitCount;
            s.bitCount = 0;
        }
        int j = loadWord(s);
        if (j < 0) return -1;
        if (j == 0) {
            // The bits that came, right-aligned (none at all: 0).
            *dest = n >= 32 ? 0 : v >> n;
            return count;
        }
    }
}

int writeRiceSlow(Stream& s, uint32_t v, int k) {
    if (k > 31) k = 31;
    if (k < 0) k = 0;
    uint32_t q = v >> k;
    while (q > 32) {
        writeBits(s, 0, 32);
        q -= 32;
    }
    writeBits(s, 0, (int)q);
    writeBits(s, (1u << k) | (v & bitMask(k)), k + 1);
    return s.ioError ? 0 : 1;
}

uint32_t readRiceSlow(Stream& s, int isSigned, int k) {
    if (k < 0) k = 0;
    uint32_t zeros = 0;
    for (;;) {
        if (s.bitCount == 0 && loadWord(s) <= 0) break;  // the data ended
        uint32_t valid = s.bitBuffer & bitMask(s.bitCount);
        if (valid == 0) {
            zeros += (uint32_t)s.bitCount;
            s.bitCount = 0;
            continue;
        }
        int lead = __builtin_clz(valid) - (32 - s.bitCount);
        zeros += (uint32_t)lead;
        s.bitCount -= lead + 1;
        break;
    }
    uint32_t low = 0;
    if (k > 0) readBits(s, &low, k);
    uint32_t c = (k >= 32 ? 0 : (zeros << k)) | low;
    return isSigned ? (uint32_t)unfoldSigned(c) : c;
}

namespace {

// Decodes from the window while 8 bytes can be loaded at p; returns the index
// of the first code it leaves to the single-code path (or n). A refill (at
// least 56 bits) serves two codes.
[[gnu::always_inline]] inline int riceBlockKernel(RiceWindow& w, int32_t* out, int i, int n, int k) {
    RiceWindow r = w;
    while (i < n && r.p <= r.last) {
        refillRiceWindow(r);
        if (!riceFromWindow(r, k, out[i])) break;  // longer than the window
        if (++i == n) break;
        if (__builtin_expect(riceFromWindow(r, k, out[i]), 1)) ++i;
    }
    w = r;
    return i;
}

int riceBlockPlain(RiceWindow& w, int32_t* out, int i, int n, int k) {
    return riceBlockKernel(w, out, i, n, k);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZR_RICE_LZCNT 1
// LZCNT (ABM) is bit 5 of ECX in CPUID leaf 0x80000001; asked directly, since
// clang's __builtin_cpu_supports knows no name for it.
bool cpuHasLzcnt() {
    unsigned a, b, c, d;
    return __get_cpuid(0x80000001u, &a, &b, &c, &d) && (c & (1u << 5)) != 0;
}
__attribute__((target("lzcnt,bmi2"))) int riceBlockLzcnt(RiceWindow& w, int32_t* out, int i, int n,
                                                         int k) {
    return riceBlockKernel(w, out, i, n, k);
}
#endif

using RiceBlockFn = int (*)(RiceWindow&, int32_t*, int, int, int);

RiceBlockFn riceBlockFn() {
#ifdef ZR_RICE_LZCNT
    static const RiceBlockFn fn =
        cpuHasLzcnt() && __builtin_cpu_supports("bmi2") ? riceBlockLzcnt : riceBlockPlain;
    return portableKernels() ? riceBlockPlain : fn;
#else
    return riceBlockPlain;
#endif
}

}  // namespace

namespace {

// Codes straight into the buffer while 16 bytes of room remain; returns the
// index of the first value it leaves to writeRice (or n). Every code, or
// pair of codes when both fit, is followed by an 8-byte store of the pending
// bits, left-aligned: the whole bytes among them stay, the rest are stored
// again next time, so at most 7 bits stay pending and no branch depends on
// the code lengths (only on the rare code too long for the accumulator).
[[gnu::always_inline]] inline int riceWriteKernel(Stream& s, const int32_t* res, int i, int n, int k) {
    const uint32_t lowMask = bitMask(k), marker = 1u << k;
    uint8_t* const base = s.buffer;
    const uint32_t limit = s.bufferSize - 16;
    uint32_t pos = s.bufferCount;
    int count = s.bitCount;  // 0..31
    uint64_t acc = s.bitBuffer & bitMask(count);
    while (i < n && pos <= limit) {
        const uint32_t v = foldSigned(res[i]);
        const uint32_t q = v >> k;
        if (q + (uint32_t)k >= 32u) break;  // longer than 32 bits
        const int len = (int)q + k + 1;
        acc = (acc << len) | (marker | (v & lowMask));
        count += len;  // at most 63
        if (i + 1 < n) {
            const uint32_t w = foldSigned(res[i + 1]);
            const uint32_t r = w >> k;
            const int len2 = (int)r + k + 1;
            if (__builtin_expect(r + (uint32_t)k < 32u && count + len2 <= 63, 1)) {
                acc = (acc << len2) | (marker | (w & lowMask));
                count += len2;
                ++i;
            }
        }
        ++i;
        const uint64_t out = __builtin_bswap64(acc << (64 - count));
        std::memcpy(base + pos, &out, 8);
        pos += (uint32_t)count >> 3;
        count &= 7;
    }
    s.bufferCount = pos;
    s.bitCount = count;
    s.bitBuffer = (uint32_t)acc & bitMask(count);
    return i;
}

int riceWritePlain(Stream& s, const int32_t* res, int i, int n, int k) {
    return riceWriteKernel(s, res, i, n, k);
}

#ifdef ZR_RICE_LZCNT
__attribute__((target("bmi2"))) int riceWriteBmi2(Stream& s, const int32_t* res, int i, int n, int k) {
    return riceWriteKernel(s, res, i, n, k);
}
#endif

using RiceWriteFn = int (*)(Stream&, const int32_t*, int, int, int);

RiceWriteFn riceWriteFn() {
#ifdef ZR_RICE_LZCNT
    static const RiceWriteFn fn = __builtin_cpu_supports("bmi2") ? riceWriteBmi2 : riceWritePlain;
    return portableKernels() ? riceWritePlain : fn;
#else
    return riceWritePlain;
#endif
}

}  // namespace

int writeSignedRiceBlock(Stream& s, const int32_t* res, int n, int k) {
    if (k < 0) k = 0;
    if (k > 31) k = 31;
    const RiceWriteFn fast = riceWriteFn();
    int i = 0;
    while (i < n) {
        if (s.ioError) return 0;
        if (s.bitCount < 32 && s.bufferSize >= 16 && s.bufferSize - s.bufferCount >= 16)
            i = fast(s, res, i, n, k);
        if (i < n) {
            writeRice(s, foldSigned(res[i]), k);
            ++i;
        }
    }
    return s.ioError ? 0 : 1;
}

void readSignedRiceBlock(Stream& s, int32_t* out, int n, int k) {
    if (k < 1 || k > 32) {
        for (int i = 0; i < n; ++i) out[i] = readSignedRice(s, k);
        return;
    }
    const RiceBlockFn fast = riceBlockFn();
    RiceWindow w;
    int i = 0;
    while (i < n) {
        takeRiceWindow(s, w);
        i = fast(w, out, i, n, k);
        giveRiceWindow(s, w);
        if (i < n) {
            out[i] = readSignedRice(s, k);
            ++i;
        }
    }
}

void openBitRecorder(Stream& s, uint8_t* buffer, uint32_t size, int32_t sampleWidth) {
    s.file = {};
    s.mode = 1;
    s.crcDisabled = 1;
    s.nullSink = 0;
    s.buffer = buffer;
    s.bufferSize = size;
    s.bufferCount = 0;
    s.bitBuffer = 0;
    s.bitCount = 0;
    s.ioError = 0;
    s.sampleWidth = sampleWidth;
}

RecordedBits recordedBits(const Stream& recorder) {
    RecordedBits r;
    r.valid = !recorder.ioError;
    if (!r.valid) return r;
    r.byteCount = recorder.bufferCount;
    r.tailBits = recorder.bitCount;
    r.tail = recorder.bitBuffer & bitMask(recorder.bitCount);
    return r;
}

int writeRecordedBits(Stream& s, const uint8_t* bytes, const RecordedBits& r) {
    uint32_t i = 0;
    // Whole words straight into the buffer while it has room beyond them:
    // each goes behind the pending bits, whose count stays the same.
    if (s.bitCount >= 0 && s.bitCount < 32 && !s.ioError) {
        const int pending = s.bitCount;
        uint64_t acc = s.bitBuffer & bitMask(pending);
        uint8_t* out = s.buffer + s.bufferCount;
        uint32_t room = s.bufferSize - s.bufferCount;
        for (; i + 4 <= r.byteCount && room > 4; i += 4, room -= 4, out += 4) {
            const uint32_t w = (uint32_t)bytes[i] << 24 | (uint32_t)bytes[i + 1] << 16 |
                               (uint32_t)bytes[i + 2] << 8 | bytes[i + 3];
            acc = acc << 32 | w;
            const uint32_t top = (uint32_t)(acc >> pending);
            out[0] = (uint8_t)(top >> 24);
            out[1] = (uint8_t)(top >> 16);
            out[2] = (uint8_t)(top >> 8);
            out[3] = (uint8_t)top;
            acc &= bitMask(pending);
        }
        s.bufferCount = (uint32_t)(out - s.buffer);
        s.bitBuffer = (uint32_t)acc;
    }
    for (; i + 4 <= r.byteCount; i += 4) {
        const uint32_t w = (uint32_t)bytes[i] << 24 | (uint32_t)bytes[i + 1] << 16 |
                           (uint32_t)bytes[i + 2] << 8 | bytes[i + 3];
        if (!writeBits(s, w, 32)) return 0;
    }
    for (; i < r.byteCount; ++i)
        if (!writeBits(s, bytes[i], 8)) return 0;
    return writeBits(s, r.tail, r.tailBits) && !s.ioError;
}

int writeInt32(Stream& s, uint32_t v) {
    uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
    return writeBytes(s, b, 4);
}

int32_t readInt16(Stream& s, uint8_t scratch[4]) {
    scratch[0] = scratch[1] = 0;
    readBytes(s, scratch, 2);
    return (int16_t)(uint16_t)(scratch[0] | (scratch[1] << 8));
}

int32_t readInt32(Stream& s, uint8_t scratch[4]) {
    scratch[0] = scratch[1] = scratch[2] = scratch[3] = 0;
    readBytes(s, scratch, 4);
    return (int32_t)((uint32_t)scratch[0] | ((uint32_t)scratch[1] << 8) |
                     ((uint32_t)scratch[2] << 16) | ((uint32_t)scratch[3] << 24));
}

int writeFrames(Stream& s, const int32_t* const ch[2], int n, int m) {
    int frame = (s.sampleWidth == 1 ? 1 : 2) * (s.channels == 1 ? 1 : 2);
    if (n > (int)kIoBufferSize / frame) n = (int)kIoBufferSize / frame;  // never past ioBuffer
    if (m > (int)kIoBufferSize) m = (int)kIoBufferSize;
    uint8_t* p = ioBuffer;
    const int32_t* a = ch[0];
    const int32_t* b = ch[1];
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Whole frames as one little-endian word each: loops the compiler
    // vectorises.
    if (s.sampleWidth == 1 && s.channels == 1) {
        for (int i = 0; i < n; ++i) p[i] = (uint8_t)((uint32_t)a[i] + 128u);
    } else if (s.sampleWidth == 1) {
        for (int i = 0; i < n; ++i) {
            const uint16_t w = (uint16_t)((((uint32_t)a[i] + 128u) & 0xFFu) | (((uint32_t)b[i] + 128u) << 8));
            std::memcpy(p + 2 * i, &w, 2);
        }
    } else if (s.channels == 1) {
        for (int i = 0; i < n; ++i) {
            const uint16_t w = (uint16_t)a[i];
            std::memcpy(p + 2 * i, &w, 2);
        }
    } else {
        for (int i = 0; i < n; ++i) {
            const uint32_t w = ((uint32_t)a[i] & 0xFFFFu) | ((uint32_t)b[i] << 16);
            std::memcpy(p + 4 * i, &w, 4);
        }
    }
#else
    if (s.sampleWidth == 1) {
        if (s.channels == 1) {
            for (int i = 0; i < n; ++i) p[i] = (uint8_t)((uint32_t)a[i] + 128u);
        } else {
            for (int i = 0; i < n; ++i) {
                p[2 * i] = (uint8_t)((uint32_t)a[i] + 128u);
                p[2 * i + 1] = (uint8_t)((uint32_t)b[i] + 128u);
            }
        }
    } else {
        if (s.channels == 1) {
            for (int i = 0; i < n; ++i) {
                p[2 * i] = (uint8_t)a[i];
                p[2 * i + 1] = (uint8_t)(a[i] >> 8);
            }
        } else {
            for (int i = 0; i < n; ++i) {
                p[4 * i] = (uint8_t)a[i];
                p[4 * i + 1] = (uint8_t)(a[i] >> 8);
                p[4 * i + 2] = (uint8_t)b[i];
                p[4 * i + 3] = (uint8_t)(b[i] >> 8);
            }
        }
    }
#endif
    if (m <= 0) return 1;
    return writeBytes(s, ioBuffer, (size_t)m);
}

int readFrames(Stream& s, int32_t* const ch[2], int n) {
    int frame = s.sampleWidth * s.channels;
    if (frame <= 0 || n <= 0) return 0;
    size_t want = (size_t)n * (size_t)frame;
    if (want > kIoBufferSize) want = kIoBufferSize - kIoBufferSize % (size_t)frame;
    int64_t got = readBytes(s, ioBuffer, want);
    if (got < 0) return -1;
    int frames = (int)((got + frame - 1) / frame);
    // The bytes completing a partial last frame are zeros, not what an earlier
    // block left there, so the packed bits depend on the file alone.
    std::memset(ioBuffer + got, 0, (size_t)frames * (size_t)frame - (size_t)got);
    const uint8_t* p = ioBuffer;
    int32_t* a = ch[0];
    int32_t* b = ch[1];
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (s.sampleWidth == 2 && s.channels == 2) {  // the common case, vectorised
        for (int i = 0; i < frames; ++i) {
            uint32_t w;
            std::memcpy(&w, p + 4 * i, 4);
            a[i] = (int32_t)(w << 16) >> 16;
            b[i] = (int32_t)w >> 16;
        }
        return frames;
    }
    if (s.sampleWidth == 2) {
        for (int i = 0; i < frames; ++i) {
            int16_t v;
            std::memcpy(&v, p + 2 * i, 2);
            a[i] = v;
        }
        return frames;
    }
#endif
    if (s.sampleWidth == 1) {
        if (s.channels == 1) {
            for (int i = 0; i < frames; ++i) a[i] = (int32_t)p[i] - 128;
        } else {
            for (int i = 0; i < frames; ++i) {
                a[i] = (int32_t)p[2 * i] - 128;
                b[i] = (int32_t)p[2 * i + 1] - 128;
            }
        }
    } else {
        if (s.channels == 1) {
            for (int i = 0; i < frames; ++i) a[i] = (int16_t)(uint16_t)(p[2 * i] | (p[2 * i + 1] << 8));
        } else {
            for (int i = 0; i < frames; ++i) {
                a[i] = (int16_t)(uint16_t)(p[4 * i] | (p[4 * i + 1] << 8));
                b[i] = (int16_t)(uint16_t)(p[4 * i + 2] | (p[4 * i + 3] << 8));
            }
        }
    }
    return frames;
}

}  // namespace zr
