// Bit accumulator word transfers, the rare paths of bit fields and Rice codes,
// little-endian integers and the conversion between interleaved sample bytes
// and channel arrays.
#include "stream/bits.h"

#include <cstring>

#include "platform/cpu.h"
#include "stream/bits_internal.h"
#include "platform/compiler.h"

namespace zr {

using namespace bits_detail;

bool emitBitWord(BitSink& s) {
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
        return true;
    }
    // A recorder has no file to write a full buffer to: the recording is
    // lost (a recorder is never filled to its last byte).
    if (s.memoryOnly) {
        s.ioError = 1;
        return false;
    }
    uint8_t b[4] = {(uint8_t)(w >> 24), (uint8_t)(w >> 16), (uint8_t)(w >> 8), (uint8_t)w};
    // Every BitSink that is not memory-only is a Stream's.
    return writeBytes(static_cast<Stream&>(s), b, 4);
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

bool writeRiceSlow(BitSink& s, uint32_t v, int k) {
    if (k > 31) k = 31;
    if (k < 0) k = 0;
    uint32_t q = v >> k;
    while (q > 32) {
        writeBits(s, 0, 32);
        q -= 32;
    }
    writeBits(s, 0, (int)q);
    writeBits(s, (1u << k) | (v & bitMask(k)), k + 1);
    return !s.ioError;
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
        int lead = leadingZeros32(valid) - (32 - s.bitCount);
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

// The portable forms; riceBlockFn and riceWriteFn pick a processor's own.
int riceBlockPlain(RiceWindow& w, int32_t* out, int i, int n, int k) {
    return riceBlockKernel(w, out, i, n, k);
}

using RiceBlockFn = int (*)(RiceWindow&, int32_t*, int, int, int);

RiceBlockFn riceBlockFn() {
#ifdef ZR_RICE_BMI2
    const CpuFeatures& cpu = cpuFeatures();
    return cpu.lzcnt && cpu.bmi2 ? riceBlockLzcnt : riceBlockPlain;
#else
    return riceBlockPlain;
#endif
}

}  // namespace

namespace {
int riceWritePlain(BitSink& s, const int32_t* res, int i, int n, int k) {
    return riceWriteKernel(s, res, i, n, k);
}

using RiceWriteFn = int (*)(BitSink&, const int32_t*, int, int, int);

RiceWriteFn riceWriteFn() {
#ifdef ZR_RICE_BMI2
    return cpuFeatures().bmi2 ? riceWriteBmi2 : riceWritePlain;
#else
    return riceWritePlain;
#endif
}

}  // namespace

bool writeSignedRiceBlock(BitSink& s, const int32_t* res, int n, int k) {
    if (k < 0) k = 0;
    if (k > 31) k = 31;
    const RiceWriteFn fast = riceWriteFn();
    int i = 0;
    while (i < n) {
        if (s.ioError) return false;
        if (s.bitCount < 32 && s.bufferSize >= 16 && s.bufferSize - s.bufferCount >= 16)
            i = fast(s, res, i, n, k);
        if (i < n) {
            writeRice(s, foldSigned(res[i]), k);
            ++i;
        }
    }
    return !s.ioError;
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
    return (int32_t)((uint32_t)scratch[0] | ((uint32_t)scratch[1] << 8) | ((uint32_t)scratch[2] << 16) |
                     ((uint32_t)scratch[3] << 24));
}

bool writeFrames(Stream& s, const int32_t* const ch[2], int n, int m) {
    int frame = (s.sampleWidth == 1 ? 1 : 2) * (s.channels == 1 ? 1 : 2);
    if (n > (int)kIoBufferSize / frame) n = (int)kIoBufferSize / frame;  // never past ioBuffer
    if (m > (int)kIoBufferSize) m = (int)kIoBufferSize;
    uint8_t* p = ioBuffer;
    const int32_t* a = ch[0];
    const int32_t* b = ch[1];
    // Whole frames as one little-endian word each (byteorder.h): loops the
    // compiler vectorises.
    if (s.sampleWidth == 1 && s.channels == 1) {
        for (int i = 0; i < n; ++i) p[i] = (uint8_t)((uint32_t)a[i] + 128u);
    } else if (s.sampleWidth == 1) {
        for (int i = 0; i < n; ++i)
            storeLe16(p + 2 * i,
                      (uint16_t)((((uint32_t)a[i] + 128u) & 0xFFu) | (((uint32_t)b[i] + 128u) << 8)));
    } else if (s.channels == 1) {
        for (int i = 0; i < n; ++i) storeLe16(p + 2 * i, (uint16_t)a[i]);
    } else {
        for (int i = 0; i < n; ++i)
            storeLe32(p + 4 * i, ((uint32_t)a[i] & 0xFFFFu) | ((uint32_t)b[i] << 16));
    }
    if (m <= 0) return true;
    return writeBytes(s, ioBuffer, (size_t)m);
}

int readFrameBytes(Stream& s, uint8_t* dest, int n) {
    int frame = s.sampleWidth * s.channels;
    if (frame <= 0 || n <= 0) return 0;
    size_t want = (size_t)n * (size_t)frame;
    if (want > kIoBufferSize) want = kIoBufferSize - kIoBufferSize % (size_t)frame;
    int64_t got = readBytes(s, dest, want);
    if (got < 0) return -1;
    int frames = (int)((got + frame - 1) / frame);
    // The bytes completing a partial last frame are zeros, not what an earlier
    // block left there, so the packed bits depend on the file alone.
    std::memset(dest + got, 0, (size_t)frames * (size_t)frame - (size_t)got);
    return frames;
}

void unpackFrames(const uint8_t* p, int frames, int sampleWidth, int channels, int32_t* const ch[2]) {
    int32_t* a = ch[0];
    int32_t* b = ch[1];
    // Whole frames as one little-endian word each (byteorder.h): loops the
    // compiler vectorises.
    if (sampleWidth == 2 && channels == 2) {
        for (int i = 0; i < frames; ++i) {
            const uint32_t w = loadLe32(p + 4 * i);
            a[i] = (int32_t)(w << 16) >> 16;
            b[i] = (int32_t)w >> 16;
        }
    } else if (sampleWidth == 2) {
        for (int i = 0; i < frames; ++i) a[i] = (int16_t)loadLe16(p + 2 * i);
    } else if (channels == 1) {
        for (int i = 0; i < frames; ++i) a[i] = (int32_t)p[i] - 128;
    } else {
        for (int i = 0; i < frames; ++i) {
            a[i] = (int32_t)p[2 * i] - 128;
            b[i] = (int32_t)p[2 * i + 1] - 128;
        }
    }
}

int readFrames(Stream& s, int32_t* const ch[2], int n) {
    const int frames = readFrameBytes(s, ioBuffer, n);
    if (frames > 0) unpackFrames(ioBuffer, frames, s.sampleWidth, s.channels, ch);
    return frames;
}

}  // namespace zr
