// ELP round trips through the codec entry points: the synthetic set in both
// analysis precisions, and signals aimed at the history rules.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "elp_support.h"
#include "support/signals.h"
#include "toolkit/lpc.h"

namespace {

using elptest::Bytes;

zrtest::WavShape wavShape(int bits, int channels) {
    zrtest::WavShape w;
    w.bitsPerSample = bits;
    w.channels = channels;
    return w;
}

void expectRoundTrip(const Bytes& wav, const std::string& name,
                     zr::LpcPrecision precision = zr::LpcPrecision::Extended) {
    Bytes packed = elptest::pack(wav, precision);
    auto u = elptest::unpack(packed, (uint32_t)wav.size());
    ASSERT_FALSE(u.failed) << name << ": " << u.message;
    EXPECT_TRUE(u.restored == wav) << name;
}

class Precision : public testing::TestWithParam<zr::LpcPrecision> {};

TEST_P(Precision, SyntheticSet) {
    for (const zrtest::Signal& s : zrtest::syntheticSet())
        expectRoundTrip(zrtest::makeWav(wavShape(s.bits, s.channels), s.samples), s.name, GetParam());
}

TEST_P(Precision, SecondChannelSwitchesWithWastedBits) {
    // 16-bit audio with 8-bit content (shift 8 throughout): pairs alternate
    // between a right channel close to the left (side coded) and an unrelated
    // quieter one (right coded), so each switch takes the other tail unshifted.
    std::mt19937 rng(4);
    std::vector<int32_t> s;
    for (int block = 0; block < 8; ++block) {
        for (int i = 0; i < 570; ++i) {
            int32_t left = (int32_t)((rng() % 200) - 100) * 256;
            int32_t right = block % 2 ? left + (int32_t)(rng() % 5 - 2) * 256
                                      : (int32_t)((rng() % 20) - 10) * 256;
            s.push_back(left);
            s.push_back(right);
        }
    }
    expectRoundTrip(zrtest::makeWav(wavShape(16, 2), s), "switch16", GetParam());
    // The same idea in 8-bit with shift 2.
    std::vector<int32_t> t;
    for (int block = 0; block < 6; ++block)
        for (int i = 0; i < 570; ++i) {
            int32_t left = (int32_t)((rng() % 60) - 30) * 4;
            int32_t right = block % 2 ? left + 4 * (int32_t)(rng() % 3 - 1)
                                      : 4 * (int32_t)(rng() % 5 - 2);
            t.insert(t.end(), {left, right});
        }
    expectRoundTrip(zrtest::makeWav(wavShape(8, 2), t), "switch8", GetParam());
}

TEST_P(Precision, ConstantSideOutsideTheSampleRange) {
    // Block 1: right - left = 201 throughout (8-bit), right not constant. In
    // the next blocks the side signal decays from there as a first-order
    // autoregression, which a linear predictor on the samples codes best:
    // it predicts the first values from block 1's side values, so a side
    // block restored off by 256 would break the following block.
    std::mt19937 rng(8);
    std::vector<int32_t> s;
    for (int i = 0; i < 570; ++i) {
        int32_t left = -128 + (int32_t)(rng() % 50);
        s.insert(s.end(), {left, left + 201});
    }
    double side = 201;
    for (int i = 0; i < 3 * 570; ++i) {
        int32_t left = -95 + (int32_t)(rng() % 10);
        side = 0.85 * side + (double)((int)(rng() % 9) - 4);
        s.insert(s.end(), {left, left + (int32_t)std::lround(side)});
    }
    expectRoundTrip(zrtest::makeWav(wavShape(8, 2), s), "side201", GetParam());
    // 16-bit: side constant at 65535 (left -32768, right 32767) with a moving
    // left channel in the next block.
    std::vector<int32_t> t;
    for (int i = 0; i < 570; ++i) t.insert(t.end(), {-32768, 32767});
    for (int i = 0; i < 570; ++i) {
        int32_t left = -32768 + i * 13;
        t.insert(t.end(), {left, 32767 - i});
    }
    expectRoundTrip(zrtest::makeWav(wavShape(16, 2), t), "side65535", GetParam());
}

TEST_P(Precision, ByteCodedBlocks) {
    // Quiet 16-bit noise: residuals fit in a byte and the arithmetic-coded
    // forms win; odd lengths end with a short block.
    for (int frames : {1, 69, 70, 71, 570, 1711}) {
        auto s = zrtest::noise(frames, 2, 16, 9, (uint32_t)frames);
        expectRoundTrip(zrtest::makeWav(wavShape(16, 2), s), "quiet" + std::to_string(frames),
                        GetParam());
        auto m = zrtest::noise(frames, 1, 8, 40, (uint32_t)frames + 1);
        expectRoundTrip(zrtest::makeWav(wavShape(8, 1), m), "quiet8m" + std::to_string(frames),
                        GetParam());
    }
}

TEST_P(Precision, PartialLastFrameAndTrailingChunks) {
    zrtest::WavShape odd = wavShape(16, 2);
    Bytes raw;
    for (int j = 0; j < 4 * 1000 + 3; ++j) raw.push_back((uint8_t)(j * 29 + (j >> 5)));
    expectRoundTrip(zrtest::makeWavRaw(odd, raw), "odd", GetParam());
    zrtest::WavShape chunks = wavShape(16, 1);
    chunks.before.push_back({"LIST", Bytes(31, 'x')});
    chunks.after.push_back({"id3 ", Bytes(11, 5)});
    expectRoundTrip(zrtest::makeWav(chunks, zrtest::music(3000, 1, 16, 2)), "chunks", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Elp, Precision,
                         testing::Values(zr::LpcPrecision::Extended, zr::LpcPrecision::Single),
                         [](const testing::TestParamInfo<zr::LpcPrecision>& p) {
                             return p.param == zr::LpcPrecision::Extended ? "Extended" : "Single";
                         });

}  // namespace
