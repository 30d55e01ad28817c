// Block tests: wasted low bits, constant blocks, first minimum of costs.
#include "toolkit/blocktests.h"
#include "platform/compiler.h"

namespace zr {

int wastedBits(int32_t* values, int n) {
    // OR in short runs so that a block with an odd value near the start (the
    // common case for real audio) is settled without reading the rest.
    uint32_t any = 0;
    int i = 0;
    while (i < n) {
        int end = n - i > 16 ? i + 16 : n;
        for (; i < end; ++i) any |= (uint32_t)values[i];
        if (any & 1u) return 0;
    }
    if (any == 0) return 32;
    int t = trailingZeros32(any);
    for (int j = 0; j < n; ++j) values[j] >>= t;  // exact: every value has t low zeros
    return t;
}

bool isConstantBlock(const int32_t* values, int n) {
    for (int i = 1; i < n; ++i)
        if (values[i] != values[0]) return false;
    return true;
}

int argMin(const uint32_t* values, int n) {
    int best = 0;
    for (int i = 1; i < n; ++i)
        if (values[i] < values[best]) best = i;
    return best;
}

}  // namespace zr
