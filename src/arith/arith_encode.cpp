// Static arithmetic encoder: frequency model, table runs, 16-bit interval
// coder with pending bits, and the output limit of len bytes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "arith/arith.h"
#include "arith/model.h"

namespace zr {

namespace {

void countBytes(const uint8_t* input, int len, uint32_t count[256]) {
    std::fill(count, count + 256, 0u);
    for (int i = 0; i < len; ++i) ++count[input[i]];
}

void scaleCounts(const uint32_t count[256], uint8_t freq[256]) {
    uint32_t most = 0;
    for (int s = 0; s < 256; ++s) most = std::max(most, count[s]);
    // First scaling: the quotient fits in 8 bits; a present value keeps 1.
    const Reciprocal byD1 = makeReciprocal(most / 256 + 1);
    uint32_t f[256];
    uint32_t total = 1;
    for (int s = 0; s < 256; ++s) {
        uint32_t q = byD1.divide(count[s]);
        f[s] = q == 0 && count[s] > 0 ? 1 : q;
        total += f[s];
    }
    // Second scaling keeps the total within kMaxScale (a no-op below 16383 bytes).
    const uint32_t d2 = total / kMaxScale + 1;
    if (d2 == 1) {
        for (int s = 0; s < 256; ++s) freq[s] = (uint8_t)f[s];
        return;
    }
    for (int s = 0; s < 256; ++s) {
        uint32_t g = f[s] / d2;
        if (g == 0 && f[s] != 0) g = 1;
        freq[s] = (uint8_t)g;
    }
}

// log2(f), 1 / (f ln 2) and f log2(f) for f = 1..255 (entry 0 unused), and
// log2 of the block lengths and scales of the codec's blocks.
constexpr int kLoggedLengths = 1024;
struct LogTable {
    double log2f[256];
    double slope[256];
    double countLog2[256];  // c log2 c
    double log2Length[kLoggedLengths];
    LogTable() {
        log2f[0] = slope[0] = countLog2[0] = log2Length[0] = 0;
        for (int f = 1; f < 256; ++f) {
            log2f[f] = std::log2((double)f);
            slope[f] = 1.0 / ((double)f * std::log(2.0));
            countLog2[f] = (double)f * log2f[f];
        }
        for (int v = 1; v < kLoggedLengths; ++v) log2Length[v] = std::log2((double)v);
    }
};
const LogTable& logTable() {
    static const LogTable table;
    return table;
}

// std::log2(v), from the table where it holds the same value.
double log2Of(const LogTable& t, uint32_t v) {
    return v < (uint32_t)kLoggedLengths ? t.log2Length[v] : std::log2((double)v);
}

// cum[s] times the scale's reciprocal multiplier, for s = from .. to: then
// range * cum[s] / scale = (range * premultiplied[s]) >> shift, the same
// product, with one multiplication fewer on the coder's chain from byte to
// byte. range <= 2^16, cum[s] <= 2^14 and the multiplier <= 2^32, so the
// product stays below 2^63.
void premultiply(const uint16_t* cum, const Reciprocal& r, int from, int to, uint64_t* out) {
    for (int s = from; s <= to; ++s) out[s] = (uint64_t)cum[s] * r.multiplier;
}

// A lower bound on the code bits (without the table), from the interval
// widths. Before each byte the width w is at least 16385 (65536 at the
// start, and renormalising ends only above a quarter), and scale <= 16384.
// Coding byte s leaves a width w' < w f(s) / scale + 1 = w (f(s) + delta)
// / scale with delta = scale / w <= scale / 16385 < 1, and the final width
// stays above 2^14, so the shifts S satisfy
//   S + 2 > sum over the bytes of log2(scale / (f(s) + delta)),
// and log2(f + delta) <= log2 f + delta / (f ln 2). A margin covers the
// rounding of the sums.
double codeBitsBound(const uint32_t count[256], const uint8_t freq[256], int len, uint32_t scale) {
    const LogTable& t = logTable();
    const double delta = (double)scale / 16385.0;
    double whole = (double)len * log2Of(t, scale);
    double logs = 0, slopes = 0;
    for (int s = 0; s < 256; ++s) {
        if (!count[s]) continue;
        logs += (double)count[s] * t.log2f[freq[s]];
        slopes += (double)count[s] * t.slope[freq[s]];
    }
    return whole - logs - delta * slopes - (0.5 + 1e-9 * (whole + slopes));
}

}  // namespace

void buildFrequencies(const uint8_t* input, int len, uint8_t freq[256]) {
    uint32_t count[256];
    countBytes(input, len, count);
    scaleCounts(count, freq);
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
    // Bits 14 .. 16 - n of v (the rest of a run of n shared leading bits).
    void shared(uint32_t v, int n) {
        if constexpr (Emit) {
            for (int j = 1; j < n; ++j) bit((v >> (15 - j)) & 1);
        } else {
            payloadBits += (uint32_t)(n - 1);
        }
    }
    void finish() {
        if constexpr (Emit) {
            if (payloadBits < limitBits && mask != 0x80) output[pos] = (uint8_t)acc;
        }
    }
};

// The bit sink of a payload that fits its buffer: runs of code bits go into
// a 64-bit accumulator and out 32 bits at a time; nothing is stored at or
// beyond byte cap. Whenever the payload has fewer than 8 * cap bits, the
// bytes stored are those CodeSink<true> stores into a buffer of cap bytes.
struct PackedSink {
    uint8_t* buf;
    uint32_t cap;
    uint32_t pos = 0;  // bytes stored (or skipped at and beyond cap)
    uint32_t payloadBits = 0;
    uint64_t acc = 0;  // the latest fill bits, fewer than 32 between calls
    int fill = 0;

    void tableByte(uint8_t b) {  // only before the code bits: acc is empty
        payloadBits += 8;
        if (pos < cap) buf[pos] = b;
        ++pos;
    }
    // The c (1 .. 32) low bits of v, most significant first.
    void put(uint32_t v, int c) {
        acc = (acc << c) | v;
        fill += c;
        payloadBits += (uint32_t)c;
        if (fill >= 32) {
            fill -= 32;
            const uint32_t word = (uint32_t)(acc >> fill);
            for (int b = 0; b < 4; ++b, ++pos)
                if (pos < cap) buf[pos] = (uint8_t)(word >> (24 - 8 * b));
        }
    }
    // bit, then `pending` copies of its complement.
    void bits(uint32_t one, uint32_t pending) {
        put(one, 1);
        const uint32_t ones = one ? 0u : ~0u;
        for (; pending >= 32; pending -= 32) put(ones, 32);
        if (pending) put(ones >> (32 - pending), (int)pending);
    }
    // Bits 14 .. 16 - n of v.
    void shared(uint32_t v, int n) {
        if (n > 1) put((v >> (16 - n)) & ((1u << (n - 1)) - 1), n - 1);
    }
    // The last bits, left-aligned, the byte filled with zeros.
    void finish() {
        const uint64_t rest = fill ? acc << (64 - fill) : 0;
        for (int b = 0; b < fill; b += 8, ++pos)
            if (pos < cap) buf[pos] = (uint8_t)(rest >> (56 - b));
    }
};

// The table of freq (runs of the non-zero frequencies, then the end byte 0).
template <typename Sink>
void writeTable(const uint8_t freq[256], Sink& out) {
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
}

// Byte i of the input: the byte itself, or a residual r of -128 .. 127 as
// the byte r + 128.
inline uint32_t byteAt(const uint8_t* input, int i) { return input[i]; }
inline uint32_t byteAt(const int32_t* input, int i) { return ((uint32_t)input[i] + 128u) & 255u; }

// The coder over the premultiplied cumulative table, into out (which holds
// the table's bits already): the payload's bits when below limit, else
// limit (a counting sink can stop there). Renormalising one step at a time
// first shifts out the n leading bits that low and high share (each
// emitted), then takes m straddling steps (each a pending bit); neither can
// follow the other again, so both runs are taken at once.
template <typename T, typename Sink>
uint32_t codeBits(const T* input, int len, uint32_t limit, const uint64_t* scaled, int shift,
                  Sink& out) {
    uint32_t low = 0, high = 0xFFFF, pending = 0;
    for (int i = 0; i < len; ++i) {
        const uint32_t s = byteAt(input, i);
        const uint64_t range = high - low + 1;
        high = (low + (uint32_t)((range * scaled[s + 1]) >> shift) - 1) & 0xFFFF;
        low = (low + (uint32_t)((range * scaled[s]) >> shift)) & 0xFFFF;
        int n = leadingZeros16(low ^ high);
        if (n) {
            out.bits(high >> 15, pending);
            pending = 0;
            out.shared(high, n);
            low = (low << n) & 0xFFFF;
            high = ((high << n) | ((1u << n) - 1)) & 0xFFFF;
        }
        int m = std::min(leadingZeros16(~(low << 1)), leadingZeros16(high << 1));
        pending += (uint32_t)m;
        low = (low << m) & 0x7FFF;
        high = ((high << m) & 0xFFFF) | 0x8000 | ((1u << m) - 1);
        if (out.payloadBits + pending + 2 >= limit) return limit;
    }
    out.bits((low >> 14) & 1, pending + 1);
    out.finish();
    return out.payloadBits;
}

// Emit false counts only; it may then stop as soon as the result is known to
// reach limit, and returns a value of at least limit in that case.
template <bool Emit>
uint32_t encode(const uint8_t* input, uint8_t* output, int len, uint32_t limit) {
    if (len <= 0) return 0;
    uint32_t count[256];
    uint8_t freq[256];
    countBytes(input, len, count);
    scaleCounts(count, freq);

    CodeSink<Emit> out{output, 8u * (uint32_t)len};
    writeTable(freq, out);

    uint16_t cum[257];
    uint32_t scale = buildCumulative(freq, cum);

    if constexpr (!Emit) {
        if (out.payloadBits + 2 >= limit) return limit;
        if ((double)out.payloadBits + codeBitsBound(count, freq, len, scale) >= (double)limit)
            return limit;
    }

    const Reciprocal byScale = makeReciprocal(scale);
    uint64_t scaled[257];
    premultiply(cum, byScale, 0, 256, scaled);
    return codeBits(input, len, limit, scaled, byScale.shift, out);
}

}  // namespace

uint32_t encodeBytes(const uint8_t* input, uint8_t* output, int len) {
    return encode<true>(input, output, len, UINT32_MAX);
}

uint32_t encodedBits(const uint8_t* input, int len) {
    return encode<false>(input, nullptr, len, UINT32_MAX);
}

namespace {

// Table bytes for the present values (those of count > 0) within first ..
// last, both present: one run from first to last, split at every gap of 3 or
// more zeros (a split adds a run header of 2 bytes and drops the gap), and
// the end byte.
uint32_t tableBytes(const uint32_t count[256], int first, int last) {
    uint32_t bytes = 1 + 2 + (uint32_t)(last - first + 1);
    int gap = 0;
    for (int s = first + 1; s < last; ++s) {
        if (count[s]) {
            if (gap >= 3) bytes = bytes + 2 - (uint32_t)gap;
            gap = 0;
        } else {
            ++gap;
        }
    }
    if (gap >= 3) bytes = bytes + 2 - (uint32_t)gap;
    return bytes;
}

// encodedBitsBelow for blocks of the codec's size: the same model, table and
// coder as encode<false>, with every pass over the alphabet limited to the
// values present (lowest .. highest, both present), the counts kept in four
// histograms (repeated values do not wait for each other's increments), and
// the lower bound taken before the cumulative table is built.
//
// With payload (room for len bytes), a count below limit and below 8 * len
// also leaves there the payload encodeBytes would give: coding it costs
// little more than counting it, the chain from byte to byte being the same.
template <typename T>
uint32_t priceBelow(const T* input, int len, uint32_t limit, int lowest, int highest, uint8_t* payload) {
    const int first = lowest, last = highest;
    const size_t span = (size_t)(last - first + 1);
    uint16_t part[4][256];
    for (auto& h : part) std::memset(h + first, 0, sizeof(uint16_t) * span);
    int i = 0;
    for (; i + 4 <= len; i += 4) {
        ++part[0][byteAt(input, i)];
        ++part[1][byteAt(input, i + 1)];
        ++part[2][byteAt(input, i + 2)];
        ++part[3][byteAt(input, i + 3)];
    }
    for (; i < len; ++i) ++part[0][byteAt(input, i)];
    uint32_t count[256];
    uint32_t most = 0, present = 0;
    // The sum of c log2 c (the bound's term while d1 is 1) in four partial
    // sums, which do not wait for each other; the bound's margin covers the
    // rounding of any order of summation.
    double logsOf[4] = {0, 0, 0, 0};
    const LogTable& t = logTable();
    for (int v = first; v <= last; ++v) {
        const uint32_t c = (uint32_t)part[0][v] + part[1][v] + part[2][v] + part[3][v];
        count[v] = c;
        most = std::max(most, c);
        present += c != 0;
        logsOf[(v - first) & 3] += t.countLog2[c < 256 ? c : 0];
    }
    const double countLogs = (logsOf[0] + logsOf[1]) + (logsOf[2] + logsOf[3]);
    // The table holds at least its end byte, one run header and every value
    // present; the exact size is only needed once the bounds have passed.
    const uint32_t tableAtLeast = 8u * (present + 3);
    if (tableAtLeast + 2 >= limit) return limit;
    // With no count above 255 the first scaling divides by 1: freq is the
    // count and scale is len, so the bound below needs only the sum of
    // c log2 c, and each present value's slope term is 1 / ln 2.
    if (most < 256) {
        const double delta = (double)len / 16385.0;
        const double whole = (double)len * log2Of(t, (uint32_t)len);
        const double slopes = (double)present * (1.0 / std::log(2.0));
        const double bound = whole - countLogs - delta * slopes - (0.5 + 1e-9 * (whole + slopes));
        if ((double)tableAtLeast + bound >= (double)limit) return limit;
    }
    // First scaling (the second is a no-op: the total stays below len <=
    // 16382, see scaleCounts).
    const Reciprocal byD1 = makeReciprocal(most / 256 + 1);
    uint8_t freq[256];
    uint32_t scale = 0;
    for (int v = first; v <= last; ++v) {
        uint32_t q = byD1.divide(count[v]);
        if (q == 0 && count[v] > 0) q = 1;
        freq[v] = (uint8_t)q;
        scale += q;
    }
    if (most >= 256) {
        const double delta = (double)scale / 16385.0;
        const double whole = (double)len * log2Of(t, scale);
        double logs = 0, slopes = 0;
        for (int v = first; v <= last; ++v) {
            const double c = (double)count[v];
            const int f = count[v] ? freq[v] : 0;
            logs += c * t.log2f[f];
            slopes += c * t.slope[f];
        }
        const double bound = whole - logs - delta * slopes - (0.5 + 1e-9 * (whole + slopes));
        if ((double)tableAtLeast + bound >= (double)limit) return limit;
    }
    const uint32_t tableBits = 8u * tableBytes(count, first, last);
    if (tableBits + 2 >= limit) return limit;

    uint16_t cum[257];
    uint32_t total = 0;
    for (int v = 0; v < first; ++v) cum[v] = 0;
    for (int v = first; v <= last; ++v) {
        cum[v] = (uint16_t)total;
        total += freq[v];
    }
    for (int v = last + 1; v <= 256; ++v) cum[v] = (uint16_t)total;

    const Reciprocal byScale = makeReciprocal(scale);
    uint64_t scaled[257];
    premultiply(cum, byScale, first, last + 1, scaled);
    if (payload) {
        uint8_t table[256] = {};
        std::memcpy(table + first, freq + first, span);
        PackedSink out{payload, (uint32_t)len};
        writeTable(table, out);
        return codeBits(input, len, limit, scaled, byScale.shift, out);
    }
    CodeSink<false> out{nullptr, 0};
    out.payloadBits = tableBits;
    return codeBits(input, len, limit, scaled, byScale.shift, out);
}

}  // namespace

uint32_t encodedBitsBelow(const uint8_t* input, int len, uint32_t limit) {
    // priceBelow holds counts in 16 bits and skips the second scaling.
    if (len < 1 || len > 16382) return encode<false>(input, nullptr, len, limit);
    uint8_t lowest = 255, highest = 0;
    for (int i = 0; i < len; ++i) {
        lowest = std::min(lowest, input[i]);
        highest = std::max(highest, input[i]);
    }
    return priceBelow(input, len, limit, lowest, highest, nullptr);
}

uint32_t residualBitsBelow(const int32_t* residuals, int len, uint32_t limit, int32_t lowest,
                           int32_t highest, uint8_t* payload) {
    if (len > 16382) {
        std::vector<uint8_t> bytes((size_t)len);
        for (int i = 0; i < len; ++i) bytes[(size_t)i] = (uint8_t)byteAt(residuals, i);
        if (payload) {
            const uint32_t bits = encodeBytes(bytes.data(), payload, len);
            return bits < limit ? bits : limit;
        }
        return encode<false>(bytes.data(), nullptr, len, limit);
    }
    if (len < 1) return 0;
    return priceBelow(residuals, len, limit, lowest + 128, highest + 128, payload);
}

}  // namespace zr
