// Bit accumulator word transfers, Rice codes, little-endian integers and the
// conversion between interleaved sample bytes and channel arrays.
#include "stream/bits.h"

namespace zr {

int emitBitWord(Stream& s) {
    uint8_t w[4] = {(uint8_t)(s.bitBuffer >> 24), (uint8_t)(s.bitBuffer >> 16),
                    (uint8_t)(s.bitBuffer >> 8), (uint8_t)s.bitBuffer};
    s.bitCount = 0;
    s.bitBuffer = 0;
    if (s.bufferSize - s.bufferCount > 4) {  // fast path: room in the buffer
        uint8_t* p = s.buffer + s.bufferCount;
        p[0] = w[0];
        p[1] = w[1];
        p[2] = w[2];
        p[3] = w[3];
        s.bufferCount += 4;
        return 1;
    }
    return writeBytes(s, w, 4);
}

namespace {

// Loads the next word: up to 4 bytes, first byte most significant, as the low
// 8j bits. Returns the byte count j, 0 at the end, -1 on a read error.
int loadWord(Stream& s) {
    uint8_t b[4];
    int64_t j;
    if (s.bufferCount >= 4) {
        const uint8_t* p = s.buffer + (s.bufferLoaded - s.bufferCount);
        b[0] = p[0];
        b[1] = p[1];
        b[2] = p[2];
        b[3] = p[3];
        s.bufferCount -= 4;
        j = 4;
    } else {
        j = readBytes(s, b, 4);
        if (j <= 0) return (int)j;
    }
    uint32_t v = 0;
    for (int i = 0; i < j; ++i) v = (v << 8) | b[i];
    s.bitBuffer = v;
    s.bitCount = (int32_t)(8 * j);
    return (int)j;
}

}  // namespace

int readBits(Stream& s, uint32_t* dest, int n) {
    *dest = 0;
    int count = 0;
    if (n > 32) n = 32;
    uint32_t v = 0;
    while (n > 0) {
        if (s.bitCount >= n) {
            v |= (s.bitBuffer >> (s.bitCount - n)) & bitMask(n);
            s.bitCount -= n;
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
            *dest = v >> n;
            return count;
        }
    }
    *dest = v;
    return count;
}

int writeRice(Stream& s, uint32_t v, int k) {
    if (k > 31) k = 31;
    uint32_t q = v >> k;
    while (q > 32) {
        writeBits(s, 0, 32);
        q -= 32;
    }
    writeBits(s, 0, (int)q);
    writeBits(s, (1u << k) | (v & bitMask(k)), k + 1);
    return s.ioError ? 0 : 1;
}

uint32_t readRice(Stream& s, int isSigned, int k) {
    uint32_t zeros = 0;
    for (;;) {
        if (s.bitCount == 0 && loadWord(s) <= 0) break;
        uint32_t valid = s.bitBuffer & bitMask(s.bitCount);
        if (valid == 0) {
            zeros += (uint32_t)s.bitCount;
            s.bitCount = 0;
            continue;
        }
        int lead = __builtin_clz(valid) - (32 - s.bitCount);  // zeros before the 1
        zeros += (uint32_t)lead;
        s.bitCount -= lead + 1;
        break;
    }
    uint32_t low = 0;
    if (k > 0) readBits(s, &low, k);
    uint32_t c = (k >= 32 ? 0 : (zeros << k)) | low;
    return isSigned ? (uint32_t)unfoldSigned(c) : c;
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
    uint8_t* p = ioBuffer;
    const int32_t* a = ch[0];
    const int32_t* b = ch[1];
    if (s.sampleWidth == 1) {
        if (s.channels == 1) {
            for (int i = 0; i < n; ++i) p[i] = (uint8_t)(a[i] + 128);
        } else {
            for (int i = 0; i < n; ++i) {
                p[2 * i] = (uint8_t)(a[i] + 128);
                p[2 * i + 1] = (uint8_t)(b[i] + 128);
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
    const uint8_t* p = ioBuffer;
    int32_t* a = ch[0];
    int32_t* b = ch[1];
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
