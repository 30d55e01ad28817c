// LP codec (methods 2, 3 and 4): exact item streams of the encoder, its
// decisions and prices, round trips in both precisions, and the decoder on
// hand-made and damaged streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "lp/lp_block.h"
#include "lp_harness.h"
#include "toolkit/blocktests.h"
#include "toolkit/residual.h"
#include "stream/faults.h"

namespace {

using namespace lptest;
using zr::LpcPrecision;

const LpcPrecision kBoth[] = {LpcPrecision::Extended, LpcPrecision::Single};
const int kMaxOrders[] = {2, 4, 10};

const std::string kEnd = "000011";
const std::string kZero = "0011";

// ---- exact streams ---------------------------------------------------------

TEST(LpEncoder, StreamExamples) {
    struct Case {
        const char* name;
        int bits, channels;
        std::vector<int32_t> samples;
        std::string expect;
    };
    std::vector<int32_t> thousandZeros(1000, 0);
    const std::vector<Case> cases = {
        {"3 silent 8-bit frames", 8, 1, std::vector<int32_t>(3, 0), "000010 1 00000011" + kZero + kEnd},
        {"570 zero 16-bit samples", 16, 1, std::vector<int32_t>(570, 0), kZero + kEnd},
        {"570 silent stereo frames: equal prices keep the right channel", 16, 2,
         std::vector<int32_t>(1140, 0), kZero + "0" + kZero + kEnd},
        {"1000 frames: block-length item 430", 16, 1, thousandZeros,
         kZero + "000010 0 1 10101110" + kZero + kEnd},
        {"no frames", 16, 2, {}, kEnd},
    };
    for (const Case& c : cases) {
        for (int maxOrder : kMaxOrders) {
            zrtest::WavShape s = shape(c.bits, c.channels);
            Bytes wav = zrtest::makeWav(s, c.samples);
            Packed p = pack(s, c.samples, maxOrder);
            EXPECT_EQ(afterHeader(p.data), bitsToBytes(c.expect)) << c.name;
            EXPECT_TRUE(std::equal(wav.begin(), wav.begin() + kHeader, p.data.begin())) << c.name;
        }
    }
    EXPECT_EQ(bitsToBytes("000010 1 00000011" + kZero + kEnd), (Bytes{0x0A, 0x06, 0x61, 0x80}));
    EXPECT_EQ(bitsToBytes(kZero + kEnd), (Bytes{0x30, 0xC0}));
    EXPECT_EQ(bitsToBytes(kZero + "0" + kZero + kEnd), (Bytes{0x31, 0x86}));
    EXPECT_EQ(bitsToBytes(kEnd), (Bytes{0x0C}));
}

TEST(LpEncoder, ConstantAndShiftItems) {
    // 1000 in both channels: shift 3 (Rice 2: 111), constant 125; the right
    // channel would be the same 22 bits, the side is a 4-bit zero block.
    std::vector<int32_t> s(2 * 570, 1000);
    Packed p = pack(shape(16, 2), s, 10);
    EXPECT_EQ(afterHeader(p.data), bitsToBytes("00011 111"
                                               "00010" +
                                               binary(125 + 32768, 16) + "1" + kZero + kEnd));
    // 8-bit mono constant -128: seven wasted bits (Rice 2: 0111), value -1.
    p = pack(shape(8, 1), std::vector<int32_t>(570, -128), 2);
    EXPECT_EQ(afterHeader(p.data), bitsToBytes("00011 0111"
                                               "00010" +
                                               binary(127, 8) + kEnd));
}

TEST(LpEncoder, IdenticalStereoChannelsCodeTheSideAsZeroBlocks) {
    std::vector<int32_t> m = zrtest::music(1500, 1, 16, 4);
    std::vector<int32_t> s = zrtest::identicalStereo(m);
    for (int maxOrder : kMaxOrders) {
        Packed p = pack(shape(16, 2), s, maxOrder);
        std::vector<Item> items = walkItems(p.data, 16, 2);
        int flags = 0;
        for (size_t i = 0; i + 1 < items.size(); ++i) {
            if (items[i].type != Item::kFlag) continue;
            ++flags;
            EXPECT_EQ(items[i].value, 1u);
            EXPECT_EQ(items[i + 1].type, 5);
        }
        EXPECT_EQ(flags, 3);
    }
}

TEST(LpEncoder, WastedBitsWriteOneShiftItemForTheWholeFile) {
    // Multiples of 256 with an odd multiple in every block: shift 8 (00011
    // then Rice 2 of 8: 00100) before the first block, none later.
    std::vector<int32_t> x = zrtest::noise(570 * 3 + 100, 1, 8, 100, 9);
    for (size_t i = 0; i < x.size(); i += 50) x[i] = 3;
    for (auto& v : x) v *= 256;
    for (int maxOrder : kMaxOrders) {
        Packed p = pack(shape(16, 1), x, maxOrder);
        Bytes body = afterHeader(p.data);
        EXPECT_EQ(binary(body[0], 8) + binary(body[1], 8).substr(0, 2), "0001100100");
        std::vector<Item> items = walkItems(p.data, 16, 1);
        int shifts = 0;
        for (const Item& it : items) shifts += it.type == 7;
        EXPECT_EQ(shifts, 1);
        EXPECT_EQ(items[0].value, 8u);
    }
}

TEST(LpEncoder, ZeroBlockLeavesTheShiftInForce) {
    // Pair 1: both channels multiples of 4 (shift 2). Pair 2: a silent left
    // channel, a right channel still in multiples of 4: no second shift item.
    std::vector<int32_t> a = zrtest::music(1140, 1, 16, 5), b = zrtest::music(1140, 1, 16, 6);
    std::vector<int32_t> s;
    // Multiples of 8 with a 4 added here and there: every shift is exactly 2,
    // the side's too (right and left take their 4s at different places).
    for (int i = 0; i < 1140; ++i) {
        int32_t left = i < 570 ? (a[i] / 8) * 8 + (i % 50 == 25 ? 4 : 0) : 0;
        s.push_back(left);
        s.push_back((b[i] / 8) * 8 + (i % 50 == 0 ? 4 : 0));
    }
    Packed p = pack(shape(16, 2), s, 4);
    std::vector<Item> items = walkItems(p.data, 16, 2);
    ASSERT_GE(items.size(), 8u);
    EXPECT_EQ(items[0].type, 7);
    EXPECT_EQ(items[0].value, 2u);
    int shifts = 0;
    for (const Item& it : items) shifts += it.type == 7;
    EXPECT_EQ(shifts, 1) << itemTypes(items);
    EXPECT_NE(itemTypes(items).find(" 5 F"), std::string::npos) << itemTypes(items);
}

TEST(LpEncoder, CoefficientCountsReachButNeverPassMaxOrder) {
    std::vector<int32_t> m = resonant(570 * 4, 1, 16, 8, true);  // six poles
    std::vector<int32_t> c = zrtest::music(570 * 4, 1, 16, 8);
    m.insert(m.end(), c.begin(), c.end());
    for (LpcPrecision precision : kBoth) {
        for (int maxOrder : kMaxOrders) {
            Packed p = pack(shape(16, 1), m, maxOrder, precision);
            int most = -1;
            for (const Item& it : walkItems(p.data, 16, 1))
                if (it.type == 0) most = std::max(most, it.coefCount);
            if (maxOrder < 10) {
                EXPECT_EQ(most, maxOrder);
            } else {
                EXPECT_GT(most, 4);
                EXPECT_LE(most, 10);
            }
        }
    }
}

// ---- block decisions and prices ---------------------------------------------

// The exact number of bits written so far to a stream.
uint64_t bitsWritten(const zr::Stream& s) {
    return (zr::tellStream(s) - (uint64_t)(s.bitCount + 7) / 8) * 8 + (uint64_t)s.bitCount;
}

struct BlockRig {
    StreamPtr sink{zr::openNullSink(zr::Crc::off, zr::kStreamBufferSize)};
    zr::LpEncoder enc;
    std::vector<int32_t> array;
    int history;

    BlockRig(int width, int maxOrder, LpcPrecision precision = LpcPrecision::Extended)
        : array(zr::kMaxLpcOrder + 4 + 570, 0) {
        sink->sampleWidth = width;
        enc.archive = sink.get();
        enc.maxOrder = maxOrder;
        enc.precision = precision;
        history = maxOrder + 4;
    }
    int32_t* block() { return array.data() + history; }
};

TEST(LpBlock, PriceMatchesTheBitsWrittenAndChangesNothing) {
    // Blocks of every kind with history in front: music, noise, ramps,
    // shifted and constant blocks, out-of-range constants, both widths.
    struct Source {
        int width;
        std::vector<int32_t> values;
    };
    std::vector<Source> sources = {
        {2, zrtest::music(570 * 3, 1, 16, 1)},
        {2, zrtest::noise(570 * 2, 1, 16, 30000, 2)},
        {1, zrtest::music(570 * 3, 1, 8, 3)},
        {2, zrtest::wasted(zrtest::music(570 * 2, 1, 16, 4), 16, 5)},
        {2, std::vector<int32_t>(570, 7 * 64)},
        {1, std::vector<int32_t>(570, 201)},     // a side constant beyond 8 bits
        {2, std::vector<int32_t>(570, -40001)},  // beyond 16 bits
        {2, std::vector<int32_t>(570, 0)},
    };
    for (LpcPrecision precision : kBoth) {
        for (const Source& src : sources) {
            for (int maxOrder : kMaxOrders) {
                BlockRig rig(src.width, maxOrder, precision);
                for (int n : {570, 1, 37}) {
                    for (size_t at = 0; at + (size_t)n <= src.values.size(); at += 570) {
                        int32_t* x = rig.block();
                        std::copy(src.values.begin() + (long)at, src.values.begin() + (long)at + n, x);
                        std::vector<int32_t> before(rig.array);
                        const int shift = rig.enc.currentShift;
                        // A constant item is priced one bit above its raw value field.
                        zr::LpBlockPlan plan;
                        std::vector<int32_t> copy(before);
                        zr::lpPlanBlock(rig.enc, rig.enc.work[1], copy.data() + rig.history, n, plan);
                        const uint32_t extra = plan.kind == zr::LpBlockPlan::Constant ? 1 : 0;
                        uint32_t price = zr::lpBlockBits(rig.enc, x, n);
                        EXPECT_EQ(rig.array, before);
                        EXPECT_EQ(rig.enc.currentShift, shift);
                        uint64_t start = bitsWritten(*rig.sink);
                        zr::lpEncodeBlock(rig.enc, x, n);
                        EXPECT_EQ(bitsWritten(*rig.sink) - start + extra, price) << "n " << n;
                        // The next block's history: the end of this one.
                        std::memmove(rig.array.data(), rig.array.data() + n,
                                     sizeof(int32_t) * (size_t)rig.history);
                    }
                }
            }
        }
    }
}

TEST(LpBlock, ConstantsOutsideTheSampleRangeArePredicted) {
    struct Case {
        int width;
        int32_t value;
        bool constantItem;
    };
    const Case cases[] = {
        {1, 127, true},    {1, -128, true},  {1, 201, false},   {1, -129, false},
        {1, 255, false},   {2, 32767, true}, {2, -32768, true}, {2, -65535, false},
        {2, 40001, false}, {1, 200, true},   {2, 40000, true},  // 25 << 3 and 625 << 6: the shifted values fit
    };
    for (const Case& c : cases) {
        BlockRig rig(c.width, 4);
        int32_t* x = rig.block();
        std::fill(x, x + 570, c.value);
        zr::LpBlockPlan plan;
        zr::lpPlanBlock(rig.enc, rig.enc.work[0], x, 570, plan);
        EXPECT_EQ(plan.kind == zr::LpBlockPlan::Constant, c.constantItem) << c.value;
    }
}

// A block whose linear-prediction price equals its fixed-predictor price,
// found among short blocks of small values.
TEST(LpBlock, EqualPricesChooseTheFixedPredictor) {
    zr::Stream fake;
    fake.sampleWidth = 2;
    uint32_t seed = 1;
    std::vector<int32_t> found;
    for (int attempt = 0; attempt < 200000 && found.empty(); ++attempt) {
        int32_t x[3 + 8] = {};
        for (int i = 3; i < 11; ++i) {
            seed = seed * 1103515245u + 12345u;
            x[i] = (int32_t)((seed >> 16) % 41) - 20 + (i - 3) * (int32_t)(attempt % 7);
        }
        const int32_t* b = x + 3;
        int32_t e1[8], e2[8], e3[8];
        uint32_t sums[4];
        zr::fixedResiduals(b, 8, e1, e2, e3, sums);
        int p = zr::argMin(sums, 4);
        const int32_t* data[4] = {b, e1, e2, e3};
        const int type[4] = {2, 1, 3, 4};
        uint32_t bitsF = zr::predictedBlockBits(fake.sampleWidth, data[p], 8, type[p],
                                                zr::estimateParameter(sums[p], 8), nullptr, -1);
        int32_t coefs[zr::kMaxLpcOrder], kL, res[8];
        int order = zr::lpcAnalysis(b, 8, coefs, &kL, 4, LpcPrecision::Extended);
        zr::lpcResidual(b, 8, coefs, order, res);
        uint32_t bitsL = zr::predictedBlockBits(fake.sampleWidth, res, 8, 0, kL, coefs, order);
        if (bitsL == bitsF && zr::wastedBits(x + 3, 8) == 0 && !zr::isConstantBlock(b, 8))
            found.assign(b, b + 8);
    }
    ASSERT_FALSE(found.empty());
    Packed p = pack(shape(16, 1), found, 4);
    std::vector<Item> items = walkItems(p.data, 16, 1);
    ASSERT_EQ(items.size(), 3u);  // length item, block, end
    EXPECT_NE(items[1].type, 0);
    EXPECT_LE(items[1].type, 4);
}

// ---- round trips -------------------------------------------------------------

TEST(LpRoundTrip, SyntheticSetAtEveryLevelAndPrecision) {
    for (const auto& sig : zrtest::syntheticSet()) {
        Bytes wav = zrtest::makeWav(shape(sig.bits, sig.channels), sig.samples);
        for (LpcPrecision precision : kBoth)
            for (int maxOrder : kMaxOrders)
                expectRoundTrip(wav, sig.bits, sig.channels, maxOrder, precision,
                                sig.name + " maxOrder " + std::to_string(maxOrder));
    }
}

TEST(LpRoundTrip, PrecisionsMayWriteDifferentStreamsThatBothDecode) {
    // Files on which the two analyses part (found among music signals; most
    // files come out the same), and a few on which they agree.
    struct Case {
        int bits, maxOrder;
        uint32_t seed;
        bool differ;
    };
    const Case cases[] = {{16, 4, 8, true}, {8, 4, 39, true}, {16, 10, 38, true}, {16, 10, 1, false}};
    for (const Case& c : cases) {
        std::vector<int32_t> m = zrtest::music(570 * 10, 1, c.bits, c.seed);
        Bytes wav = zrtest::makeWav(shape(c.bits, 1), m);
        Packed e = pack(wav, c.bits, 1, c.maxOrder, LpcPrecision::Extended);
        Packed g = pack(wav, c.bits, 1, c.maxOrder, LpcPrecision::Single);
        EXPECT_EQ(e.data != g.data, c.differ) << c.seed;
        EXPECT_EQ(unpack(e.data, (uint32_t)wav.size()).data, wav);
        EXPECT_EQ(unpack(g.data, (uint32_t)wav.size()).data, wav);
    }
}

TEST(LpRoundTrip, SecondChannelSwitchesBetweenRightAndSideWithWastedBits) {
    // 16-bit audio with 8-bit content (every shift 8 or more): pairs alternate
    // between a right channel close to the left (the side wins) and a quiet
    // unrelated one (the right channel wins), so each switch takes the newly
    // chosen signal's history unshifted.
    std::vector<int32_t> a = zrtest::music(570 * 8, 1, 8, 11);
    std::vector<int32_t> b = resonant(570 * 8, 1, 8, 12);
    std::vector<int32_t> s;
    for (int i = 0; i < 570 * 8; ++i) {
        bool together = (i / 570) % 2 == 0;
        int32_t right = together ? std::clamp(a[i] + (i % 3) - 1, -128, 127) : b[i] / 4;
        s.push_back(a[i] * 256);
        s.push_back(right * 256);
    }
    Bytes wav = zrtest::makeWav(shape(16, 2), s);
    for (LpcPrecision precision : kBoth) {
        for (int maxOrder : kMaxOrders) {
            Packed p = pack(wav, 16, 2, maxOrder, precision);
            std::vector<Item> items = walkItems(p.data, 16, 2);
            std::string types = itemTypes(items);
            EXPECT_NE(types.find("F0"), std::string::npos) << types;
            EXPECT_NE(types.find("F1"), std::string::npos) << types;
            for (const Item& it : items) {
                if (it.type == 7) {
                    EXPECT_GE(it.value, 8u);
                }
            }
            EXPECT_EQ(unpack(p.data, (uint32_t)wav.size()).data, wav);
        }
    }
}

TEST(LpRoundTrip, SideConstantOutsideTheSampleRangeKeepsTheHistoryRight) {
    // Pair 1: right = left + 201 (8-bit) or + 40001 (16-bit) throughout, a
    // constant side that its 8- or 16-bit field cannot hold. Later pairs: the
    // side varies smoothly around that offset, so it is coded from that
    // history, with linear prediction where it pays.
    for (int bits : {8, 16}) {
        const int32_t offset = bits == 8 ? 201 : 40001;  // odd: no wasted bits
        const int32_t lo = bits == 8 ? -128 : -32768;
        std::vector<int32_t> s;
        for (int i = 0; i < 570 * 4; ++i) {
            // A left channel busy enough that its copy in the right channel
            // costs more than the side.
            int32_t left = lo + (int32_t)(bits == 8 ? (i * 7) % 50
                                                    : ((uint32_t)i * 2654435761u >> 8) % 25000);
            int32_t side = offset;
            if (i >= 570)
                side = offset - (bits == 8 ? 3 : 700) +
                       (int32_t)std::lround((bits == 8 ? 2.0 : 600.0) * std::sin(i * 0.01));
            s.push_back(left);
            s.push_back(left + side);
        }
        Bytes wav = zrtest::makeWav(shape(bits, 2), s);
        for (LpcPrecision precision : kBoth) {
            for (int maxOrder : kMaxOrders) {
                Packed p = pack(wav, bits, 2, maxOrder, precision);
                std::vector<Item> items = walkItems(p.data, bits, 2);
                // The first pair's second channel is the side, and no constant item.
                size_t flag = 0;
                while (items[flag].type != Item::kFlag) ++flag;
                EXPECT_EQ(items[flag].value, 1u);
                EXPECT_NE(items[flag + 1].type, 6) << itemTypes(items);
                EXPECT_EQ(unpack(p.data, (uint32_t)wav.size()).data, wav) << bits << " " << maxOrder;
            }
        }
    }
}

TEST(LpRoundTrip, HeaderVariantsOddSizesAndExtremes) {
    zrtest::WavShape s = shape(16, 2);
    s.fmtExtra = 2;
    s.before.push_back({"LIST", Bytes(13, 'x')});
    s.after.push_back({"cue ", Bytes(7, 'y')});  // trailing chunk coded as samples
    std::vector<int32_t> m = zrtest::music(1500, 2, 16, 13);
    expectRoundTrip(zrtest::makeWav(s, m), 16, 2, 10, LpcPrecision::Extended, "chunks around data");

    // Full-scale square waves and alternating extremes.
    std::vector<int32_t> ext;
    for (int i = 0; i < 2000; ++i) {
        ext.push_back((i / 3) % 2 ? 32767 : -32768);
        ext.push_back(i % 2 ? 32767 : -32768);
    }
    for (int maxOrder : kMaxOrders)
        for (LpcPrecision precision : kBoth)
            expectRoundTrip(zrtest::makeWav(shape(16, 2), ext), 16, 2, maxOrder, precision, "extremes");

    // A partial last frame: 16-bit stereo data one, two and three bytes short.
    Bytes raw;
    for (int i = 0; i < 4 * 700; ++i) raw.push_back((uint8_t)(i * 37 + (i >> 5)));
    for (int cut = 1; cut <= 3; ++cut) {
        Bytes part(raw.begin(), raw.end() - cut);
        expectRoundTrip(zrtest::makeWavRaw(shape(16, 2), part), 16, 2, 10, LpcPrecision::Extended,
                        "partial frame " + std::to_string(cut));
        expectRoundTrip(zrtest::makeWavRaw(shape(8, 2), part), 8, 2, 4, LpcPrecision::Single,
                        "partial 8-bit frame " + std::to_string(cut));
    }
}

TEST(LpEncoder, ProgressMarks) {
    // 16-bit mono, 1710 frames: three blocks of 1140 bytes; the counter starts
    // at the header's 44: 1184 (mark, 44), 1184 (mark), 1184 (mark); then the
    // closing mark. With a step of 2000: 1184, 2324 (mark, 324), 1464; closing.
    std::vector<int32_t> x = zrtest::noise(1710, 1, 16, 100, 1);
    Bytes wav = zrtest::makeWav(shape(16, 1), x);
    EXPECT_EQ(pack(wav, 16, 1, 4, LpcPrecision::Extended, 1140).marks, "oooo");
    Packed p = pack(wav, 16, 1, 4, LpcPrecision::Extended, 2000);
    EXPECT_EQ(p.marks, "oo");
    EXPECT_EQ(unpack(p.data, (uint32_t)wav.size(), false, 2000).marks, "oo");
    EXPECT_EQ(unpack(p.data, (uint32_t)wav.size(), true, 1140).marks, "oooo");
}

TEST(LpEncoder, ReportsItsFailures) {
    // A header the copy cannot use (three channels).
    zrtest::WavShape three = shape(16, 3);
    Bytes wav = zrtest::makeWav(three, std::vector<int32_t>(30, 1));
    EXPECT_EQ(pack(wav, 16, 3, 4).error, "invalidData");

    // A residual write that fails: the archive's writes fail after the first.
    std::vector<int32_t> n16 = zrtest::noise(570 * 200, 1, 16, 20000, 3);
    wav = zrtest::makeWav(shape(16, 1), n16);
    zr::failWritesAfter(1);
    Packed p = pack(wav, 16, 1, 10);
    zr::failWritesAfter(0);
    EXPECT_EQ(p.error, "diskWrite");
}

// ---- decoder -----------------------------------------------------------------

TEST(LpDecoder, StreamExamplesRestoreTheirFiles) {
    struct Case {
        int bits, channels, frames;
        std::string stream;
    };
    const Case cases[] = {
        {8, 1, 3, "000010 1 00000011" + kZero + kEnd},
        {16, 1, 570, kZero + kEnd},
        {16, 2, 570, kZero + "0" + kZero + kEnd},
        {16, 1, 0, kEnd},
        {16, 1, 1000, kZero + "000010 0 1 10101110" + kZero + kEnd},
    };
    for (const Case& c : cases) {
        Bytes wav = zrtest::makeWav(shape(c.bits, c.channels),
                                    std::vector<int32_t>((size_t)c.frames * c.channels, 0));
        Bytes packed = concat(Bytes(wav.begin(), wav.begin() + kHeader), bitsToBytes(c.stream));
        Unpacked u = unpack(packed, (uint32_t)wav.size());
        EXPECT_EQ(u.error, "");
        EXPECT_EQ(u.data, wav) << c.stream;
        EXPECT_EQ(u.marks, "o");
    }
}

Bytes header16(int channels) {
    Bytes wav = zrtest::makeWav(shape(16, channels), {});
    return Bytes(wav.begin(), wav.begin() + kHeader);
}

std::vector<int32_t> samplesOf(const Bytes& file) {
    std::vector<int32_t> v;
    for (size_t i = kHeader; i + 1 < file.size(); i += 2)
        v.push_back((int16_t)(file[i] | file[i + 1] << 8));
    return v;
}

// A mono 16-bit stream of three frames (block-length item 3) with one block.
Bytes threeFrames(const std::string& block) {
    return concat(header16(1), bitsToBytes("000010 1 00000011" + block + kEnd));
}

TEST(LpDecoder, HandMadeBlocks) {
    auto res = [](std::vector<int32_t> e, int k) {
        std::string s;
        for (int32_t v : e) s += riceS(v, k + 1);
        return s;
    };
    struct Case {
        const char* name;
        std::string block;
        std::vector<int32_t> expect;
    };
    std::string seventy = rice(70, 2);
    for (int j = 0; j < 70; ++j) seventy += riceS(j == 0 ? 16 : 0, 2);
    const Case cases[] = {
        {"type 0 with no coefficients: the residuals",
         "10"
         "100"
         "100" +
             res({5, -3, 0}, 0),
         {5, -3, 0}},
        {"type 0 order 1, coefficient 8",
         "10"
         "100"
         "101" +
             riceS(8, 2) + res({4, 1, 0}, 0),
         {4, 3, 2}},
        {"type 0 with 70 coefficients",
         "10"
         "100" +
             seventy + res({4, 1, -1}, 0),
         {4, 5, 4}},
        {"type 1: order 1",
         "11"
         "100" +
             res({2, 2, 2}, 0),
         {2, 4, 6}},
        {"type 2: order 0",
         "010"
         "101" +
             res({-7, 3, 1}, 1),
         {-7, 3, 1}},
        {"type 3: order 2",
         "011"
         "100" +
             res({1, 1, 1}, 0),
         {1, 3, 6}},
        {"type 4: order 3",
         "0010"
         "100" +
             res({1, 0, 0}, 0),
         {1, 3, 6}},
        {"type 5: zeros", "0011", {0, 0, 0}},
        {"type 6: a constant", "00010" + binary(32768 - 5, 16), {-5, -5, -5}},
        {"shift 31 is accepted",
         "00011 0000000111"
         "00010" +
             binary(32769, 16),
         {0, 0, 0}},
        {"shift 4 then a constant",
         "00011 0100"
         "00010" +
             binary(32771, 16),
         {48, 48, 48}},
    };
    for (const Case& c : cases) {
        Bytes packed = threeFrames(c.block);
        Unpacked u = unpack(packed, (uint32_t)(kHeader + 6));
        EXPECT_EQ(u.error, "") << c.name;
        EXPECT_EQ(samplesOf(u.data), c.expect) << c.name;
    }
}

TEST(LpDecoder, WritesExactlyOriginalSize) {
    // 1000 stereo frames, the last one byte short; and an entry shorter than
    // its header claims nothing beyond the header.
    std::vector<int32_t> m = zrtest::music(1000, 2, 16, 14);
    Bytes wav = zrtest::makeWav(shape(16, 2), m);
    Packed p = pack(wav, 16, 2, 10);
    Unpacked u = unpack(p.data, (uint32_t)wav.size() - 1);
    EXPECT_EQ(u.error, "");
    EXPECT_EQ(u.data, Bytes(wav.begin(), wav.end() - 1));
    u = unpack(p.data, 10);
    EXPECT_EQ(u.error, "");
    EXPECT_EQ(u.data, Bytes(wav.begin(), wav.begin() + kHeader));
    // The end item alone restores the header alone.
    u = unpack(concat(header16(2), Bytes{0x0C}), (uint32_t)kHeader);
    EXPECT_EQ(u.error, "");
    EXPECT_EQ(u.data, header16(2));
}

TEST(LpDecoder, SideFlagZeroTakesTheSavedRightTail) {
    // Pair 1: left constant 1, right constant 10 (side flag 0). Pair 2:
    // left 0s, side flag 0 again, right as order-1 residuals 0 from the saved
    // right tail (10): the right channel stays 10.
    std::string pair1 = "00010" + binary(32769, 16) +
                        "0"
                        "00010" +
                        binary(32778, 16);
    std::string pair2 = kZero +
                        "0"
                        "11"
                        "100";
    for (int i = 0; i < 3; ++i) pair2 += riceS(0, 1);
    Bytes packed = concat(header16(2), bitsToBytes("000010 1 00000011" + pair1 + pair2 + kEnd));
    Unpacked u = unpack(packed, (uint32_t)(kHeader + 24));
    EXPECT_EQ(u.error, "");
    EXPECT_EQ(samplesOf(u.data), (std::vector<int32_t>{1, 10, 1, 10, 1, 10, 0, 10, 0, 10, 0, 10}));

    // The same pair 2 with side flag 1: the side tail (10 - 1 = 9) continues,
    // so the right channel is 9 + left (0).
    pair2 = kZero +
            "1"
            "11"
            "100";
    for (int i = 0; i < 3; ++i) pair2 += riceS(0, 1);
    packed = concat(header16(2), bitsToBytes("000010 1 00000011" + pair1 + pair2 + kEnd));
    u = unpack(packed, (uint32_t)(kHeader + 24));
    EXPECT_EQ(samplesOf(u.data), (std::vector<int32_t>{1, 10, 1, 10, 1, 10, 0, 9, 0, 9, 0, 9}));
}

TEST(LpDecoder, RejectsWhatTheFormatForbids) {
    struct Case {
        const char* name;
        std::string bits;
    };
    std::string seventyOne = rice(71, 2);
    const Case cases[] = {
        {"type 10",
         "000010 1 00000011"
         "000001 0"},
        {"type 13",
         "000010 1 00000011"
         "0000001 1"},
        {"shift 32, then a block", "00011 00000000100" + kZero},
        {"block length 571, then a block", "000010 001 00111011" + kZero},
        {"coefficient count 71, then a block",
         "000010 1 00000011"
         "10"
         "100" +
             seventyOne + kZero},
        {"data ending before the end item", "000010 1 00000011" + kZero},
    };
    for (const Case& c : cases) {
        for (bool toNullSink : {false, true}) {
            Bytes packed = concat(header16(1), bitsToBytes(c.bits));
            // The first cases continue with zero bytes, the last ends the file.
            Bytes trailing = std::string(c.name).find("ending") != std::string::npos ? Bytes{}
                                                                                     : Bytes(8, 0);
            Unpacked u = unpack(packed, 1000, toNullSink, 0xFFFFFFFFu, trailing);
            EXPECT_EQ(u.error, "unknownBlock") << c.name;
            EXPECT_EQ(u.stderrText, "") << c.name;
        }
    }
    // A shift item above 31 followed directly by the end item still ends
    // normally: the end item is read before the mark is looked at.
    Bytes packed = concat(header16(1), bitsToBytes("00011 00000000100" + kEnd));
    EXPECT_EQ(unpack(packed, (uint32_t)kHeader).error, "");
}

TEST(LpDecoder, HeaderCopyFailure) {
    Bytes bad = header16(1);
    bad[22] = 3;  // three channels
    Unpacked u = unpack(bad, 1000);
    EXPECT_EQ(u.error, "corruptData");
    EXPECT_EQ(u.stderrText, "");
}

TEST(LpDecoder, DiskWriteError) {
    std::vector<int32_t> m = zrtest::music(570 * 100, 2, 16, 15);
    Bytes wav = zrtest::makeWav(shape(16, 2), m);
    Packed p = pack(wav, 16, 2, 4);
    zr::failWritesAfter(1);
    Unpacked u = unpack(p.data, (uint32_t)wav.size());
    zr::failWritesAfter(0);
    EXPECT_EQ(u.error, "diskWrite");
}

TEST(LpDecoder, DamagedStreamsStayInsideTheirArrays) {
    // Truncations and bit flips of real streams, read to the end of the file
    // or into zero bytes: every outcome is a decode or a clean rejection
    // (the sanitizer build checks the memory accesses).
    std::vector<int32_t> m = zrtest::music(570 * 3, 2, 16, 16);
    Bytes wav = zrtest::makeWav(shape(16, 2), m);
    Packed p = pack(wav, 16, 2, 10);
    uint32_t seed = 5;
    for (int trial = 0; trial < 60; ++trial) {
        Bytes damaged = p.data;
        seed = seed * 1103515245u + 12345u;
        size_t at = kHeader + (seed >> 8) % (damaged.size() - kHeader);
        if (trial % 2) {
            damaged.resize(at);
        } else {
            damaged[at] ^= (uint8_t)(1u << (seed % 8));
        }
        Unpacked u = unpack(damaged, (uint32_t)wav.size(), true, 0xFFFFFFFFu,
                            trial % 3 ? Bytes{} : Bytes(64, 0));
        EXPECT_TRUE(u.error.empty() || u.error == "unknownBlock") << u.error;
    }
    // Block length 0 and a zero-length block of every type.
    for (const std::string block : {"10 100 100", "11 100", "0011", "00010 1000000000000000"}) {
        Bytes packed = concat(header16(2),
                              bitsToBytes("000010 1 00000000" + block + "0" + block + kEnd));
        Unpacked u = unpack(packed, 1000);
        EXPECT_EQ(u.error, "") << block;
        EXPECT_EQ(u.data, header16(2));
    }
}

}  // namespace
