// Static arithmetic decoder: reads the frequency table, then decodes a known
// number of bytes with the encoder's interval arithmetic, bounded by a bit
// budget, a table-length limit and the end of the input buffer.
#include <algorithm>
#include <cstring>
#include <bit>

#include "arith/arith.h"
#include "arith/model.h"
#include "platform/compiler.h"
#include "platform/cpu.h"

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
// Reads the run table into freq. False when it runs past the input. Sets
// [*lowest, *highest] to a span holding every non-zero frequency (empty when
// lowest > highest) and *total to their sum.
bool readTable(BitInput& in, uint8_t freq[256], uint32_t* lowest, uint32_t* highest, uint32_t* total) {
    std::fill(freq, freq + 256, 0);
    uint32_t first, last, lo = 256, hi = 0, sum = 0;
    if (!in.tableByte(&first) || !in.tableByte(&last)) return false;
    for (;;) {
        if (first <= last) {
            lo = std::min(lo, first);
            hi = std::max(hi, last);
        }
        for (uint32_t v = first; v <= last; ++v) {
            uint32_t f;
            if (!in.tableByte(&f)) return false;
            sum += f - freq[v];
            freq[v] = (uint8_t)f;
        }
        if (!in.tableByte(&first)) return false;
        if (first == 0 || in.consumed > kMaxTableBits) break;
        if (!in.tableByte(&last)) return false;
    }
    *lowest = lo;
    *highest = hi;
    *total = sum;
    return true;
}

// Up to this scale (every table the encoder writes: the frequencies of at
// most 570 bytes sum to at most 570) the bound multipliers of each count are
// in a table of their own, one lookup less on the chain from byte to byte.
constexpr uint32_t kDirectScale = 1024;

struct Model {
    const uint8_t* symbolOf;
    const uint64_t* frac;
    const uint64_t* boundLo;  // null above kDirectScale
    const uint64_t* boundHi;
    uint32_t scale;
    int shift;
};
struct Coder {
    const uint8_t* input;
    uint32_t size;
    uint32_t next;
    int held;
    uint64_t x;
    int64_t allowed;
};

template <bool kLzcnt>
ZR_ALWAYS_INLINE int lz16(uint32_t v) {
    if (kLzcnt) return std::countl_zero(v) - 16;
    return leadingZeros32(2 * v + 1) - 15;
}

// The decoding loop. From the start, whatever the bits, code stays within
// [low, high] (count is then below scale and the byte's interval holds code),
// so the state is kept as low, range and the code's offset above low (the
// top 16 bits of x, the code bits to come below it), and the formulas below
// give what the interval arithmetic step by step gives in every such state.
template <bool kDirect, bool kLzcnt>
ZR_ALWAYS_INLINE bool decodeLoop(const Model& m, Coder& c, uint8_t* output, int len) {
    const uint32_t scale = m.scale;
    const int shift = m.shift;
    const uint8_t* const symbolOf = m.symbolOf;
    const uint64_t* const frac = m.frac;
    const uint64_t* const boundLo = m.boundLo;
    const uint64_t* const boundHi = m.boundHi;
    const uint8_t* const input = c.input;
    const uint32_t size = c.size;
    const uint32_t round = scale - 1;
    uint64_t x = c.x;
    uint32_t next = c.next;
    int64_t spare = c.allowed - c.held;
    int room = c.held + (int)std::min<int64_t>(spare, 0);
    uint32_t low = 0, range = 0x10000;
    uint32_t count = (uint32_t)((x >> 48) * scale + round) >> 16;
    for (int i = 0; i < len; ++i) {
        const size_t s = symbolOf[count];
        output[i] = (uint8_t)s;
        uint64_t flo, fhi;
        if (kDirect) {
            flo = boundLo[count];
            fhi = boundHi[count];
        } else {
            flo = frac[s];
            fhi = frac[s + 1];
        }
        const uint32_t d = (uint32_t)(x >> 48);
        const uint32_t lo = (uint32_t)((range * flo) >> shift);
        const uint32_t hi = (uint32_t)((range * fhi) >> shift);
        const uint32_t newLow = low + lo, newHigh = low + hi - 1;
        // All the shifts of the byte: the top bits newLow and newHigh share,
        // then the middle-half steps while newLow is 1 and newHigh 0 at the
        // bit below the first they differ in: n = the leading ones of
        // ~(newHigh ^ newLow) | ((newLow & ~newHigh) << 1). Those steps keep
        // the top bit of low 0 and of high 1 and flip the code's, which leaves
        // the offset (code - low) as if no step had flipped anything.
        const int n = lz16<kLzcnt>((newHigh ^ newLow) & ~((newLow & ~newHigh) << 1));
        // room = min(bits in the window, budget left); past it the window is
        // refilled or the call fails, as the steps taken one at a time would.
        room -= n;
        if (room < 0) {
            int held = room + n - (int)std::min<int64_t>(spare, 0);
            if ((int64_t)n > held + spare) return false;
            while (held <= 40 && next < size) {
                x |= (uint64_t)input[next++] << (40 - held);
                held += 8;
                spare -= 8;
            }
            if (held < n) return false;
            room = held + (int)std::min<int64_t>(spare, 0) - n;
        }
        const uint32_t r = hi - lo;
        x = (x - ((uint64_t)lo << 48)) << n;
        range = r << n;
        low = (newLow << n) & 0x7FFF;
        const uint32_t dn = (uint32_t)(x >> 48);
        // The next count, floor((dn * scale + round) / range). With
        // a = (d - lo) * scale = q * r + rho, dn * scale + round is
        // (a << n) + b with 0 <= b < scale << n, so for r >= scale the count
        // is q or q + 1: the division starts before the shifts are known.
        if (r >= scale) {
            const uint32_t a = (d - lo) * scale;
            const uint32_t q = a / r, rho = a % r;
            count = q + (dn * scale + round >= ((a + r - rho) << n) ? 1u : 0u);
        } else {
            count = (dn * scale + round) / range;
        }
    }
    return true;
}

bool loopPlain(const Model& m, Coder& c, uint8_t* output, int len) {
    return m.boundLo ? decodeLoop<true, false>(m, c, output, len)
                     : decodeLoop<false, false>(m, c, output, len);
}
#ifdef ZR_ARITH_LZCNT
ZR_TARGET("lzcnt,bmi2") bool loopLzcnt(const Model& m, Coder& c, uint8_t* output, int len) {
    return m.boundLo ? decodeLoop<true, true>(m, c, output, len)
                     : decodeLoop<false, true>(m, c, output, len);
}
#endif

}  // namespace

bool decodeBytes(const uint8_t* input, int inputSize, uint8_t* output, int len) {
    if (len < 0) len = 0;
    BitInput in{input, inputSize > 0 ? (uint32_t)inputSize : 0u, 8u * (uint32_t)len + 16u};

    uint8_t freq[256];
    uint32_t lowest, highest, scale;
    if (!readTable(in, freq, &lowest, &highest, &scale)) return false;
    if (scale == 0 || scale > kMaxScale) return false;

    const Reciprocal byScale = makeReciprocal(scale);
    const uint64_t mult = byScale.multiplier;
    uint8_t symbolOf[kMaxScale + 4];
    uint64_t frac[257];
    uint64_t boundLo[kDirectScale + 4], boundHi[kDirectScale + 4];
    const bool direct = scale <= kDirectScale;
    uint32_t total = 0;
    for (uint32_t v = lowest; v <= highest; ++v) {
        const uint32_t f = freq[v];
        frac[v] = total * mult;
        const uint64_t bl = total * mult, bh = (total + f) * mult;
        // Four counts at a time: what runs past the value's own counts is
        // written over by the next value (or lies beyond scale, unused).
        if (direct) {
            for (uint32_t k = 0; k < f; k += 4) {
                for (uint32_t j = 0; j < 4; ++j) {
                    boundLo[total + k + j] = bl;
                    boundHi[total + k + j] = bh;
                }
                std::memset(symbolOf + total + k, (int)v, 4);
            }
        } else if (f) {
            std::memset(symbolOf + total, (int)v, f);
        }
        total += f;
    }
    frac[highest + 1] = total * mult;

    uint32_t code = 0;
    bool failed = false;
    for (int i = 0; i < 16; ++i) {
        uint32_t b;
        if (!in.bit(&b)) failed = true;
        code = (code << 1) | b;
    }
    Coder c{input, in.size, in.pos, 0, (uint64_t)code << 48, 0};
    if (in.mask != 0x80) {
        c.held = trailingZeros32(in.mask) + 1;
        c.x |= (uint64_t)(in.holder & ((in.mask << 1) - 1)) << (48 - c.held);
    }
    c.allowed = failed || in.consumed >= in.budget ? 0 : in.budget - in.consumed;
    const Model m{symbolOf, frac, direct ? boundLo : nullptr, boundHi, scale, byScale.shift};
#ifdef ZR_ARITH_LZCNT
    const CpuFeatures& cpu = cpuFeatures();
    if (cpu.lzcnt && cpu.bmi2) return loopLzcnt(m, c, output, len);
#endif
    return loopPlain(m, c, output, len);
}

}  // namespace zr
