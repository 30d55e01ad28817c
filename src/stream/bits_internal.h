// Internal to the bit I/O: the Rice block kernels that bits.cpp shares with
// their LZCNT/BMI2 builds (bits_bmi2.cpp, x86-64).
#pragma once

#include "stream/bits.h"
#include "platform/compiler.h"

namespace zr::bits_detail {

// Decodes from the window while 8 bytes can be loaded at p; returns the index
// of the first code it leaves to the single-code path (or n). A refill (at
// least 56 bits) serves two codes.
ZR_ALWAYS_INLINE int riceBlockKernel(RiceWindow& w, int32_t* out, int i, int n, int k) {
    RiceWindow r = w;
    while (i < n && r.p <= r.last) {
        refillRiceWindow(r);
        if (!riceFromWindow(r, k, out[i])) break;  // longer than the window
        if (++i == n) break;
        if (ZR_LIKELY(riceFromWindow(r, k, out[i]))) ++i;
    }
    w = r;
    return i;
}

// Codes straight into the buffer while 16 bytes of room remain; returns the
// index of the first value it leaves to writeRice (or n). Every code, or
// pair of codes when both fit, is followed by an 8-byte store of the pending
// bits, left-aligned: the whole bytes among them stay, the rest are stored
// again next time, so at most 7 bits stay pending and no branch depends on
// the code lengths (only on the rare code too long for the accumulator).
ZR_ALWAYS_INLINE int riceWriteKernel(BitSink& s, const int32_t* res, int i, int n, int k) {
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
            if (ZR_LIKELY(r + (uint32_t)k < 32u && count + len2 <= 63)) {
                acc = (acc << len2) | (marker | (w & lowMask));
                count += len2;
                ++i;
            }
        }
        ++i;
        storeBe64(base + pos, acc << (64 - count));
        pos += (uint32_t)count >> 3;
        count &= 7;
    }
    s.bufferCount = pos;
    s.bitCount = count;
    s.bitBuffer = (uint32_t)acc & bitMask(count);
    return i;
}

#ifdef ZR_RICE_BMI2
// bits_bmi2.cpp: the same kernels built for LZCNT and BMI2 (the window's
// count of leading zeros and the shifts without flags). The declarations
// carry the definitions' targets.
ZR_TARGET("lzcnt,bmi2") int riceBlockLzcnt(RiceWindow& w, int32_t* out, int i, int n, int k);
ZR_TARGET("bmi2") int riceWriteBmi2(BitSink& s, const int32_t* res, int i, int n, int k);
#endif

}  // namespace zr::bits_detail
