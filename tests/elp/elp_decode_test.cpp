// ELP decoder: hand-made item streams for every block type, the rejection
// rules of damaged streams, and the output limit.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "arith/arith.h"
#include "arith/byteblock.h"
#include "elp/elp_block.h"
#include "elp_support.h"
#include "stream/bits.h"
#include "toolkit/lpc.h"
#include "toolkit/residual.h"

namespace {

using elptest::Bytes;
using zr::Stream;

zrtest::WavShape wavShape(int bits, int channels) {
    zrtest::WavShape w;
    w.bitsPerSample = bits;
    w.channels = channels;
    return w;
}

// A packed entry: the WAV header, then the items that write() produces.
struct Entry {
    // What the decoder must give back ahead of the samples; tests use its size to set the output
    // limit and to skip to the sample bytes.
    Bytes header;
    Bytes packed;
};
// The header describes a WAV with no samples, so the sample count of a test comes only from its
// items and from the output limit passed to unpack. The bytes per sample go to written(), and
// callbacks that build predicted blocks read them back as s.sampleWidth.
Entry entry(int bits, int channels, const std::function<void(Stream&)>& write) {
    Entry e;
    e.header = zrtest::makeWav(wavShape(bits, channels), {});
    Bytes items = elptest::written(write, bits / 8);
    e.packed = e.header;
    e.packed.insert(e.packed.end(), items.begin(), items.end());
    return e;
}

// A length item holds for the blocks after it until the next one: the count is written once, and
// later zero or constant blocks reuse it.
void length(Stream& s, uint32_t n) {
    zr::writeRice(s, zr::kElpLength, 1);
    zr::writeRice(s, n, 8);
}
void end(Stream& s) { zr::writeRice(s, zr::kElpEnd, 1); }
void zeroBlock(Stream& s) { zr::writeRice(s, zr::kElpZero, 1); }

// Little-endian 16-bit sample bytes.
Bytes samples16(const std::vector<int32_t>& v) {
    Bytes b;
    for (int32_t x : v) {
        // Only the low 16 bits are kept, so references that wrapped at 32 bits compare as the
        // stored samples do: -2 becomes FE FF.
        b.push_back((uint8_t)x);
        b.push_back((uint8_t)(x >> 8));
    }
    return b;
}

// Shared check for streams whose header is good but whose items are not. It holds for damaged
// types, lengths, shifts, coefficient counts and payload sizes alike.
void expectUnknownBlock(const elptest::Unpacked& u) {
    EXPECT_TRUE(u.failed);
    EXPECT_EQ(u.message, "unknownBlock");
    // The driver owns every message and the output file's fate.
    EXPECT_EQ(u.err.find("Error"), std::string::npos) << u.err;
}

TEST(ElpDecode, EndItemOnly) {
    Entry e = entry(16, 2, end);
    ASSERT_EQ(e.packed.back(), 0x02);
    auto u = elptest::unpack(e.packed, (uint32_t)e.header.size());
    EXPECT_FALSE(u.failed) << u.message;
    EXPECT_EQ(u.restored, e.header);
    EXPECT_EQ(u.err, "o");
}

// Samples from residuals by the predictor of a predicted type: a reference
// written from the stream definition, with zero history, 32-bit wrapping.
std::vector<int32_t> restoreReference(int base, const std::vector<int32_t>& e,
                                      const std::vector<int32_t>& c) {
    // How many times the signal was differenced, by type: 0 and 4 not at all, 1 and 3 once, 2 and
    // 5 twice, 6 and 7 three times. Types 0, 1, 2 and 6 run the linear predictor on that
    // difference first.
    static constexpr int kOrder[8] = {0, 1, 2, 1, 0, 2, 3, 3};
    const bool lpc = base == 0 || base == 1 || base == 2 || base == 6;
    size_t n = e.size();
    // The 70 leading zeros match the largest coefficient count: at i = 0 and j = 69 the index 70 +
    // i - 1 - j is exactly 0. The third-order predictor needs three zeros in the same way.
    // Unsigned elements make overflow wrap instead of being undefined.
    std::vector<uint32_t> d(n + 70, 0), sig(n + 3, 0);  // zero history in front
    for (size_t i = 0; i < n; ++i) {
        // Starting at 15 makes the shift by 4 round up. With one coefficient 8 and a previous
        // value of 3, (15 + 24) >> 4 is 2; with -3, (15 - 24) >> 4 is -1. With no coefficients 15
        // >> 4 is 0, so the residual passes unchanged.
        uint32_t acc = 15;
        if (lpc)
            for (size_t j = 0; j < c.size(); ++j) acc += (uint32_t)c[j] * d[70 + i - 1 - j];
        // The sum goes back to signed before the shift, since an unsigned shift would bring in
        // zeros and spoil negative predictions. The restored value, not the residual, feeds later
        // predictions, so the loop must run in order.
        d[70 + i] = (uint32_t)e[i] + (uint32_t)(lpc ? (int32_t)acc >> 4 : 0);
    }
    for (size_t i = 0; i < n; ++i) {
        uint32_t a = sig[i + 2], b = sig[i + 1], z = sig[i];
        int p = kOrder[base];
        // Each formula undoes one order of differencing by extending the last samples: after 1, 4,
        // 9 the third order predicts 3 * (9 - 4) + 1 = 16.
        uint32_t pred = p == 1 ? a : p == 2 ? 2 * a - b : p == 3 ? 3 * (a - b) + z : 0;
        sig[i + 3] = d[70 + i] + pred;
    }
    return std::vector<int32_t>(sig.begin() + 3, sig.end());
}

// Each residual set is coded twice, as a predicted block of type base and as a byte block of type
// base + 13. The first is held against the reference and the second against the first, so a
// mismatch shows which form broke.
TEST(ElpDecode, EveryPredictedTypeInBothForms) {
    std::mt19937 rng(17);
    const int n = 100;
    for (int base = 0; base <= 7; ++base) {
        const bool lpc = base == 0 || base == 1 || base == 2 || base == 6;
        // The linear types are tried with an empty list, short lists and the maximum of 70. The
        // fixed types carry no coefficient list at all, which the writers are told by -1 rather
        // than 0.
        for (int coefCount : lpc ? std::vector<int>{0, 1, 3, 70} : std::vector<int>{-1}) {
            std::vector<int32_t> res(n), coefs;
            for (auto& r : res) r = (int32_t)(rng() % 13) - 6;
            std::vector<uint8_t> mapped(n), payload(n);
            // Residuals of -6 to 6 become bytes 122 to 134. The narrow range lets the byte coder
            // stay under 8 * 100, which the assertion requires before the byte form is tried.
            for (int i = 0; i < n; ++i) mapped[(size_t)i] = (uint8_t)(res[(size_t)i] + 128);
            ASSERT_LT(zr::encodeBytes(mapped.data(), payload.data(), n), 8u * n);  // complete
            for (int j = 0; j < coefCount; ++j) coefs.push_back((int32_t)(rng() % 9) - 4);
            // A weight of 8 / 16, one half, on the previous value, so that the prediction matters
            // even with a single coefficient; the random ones may be 0.
            if (coefCount >= 1) coefs[0] = 8;
            std::vector<int32_t> expect = restoreReference(base, res, coefs);
            Bytes out[2];
            for (int form = 0; form < 2; ++form) {
                Entry e = entry(16, 1, [&](Stream& s) {
                    length(s, n);
                    if (form == 0)
                        zr::writePredictedBlock(s, s.sampleWidth, res.data(), n, base, 3, coefs.data(),
                                                coefCount);
                    else
                        zr::writeByteBlock(s, res.data(), n, base + 13, coefs.data(), coefCount);
                    end(s);
                });
                auto u = elptest::unpack(e.packed, (uint32_t)(e.header.size() + 2 * n));
                ASSERT_FALSE(u.failed) << u.message;
                out[form] = Bytes(u.restored.begin() + (long)e.header.size(), u.restored.end());
            }
            EXPECT_EQ(out[0], samples16(expect)) << "type " << base << " count " << coefCount;
            EXPECT_EQ(out[1], out[0]) << "type " << base + 13 << " count " << coefCount;
        }
    }
}

TEST(ElpDecode, EncoderResidualsRestoreTheSamples) {
    // The encoder's own residual definitions, decoded by the decoder: the
    // linear predictors on differences see zeros before the block, the fixed
    // ones the true history.
    std::mt19937 rng(23);
    std::vector<int32_t> buf(70 + 200);
    for (auto& v : buf) v = (int32_t)(rng() % 3000) - 1500;
    // x has 70 real samples in front of it, while the difference arrays below have 70 zeros there.
    // Reads before the start of a signal therefore stay inside the buffers.
    int32_t* x = buf.data() + 70;
    const int n = 200;
    std::vector<int32_t> d1(70 + n, 0), d2(70 + n, 0), d3(70 + n, 0);
    uint32_t sums[4];
    zr::fixedResiduals(x, n, d1.data() + 70, d2.data() + 70, d3.data() + 70, sums);
    const int32_t* signal[4] = {x, d1.data() + 70, d2.data() + 70, d3.data() + 70};
    // Both tables are indexed by the order of differencing, like signal, and must agree with
    // kOrder above: order 3 is type 6 with the linear predictor and type 7 without.
    const int lpcType[4] = {0, 1, 2, 6};
    const int fixedType[4] = {4, 3, 5, 7};
    for (int j = 0; j < 4; ++j) {
        for (bool lpc : {false, true}) {
            std::vector<int32_t> res(n), coefs(70);
            int32_t k = 0;
            int order = -1, type = fixedType[j];
            const int32_t* data = signal[j];
            if (lpc) {
                order = zr::lpcAnalysis(signal[j], n, coefs.data(), &k, 32, zr::LpcPrecision::Extended);
                zr::lpcResidual(signal[j], n, coefs.data(), order, res.data());
                data = res.data();
                type = lpcType[j];
            }
            // History: the block before, as the encoder would have coded it.
            Entry e = entry(16, 1, [&](Stream& s) {
                // The first 70 samples go out as a block of type 4, whose residuals are the
                // samples themselves. Decoding it gives the second block the history its residuals
                // were computed from.
                std::vector<int32_t> hist(buf.begin(), buf.begin() + 70);
                length(s, 70);
                zr::writePredictedBlock(s, s.sampleWidth, hist.data(), 70, 4, 12, nullptr, -1);
                length(s, n);
                zr::writePredictedBlock(s, s.sampleWidth, data, n, type, 12, coefs.data(), order);
                end(s);
            });
            auto u = elptest::unpack(e.packed, (uint32_t)(e.header.size() + 2 * (70 + n)));
            ASSERT_FALSE(u.failed) << u.message;
            EXPECT_EQ(Bytes(u.restored.begin() + (long)e.header.size(), u.restored.end()),
                      samples16(buf))
                << "type " << type;
        }
    }
}

TEST(ElpDecode, CoefficientCountLimit) {
    for (uint32_t count : {70u, 71u}) {
        Entry e = entry(16, 1, [&](Stream& s) {
            length(s, 4);
            // The fields are written by hand to allow a count of 71. All coefficients are 0, so
            // the prediction is 0 and residuals 0 to 3 come out as the samples.
            zr::writeRice(s, 0, 1);  // type 0
            zr::writeRice(s, 0, 2);  // k
            zr::writeRice(s, count, 2);
            for (uint32_t j = 0; j < count; ++j) zr::writeRice(s, 0, 2);
            // The residuals are written with parameter 1 although the k field holds 0: the field
            // is one less than the parameter in use.
            for (int i = 0; i < 4; ++i) zr::writeRice(s, zr::foldSigned(i), 1);
            zeroBlock(s);
            end(s);
        });
        auto u = elptest::unpack(e.packed, (uint32_t)e.header.size() + 16);
        if (count == 70) {
            EXPECT_FALSE(u.failed) << u.message;
            EXPECT_EQ(Bytes(u.restored.begin() + 44, u.restored.end()),
                      samples16({0, 1, 2, 3, 0, 0, 0, 0}));
        } else {
            expectUnknownBlock(u);
        }
    }
}

TEST(ElpDecode, ShiftLimit) {
    // 31 is accepted; 32 fails at the next item, unless that is the end item.
    Entry ok = entry(16, 1, [](Stream& s) {
        length(s, 1);
        zr::writeRice(s, zr::kElpShift, 1);
        zr::writeRice(s, 31, 2);
        zr::writeRice(s, zr::kElpConstant, 1);
        // Constants in 16-bit streams are stored with an offset of 32768, so this is the value 1.
        zr::writeBits(s, 1 + 32768, 16);
        end(s);
    });
    auto u = elptest::unpack(ok.packed, 44 + 2);
    EXPECT_FALSE(u.failed);
    EXPECT_EQ(Bytes(u.restored.begin() + 44, u.restored.end()),
              (Bytes{0x00, 0x00}));  // 1 << 31, low 16 bits

    Entry endAfter = entry(16, 1, [](Stream& s) {
        zr::writeRice(s, zr::kElpShift, 1);
        zr::writeRice(s, 32, 2);
        end(s);
    });
    u = elptest::unpack(endAfter.packed, 44);
    EXPECT_FALSE(u.failed);
    EXPECT_EQ(u.err, "o");
    EXPECT_EQ(u.restored, endAfter.header);

    Entry blockAfter = entry(16, 1, [](Stream& s) {
        zr::writeRice(s, zr::kElpShift, 1);
        zr::writeRice(s, 32, 2);
        zeroBlock(s);
        end(s);
    });
    // The limit leaves room for one mono block of the default 570 frames, 1140 bytes, so the
    // failure comes from the shift and not from a full output.
    expectUnknownBlock(elptest::unpack(blockAfter.packed, 44 + 1140));
}

TEST(ElpDecode, UnknownTypesAndTruncation) {
    // Types 21 and up; data ending before the end item; a block length above 570.
    std::vector<std::function<void(Stream&)>> streams = {
        [](Stream& s) { zr::writeRice(s, 21, 1); },
        [](Stream& s) {
            // A good block comes first, so the unknown type is met in the middle of decoding
            // rather than as the first item.
            zeroBlock(s);
            zr::writeRice(s, 40, 1);
            end(s);
        },
        [](Stream& s) {
            length(s, 3);
            zeroBlock(s);
        },
        [](Stream& s) {
            length(s, 571);
            zeroBlock(s);
            end(s);
        },
    };
    for (size_t i = 0; i < streams.size(); ++i) {
        Entry e = entry(16, 2, streams[i]);
        // The limit is far above what these streams could produce, so it cannot end decoding
        // before the fault is reached.
        expectUnknownBlock(elptest::unpack(e.packed, 44 + 10000));
        // Into the null sink (testing), the same fault.
        auto t = elptest::unpack(e.packed, 44 + 10000, true);
        EXPECT_TRUE(t.failed) << i;
        EXPECT_EQ(t.message, "unknownBlock") << i;
    }
    // A block length of 570 is accepted.
    Entry e = entry(8, 1, [](Stream& s) {
        length(s, 570);
        zeroBlock(s);
        end(s);
    });
    auto u = elptest::unpack(e.packed, 44 + 570);
    EXPECT_FALSE(u.failed);
    EXPECT_EQ(u.restored.size(), 44u + 570u);
}

TEST(ElpDecode, BlockLengthZeroIsHarmless) {
    // Every block kind with no frames, in both channels; then a real block.
    Entry e = entry(16, 2, [](Stream& s) {
        length(s, 0);
        zeroBlock(s);
        // In stereo one bit follows the first channel's block, before the second channel's. Each
        // pair below needs it; leaving it out would shift all later items.
        zr::writeBits(s, 1, 1);
        zr::writeRice(s, zr::kElpConstant, 1);
        zr::writeBits(s, 7, 16);
        zr::writeRice(s, 4, 1);  // type 4, k 0, no residuals
        zr::writeRice(s, 0, 2);
        zr::writeBits(s, 0, 1);
        zr::writeRice(s, 13, 1);  // type 13, 70 coefficients, empty payload
        zr::writeRice(s, 70, 2);
        for (int j = 0; j < 70; ++j) zr::writeRice(s, zr::foldSigned(-3), 2);
        // A byte block gives its payload length in bits, in a 12-bit field, after any
        // coefficients.
        zr::writeBits(s, 0, 12);
        zr::writeRice(s, 17, 1);  // type 17: a 16-bit payload still fits 0 + 2 bytes
        zr::writeBits(s, 16, 12);
        zr::writeBits(s, 0xFFFF, 16);
        zr::writeBits(s, 0, 1);
        zeroBlock(s);
        length(s, 2);
        zr::writeRice(s, zr::kElpConstant, 1);
        zr::writeBits(s, 5 + 32768, 16);
        zr::writeBits(s, 0, 1);
        zr::writeRice(s, zr::kElpConstant, 1);
        zr::writeBits(s, 6 + 32768, 16);
        end(s);
    });
    auto u = elptest::unpack(e.packed, 44 + 8);
    EXPECT_FALSE(u.failed) << u.message << u.err;
    EXPECT_EQ(Bytes(u.restored.begin() + 44, u.restored.end()), samples16({5, 6, 5, 6}));
}

TEST(ElpDecode, PayloadLongerThanItsBufferIsRejected) {
    // The buffer is the residual count plus 2 bytes, so 4 residuals allow 48 bits and the 49th
    // would need a seventh byte.
    for (uint32_t payloadBits : {48u, 49u}) {  // 4 residuals: a buffer of 6 bytes
        Entry e = entry(8, 1, [&](Stream& s) {
            length(s, 4);
            zr::writeRice(s, 17, 1);
            zr::writeBits(s, payloadBits, 12);
            for (uint32_t i = 0; i < payloadBits; ++i) zr::writeBits(s, 0, 1);
            end(s);
        });
        auto u = elptest::unpack(e.packed, 44 + 4);
        if (payloadBits == 48) {
            EXPECT_FALSE(u.failed) << u.message;  // decoded (to garbage); the CRC would tell
        } else {
            expectUnknownBlock(u);
        }
    }
}

TEST(ElpDecode, OutputStopsAtTheOriginalSize) {
    // 1000 frames of 16-bit mono: 570, then a length item of 430 and 430.
    std::vector<int32_t> s;
    for (int i = 0; i < 1000; ++i) s.push_back((i * 37) % 1001 - 500);
    Bytes wav = zrtest::makeWav(wavShape(16, 1), s);
    Bytes packed = elptest::pack(wav);
    auto u = elptest::unpack(packed, (uint32_t)wav.size());
    EXPECT_FALSE(u.failed) << u.message;
    EXPECT_EQ(u.restored, wav);
    // One byte less cuts the last 16-bit sample in half: the limit counts bytes, not samples or
    // frames.
    u = elptest::unpack(packed, (uint32_t)wav.size() - 1);
    EXPECT_EQ(u.restored, Bytes(wav.begin(), wav.end() - 1));
    u = elptest::unpack(packed, 44);
    EXPECT_EQ(u.restored, Bytes(wav.begin(), wav.begin() + 44));
}

TEST(ElpDecode, BadHeaderIsCorruptData) {
    // Six channels: the header cannot be copied.
    zrtest::WavShape w = wavShape(16, 6);
    Bytes packed = zrtest::makeWav(w, {});
    // The same end item byte that EndItemOnly checks, so the items are in order and only the
    // header can be at fault. The message therefore differs from that of a bad block.
    packed.push_back(0x02);
    auto u = elptest::unpack(packed, 46);
    EXPECT_TRUE(u.failed);
    EXPECT_EQ(u.message, "corruptData");
    EXPECT_EQ(u.err, "");
}

}  // namespace
