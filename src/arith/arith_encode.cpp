// Static arithmetic encoder: frequency model, table runs, 16-bit interval
// coder with pending bits, and the output limit of len bytes.
#include <cstring>

#include "arith/arith.h"
#include "arith/model.h"

namespace zr {

void buildFrequencies(const uint8_t* input, int len, uint8_t freq[256]) {
    uint32_t count[256] = {};
    for (int i = 0; i < len; ++i) ++count[input[i]];
    uint32_t most = 0;
    for (int s = 0; s < 256; ++s)
        if (count[s] > most) most = count[s];
    // First scaling: the quotient fits in 8 bits; a present value keeps 1.
    uint32_t d1 = most / 256 + 1;
    uint32_t f[256];
    uint32_t total = 1;
    for (int s = 0; s < 256; ++s) {
        f[s] = count[s] / d1;
        if (f[s] == 0 && count[s] > 0) f[s] = 1;
        total += f[s];
    }
    // Second scaling keeps the total within kMaxScale (a no-op below 16383 bytes).
    uint32_t d2 = total / kMaxScale + 1;
    for (int s = 0; s < 256; ++s) {
        uint32_t g = f[s] / d2;
        if (g == 0 && f[s] != 0) g = 1;
        freq[s] = (uint8_t)g;
    }
}

int nextTableRun(const uint8_t freq[256], int first, int* last) {
    int s = first;
    for (;;) {
        while (s <= 255 && freq[s] != 0) ++s;
        int lastNonZero = s - 1;
        int t = s;
        while (t <= 255 && freq[t] == 0) ++t;
        if (t > 255 || t - s >= 3) {
            *last = lastNonZero < first ? first : lastNonZero;
            return t > 255 ? 256 : t;
        }
        s = t;  // a gap of 1 or 2 zeros stays inside the run
    }
}

namespace {

// Bit sink of the coder. Counting only (Emit false) keeps just payloadBits.
template <bool Emit>
struct CodeSink {
    uint8_t* output;
    uint32_t limitBits;  // 8 * len: nothing is stored at or beyond it
    uint32_t pos = 0;    // next output byte
    uint32_t payloadBits = 0;
    uint32_t acc = 0;
    uint32_t mask = 0x80;

    void tableByte(uint8_t b) {
        payloadBits += 8;
        if constexpr (Emit) {
            if (payloadBits < limitBits) output[pos] = b;
            ++pos;
        }
    }
    void bit(uint32_t one) {
        payloadBits += 1;
        if constexpr (Emit) {
            if (payloadBits >= limitBits) return;  // dropped: the output is full
            if (one) acc |= mask;
            mask >>= 1;
            if (mask == 0) {
                output[pos++] = (uint8_t)acc;
                acc = 0;
                mask = 0x80;
            }
        }
    }
    // bit, then `pending` copies of its complement.
    void bits(uint32_t one, uint32_t pending) {
        if constexpr (Emit) {
            bit(one);
            for (uint32_t i = 0; i < pending; ++i) bit(one ^ 1u);
        } else {
            payloadBits += 1 + pending;
        }
    }
    void finish() {
        if constexpr (Emit) {
            if (payloadBits < limitBits && mask != 0x80) output[pos] = (uint8_t)acc;
        }
    }
};

template <bool Emit>
uint32_t encode(const uint8_t* input, uint8_t* output, int len) {
    if (len <= 0) return 0;
    uint8_t freq[256];
    buildFrequencies(input, len, freq);

    CodeSink<Emit> out{output, 8u * (uint32_t)len};
    // Table: runs of the non-zero frequencies, then the end byte 0.
    int first = 0;
    while (first < 255 && freq[first] == 0) ++first;
    while (first <= 255) {
        int last;
        int next = nextTableRun(freq, first, &last);
        out.tableByte((uint8_t)first);
        out.tableByte((uint8_t)last);
        for (int v = first; v <= last; ++v) out.tableByte(freq[v]);
        first = next;
    }
    out.tableByte(0);

    uint16_t cum[257];
    uint32_t scale = buildCumulative(freq, cum);

    uint32_t low = 0, high = 0xFFFF, pending = 0;
    for (int i = 0; i < len; ++i) {
        uint32_t s = input[i];
        uint32_t range = high - low + 1;
        high = (low + range * cum[s + 1] / scale - 1) & 0xFFFF;
        low = (low + range * cum[s] / scale) & 0xFFFF;
        for (;;) {
            if (((high ^ low) & 0x8000) == 0) {
                out.bits(high >> 15, pending);
                pending = 0;
            } else if ((low & 0x4000) && !(high & 0x4000)) {
                ++pending;
                low &= 0x3FFF;
                high |= 0x4000;
            } else {
                break;
            }
            low = (low << 1) & 0xFFFF;
            high = ((high << 1) | 1) & 0xFFFF;
        }
    }
    // Termination: bit 0x4000 of low, then pending + 1 copies of its complement.
    out.bits((low >> 14) & 1, pending + 1);
    out.finish();
    return out.payloadBits;
}

}  // namespace

uint32_t encodeBytes(const uint8_t* input, uint8_t* output, int len) {
    return encode<true>(input, output, len);
}

uint32_t encodedBits(const uint8_t* input, int len) { return encode<false>(input, nullptr, len); }

}  // namespace zr
