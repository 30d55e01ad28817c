// The frequency model shared by the arithmetic encoder and decoder.
#pragma once

#include <cstdint>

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

}  // namespace zr
