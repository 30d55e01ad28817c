// The static arithmetic coder: exact payloads, the table runs, the output
// limit, round trips for every block length, and the decoder's bounds.
#include "arith/arith.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "arith/model.h"
#include "platform/cpu.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Encodes into a buffer of len bytes followed by sentinels; checks that nothing
// beyond len was stored and that the count-only pricing agrees, and that a
// payload that fits is also what pricing from the residuals (the bytes - 128)
// leaves, at the tightest limit and at none.
uint32_t encode(const Bytes& in, Bytes* out) {
    int len = (int)in.size();
    Bytes buf(in.size() + 16, 0xA5);
    uint32_t bits = zr::encodeBytes(in.data(), buf.data(), len);
    for (size_t i = in.size(); i < buf.size(); ++i) EXPECT_EQ(buf[i], 0xA5) << "byte " << i;
    EXPECT_EQ(zr::encodedBits(in.data(), len), bits);
    if (bits < 8u * (uint32_t)len) {
        std::vector<int32_t> res(in.size());
        int32_t lo = 127, hi = -128;
        for (size_t i = 0; i < in.size(); ++i) {
            res[i] = (int32_t)in[i] - 128;
            lo = std::min(lo, res[i]);
            hi = std::max(hi, res[i]);
        }
        for (uint32_t limit : {bits + 1, UINT32_MAX}) {
            Bytes pay(in.size() + 16, 0x5A);
            EXPECT_EQ(zr::residualBitsBelow(res.data(), len, limit, lo, hi, pay.data()), bits);
            const size_t used = (bits + 7) / 8;
            EXPECT_TRUE(std::equal(pay.begin(), pay.begin() + (long)used, buf.begin())) << len;
            for (size_t i = in.size(); i < pay.size(); ++i) EXPECT_EQ(pay[i], 0x5A) << "byte " << i;
        }
    }
    buf.resize(in.size());
    *out = buf;
    return bits;
}

// Decodes from an exact-size heap copy (len + 2 bytes, zero beyond the
// payload) so that a read past the buffer shows under the sanitizers.
bool decode(const Bytes& payload, uint32_t bits, int len, Bytes* out) {
    size_t size = (size_t)len + 2;
    std::unique_ptr<uint8_t[]> buf(new uint8_t[size]());
    size_t whole = bits / 8;
    for (size_t i = 0; i < whole; ++i) buf[i] = payload[i];
    if (bits % 8) buf[whole] = payload[whole] & (uint8_t)(0xFF00u >> (bits % 8));
    out->assign((size_t)len, 0);
    return zr::decodeBytes(buf.get(), (int)size, out->data(), len);
}

TEST(ArithEncode, OneValueBlock) {
    Bytes in(570, 128), out;
    EXPECT_EQ(encode(in, &out), 34u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 5), (Bytes{0x80, 0x80, 0xBE, 0x00, 0x40}));
    Bytes back;
    EXPECT_TRUE(decode(out, 34, 570, &back));
    EXPECT_EQ(back, in);
}

TEST(ArithEncode, TableRunsJoinShortGaps) {
    struct Case {
        std::vector<std::pair<int, int>> counts;  // byte value, occurrences
        Bytes table;
    };
    const Case cases[] = {
        {{{10, 5}, {13, 7}}, {10, 13, 5, 0, 0, 7, 0}},
        {{{10, 5}, {14, 7}}, {10, 10, 5, 14, 14, 7, 0}},
        {{{10, 5}, {12, 7}}, {10, 12, 5, 0, 7, 0}},
        // Byte value 0 begins the first run; the end byte is still 0.
        {{{0, 20}, {1, 30}}, {0, 1, 20, 30, 0}},
        {{{0, 1}, {255, 40}}, {0, 0, 1, 255, 255, 40, 0}},
        {{{255, 9}}, {255, 255, 9, 0}},
        {{{250, 10}, {253, 10}, {255, 10}}, {250, 255, 10, 0, 0, 10, 0, 10, 0}},
    };
    for (const Case& c : cases) {
        Bytes in;
        for (auto [v, n] : c.counts) in.insert(in.end(), (size_t)n, (uint8_t)v);
        Bytes out;
        uint32_t bits = encode(in, &out);
        ASSERT_GE(bits, 8 * c.table.size());
        EXPECT_EQ(Bytes(out.begin(), out.begin() + (long)c.table.size()), c.table);
        Bytes back;
        ASSERT_LT(bits, 8 * in.size());
        EXPECT_TRUE(decode(out, bits, (int)in.size(), &back));
        EXPECT_EQ(back, in);
    }
}

TEST(ArithEncode, FrequencyScaling) {
    // One value once and another 569 times: d1 = 3, 1 / 3 becomes 1, 569 / 3 = 189.
    Bytes in(570, 200);
    in[17] = 3;
    uint8_t freq[256];
    zr::buildFrequencies(in.data(), 570, freq);
    EXPECT_EQ(freq[3], 1);
    EXPECT_EQ(freq[200], 189);
    Bytes out, back;
    uint32_t bits = encode(in, &out);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 7), (Bytes{3, 3, 1, 200, 200, 189, 0}));
    EXPECT_TRUE(decode(out, bits, 570, &back));
    EXPECT_EQ(back, in);

    // d1 by the largest count: 255 -> 1, 256 -> 2, 512 -> 3.
    for (auto [most, f] : {std::pair{255, 255}, {256, 128}, {511, 255}, {512, 170}}) {
        Bytes b((size_t)most, 7);
        b.push_back(9);
        zr::buildFrequencies(b.data(), (int)b.size(), freq);
        EXPECT_EQ(freq[7], f) << most;
        EXPECT_EQ(freq[9], 1) << most;
    }
    // The second scaling only acts on long inputs: 16383 bytes of 256 values.
    Bytes big(16383 * 4);
    for (size_t i = 0; i < big.size(); ++i) big[i] = (uint8_t)(i % 256);
    zr::buildFrequencies(big.data(), (int)big.size(), freq);
    uint16_t cum[257];
    EXPECT_LE(zr::buildCumulative(freq, cum), zr::kMaxScale);
}

TEST(ArithEncode, OutputLimitKeepsFullCount) {
    // Four distinct, widely spaced values: four runs of one value each make a
    // 13-byte table, far more than the 4-byte buffer.
    Bytes in = {0, 100, 200, 255}, out;
    uint32_t bits = encode(in, &out);
    EXPECT_GE(bits, 13u * 8u);
    // Only bytes whose count stays below 8 * len are stored: 0, 0, 1.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), (Bytes{0, 0, 1}));
    EXPECT_EQ(out[3], 0xA5);  // the last byte would end at 8 * len: not stored

    // A single byte: table 3 bytes + end byte exceeds 8 bits; nothing fits.
    Bytes one = {42}, o1;
    EXPECT_EQ(encode(one, &o1), 4u * 8u + 2u);
    EXPECT_EQ(o1[0], 0xA5);
}

// Inputs of several shapes, for round trips.
Bytes makeInput(int kind, int len, std::mt19937& rng) {
    Bytes b((size_t)len);
    std::geometric_distribution<int> geo(0.35);
    for (auto& x : b) {
        switch (kind) {
            case 0: x = (uint8_t)rng(); break;  // uniform
            case 1: {                           // peaked
                int m = geo(rng);
                x = (uint8_t)(128 + ((rng() & 1) ? m : -m - 1));
                break;
            }
            case 2: x = (uint8_t)(40 + 37 * (rng() % 4)); break;               // sparse
            case 3: x = (uint8_t)((rng() % 8 == 0) ? 0 : (rng() % 5)); break;  // with 0
            case 4: x = (uint8_t)((rng() % 64 == 0) ? rng() : 128); break;     // one dominant
            default: x = (uint8_t)(rng() % 3 == 0 ? 255 : 254); break;         // top values
        }
    }
    return b;
}

// The coder written out step by step, one renormalisation step at a time, as
// a reference for the encoder's batched steps: returns the payload bits and
// the bytes stored within the len-byte limit.
uint32_t referenceEncode(const Bytes& in, Bytes* stored) {
    const uint32_t len = (uint32_t)in.size(), limit = 8 * len;
    uint8_t freq[256];
    zr::buildFrequencies(in.data(), (int)len, freq);
    uint32_t bits = 0;
    stored->assign(len, 0xA5);
    uint32_t pos = 0, acc = 0, mask = 0x80;
    auto tableByte = [&](uint32_t b) {
        bits += 8;
        if (bits < limit) (*stored)[pos] = (uint8_t)b;
        ++pos;
    };
    auto bit = [&](uint32_t one) {
        if (++bits >= limit) return;
        if (one) acc |= mask;
        if ((mask >>= 1) == 0) {
            (*stored)[pos++] = (uint8_t)acc;
            acc = 0;
            mask = 0x80;
        }
    };
    int first = 0;
    while (first < 255 && freq[first] == 0) ++first;
    while (first <= 255) {
        int last;
        int next = zr::nextTableRun(freq, first, &last);
        tableByte((uint32_t)first);
        tableByte((uint32_t)last);
        for (int v = first; v <= last; ++v) tableByte(freq[v]);
        first = next;
    }
    tableByte(0);
    uint32_t cum[257] = {0};
    for (int v = 0; v < 256; ++v) cum[v + 1] = cum[v] + freq[v];
    uint32_t scale = cum[256], low = 0, high = 0xFFFF, pending = 0;
    for (uint8_t s : in) {
        uint32_t range = high - low + 1;
        high = (low + range * cum[s + 1] / scale - 1) & 0xFFFF;
        low = (low + range * cum[s] / scale) & 0xFFFF;
        for (;;) {
            if ((high & 0x8000) == (low & 0x8000)) {
                bit(high >> 15);
                for (; pending; --pending) bit((high >> 15) ^ 1);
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
    uint32_t b = (low >> 14) & 1;
    bit(b);
    for (uint32_t i = 0; i <= pending; ++i) bit(b ^ 1);
    if (bits < limit && mask != 0x80) (*stored)[pos] = (uint8_t)acc;
    return bits;
}

TEST(ArithRoundTrip, EveryLengthEveryShape) {
    std::mt19937 rng(2024);
    int decoded = 0;
    for (int kind = 0; kind < 6; ++kind) {
        for (int len = 1; len <= 570; ++len) {
            Bytes in = makeInput(kind, len, rng), out, back, ref;
            uint32_t bits = encode(in, &out);
            ASSERT_EQ(bits, referenceEncode(in, &ref)) << "kind " << kind << " len " << len;
            ASSERT_EQ(out, ref) << "kind " << kind << " len " << len;
            if (bits >= 8u * (uint32_t)len) continue;  // the caller would reject it
            ASSERT_TRUE(decode(out, bits, len, &back)) << "kind " << kind << " len " << len;
            ASSERT_EQ(back, in) << "kind " << kind << " len " << len;
            ++decoded;
        }
    }
    EXPECT_GT(decoded, 5 * 570 / 2);  // most shapes fit at most lengths
}

TEST(ArithEncode, PricingAgainstALimit) {
    // Below the limit the count is exact; otherwise it is at least the limit.
    std::mt19937 rng(77);
    for (int kind = 0; kind < 6; ++kind) {
        for (int len : {1, 2, 5, 40, 199, 570}) {
            Bytes in = makeInput(kind, len, rng);
            uint32_t exact = zr::encodedBits(in.data(), len);
            for (uint32_t limit : {0u, 1u, exact / 2, exact - 1, exact, exact + 1, exact + 40,
                                   8u * (uint32_t)len, UINT32_MAX}) {
                uint32_t got = zr::encodedBitsBelow(in.data(), len, limit);
                if (exact < limit)
                    EXPECT_EQ(got, exact) << kind << " " << len << " " << limit;
                else
                    EXPECT_GE(got, limit) << kind << " " << len << " " << limit;
            }
        }
    }
    // Just above the exact count nothing may be cut short: the bounds that
    // stop early must never overestimate, whatever the shape and length.
    for (int trial = 0; trial < 6000; ++trial) {
        int kind = trial % 6, len = 1 + (int)(rng() % 570);
        Bytes in = makeInput(kind, len, rng);
        uint32_t exact = zr::encodedBits(in.data(), len);
        ASSERT_EQ(zr::encodedBitsBelow(in.data(), len, exact + 1), exact) << kind << " " << len;
    }
}

TEST(ArithDecode, RejectsUnusableTables) {
    Bytes out(8, 0xEE);
    // Scale 0: one run whose only frequency is 0.
    uint8_t zero[] = {5, 5, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(zr::decodeBytes(zero, sizeof zero, out.data(), 8));
    EXPECT_EQ(out[0], 0xEE);
    // Scale above 16384: all 256 values at 255.
    Bytes big = {0, 255};
    big.insert(big.end(), 256, 255);
    big.insert(big.end(), 10, 0);
    EXPECT_FALSE(zr::decodeBytes(big.data(), (int)big.size(), out.data(), 8));
    EXPECT_EQ(out[0], 0xEE);
    // 64 values at 255: scale 16320 is still accepted, so the first byte is
    // decoded (the budget then ends the call).
    Bytes ok = {0, 63};
    ok.insert(ok.end(), 64, 255);
    ok.insert(ok.end(), 10, 0);
    zr::decodeBytes(ok.data(), (int)ok.size(), out.data(), 1);
    EXPECT_EQ(out[0], 0);
}

TEST(ArithDecode, TableStaysInsideTheInput) {
    // A table that never ends: runs of the one value 1, with 1 as every next
    // start. It is cut off once more than 2071 bits were read (259 bytes); the
    // model then holds value 1 alone, which decodes without reading a bit.
    Bytes endless(600, 1);
    Bytes out(400, 0xEE);
    EXPECT_TRUE(zr::decodeBytes(endless.data(), (int)endless.size(), out.data(), 400));
    EXPECT_EQ(out, Bytes(400, 1));
    // A buffer that ends inside the table fails the call before any output.
    for (int size : {0, 1, 2, 3, 50, 258, 259}) {
        std::unique_ptr<uint8_t[]> exact(new uint8_t[(size_t)size + 1]);
        for (int i = 0; i < size; ++i) exact[(size_t)i] = 1;
        out.assign(400, 0xEE);
        bool ok = zr::decodeBytes(exact.get(), size, out.data(), 400);
        EXPECT_EQ(ok, size == 259) << size;
        EXPECT_EQ(out[0], size == 259 ? 1 : 0xEE) << size;
    }
}

TEST(ArithDecode, BudgetEndsTheCall) {
    // 256 equally likely values: 8 code bits per byte. With len 10 the budget
    // (96 bits) is already spent by the 2072-bit table: the first byte is
    // decoded from zero bits, the first shift fails, the rest is not written.
    Bytes payload = {0, 255};
    payload.insert(payload.end(), 256, 1);
    payload.push_back(0);
    payload.insert(payload.end(), 40, 0x5A);
    Bytes out(10, 0xEE);
    EXPECT_FALSE(zr::decodeBytes(payload.data(), (int)payload.size(), out.data(), 10));
    EXPECT_EQ(out[0], 0);
    for (int i = 1; i < 10; ++i) EXPECT_EQ(out[(size_t)i], 0xEE);
}

TEST(ArithDecode, GarbageNeverLeavesTheBuffer) {
    // Random payloads of exactly len + 2 bytes (sanitizers catch stray reads).
    std::mt19937 rng(99);
    for (int trial = 0; trial < 3000; ++trial) {
        int len = 1 + (int)(rng() % 570);
        size_t size = (size_t)len + 2;
        std::unique_ptr<uint8_t[]> buf(new uint8_t[size]);
        for (size_t i = 0; i < size; ++i) buf[i] = (uint8_t)rng();
        if (trial % 3 == 0) buf[0] = (uint8_t)(rng() % 4);  // long first runs
        std::unique_ptr<uint8_t[]> out(new uint8_t[(size_t)len]);
        zr::decodeBytes(buf.get(), (int)size, out.get(), len);
    }
}

// The decoder step by step as the format describes it: one bit at a time, a
// scan down from 255, three divisions per byte. The decoder must give the
// same bytes and the same result on any input.
bool decodeOneBitAtATime(const uint8_t* input, int inputSize, uint8_t* output, int len) {
    const uint32_t size = inputSize > 0 ? (uint32_t)inputSize : 0u;
    const uint32_t budget = 8u * (uint32_t)(len < 0 ? 0 : len) + 16u;
    uint32_t pos = 0, consumed = 0, holder = 0, mask = 0x80;
    auto tableByte = [&](uint32_t* b) {
        if (pos >= size) return false;
        *b = input[pos++];
        consumed += 8;
        return true;
    };
    auto bit = [&](uint32_t* b) {
        *b = 0;
        if (++consumed > budget) return false;
        if (mask == 0x80) {
            if (pos >= size) return false;
            holder = input[pos++];
        }
        *b = (holder & mask) ? 1u : 0u;
        mask >>= 1;
        if (mask == 0) mask = 0x80;
        return true;
    };
    uint8_t freq[256] = {};
    uint32_t first, last;
    if (!tableByte(&first) || !tableByte(&last)) return false;
    for (;;) {
        for (uint32_t v = first; v <= last; ++v) {
            uint32_t f;
            if (!tableByte(&f)) return false;
            freq[v] = (uint8_t)f;
        }
        if (!tableByte(&first)) return false;
        if (first == 0 || consumed > zr::kMaxTableBits) break;
        if (!tableByte(&last)) return false;
    }
    uint16_t cum[257];
    const uint32_t scale = zr::buildCumulative(freq, cum);
    if (scale == 0 || scale > zr::kMaxScale) return false;
    uint32_t code = 0;
    for (int i = 0; i < 16; ++i) {
        uint32_t b;
        bit(&b);
        code = (code << 1) | b;
    }
    uint32_t low = 0, high = 0xFFFF;
    for (int i = 0; i < len; ++i) {
        const uint32_t range = high - low + 1;
        const uint32_t count = (((code - low + 1) * scale - 1) / range) & 0xFFFF;
        uint32_t s = 255;
        while (s > 0 && cum[s] > count) --s;
        output[i] = (uint8_t)s;
        high = (low + range * cum[s + 1] / scale - 1) & 0xFFFF;
        low = (low + range * cum[s] / scale) & 0xFFFF;
        for (;;) {
            if (((high ^ low) & 0x8000) == 0) {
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
            const bool ok = bit(&b);
            code = ((code << 1) | b) & 0xFFFF;
            if (!ok) return false;
        }
    }
    return true;
}

TEST(ArithDecode, SameAsOneBitAtATime) {
    // Both forms of the decoding loop: the processor's (lzcnt) and the
    // portable one, on the same inputs.
    for (bool portable : {false, true}) {
        zr::usePortableKernels(portable);
        std::mt19937 rng(5);
        for (int trial = 0; trial < 20000; ++trial) {
            const int len = 1 + (int)(rng() % 570);
            Bytes in((size_t)len);
            // Encoded blocks of every shape, cut short or damaged now and then,
            // and plain garbage.
            const int kind = trial % 4;
            Bytes payload;
            if (kind < 3) {
                const int spread = 1 + (int)(rng() % 64);
                for (auto& b : in) b = (uint8_t)(128 + (int)(rng() % spread) - spread / 2);
                uint32_t bits = encode(in, &payload);
                payload.resize((size_t)len + 2, 0);
                if (bits / 8 + 1 < payload.size())
                    std::fill(payload.begin() + bits / 8 + 1, payload.end(), 0);
                if (kind == 1) payload[rng() % payload.size()] ^= (uint8_t)(1u << (rng() % 8));
                if (kind == 2) payload.resize(rng() % payload.size() + 1);
            } else {
                payload.resize((size_t)len + 2);
                for (auto& b : payload) b = (uint8_t)rng();
                if (rng() & 1) payload[0] = (uint8_t)(rng() % 4);
            }
            Bytes got((size_t)len, 0xEE), want((size_t)len, 0xEE);
            const bool a = zr::decodeBytes(payload.data(), (int)payload.size(), got.data(), len);
            const bool b = decodeOneBitAtATime(payload.data(), (int)payload.size(), want.data(), len);
            ASSERT_EQ(a, b) << trial << " portable " << portable;
            ASSERT_EQ(got, want) << trial << " portable " << portable;
        }
    }
    zr::usePortableKernels(false);
}

TEST(ArithModel, ReciprocalDivisionIsExact) {
    // Every divisor the coder uses, at the edges of every quotient step that
    // matters and up to the largest product 65536 * 16384 = 2^30.
    std::mt19937 rng(1);
    for (uint32_t d = 1; d <= 65535; ++d) {
        const zr::Reciprocal r = zr::makeReciprocal(d);
        const uint32_t probes[] = {0,
                                   1,
                                   d - 1,
                                   d,
                                   d + 1,
                                   (1u << 30) - 1,
                                   1u << 30,
                                   (1u << 31) - 1,
                                   ((1u << 30) / d) * d,
                                   ((1u << 30) / d) * d - 1,
                                   ((0x7FFFFFFFu) / d) * d,
                                   ((0x7FFFFFFFu) / d) * d - 1,
                                   (uint32_t)(rng() >> 1)};
        for (uint32_t a : probes) ASSERT_EQ(r.divide(a), a / d) << a << " / " << d;
    }
}

}  // namespace
