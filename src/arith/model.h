// The frequency model shared by the arithmetic encoder and decoder.
#pragma once

#include <cstdint>

#include "platform/compiler.h"

namespace zr {

// Counts the len input bytes and scales the counts to 8-bit frequencies in two
// steps (by floor(max / 256) + 1, then by floor((1 + sum) / 16384) + 1); a value
// that is present never gets frequency 0.
void buildFrequencies(const uint8_t* input, int len, uint8_t freq[256]);

// The table run that starts at first (a non-zero frequency): sets *last to its
// end and returns the start of the next run, or 256 when none follows. Gaps of
// 1 or 2 zeros are taken into the run; 3 or more end it.
int nextTableRun(const uint8_t freq[256], int first, int* last);

// cum[0] = 0, cum[s + 1] = cum[s] + freq[s]; returns the scale cum[256]
// (at most 256 * 255, so 16 bits hold every entry).
inline uint32_t buildCumulative(const uint8_t freq[256], uint16_t cum[257]) {
    uint32_t total = 0;
    cum[0] = 0;
    for (int s = 0; s < 256; ++s) {
        total += freq[s];
        cum[s + 1] = (uint16_t)total;
    }
    return total;
}

// Leading zero bits of the 16-bit value v (16 for 0).
inline int leadingZeros16(uint32_t v) {
    v &= 0xFFFF;
    return v ? leadingZeros32(v) - 16 : 16;
}

// Exact division by a fixed d (1..65535) of any a below 2^31, as a multiply.
// With l = ceil(log2 d), s = 31 + l and m = ceil(2^s / d) = 2^s / d + e
// (0 <= e < 1): a * m / 2^s = a / d + a * e / 2^s, and a * e / 2^s < 2^-l
// <= 1 / d, so with a = q * d + r (r <= d - 1) the value stays below q + 1
// and its floor is q. m < 2^32 + 1 (d > 2^(l - 1)), so a * m fits 64 bits.
struct Reciprocal {
    uint64_t multiplier;
    int shift;
    uint32_t divide(uint32_t a) const { return (uint32_t)(((uint64_t)a * multiplier) >> shift); }
};
inline Reciprocal makeReciprocal(uint32_t d) {
    int l = 0;
    while ((1u << l) < d) ++l;
    int shift = 31 + l;
    return {((uint64_t)1 << shift) / d + (((uint64_t)1 << shift) % d != 0), shift};
}

}  // namespace zr
