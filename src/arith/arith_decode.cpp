// Static arithmetic decoder: reads the frequency table, then decodes a known
// number of bytes with the encoder's interval arithmetic, bounded by a bit
// budget, a table-length limit and the end of the input buffer.
#include <algorithm>
#include <cstring>

#include "arith/arith.h"
#include "arith/model.h"
#include "platform/compiler.h"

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

    // The byte of each count: the largest s with cum[s] <= count, which is
    // what a scan down from 255 finds (zero-frequency values have empty
    // intervals; a count of scale or more, never met, would give 255).
    uint8_t symbolOf[kMaxScale];
    for (int v = 0; v < 256; ++v)
        if (freq[v]) std::memset(symbolOf + cum[v], v, freq[v]);
    // The divisions by scale as multiplications (exact below 2^31: range
    // times a cumulative count stays below 2^30 while range is at most 2^16).
    const Reciprocal byScale = makeReciprocal(scale);

    // The start bits go on after a failure, entering as zeros.
    uint32_t code = 0;
    bool failed = false;
    for (int i = 0; i < 16; ++i) {
        uint32_t b;
        if (!in.bit(&b)) failed = true;
        code = (code << 1) | b;
    }
    // From here the code bits are taken several at a time from a 64-bit
    // window (next bit highest) filled a byte at a time; a bit past the budget
    // or past the input fails the call, as one taken alone would. With the
    // mask at 0x80 the next bit opens input[pos]; otherwise the rest of the
    // byte held comes first.
    uint64_t window = 0;
    int held = 0;  // bits in the window
    uint32_t next = in.pos;
    if (in.mask != 0x80) {
        held = trailingZeros32(in.mask) + 1;
        window = (uint64_t)(in.holder & ((in.mask << 1) - 1)) << (64 - held);
    }
    // Bits that may still be taken: the budget left, none after a failure.
    uint64_t allowed = failed || in.consumed >= in.budget ? 0 : in.budget - in.consumed;
    uint32_t low = 0, high = 0xFFFF;
    for (int i = 0; i < len; ++i) {
        uint32_t range = high - low + 1;
        uint32_t count = (((code - low + 1) * scale - 1) / range) & 0xFFFF;
        uint32_t s = count < scale ? symbolOf[count] : 255u;
        output[i] = (uint8_t)s;
        if (range <= 0x10000u) {
            high = (low + byScale.divide(range * cum[s + 1]) - 1) & 0xFFFF;
            low = (low + byScale.divide(range * cum[s])) & 0xFFFF;
        } else {
            high = (low + range * cum[s + 1] / scale - 1) & 0xFFFF;
            low = (low + range * cum[s] / scale) & 0xFFFF;
        }
        for (;;) {
            // The top bits that low and high share all shift out at once
            // (none is a shift by 0).
            const int same = leadingZeros16(high ^ low);
            if ((uint64_t)same > allowed) return false;
            allowed -= (uint64_t)same;
            if (held < same) {
                while (held <= 56 && next < in.size) {
                    window |= (uint64_t)input[next++] << (56 - held);
                    held += 8;
                }
                if (held < same) return false;
            }
            const uint32_t bits = (uint32_t)((window >> 1) >> (63 - same));
            window <<= same;
            held -= same;
            low = (low << same) & 0xFFFF;
            high = ((high << same) | ((1u << same) - 1)) & 0xFFFF;
            code = ((code << same) | bits) & 0xFFFF;
            if (!((low & 0x4000) && !(high & 0x4000))) break;
            // low 01..., high 10...: the middle half moves out.
            code ^= 0x4000;
            low &= 0x3FFF;
            high |= 0x4000;
            if (allowed == 0) return false;
            --allowed;
            if (held == 0) {
                if (next >= in.size) return false;
                window = (uint64_t)input[next++] << 56;
                held = 8;
            }
            const uint32_t bit = (uint32_t)(window >> 63);
            window <<= 1;
            --held;
            low = (low << 1) & 0xFFFF;
            high = ((high << 1) | 1) & 0xFFFF;
            code = ((code << 1) | bit) & 0xFFFF;
        }
    }
    return true;
}

}  // namespace zr
