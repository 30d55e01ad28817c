// Golden ELP entries: packed data of fixed inputs in both analysis precisions.
// The fixtures in golden/ were checked with golden/reference_decoder.py, an
// independent decoder; here the encoder must reproduce them byte for byte and
// the decoder must restore the inputs. ZR_WRITE_GOLDEN=1 rewrites them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "elp_support.h"
#include "support/signals.h"
#include "toolkit/lpc.h"

namespace {

using elptest::Bytes;

struct Lcg {
    uint32_t s;
    uint32_t next() { return s = s * 1664525u + 1013904223u; }
    int32_t range(int32_t lo, int32_t hi) {
        return lo + (int32_t)((next() >> 8) % (uint32_t)(hi - lo + 1));
    }
};

zrtest::WavShape wavShape(int bits, int channels) {
    zrtest::WavShape w;
    w.bitsPerSample = bits;
    w.channels = channels;
    return w;
}

int32_t clamp(int32_t v, int bits) {
    int32_t hi = bits == 8 ? 127 : 32767;
    return v > hi ? hi : v < -hi - 1 ? -hi - 1 : v;
}

// Integer-only inputs, each aimed at some of the coding paths.
std::vector<std::pair<std::string, Bytes>> goldenInputs() {
    std::vector<std::pair<std::string, Bytes>> out;
    {
        // Resonant second-order filters over noise, stereo 16-bit, with a
        // short last block: linear predictors of high order on both signals.
        Lcg r{1};
        std::vector<int32_t> s;
        int64_t a1 = 0, a2 = 0, b1 = 0, b2 = 0;
        for (int i = 0; i < 1500; ++i) {
            int64_t a = (32276 * a1 - 16057 * a2) / 16384 + r.range(-300, 300);
            int64_t b = (31900 * b1 - 15900 * b2) / 16384 + a / 3 + r.range(-200, 200);
            a2 = a1, a1 = a, b2 = b1, b1 = b;
            s.push_back(clamp((int32_t)a, 16));
            s.push_back(clamp((int32_t)b, 16));
        }
        out.push_back({"resonant16s", zrtest::makeWav(wavShape(16, 2), s)});
    }
    {
        // 8-bit mono: quiet noise (byte-coded blocks), silence, a constant,
        // a triangle wave, and a ramp that continues across blocks.
        Lcg r{2};
        std::vector<int32_t> s;
        for (int i = 0; i < 570; ++i) s.push_back(r.range(-3, 3));
        for (int i = 0; i < 570; ++i) s.push_back(0);
        for (int i = 0; i < 570; ++i) s.push_back(-77);
        for (int i = 0; i < 570; ++i) s.push_back((i % 64 < 32 ? i % 32 : 32 - i % 32) * 3 - 48);
        for (int i = 0; i < 700; ++i) s.push_back(-100 + i / 4);
        out.push_back({"mixed8m", zrtest::makeWav(wavShape(8, 1), s)});
    }
    {
        // 8-bit stereo whose side signal is 201 throughout the first block,
        // then decays (a constant side value outside the sample range).
        Lcg r{3};
        std::vector<int32_t> s;
        for (int i = 0; i < 570; ++i) {
            int32_t left = r.range(-128, -79);
            s.insert(s.end(), {left, left + 201});
        }
        int32_t side = 201 * 64;
        for (int i = 0; i < 1200; ++i) {
            int32_t left = r.range(-95, -86);
            side = side * 54 / 64 + r.range(-4, 4) * 64;
            s.insert(s.end(), {left, left + side / 64});
        }
        out.push_back({"side8s", zrtest::makeWav(wavShape(8, 2), s)});
    }
    {
        // 16-bit stereo with 8-bit content (shift 8), the second channel
        // switching between side and right from pair to pair.
        Lcg r{4};
        std::vector<int32_t> s;
        for (int block = 0; block < 5; ++block)
            for (int i = 0; i < 570; ++i) {
                int32_t left = r.range(-100, 100) * 256;
                int32_t right = block % 2 ? left + r.range(-2, 2) * 256 : r.range(-10, 10) * 256;
                s.insert(s.end(), {left, right});
            }
        out.push_back({"switch16s", zrtest::makeWav(wavShape(16, 2), s)});
    }
    {
        // 16-bit mono: a ramp of step 3 (byte-coded first differences), a
        // block of 4s (shift 2 and a constant), then quiet noise.
        Lcg r{5};
        std::vector<int32_t> s;
        for (int i = 0; i < 1140; ++i) s.push_back(-1700 + 3 * i);
        for (int i = 0; i < 570; ++i) s.push_back(4);
        for (int i = 0; i < 900; ++i) s.push_back(r.range(-20, 20));
        out.push_back({"ramp16m", zrtest::makeWav(wavShape(16, 1), s)});
    }
    // A short piece of the synthetic music on which the two analysis
    // precisions choose differently (its samples come from the stored file).
    out.push_back({"music16s", zrtest::makeWav(wavShape(16, 2), zrtest::music(300, 2, 16, 9))});
    return out;
}

std::string goldenPath(const std::string& name) { return std::string(ZR_ELP_GOLDEN_DIR) + "/" + name; }

TEST(ElpGolden, EntriesStayByteIdentical) {
    const bool write = std::getenv("ZR_WRITE_GOLDEN") != nullptr;
    for (const auto& [name, wav] : goldenInputs()) {
        if (write) zrtest::writeFile(goldenPath(name + ".wav"), wav);
        // The stored input is the fixture's (the generators are only for writing).
        const Bytes input = zrtest::readFile(goldenPath(name + ".wav"));
        ASSERT_FALSE(input.empty()) << name;
        for (auto precision : {zr::LpcPrecision::Extended, zr::LpcPrecision::Single}) {
            std::string file = name + (precision == zr::LpcPrecision::Extended ? ".elp" : ".elp16");
            Bytes packed = elptest::pack(input, precision);
            if (write) zrtest::writeFile(goldenPath(file), packed);
            Bytes golden = zrtest::readFile(goldenPath(file));
            EXPECT_TRUE(packed == golden) << file << ": " << packed.size() << " vs " << golden.size();
            auto u = elptest::unpack(golden, (uint32_t)input.size());
            EXPECT_FALSE(u.failed) << file;
            EXPECT_TRUE(u.restored == input) << file;
        }
    }
}

}  // namespace
