// Static arithmetic decoder: reads the frequency table, then decodes a known
// number of bytes with the encoder's interval arithmetic, bounded by a bit
// budget, a table-length limit and the end of the input buffer.
#include <algorithm>

#include "arith/arith.h"
#include "arith/model.h"

namespace zr {

namespace {

struct BitInput {
    const uint8_t* input;
    uint32_t size;          // readable bytes
    uint32_t budget;        // bits, table included
    uint32_t pos = 0;       // next byte to fetch
    uint32_t consumed = 0;  // bits, table included
    uint32_t holder = 0;
    uint32_t mask = 0x80;

    // One table byte; false past the end of the input.
    bool tableByte(uint32_t* b) {
        if (pos >= size) return false;
        *b = input[pos++];
        consumed += 8;
        return true;
    }
    // One code bit into *bit; false (bit 0) once the budget or the input ran out.
    bool bit(uint32_t* bit) {
        *bit = 0;
        if (++consumed > budget) return false;
        if (mask == 0x80) {
            if (pos >= size) return false;
            holder = input[pos++];
        }
        *bit = (holder & mask) ? 1u : 0u;
        mask >>= 1;
        if (mask == 0) mask = 0x80;
        return true;
    }
};

// Reads the run table into freq. False when it runs past the input.
bool readTable(BitInput& in, uint8_t freq[256]) {
    std::fill(freq, freq + 256, 0);
    uint32_t first, last;
    if (!in.tableByte(&first) || !in.tableByte(&last)) return false;
    for (;;) {
        for (uint32_t v = first; v <= last; ++v) {
            uint32_t f;
            if (!in.tableByte(&f)) return false;
            freq[v] = (uint8_t)f;
        }
        if (!in.tableByte(&first)) return false;
        if (first == 0 || in.consumed > kMaxTableBits) return true;
        if (!in.tableByte(&last)) return false;
    }
}

}  // namespace

bool decodeBytes(const uint8_t* input, int inputSize, uint8_t* output, int len) {
    if (len < 0) len = 0;
    BitInput in{input, inputSize > 0 ? (uint32_t)inputSize : 0u, 8u * (uint32_t)len + 16u};

    uint8_t freq[256];
    if (!readTable(in, freq)) return false;
    uint16_t cum[257];
    uint32_t scale = buildCumulative(freq, cum);
    // A table the encoder cannot write would divide by zero or overflow.
    if (scale == 0 || scale > kMaxScale) return false;

    // The start bits go on after a failure, entering as zeros.
    uint32_t code = 0;
    for (int i = 0; i < 16; ++i) {
        uint32_t b;
        in.bit(&b);
        code = (code << 1) | b;
    }
    uint32_t low = 0, high = 0xFFFF;
    for (int i = 0; i < len; ++i) {
        uint32_t range = high - low + 1;
        uint32_t count = (((code - low + 1) * scale - 1) / range) & 0xFFFF;
        // Largest s with cum[s] <= count; zero-frequency values have empty
        // intervals and are never chosen.
        uint32_t s = (uint32_t)(std::upper_bound(cum, cum + 256, count) - cum) - 1;
        output[i] = (uint8_t)s;
        high = (low + range * cum[s + 1] / scale - 1) & 0xFFFF;
        low = (low + range * cum[s] / scale) & 0xFFFF;
        for (;;) {
            if (((high ^ low) & 0x8000) == 0) {
                // top bits agree: shift
            } else if ((low & 0x4000) && !(high & 0x4000)) {
                code ^= 0x4000;
                low &= 0x3FFF;
                high |= 0x4000;
            } else {
                break;
            }
            low = (low << 1) & 0xFFFF;
            high = ((high << 1) | 1) & 0xFFFF;
            uint32_t b;
            bool ok = in.bit(&b);
            code = ((code << 1) | b) & 0xFFFF;
            if (!ok) return false;
        }
    }
    return true;
}

}  // namespace zr
