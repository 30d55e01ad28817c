// ELP encoder: candidate pricing and its refinement, the block decisions as
// exact bits, and the item order of whole files.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "arith/byteblock.h"
#include "elp/elp_block.h"
#include "elp_support.h"
#include "stream/bits.h"
#include "support/signals.h"
#include "toolkit/blocktests.h"
#include "toolkit/lpc.h"
#include "toolkit/residual.h"

namespace {

using elptest::BitReader;
using elptest::Bytes;
using elptest::written;

zr::Stream streamOfWidth(int width) {
    zr::Stream s;
    s.sampleWidth = width;
    return s;
}

TEST(CandidateCost, RefinesKByOneStep) {
    zr::Stream s16 = streamOfWidth(2);
    struct Case {
        int32_t value;  // every residual
        int32_t k;      // starting k
        int32_t expectK;
    };
    // 10 residuals; type 4 costs 4 bits, k 3 bits (parameter 2, k < 4).
    const Case cases[] = {
        {0, 2, 1},     // k - 1 strictly cheaper: one step only (0 would be cheaper still)
        {1000, 1, 2},  // k + 1 cheaper
        {1, 1, 1},     // k - 1 ties k (37 bits each): k stays
        {0, 0, 0},     // k 0 is raised to 1 first, then k - 1 wins
        {0, -5, 0},
    };
    for (const Case& c : cases) {
        std::vector<int32_t> r(10, c.value);
        int32_t k = c.k;
        bool byte = true;
        uint32_t cost = zr::candidateCost(s16, r.data(), 10, 4, k, byte, nullptr, -1);
        EXPECT_EQ(k, c.expectK) << c.value << " " << c.k;
        EXPECT_FALSE(byte);
        EXPECT_EQ(cost, zr::predictedBlockBits(s16.sampleWidth, r.data(), 10, 4, k, nullptr, -1));
    }
}

TEST(CandidateCost, ByteCodingNeedsAllThreeConditions) {
    zr::Stream s16 = streamOfWidth(2);
    auto rice = [&](const std::vector<int32_t>& r, int type) {
        uint32_t best = UINT32_MAX;
        for (int k = 0; k < 20; ++k)
            best = std::min(best, zr::predictedBlockBits(s16.sampleWidth, r.data(), (int)r.size(), type,
                                                         k, nullptr, -1));
        return best;
    };
    // 570 zeros: byte coding (56 bits) wins.
    {
        std::vector<int32_t> r(570, 0);
        int32_t k = 1;
        bool byte = false;
        EXPECT_EQ(zr::candidateCost(s16, r.data(), 570, 4, k, byte, nullptr, -1), 56u);
        EXPECT_TRUE(byte);
    }
    // Cheaper than the Rice code but above 4095 bits: 80 equally likely
    // values 48..127 over 570 residuals.
    {
        std::vector<int32_t> r(570);
        for (size_t i = 0; i < r.size(); ++i) r[i] = 48 + (int32_t)((i * 37) % 80);
        uint32_t a = zr::byteBlockCost(r.data(), 570, 17, nullptr, -1);
        ASSERT_GT(a, 4095u);
        ASSERT_LT(a, 8u * 570u);
        ASSERT_LT(a, rice(r, 4));
        int32_t k = 6;
        bool byte = true;
        uint32_t cost = zr::candidateCost(s16, r.data(), 570, 4, k, byte, nullptr, -1);
        EXPECT_FALSE(byte);
        EXPECT_EQ(cost, zr::predictedBlockBits(s16.sampleWidth, r.data(), 570, 4, k, nullptr, -1));
    }
    // Cheaper than the Rice code but not below 8 * n bits (the payload would
    // not be stored completely): alternating 127 and -128 in a short block.
    bool found = false;
    for (int n = 6; n <= 14 && !found; ++n) {
        std::vector<int32_t> r((size_t)n);
        for (int i = 0; i < n; ++i) r[(size_t)i] = (i & 1) ? -128 : 127;
        uint32_t a = zr::byteBlockCost(r.data(), n, 17, nullptr, -1);
        if (a < 8u * (uint32_t)n || a >= rice(r, 4)) continue;
        found = true;
        int32_t k = 6;
        bool byte = true;
        uint32_t cost = zr::candidateCost(s16, r.data(), n, 4, k, byte, nullptr, -1);
        EXPECT_FALSE(byte);
        EXPECT_LT(a, cost);
    }
    EXPECT_TRUE(found);
}

// An encoder state whose left buffer holds the given history and block.
std::unique_ptr<zr::ElpEncoder> encoderWith(const std::vector<int32_t>& history,
                                            const std::vector<int32_t>& block) {
    auto e = std::make_unique<zr::ElpEncoder>();
    for (size_t i = 0; i < history.size(); ++i)
        e->left[zr::kElpHistory - history.size() + i] = history[i];
    for (size_t i = 0; i < block.size(); ++i) e->left[zr::kElpHistory + i] = block[i];
    return e;
}

// Prices and codes the left block. The price is the written size, except for
// a constant item, whose price counts its raw value field one bit too long.
Bytes codeLeft(zr::ElpEncoder& e, int n, int width, uint32_t* price) {
    zr::Stream probe = streamOfWidth(width);
    *price = zr::elpBlockBits(e, probe, e.left + zr::kElpHistory, n);
    uint64_t bits = 0;
    Bytes b = written(
        [&](zr::Stream& s) {
            zr::elpEncodeBlock(e, s, e.left + zr::kElpHistory, n);
            bits = (s.filePos + s.bufferCount) * 8 + (uint64_t)s.bitCount;
        },
        width);
    BitReader r{b};
    uint32_t type = r.rice(1);
    if (type == zr::kElpShift) {
        r.rice(2);
        type = r.rice(1);
    }
    EXPECT_EQ(bits + (type == zr::kElpConstant ? 1 : 0), *price);
    return b;
}

TEST(ElpBlock, RampContinuesAsByteCodedFirstDifferences) {
    // A 16-bit ramp with step 3 through the history into the block.
    std::vector<int32_t> history, block;
    for (int i = -70; i < 0; ++i) history.push_back(1001 + 3 * i);
    for (int i = 0; i < 570; ++i) block.push_back(1001 + 3 * i);
    auto e = encoderWith(history, block);
    uint32_t price;
    Bytes b = codeLeft(*e, 570, 2, &price);
    EXPECT_EQ(price, 56u);
    // type 16: 0000000010; L = 34; table 131 131 190 0; code bits 01.
    BitReader r{b};
    EXPECT_EQ(r.rice(1), 16u);
    EXPECT_EQ(r.get(12), 34u);
    EXPECT_EQ(r.get(8), 131u);
    EXPECT_EQ(r.get(8), 131u);
    EXPECT_EQ(r.get(8), 190u);
    EXPECT_EQ(r.get(8), 0u);
    EXPECT_EQ(r.get(2), 1u);
    EXPECT_EQ(b.size(), 7u);
    EXPECT_EQ(e->currentShift, 0);
}

TEST(ElpBlock, ZeroBlockKeepsTheShift) {
    auto e = encoderWith({}, std::vector<int32_t>(300, 0));
    e->currentShift = 3;
    uint32_t price;
    Bytes b = codeLeft(*e, 300, 2, &price);
    EXPECT_EQ(price, 6u);
    EXPECT_EQ(b, (Bytes{0x08}));  // 000010, padded
    EXPECT_EQ(e->currentShift, 3);
}

constexpr int kCandidateType[8] = {4, 3, 5, 7, 0, 1, 2, 6};

// The eight candidates of x[0..n-1] (history readable before it), each priced
// in full by candidateCost as the encoder's description prices them.
struct FullPricing {
    uint32_t cost[8];
    bool byte[8];
    int32_t k[8];
    int best = 0;  // the first cheapest
};
FullPricing priceEveryCandidate(const zr::Stream& s, const int32_t* x, int n) {
    FullPricing p;
    std::vector<int32_t> d[3];
    for (auto& v : d) v.assign(zr::kElpBuffer, 0);
    uint32_t sums[4];
    zr::fixedResiduals(x, n, d[0].data() + 70, d[1].data() + 70, d[2].data() + 70, sums);
    const int32_t* sig[4] = {x, d[0].data() + 70, d[1].data() + 70, d[2].data() + 70};
    for (int i = 0; i < 8; ++i) {
        int32_t k, coefs[70], res[570];
        int order = -1;
        const int32_t* r = sig[i % 4];
        if (i < 4) {
            k = zr::estimateParameter(sums[i], n);
        } else {
            order = zr::lpcAnalysis(sig[i - 4], n, coefs, &k, 70, zr::LpcPrecision::Extended);
            zr::lpcResidual(sig[i - 4], n, coefs, order, res);
            r = res;
        }
        p.cost[i] = zr::candidateCost(s, r, n, kCandidateType[i], k, p.byte[i], coefs, order);
        p.k[i] = k;
        if (p.cost[i] < p.cost[p.best]) p.best = i;
    }
    return p;
}

TEST(ElpBlock, TiesGoToTheLowerIndex) {
    // Search short blocks (zero history) for equal cheapest candidates; the
    // block must be written with the first of them in the candidate order.
    zr::Stream s16 = streamOfWidth(2);
    std::mt19937 rng(11);
    int ties = 0;
    for (int trial = 0; trial < 4000 && ties < 20; ++trial) {
        int n = 2 + (int)(rng() % 6);
        std::vector<int32_t> block((size_t)n);
        for (auto& v : block) v = (int32_t)(rng() % 15) - 7;
        auto e = encoderWith({}, block);
        int32_t* x = e->left + zr::kElpHistory;
        if (zr::isConstantBlock(x, n)) continue;
        int32_t probe[zr::kElpBuffer] = {};
        std::copy(block.begin(), block.end(), probe + zr::kElpHistory);
        if (zr::wastedBits(probe + zr::kElpHistory, n) != 0) continue;
        const FullPricing p = priceEveryCandidate(s16, x, n);
        int count = 0;
        for (int i = 0; i < 8; ++i) count += p.cost[i] == p.cost[p.best];
        if (count < 2) continue;
        ++ties;
        uint32_t price;
        Bytes b = codeLeft(*e, n, 2, &price);
        BitReader r{b};
        uint32_t type = r.rice(1);
        if (type >= 13) type -= 13;
        EXPECT_EQ(type, (uint32_t)kCandidateType[p.best]) << "trial " << trial;
    }
    EXPECT_GE(ties, 5);
}

TEST(ElpBlock, DecisionIsThatOfPricingEveryCandidateInFull) {
    // Quiet signals, where several candidates have byte-coded forms cheaper
    // than their residual code: the encoder prices those against bounds and
    // in its own order, and must still choose the candidate, the form, the k
    // and the price that pricing all eight in full gives.
    zr::Stream s16 = streamOfWidth(2);
    std::mt19937 rng(29);
    int severalByteForms = 0, byteWinners = 0;
    for (int trial = 0; trial < 300; ++trial) {
        const int n = trial % 5 == 0 ? 1 + (int)(rng() % 569) : 570;
        const int noise = 1 + trial % 4;
        const double amp = (double)(trial % 7) * 9.0, period = 20.0 + (double)(trial % 11) * 13.0;
        std::vector<int32_t> history, block;
        int32_t walk = 0;
        for (int i = 0; i < 70 + n; ++i) {
            if (trial % 3 == 2) walk += (int32_t)(rng() % 3) - 1;
            const int32_t v = (int32_t)std::lround(amp * std::sin(i * 6.2831853 / period)) +
                              (int32_t)(rng() % (2 * noise + 1)) - noise + walk;
            (i < 70 ? history : block).push_back(v);
        }
        auto e = encoderWith(history, block);
        int32_t* x = e->left + zr::kElpHistory;
        if (zr::isConstantBlock(x, n)) continue;
        std::vector<int32_t> probe(x, x + n);
        if (zr::wastedBits(probe.data(), n) != 0) continue;
        const FullPricing p = priceEveryCandidate(s16, x, n);
        int forms = 0;
        for (int i = 0; i < 8; ++i) forms += p.byte[i];
        severalByteForms += forms >= 2;
        byteWinners += p.byte[p.best];
        zr::ElpPlan plan;
        const uint32_t bits = zr::elpBlockBits(*e, s16, x, n, &plan);
        ASSERT_TRUE(plan.valid) << trial;
        EXPECT_EQ(bits, p.cost[p.best]) << trial;
        EXPECT_EQ(plan.type, kCandidateType[p.best]) << trial;
        EXPECT_EQ(plan.useByteCoding, p.byte[p.best]) << trial;
        if (!p.byte[p.best]) {
            EXPECT_EQ(plan.k, p.k[p.best]) << trial;
        }
    }
    EXPECT_GE(severalByteForms, 50);
    EXPECT_GE(byteWinners, 50);
}

TEST(ElpBlock, ConstantSideOutsideTheSampleRange) {
    // 8-bit side block constant at 201 (right - left), and 16-bit at -40000:
    // the constant item's field cannot hold them, so a predictor codes them.
    // (Values with wasted bits, such as 32768 or -40000, shift into range and
    // stay constant items; only the shifted value counts.)
    for (auto [width, value] : {std::pair{1, 201}, {1, -129}, {2, -40001}, {2, 65535}}) {
        auto e = encoderWith({}, std::vector<int32_t>(570, value));
        uint32_t price;
        Bytes b = codeLeft(*e, 570, width, &price);
        BitReader r{b};
        uint32_t type = r.rice(1);
        if (type == 10) {
            r.rice(2);
            type = r.rice(1);
        }
        EXPECT_NE(type, 9u) << value;
        EXPECT_LE(type, 20u);
        EXPECT_NE(type, 8u);
        EXPECT_LT(price, 8u * (uint32_t)width * 570u) << value;
        e = encoderWith({}, std::vector<int32_t>(570, value));
        zr::Stream probe = streamOfWidth(width);
        EXPECT_EQ(zr::elpBlockBits(*e, probe, e->left + zr::kElpHistory, 570), price);
    }
    // Inside the range the constant item is used: 6 + 9 bits priced, 6 + 8 written.
    for (auto [width, value] : {std::pair{2, -40000}, {2, 32768}}) {
        auto e = encoderWith({}, std::vector<int32_t>(570, value));
        uint32_t price;
        Bytes b = codeLeft(*e, 570, width, &price);
        BitReader r{b};
        EXPECT_EQ(r.rice(1), 10u);
        EXPECT_EQ(r.rice(2), value == 32768 ? 15u : 6u);
        EXPECT_EQ(r.rice(1), 9u);
        EXPECT_EQ(r.get(16), (uint32_t)((value >> (value == 32768 ? 15 : 6)) + 32768));
    }
    auto e = encoderWith({}, std::vector<int32_t>(570, -77));
    zr::Stream probe = streamOfWidth(1);
    EXPECT_EQ(zr::elpBlockBits(*e, probe, e->left + zr::kElpHistory, 570), 15u);
    Bytes b = written([&](zr::Stream& s) { zr::elpEncodeBlock(*e, s, e->left + zr::kElpHistory, 570); },
                      1);
    BitReader r{b};
    EXPECT_EQ(r.rice(1), 9u);
    EXPECT_EQ(r.get(8), (uint32_t)(-77 + 128));
}

TEST(ElpBlock, PricingChangesNothing) {
    std::vector<int32_t> history, block;
    std::mt19937 rng(3);
    for (int i = 0; i < 70; ++i) history.push_back((int32_t)(rng() % 2000) * 4 - 4000);
    for (int i = 0; i < 570; ++i) block.push_back((int32_t)(rng() % 2000) * 4 - 4000);
    auto e = encoderWith(history, block);
    e->currentShift = 0;
    zr::Stream probe = streamOfWidth(2);
    std::vector<int32_t> before(e->left, e->left + zr::kElpBuffer);
    zr::ElpPlan plan;
    uint32_t price = zr::elpBlockBits(*e, probe, e->left + zr::kElpHistory, 570, &plan);
    EXPECT_EQ(std::vector<int32_t>(e->left, e->left + zr::kElpBuffer), before);
    EXPECT_EQ(e->currentShift, 0);
    EXPECT_TRUE(plan.valid);
    EXPECT_EQ(plan.shift, 2);
    // Coding with and without the plan writes the same bits, the priced number.
    auto e2 = encoderWith(history, block);
    Bytes withPlan = written(
        [&](zr::Stream& s) { zr::elpEncodeBlock(*e, s, e->left + zr::kElpHistory, 570, &plan); });
    Bytes without = written(
        [&](zr::Stream& s) { zr::elpEncodeBlock(*e2, s, e2->left + zr::kElpHistory, 570); });
    EXPECT_EQ(withPlan, without);
    EXPECT_EQ(withPlan.size(), (price + 7) / 8);
    EXPECT_EQ(e->currentShift, 2);
    EXPECT_EQ(e->left[zr::kElpHistory], block[0] / 4);  // shifted in place
}

// Packs a WAV and returns the item bits behind the 44-byte header.
Bytes items(const zrtest::WavShape& shape, const std::vector<int32_t>& samples) {
    Bytes packed = elptest::pack(zrtest::makeWav(shape, samples));
    return Bytes(packed.begin() + (long)elptest::kPlainHeader, packed.end());
}

zrtest::WavShape wavShape(int bits, int channels) {
    zrtest::WavShape w;
    w.bitsPerSample = bits;
    w.channels = channels;
    return w;
}

TEST(ElpStream, ShiftAndConstantItems) {
    // Block 1: 570 samples of 4 (shift 2, constant 1); block 2 odd values.
    std::vector<int32_t> s(570, 4);
    for (int i = 0; i < 100; ++i) s.push_back(i % 2 ? 5 : 6);
    Bytes b = items(wavShape(16, 1), s);
    BitReader r{b};
    EXPECT_EQ(r.rice(1), 10u);
    EXPECT_EQ(r.rice(2), 2u);
    EXPECT_EQ(r.rice(1), 9u);
    EXPECT_EQ(r.get(16), 1u + 32768u);
    EXPECT_EQ(r.rice(1), 11u);
    EXPECT_EQ(r.rice(8), 100u);
    EXPECT_EQ(r.rice(1), 10u);
    EXPECT_EQ(r.rice(2), 0u);
}

TEST(ElpStream, BlockLengthItemOnlyBeforeAShortLastBlock) {
    // 8-bit mono silence: zero blocks (000010), the end item 00000010.
    // 571 frames: a full block, then length 1 (0000011 100000001), a block.
    EXPECT_EQ(items(wavShape(8, 1), std::vector<int32_t>(571, 0)),
              (Bytes{0x08, 0x1C, 0x04, 0x20, 0x20}));
    // 1140 frames: two blocks, no length item.
    EXPECT_EQ(items(wavShape(8, 1), std::vector<int32_t>(1140, 0)), (Bytes{0x08, 0x20, 0x20}));
    // No frames at all: the end item alone.
    EXPECT_EQ(items(wavShape(8, 1), {}), (Bytes{0x02}));
}

TEST(ElpStream, StereoSideChoice) {
    // Identical constant channels (8-bit, 77): left constant, then the side
    // block is all zero (6 bits) against a 15-bit constant right: flag 1.
    std::vector<int32_t> same;
    for (int i = 0; i < 570; ++i) same.insert(same.end(), {77, 77});
    Bytes b = items(wavShape(8, 2), same);
    BitReader r{b};
    EXPECT_EQ(r.rice(1), 9u);
    EXPECT_EQ(r.get(8), 77u + 128u);
    EXPECT_EQ(r.get(1), 1u);
    EXPECT_EQ(r.rice(1), 8u);
    EXPECT_EQ(r.rice(1), 12u);
    // Identical noisy channels: the all-zero side block (6 bits) beats any
    // right block, and the file restores.
    std::mt19937 rng(5);
    std::vector<int32_t> twin;
    for (int i = 0; i < 3 * 570; ++i) {
        const int32_t v = (int32_t)(rng() % 4001) - 2000;
        twin.insert(twin.end(), {v, v});
    }
    const zrtest::Bytes wav = zrtest::makeWav(wavShape(16, 2), twin);
    const Bytes packed = elptest::pack(wav);
    const elptest::Unpacked back = elptest::unpack(packed, (uint32_t)wav.size());
    EXPECT_FALSE(back.failed);
    EXPECT_EQ(back.restored, wav);
    // The first block: the left block's item (noise: predicted and Rice
    // coded), then flag 1 and the zero item.
    BitReader u{packed};
    u.pos = 8 * elptest::kPlainHeader;
    const uint32_t type = u.rice(1);
    ASSERT_LE(type, 7u);
    const uint32_t k = u.rice(2);
    if (type == 0 || type == 1 || type == 2 || type == 6) {
        const uint32_t count = u.rice(2);
        for (uint32_t j = 0; j < count; ++j) u.rice(2);
    }
    for (int i = 0; i < 570; ++i) u.rice((int)k + 1);
    EXPECT_EQ(u.get(1), 1u);
    EXPECT_EQ(u.rice(1), 8u);
    // Silence: right and side both cost 6 bits; the tie keeps the right channel.
    Bytes q = items(wavShape(16, 2), std::vector<int32_t>(2 * 570, 0));
    BitReader t{q};
    EXPECT_EQ(t.rice(1), 8u);
    EXPECT_EQ(t.get(1), 0u);
    EXPECT_EQ(t.rice(1), 8u);
    EXPECT_EQ(t.rice(1), 12u);
}

}  // namespace
