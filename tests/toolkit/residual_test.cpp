// Residual code lengths, predicted-block pricing and writing, fixed residuals
// and the parameter estimate.
#include "platform/cpu.h"
#include "toolkit/residual.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "stream/bits.h"
#include "stream/faults.h"
#include "support/wav.h"

namespace {

// Each kernel with versions for processor extensions runs both ways.
class BothKernels : public ::testing::TestWithParam<bool> {
protected:
    // The switch is set through a free function, not through the fixture, so kernels called later
    // in the test body follow it without further arguments. Parameter true selects the portable
    // versions, false the native ones.
    void SetUp() override { zr::usePortableKernels(GetParam()); }
    // Switches back after the portable run, because plain TEST cases in the same process do not
    // set the switch themselves.
    void TearDown() override { zr::usePortableKernels(false); }
};
// The name generator turns the bool into a readable suffix, so a failure shows as, for example,
// Kernels/BothKernels.ResidualBitsExamples/Portable.
INSTANTIATE_TEST_SUITE_P(Kernels, BothKernels, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Portable" : "Native"; });

// Adds up the bytes the stream has accounted for, converts them to bits and adds the bits still
// waiting in the bit accumulator. writeBlock uses the difference of two such positions, so the
// measure does not depend on how much has been flushed from the buffer in between.
uint64_t bitPosition(const zr::Stream& s) {
    return (s.nullCount + s.filePos + s.bufferCount) * 8 + (uint64_t)s.bitCount;
}

TEST(Residual, CodeLengthExamples) {
    // A code has the quotient v >> k in unary, one stop bit and k low bits, so its length is (v >>
    // k) + 1 + k. For 70 with parameter 2 that is 17 + 1 + 2 = 20.
    EXPECT_EQ(zr::codeLength(0, 1), 2u);
    EXPECT_EQ(zr::codeLength(5, 1), 4u);
    EXPECT_EQ(zr::codeLength(9, 1), 6u);
    EXPECT_EQ(zr::codeLength(70, 2), 20u);
    // The largest value with parameter 31 has quotient 1, giving 1 + 1 + 31 = 33 bits, one more
    // than the value's own width.
    EXPECT_EQ(zr::codeLength(0xFFFFFFFFu, 31), 33u);
}

TEST_P(BothKernels, ResidualBitsExamples) {
    // Folding maps r >= 0 to 2r and r < 0 to -2r - 1, so these become 0, 1, 2, 3. With parameter 1
    // they cost 2 + 2 + 3 + 3 = 10 bits.
    const int32_t r[] = {0, -1, 1, -2};
    EXPECT_EQ(zr::residualBits(r, 4, 0), 10u);
    EXPECT_EQ(zr::residualBits(r, 0, 5), 0u);
    // Matches codeLength of each folded value with parameter k + 1.
    std::mt19937 rng(7);
    std::vector<int32_t> v(570);
    for (int k = 0; k <= 20; ++k) {
        // The expected total is 32 bits wide. At small k a few large values can carry it past
        // 2^32, so the kernel's total has to wrap in the same way.
        uint32_t expect = 0;
        for (auto& x : v) {
            // The random shift of 0 to 31 spreads the magnitudes over the whole range of sizes;
            // unshifted random words would nearly all be huge.
            x = (int32_t)(rng() >> (rng() % 32));
            // Complementing gives -x - 1, which exists for each int32_t, while negation would
            // overflow for INT32_MIN. The folded value changes just in its lowest bit: 5 folds to
            // 10 and -6 to 11.
            if (rng() & 1) x = ~x;
            expect += zr::codeLength(zr::foldSigned(x), k + 1);
        }
        EXPECT_EQ(zr::residualBits(v.data(), 570, k), expect) << "k " << k;
    }
    // These fold to 0xFFFFFFFF and 0xFFFFFFFE, the two largest folded values. With parameter 31
    // each has quotient 1 and costs 33 bits.
    const int32_t extreme[] = {INT32_MIN, INT32_MAX};
    EXPECT_EQ(zr::residualBits(extreme, 2, 30), 2 * (32u + 1u));
}

// The price is a sum of separate fields: the type with Rice parameter 1, a k field that depends on
// the sample width, an optional coefficient list and the residuals with parameter k + 1. A
// coefficient count of -1 means that there is no list, which differs from a list of length 0.
TEST(Residual, PredictedBlockBitsFields) {
    zr::Stream s8, s16, s24;
    s8.sampleWidth = 1;
    s16.sampleWidth = 2;
    s24.sampleWidth = 3;
    const int32_t res[] = {0, -1, 1, -2};
    const int32_t coefs[] = {16, -3};
    // type 2 (3 bits), k 0, residuals 10 bits.
    EXPECT_EQ(zr::predictedBlockBits(s8.sampleWidth, res, 4, 2, 0, nullptr, -1), 3u + 2u + 10u);
    // The k field uses parameter 1 at width 1 and parameter 2 at width 2, and is absent at width
    // 3. A k of 0 therefore costs 2, 3 and 0 bits in the three checks.
    EXPECT_EQ(zr::predictedBlockBits(s16.sampleWidth, res, 4, 2, 0, nullptr, -1), 3u + 3u + 10u);
    EXPECT_EQ(zr::predictedBlockBits(s24.sampleWidth, res, 4, 2, 0, nullptr, -1), 3u + 10u);
    // k = 8: 6 bits with parameter 1, 5 with parameter 2.
    EXPECT_EQ(zr::predictedBlockBits(s8.sampleWidth, res, 0, 0, 8, nullptr, -1), 2u + 6u);
    // The wider parameter pays off for larger k: 8 costs 4 + 1 + 1 = 6 bits with parameter 1 but 2
    // + 1 + 2 = 5 with parameter 2.
    EXPECT_EQ(zr::predictedBlockBits(s16.sampleWidth, res, 0, 0, 8, nullptr, -1), 2u + 5u);
    // An empty list still costs its count; coefficients fold with parameter 2.
    EXPECT_EQ(zr::predictedBlockBits(s16.sampleWidth, res, 0, 0, 0, coefs, 0), 2u + 3u + 3u);
    // The coefficients 16 and -3 fold to 32 and 5, costing 8 + 1 + 2 = 11 and 1 + 1 + 2 = 4 bits.
    // With type, k and count the block comes to 8 + 15 = 23 bits.
    EXPECT_EQ(zr::predictedBlockBits(s16.sampleWidth, res, 0, 0, 0, coefs, 2),
              2u + 3u + 3u + zr::codeLength(32, 2) + zr::codeLength(5, 2));
}

// Writes one block into a file and returns its bytes, with the exact bit count.
zrtest::Bytes writeBlock(int width, const std::vector<int32_t>& res, int type, int k,
                         const std::vector<int32_t>& coefs, int coefCount, uint64_t* bits,
                         int prefixBits = 0) {
    zrtest::TempDir dir;
    std::string path = dir.file("block.bin");
    zr::Stream* s = zr::openStream(path.c_str(), zr::StreamMode::write, zr::Crc::off,
                                   zr::kStreamBufferSize);
    EXPECT_NE(s, nullptr);
    s->sampleWidth = width;
    // The prefix moves the block's first bit off a byte boundary. The callers here pass 0 to 30,
    // and a reader has to skip the same number of bits before the block.
    zr::writeBits(*s, 0x5A5A5A5Au, prefixBits);
    // Taken after the prefix, so that the prefix is not counted in the block's length.
    uint64_t before = bitPosition(*s);
    uint32_t priced = zr::predictedBlockBits(s->sampleWidth, res.data(), (int)res.size(), type, k,
                                             coefs.data(), coefCount);
    EXPECT_EQ(zr::writePredictedBlock(*s, s->sampleWidth, res.data(), (int)res.size(), type, k,
                                      coefs.data(), coefCount),
              1);
    *bits = bitPosition(*s) - before;
    // Ties the two functions together: an encoder that chooses by price relies on the writer
    // producing exactly that many bits.
    EXPECT_EQ(*bits, priced);
    // The close has to come before the file is read back, since the last bytes may still be in the
    // stream's buffer and the final partial byte has to be padded out.
    EXPECT_EQ(zr::closeStream(*s), 1);
    zr::freeStream(s);
    return zrtest::readFile(path);
}

TEST(Residual, WritePredictedBlockExactBits) {
    uint64_t bits = 0;
    // 16-bit, type 1 (11), k 0 (Rice 2: 100), residuals 0 -1 1 -2 with
    // parameter 1: 10 11 010 011 -> 11100101 1010011 + pad.
    EXPECT_EQ(writeBlock(2, {0, -1, 1, -2}, 1, 0, {}, -1, &bits), (zrtest::Bytes{0xE5, 0xA6}));
    // One bit short of two bytes, so the low bit of 0xA6 is padding.
    EXPECT_EQ(bits, 15u);
    // n = 0: the header alone (type 0 "10", k 3 with Rice 1 "011").
    EXPECT_EQ(writeBlock(1, {}, 0, 3, {}, -1, &bits), (zrtest::Bytes{0x98}));
    EXPECT_EQ(bits, 5u);
    // Coefficient list: count 1 (Rice 2: 101), coefficient -1 folded 1 (101).
    // Width 3 has no k field. Type 0 "10", residual 0 with parameter 1 "10".
    EXPECT_EQ(writeBlock(3, {0}, 0, 0, {-1}, 1, &bits), (zrtest::Bytes{0xAD, 0x80}));
    EXPECT_EQ(bits, 10u);
}

TEST_P(BothKernels, WritePredictedBlockRoundTripsAtEveryAlignment) {
    std::mt19937 rng(11);
    // Steps of 3 reach each of the eight bit offsets within a byte, for example 9 for offset 1 and
    // 18 for offset 2, and also vary the position within a 32-bit word.
    for (int prefix = 0; prefix < 32; prefix += 3) {
        for (int k : {0, 1, 4, 9, 15, 20, 30}) {
            std::vector<int32_t> res(257);
            // Magnitudes around 2^(k + 1): quotients of a few bits each.
            const int width = k + 3 > 31 ? 31 : k + 3;
            // Centres a number of width bits around zero. For k = 0 the width is 3 and the range
            // is -4 to 3, which folds to 0 to 7 and gives quotients 0 to 3 with parameter 1. The
            // cap at 31 holds the values for k = 30 within -2^30 to 2^30 - 1.
            for (auto& r : res) r = (int32_t)(rng() >> (32 - width)) - (int32_t)(1u << (width - 1));
            // Folds to 131072, so at k = 0 the unary part alone is 65536 bits long.
            res[5] = 1 << 16;  // a long code at small k goes through the slow path
            res[6] = -(1 << 15);
            std::vector<int32_t> coefs{3, -40, 0};
            uint64_t bits = 0;
            zrtest::Bytes out = writeBlock(2, res, 3, k, coefs, 3, &bits, prefix);
            zrtest::TempDir dir;
            zrtest::writeFile(dir.file("b"), out);
            zr::Stream* in = zr::openStream(dir.file("b").c_str(), zr::StreamMode::read, zr::Crc::off,
                                            zr::kStreamBufferSize);
            ASSERT_NE(in, nullptr);
            uint32_t v = 0;
            // Skips the prefix so that the next read starts at the block's first bit.
            zr::readBits(*in, &v, prefix);
            // The reads repeat the writer's field order and parameters for width 2: type with 1,
            // then k, count and coefficients with 2, then residuals with k + 1. Changing any of
            // these in the writer breaks this sequence.
            EXPECT_EQ(zr::readRice(*in, 0, 1), 3u);
            EXPECT_EQ(zr::readRice(*in, 0, 2), (uint32_t)k);
            EXPECT_EQ(zr::readRice(*in, 0, 2), 3u);
            for (int c : coefs) EXPECT_EQ(zr::readSignedRice(*in, 2), c);
            // A fatal check, because one misread code leaves the reader out of step and the
            // residuals after it would fail as well.
            for (size_t i = 0; i < res.size(); ++i)
                ASSERT_EQ(zr::readSignedRice(*in, k + 1), res[i]) << "k " << k << " i " << i;
            zr::freeStream(in);
        }
    }
}

TEST(Residual, WritePredictedBlockReportsWriteFailure) {
    zrtest::TempDir dir;
    std::string path = dir.file("full.bin");
    // The small buffer makes the block reach the file while it is being written. Each 12345 folds
    // to 24690 and takes 3 + 1 + 13 = 17 bits at k = 12, so the 4000 residuals need 8500 bytes
    // against a buffer of 64.
    zr::Stream* s = zr::openStream(path.c_str(), zr::StreamMode::write, zr::Crc::off, 64);
    ASSERT_NE(s, nullptr);
    s->sampleWidth = 2;
    std::vector<int32_t> res(4000, 12345);
    zr::failWritesAfter(1);
    EXPECT_EQ(
        zr::writePredictedBlock(*s, s->sampleWidth, res.data(), (int)res.size(), 0, 12, nullptr, -1), 0);
    // Clears the injected fault before the stream is released and before other tests write files.
    zr::failWritesAfter(0);
    zr::freeStream(s);
}

TEST_P(BothKernels, FixedResidualsAndSums) {
    // History 0 at the stream start: e1[0] = e2[0] = e3[0] = x[0].
    int32_t buf[3 + 4] = {0, 0, 0, 5, 7, 6, 2};
    int32_t e1[4], e2[4], e3[4];
    uint32_t sums[4];
    // The pointer passed in is the first sample, and the kernel reads up to three samples before
    // it. sums[0] is the sum of the sample magnitudes themselves, here 5 + 7 + 6 + 2 = 20; sums[1]
    // to sums[3] belong to e1 to e3.
    zr::fixedResiduals(buf + 3, 4, e1, e2, e3, sums);
    EXPECT_EQ(std::vector<int32_t>(e1, e1 + 4), (std::vector<int32_t>{5, 2, -1, -4}));
    EXPECT_EQ(std::vector<int32_t>(e2, e2 + 4), (std::vector<int32_t>{5, -3, -3, -3}));
    EXPECT_EQ(std::vector<int32_t>(e3, e3 + 4), (std::vector<int32_t>{5, -8, 0, 0}));
    EXPECT_EQ(std::vector<uint32_t>(sums, sums + 4), (std::vector<uint32_t>{20, 12, 14, 13}));

    // History enters the first positions.
    int32_t h[3 + 2] = {1, -2, 4, 4, 4};
    zr::fixedResiduals(h + 3, 2, e1, e2, e3, sums);
    EXPECT_EQ(e1[0], 0);
    // Second difference x[0] - 2x[-1] + x[-2] with x[-1] = 4 and x[-2] = -2, which is -6.
    EXPECT_EQ(e2[0], 4 - 8 - 2);
    // Third difference x[0] - 3x[-1] + 3x[-2] - x[-3], which is -15 here and uses the oldest
    // history sample.
    EXPECT_EQ(e3[0], 4 - 12 - 6 - 1);
    EXPECT_EQ(e3[1], 4 - 12 + 12 + 2);

    // Wrap-around: the most negative value has magnitude 2^31.
    int32_t w[3 + 1] = {0, 0, INT32_MAX, INT32_MIN};
    zr::fixedResiduals(w + 3, 1, e1, e2, e3, sums);
    // INT32_MIN - INT32_MAX is -2^32 + 1, which wraps to 1.
    EXPECT_EQ(e1[0], 1);
    EXPECT_EQ(sums[0], 0x80000000u);
    EXPECT_EQ(sums[1], 1u);
}

TEST_P(BothKernels, FixedResidualsMatchTheRecurrences) {
    std::mt19937 rng(3);
    std::vector<int32_t> x(3 + 570);
    // With 16-bit samples a third difference is at most 8 * 32768 = 2^18 in magnitude. The plain
    // int arithmetic below cannot overflow, and 570 such magnitudes stay well under 2^32.
    for (auto& v : x) v = (int32_t)(rng() % 65536) - 32768;
    std::vector<int32_t> e1(570), e2(570), e3(570);
    uint32_t sums[4];
    const int32_t* b = x.data() + 3;
    zr::fixedResiduals(b, 570, e1.data(), e2.data(), e3.data(), sums);
    uint32_t s[4] = {0, 0, 0, 0};
    // These are the first and second differences at position -1, taken from the three history
    // samples. With them the recurrence d2 = d1 - p1, d3 = d2 - p2 already holds at i = 0.
    int32_t p1 = b[-1] - b[-2], p2 = b[-1] - 2 * b[-2] + b[-3];
    for (int i = 0; i < 570; ++i) {
        int32_t d1 = b[i] - b[i - 1], d2 = d1 - p1, d3 = d2 - p2;
        ASSERT_EQ(e1[i], d1);
        ASSERT_EQ(e2[i], d2);
        ASSERT_EQ(e3[i], d3);
        s[0] += (uint32_t)std::abs(b[i]);
        s[1] += (uint32_t)std::abs(d1);
        s[2] += (uint32_t)std::abs(d2);
        s[3] += (uint32_t)std::abs(d3);
        p1 = d1;
        p2 = d2;
    }
    EXPECT_EQ(std::vector<uint32_t>(sums, sums + 4), std::vector<uint32_t>(s, s + 4));
}

// The expected k is log2(sum / n * ln 2) rounded to the nearest integer, and 0 where that would be
// negative. For n = 4 the step from 0 to 1 lies at 4 * 2^0.5 / ln 2 = 8.16, so a sum of 8 gives 0
// and 9 gives 1. An empty block or a zero sum gives 0, with no division or logarithm of zero.
TEST(Residual, EstimateParameterExamples) {
    const struct {
        uint32_t sum;
        int n;
        int32_t k;
    } cases[] = {
        {0, 4, 0},
        {5, 4, 0},
        {6, 4, 0},
        {8, 4, 0},
        {9, 4, 1},
        {16, 4, 1},
        {17, 4, 2},
        {33, 4, 3},
        {0, 256, 0},
        {0, 1, 0},
        {369, 256, 0},
        // 256 * 2^(j - 0.5) / ln 2 straddles each step.
        {522, 256, 0},
        {523, 256, 1},
        {1044, 256, 1},
        {1045, 256, 2},
        {0xFFFFFFFFu, 1, 31},
        {100, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zr::estimateParameter(c.sum, c.n), c.k) << "S " << c.sum << " n " << c.n;
}

// The restore kernels against the plain recursion, in wrapping arithmetic:
// every order 0..70, blocks of 1..570, audio-like and extreme values, with a
// guard region before the history that must stay unread and unchanged.
TEST_P(BothKernels, LpcRestoreEqualsThePlainRecursion) {
    std::mt19937 rng(41);
    for (int trial = 0; trial < 600; ++trial) {
        // 71 orders over 600 trials give each order at least eight turns, with differing lengths
        // and value ranges.
        const int order = trial % 71;
        // Every seventh trial uses a very short block of 1 to 8 samples, which a length drawn from
        // 1 to 570 would rarely produce.
        const int n = trial % 7 == 0 ? 1 + (int)(rng() % 8) : 1 + (int)(rng() % 570);
        const bool wild = trial % 5 == 0;
        std::vector<int32_t> c(order + 1);
        for (auto& v : c) v = wild ? (int32_t)rng() : (int32_t)(rng() % 64) - 32;
        std::vector<int32_t> e(n);
        for (auto& v : e) v = wild ? (int32_t)rng() : (int32_t)(rng() % 200) - 100;
        const int front = order;
        std::vector<int32_t> got(front + n), want(front + n);
        for (int i = 0; i < front; ++i)
            got[i] = want[i] = wild ? (int32_t)rng() : (int32_t)(rng() % 60000) - 30000;
        zr::lpcRestore(got.data() + front, e.data(), n, c.data(), order);
        for (int i = 0; i < n; ++i) {
            // Starting at 15 makes the shift by 4 a division by 16 that rounds up: a sum of 1
            // gives 16 >> 4 = 1, while 0 and -1 both give 0.
            uint32_t acc = 15u;
            // c[0] weighs the newest sample and c[order - 1] the oldest. The products are unsigned
            // because signed overflow would be undefined, and the wild values do overflow.
            for (int j = 0; j < order; ++j) acc += (uint32_t)c[j] * (uint32_t)want[front + i - 1 - j];
            // The accumulator goes back to signed before the shift, so that a negative prediction
            // keeps its sign; an unsigned shift would bring in zero bits.
            want[front + i] = (int32_t)((uint32_t)e[i] + (uint32_t)((int32_t)acc >> 4));
        }
        ASSERT_EQ(got, want) << "order " << order << " n " << n;

        // On a difference signal of order p with zero history, integrated
        // into samples that have their own history.
        const int p = 1 + trial % 3;
        std::vector<int32_t> d(front + n, 0), ref(front + n, 0), xs(3 + n), xw(3 + n);
        for (int i = 0; i < 3; ++i) xs[i] = xw[i] = (int32_t)(rng() % 2000) - 1000;
        // One call fills two outputs: the difference signal in d and, summed up p times, the
        // samples in xs. Each needs its own history in front of it.
        zr::lpcDifferenceRestore(xs.data() + 3, d.data() + front, e.data(), n, c.data(), order, p);
        zr::lpcRestore(ref.data() + front, e.data(), n, c.data(), order);
        for (int i = 0; i < n; ++i) {
            const int32_t* x = xw.data() + 3 + i;
            const uint32_t a1 = (uint32_t)x[-1], a2 = (uint32_t)x[-2], a3 = (uint32_t)x[-3];
            // Inverts the differences of fixedResiduals. For p = 2 with previous samples 5 and 7,
            // a difference of -3 restores 2 * 7 - 5 - 3 = 6.
            const uint32_t pred = p == 1 ? a1 : p == 2 ? 2u * a1 - a2 : 3u * (a1 - a2) + a3;
            xw[3 + i] = (int32_t)((uint32_t)ref[front + i] + pred);
        }
        ASSERT_EQ(d, ref) << "difference, order " << order << " p " << p;
        ASSERT_EQ(xs, xw) << "integrated, order " << order << " p " << p;
    }
}

// The fused readers against the block reader and the plain recursion:
// the same samples and the stream left where the separate steps leave it,
// over Rice data of every parameter (cut short or not) and random bytes,
// through a small and the full buffer, for every order.
TEST_P(BothKernels, ReadLpcAndFixedBlocksEqualReadingThenRestoring) {
    std::mt19937 rng(43);
    for (int trial = 0; trial < 300; ++trial) {
        const int k = 1 + (int)(rng() % 32);
        zrtest::Bytes data;
        if (trial % 4 != 3) {
            zr::Stream* w = nullptr;
            zrtest::TempDir wd;
            w = zr::openStream(wd.file("w").c_str(), zr::StreamMode::write, zr::Crc::off,
                               zr::kStreamBufferSize);
            ASSERT_NE(w, nullptr);
            for (int i = 0; i < 2500; ++i) {
                // Most quotients are 0 to 2, and about one code in twenty draws from 0 to 79, so
                // long unary runs turn up between short codes.
                uint32_t q = rng() % 20 == 0 ? rng() % 80 : rng() % 3;
                uint32_t low = (uint32_t)rng() & zr::bitMask(k);
                // At k = 32 the low part already holds the whole value, and shifting q by 32 would
                // be undefined, so the quotient is dropped.
                zr::writeRice(*w, (k >= 32 ? 0 : q << k) | low, k);
            }
            zr::closeStream(*w);
            zr::freeStream(w);
            data = zrtest::readFile(wd.file("w"));
            data.resize(data.size() - rng() % 4);
        } else {
            // Short random data can run out inside a block: 570 codes with parameter 32 need over
            // 2300 bytes, while this may be as little as 100. Both readers then have to agree on
            // what they deliver past the end.
            data.resize(100 + rng() % 5000);
            for (auto& b : data) b = (uint8_t)rng();
        }
        zrtest::TempDir dir;
        zrtest::writeFile(dir.file("in"), data);
        const uint32_t buffer = trial % 3 == 0 ? 12 : zr::kStreamBufferSize;
        // Two independent streams over the same bytes: a goes through the fused reader, b through
        // the separate steps, and their end states are compared.
        zr::Stream* a = zr::openStream(dir.file("in").c_str(), zr::StreamMode::read, zr::Crc::off,
                                       buffer);
        zr::Stream* b = zr::openStream(dir.file("in").c_str(), zr::StreamMode::read, zr::Crc::off,
                                       buffer);
        ASSERT_TRUE(a && b);
        const bool fixed = trial % 3 == 1;
        const bool difference = trial % 3 == 2;
        const int p = 1 + (int)(rng() % 3);
        const int order = fixed ? (int)(rng() % 4) : (int)(rng() % 71);
        std::vector<int32_t> c(order + 1);
        for (auto& v : c) v = (int32_t)(rng() % 64) - 32;
        const int n = 1 + (int)(rng() % 570);
        // 70 history samples serve the highest LPC order; the fixed predictors look back at most
        // 3.
        std::vector<int32_t> got(70 + n), want(70 + n), e(n);
        for (int i = 0; i < 70; ++i) got[i] = want[i] = (int32_t)(rng() % 4000) - 2000;
        std::vector<int32_t> d(70 + n, 0);
        if (fixed) {
            zr::readFixedBlock(*a, got.data() + 70, n, k, order);
        } else if (difference) {
            zr::readLpcDifferenceBlock(*a, got.data() + 70, d.data() + 70, n, k, c.data(), order, p);
        } else {
            zr::readLpcBlock(*a, got.data() + 70, n, k, c.data(), order);
        }
        // Here k is the Rice parameter itself, without the + 1 that writePredictedBlock adds.
        zr::readSignedRiceBlock(*b, e.data(), n, k);
        if (difference) {  // the difference signal first, then the samples from it
            std::vector<int32_t> ref(70 + n, 0);
            zr::lpcRestore(ref.data() + 70, e.data(), n, c.data(), order);
            ASSERT_EQ(d, ref) << trial;
            for (int i = 0; i < n; ++i) {
                int32_t* x = want.data() + 70 + i;
                const uint32_t a1 = (uint32_t)x[-1], a2 = (uint32_t)x[-2], a3 = (uint32_t)x[-3];
                const uint32_t pred = p == 1 ? a1 : p == 2 ? 2u * a1 - a2 : 3u * (a1 - a2) + a3;
                *x = (int32_t)((uint32_t)ref[70 + i] + pred);
            }
        }
        // Covers the fixed and plain LPC cases; a difference trial has already filled want above.
        for (int i = 0; i < n && !difference; ++i) {
            int32_t* x = want.data() + 70 + i;
            const uint32_t a1 = (uint32_t)x[-1], a2 = (uint32_t)x[-2], a3 = (uint32_t)x[-3];
            uint32_t acc = 15u;
            for (int j = 0; j < order; ++j) acc += (uint32_t)c[j] * (uint32_t)x[-1 - j];
            // Indexed by the fixed order, where order 0 predicts 0 and leaves the residual as the
            // sample. The selection below reads it in fixed trials alone, as an LPC order can be
            // far beyond 3.
            const uint32_t fixedPrediction[4] = {0u, a1, 2u * a1 - a2, 3u * (a1 - a2) + a3};
            *x = (int32_t)((uint32_t)e[i] +
                           (fixed ? fixedPrediction[order] : (uint32_t)((int32_t)acc >> 4)));
        }
        ASSERT_EQ(got, want) << trial << " order " << order << " k " << k;
        ASSERT_EQ(zr::tellStream(*a), zr::tellStream(*b)) << trial;
        ASSERT_EQ(zr::atEndOfData(*a), zr::atEndOfData(*b)) << trial;
        uint32_t fa = 0, fb = 0;
        // Equal positions do not prove that the bits held back inside the streams agree, so both
        // also have to deliver the same next 23 bits and the same result.
        ASSERT_EQ(zr::readBits(*a, &fa, 23), zr::readBits(*b, &fb, 23));
        ASSERT_EQ(fa, fb);
        zr::freeStream(a);
        zr::freeStream(b);
    }
}

}  // namespace

// The four-sample batches of the vector restore against the plain
// recursion: every order with every block length up to three batches and
// beyond (each remainder of four), every fixed order of the integration,
// from an array and fused with the reader (parameters on both sides of the
// four-codes-per-refill limit), with guards before the history and after
// the block that must stay unchanged.
TEST_P(BothKernels, RestoreBatchesEveryOrderLengthAndIntegration) {
    constexpr int kGuard = 8;
    const int lengths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 571};
    struct Case {
        int order, n, p, k;
        bool wild;
        std::vector<int32_t> c, hist, xhist, e;
    };
    std::mt19937 rng(47);
    std::vector<Case> cases;
    for (int order = 0; order <= 70; ++order)
        for (int n : lengths)
            for (int p = 0; p <= 3; ++p) {
                // The parameter runs from 1 to 14, and about a third of the cases use full-range
                // coefficients and history to provoke wrapping.
                Case t{order, n, p, 1 + (int)(rng() % 14), (order + n + p) % 3 == 0, {}, {}, {}, {}};
                t.c.resize(order);
                for (auto& v : t.c) v = t.wild ? (int32_t)rng() : (int32_t)(rng() % 64) - 32;
                t.hist.resize(order);
                for (auto& v : t.hist) v = t.wild ? (int32_t)rng() : (int32_t)(rng() % 60000) - 30000;
                t.xhist.resize(3);
                for (auto& v : t.xhist) v = (int32_t)(rng() % 60000) - 30000;
                t.e.resize(n);
                const int span = 1 << (t.k + 1);
                // Residuals lie in -span to span - 1 and fold to less than 2^(k + 2), so quotients
                // stay at 0 to 3 and a code takes at most k + 4 bits.
                for (auto& v : t.e) v = (int32_t)(rng() % (uint32_t)(2 * span)) - span;
                cases.push_back(std::move(t));
            }
    // The plain recursion (and the fixed predictor after it).
    auto expect = [](const Case& t, std::vector<int32_t>& y, std::vector<int32_t>& x) {
        y.assign(t.hist.begin(), t.hist.end());
        for (int i = 0; i < t.n; ++i) {
            uint32_t acc = 15u;
            for (int j = 0; j < t.order; ++j) acc += (uint32_t)t.c[j] * (uint32_t)y[t.order + i - 1 - j];
            y.push_back((int32_t)((uint32_t)t.e[i] + (uint32_t)((int32_t)acc >> 4)));
        }
        x.assign(t.xhist.begin(), t.xhist.end());
        for (int i = 0; i < t.n && t.p > 0; ++i) {
            // x starts with three history samples, so sample i lands at index 3 + i and its
            // predecessor is at 2 + i.
            const uint32_t a1 = (uint32_t)x[2 + i], a2 = (uint32_t)x[1 + i], a3 = (uint32_t)x[i];
            const uint32_t pred = t.p == 1 ? a1 : t.p == 2 ? 2u * a1 - a2 : 3u * (a1 - a2) + a3;
            x.push_back((int32_t)((uint32_t)y[t.order + i] + pred));
        }
    };
    // The values between two guards, with room for n more.
    auto framed = [](const std::vector<int32_t>& values, int n) {
        // Guards and the room for the block share one fill pattern. framed(history, n) before the
        // call and framed(history + block, 0) in check therefore have the same size and compare
        // element by element.
        std::vector<int32_t> b(kGuard + values.size() + (size_t)n + kGuard, 0x5A5A5A5A);
        std::copy(values.begin(), values.end(), b.begin() + kGuard);
        return b;
    };
    auto check = [&](const Case& t, const std::vector<int32_t>& yb, const std::vector<int32_t>& xb,
                     const char* how) {
        std::vector<int32_t> y, x;
        expect(t, y, x);
        // Comparing the whole buffer also covers the history and both guards, so a batch that
        // stores past the block's end shows up here.
        ASSERT_EQ(yb, framed(y, 0)) << how << " order " << t.order << " n " << t.n << " p " << t.p;
        if (t.p > 0) {
            ASSERT_EQ(xb, framed(x, 0)) << how << " order " << t.order << " n " << t.n << " p " << t.p;
        }
    };

    for (const Case& t : cases) {
        std::vector<int32_t> yb = framed(t.hist, t.n), xb = framed(t.xhist, t.n);
        // Points at the first output sample, with the t.order history values directly before it,
        // as the kernels expect.
        int32_t* y = yb.data() + kGuard + t.order;
        if (t.p == 0) {
            zr::lpcRestore(y, t.e.data(), t.n, t.c.data(), t.order);
        } else {
            // Unlike the earlier restore test, the difference signal has a nonzero history of its
            // own here.
            zr::lpcDifferenceRestore(xb.data() + kGuard + 3, y, t.e.data(), t.n, t.c.data(), t.order,
                                     t.p);
        }
        check(t, yb, xb, "array");
    }

    // All the cases' codes in one stream, read back in turn; a marker after
    // them shows that each read took exactly its codes.
    zrtest::TempDir dir;
    zr::Stream* w = zr::openStream(dir.file("codes").c_str(), zr::StreamMode::write, zr::Crc::off,
                                   zr::kStreamBufferSize);
    ASSERT_NE(w, nullptr);
    // Written with t.k directly, the same parameter that is passed to the block readers below.
    for (const Case& t : cases)
        for (int32_t v : t.e) zr::writeRice(*w, zr::foldSigned(v), t.k);
    zr::writeRice(*w, 12345, 9);
    zr::closeStream(*w);
    zr::freeStream(w);
    zr::Stream* s = zr::openStream(dir.file("codes").c_str(), zr::StreamMode::read, zr::Crc::off,
                                   zr::kStreamBufferSize);
    ASSERT_NE(s, nullptr);
    // The cases have to be read in the order they were written, on one stream. Each block starts
    // at whatever bit the previous one ended on, so a reader that takes too much or too little
    // spoils the next case.
    for (const Case& t : cases) {
        std::vector<int32_t> yb = framed(t.hist, t.n), xb = framed(t.xhist, t.n);
        int32_t* y = yb.data() + kGuard + t.order;
        if (t.p == 0) {
            zr::readLpcBlock(*s, y, t.n, t.k, t.c.data(), t.order);
        } else {
            zr::readLpcDifferenceBlock(*s, xb.data() + kGuard + 3, y, t.n, t.k, t.c.data(), t.order,
                                       t.p);
        }
        check(t, yb, xb, "stream");
    }
    // Reached after the last block; a wrong value means that the final read did not stop at the
    // end of its codes.
    EXPECT_EQ(zr::readRice(*s, 0, 9), 12345u);
    zr::freeStream(s);
}
