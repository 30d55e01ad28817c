// DIF codec: exact streams of the encoder, golden archives, round trips
// through the codec API, and the decoder on damaged data.
#include "dif/dif.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "format/codec_error.h"
#include "stream/bits.h"
#include "stream/stream.h"
#include "stream/progress_marks.h"
#include "stream/faults.h"
#include "support/faults.h"
#include "support/signals.h"
#include "support/wav.h"

namespace {

using zrtest::Bytes;

// "0010 000010" -> the bytes of that bit string padded with zeros.
Bytes bitsToBytes(const std::string& text) {
    Bytes out;
    int n = 0;
    uint8_t cur = 0;
    for (char c : text) {
        if (c != '0' && c != '1') continue;
        cur = (uint8_t)((cur << 1) | (c == '1'));
        if (++n == 8) {
            out.push_back(cur);
            n = 0;
            cur = 0;
        }
    }
    if (n) out.push_back((uint8_t)(cur << (8 - n)));
    return out;
}

std::string binary(uint32_t v, int n) {
    std::string s;
    for (int i = n - 1; i >= 0; --i) s += ((v >> i) & 1) ? '1' : '0';
    return s;
}

// Rice code of v with parameter k as a bit string; riceS folds a signed value.
std::string rice(uint32_t v, int k) {
    return std::string(v >> k, '0') + "1" + (k ? binary(v & ((1u << k) - 1), k) : "");
}
std::string riceS(int32_t v, int k) { return rice(zr::foldSigned(v), k); }

// The packed bits after the 44-byte header, for failure messages.
std::string bitsAfterHeader(const Bytes& packed) {
    std::string s;
    for (size_t i = 44; i < packed.size(); ++i) s += binary(packed[i], 8) + " ";
    return s;
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

void collectMarks(void* context, char mark) { static_cast<std::string*>(context)->push_back(mark); }

struct Packed {
    Bytes data;
    std::string marks;
};

struct StreamCloser {
    void operator()(zr::Stream* s) const { zr::freeStream(s); }
};
using StreamPtr = std::unique_ptr<zr::Stream, StreamCloser>;

// Collects progress marks for one call; restores the error stream after it.
struct MarkSink {
    explicit MarkSink(std::string* marks) { zr::setProgressSink(collectMarks, marks); }
    ~MarkSink() { zr::setProgressSink(nullptr, nullptr); }
};

// Runs difEncode over a WAV file as the driver does (fields as isPcmWav sets them).
Packed pack(const Bytes& wav, int bits, int channels, uint32_t progressStep = 0xFFFFFFFFu) {
    zrtest::TempDir dir;
    zrtest::writeFile(dir.file("in.wav"), wav);
    StreamPtr src(zr::openStream(dir.file("in.wav").c_str(), zr::StreamMode::read, zr::Crc::on,
                                 zr::kStreamBufferSize));
    StreamPtr arc(zr::openStream(dir.file("out.dif").c_str(), zr::StreamMode::write, zr::Crc::off,
                                 zr::kStreamBufferSize));
    EXPECT_TRUE(src && arc);
    src->sampleWidth = bits / 8;
    src->channels = channels;
    src->progressStep = progressStep;
    Packed p;
    {
        MarkSink sink(&p.marks);
        zr::difEncode(*src, *arc);
    }
    EXPECT_EQ(zr::closeStream(*arc), 1);
    p.data = zrtest::readFile(dir.file("out.dif"));
    return p;
}

Packed pack(const zrtest::WavShape& shape, const std::vector<int32_t>& samples) {
    return pack(zrtest::makeWav(shape, samples), shape.bitsPerSample, shape.channels);
}

// What difDecode produced, and the fault it reported.
struct Unpacked {
    Bytes data;
    std::string marks;
    std::string error;       // faultName of the CodecError, empty on success
    std::string stderrText;  // what went to the error stream: nothing, ever
    bool fileExists = false;
    uint32_t crc = 0;
};

// Decodes packed data as the driver does: the archive positioned at the data,
// with originalSize and progressStep from the entry; toNullSink restores into
// the null sink, as testing does.
// Trailing bytes follow the packed data, as the next entry would.
Unpacked unpack(const Bytes& packed, uint32_t originalSize, bool toNullSink = false,
                uint32_t progressStep = 0xFFFFFFFFu, const Bytes& trailing = {0}) {
    zrtest::TempDir dir;
    zrtest::writeFile(dir.file("a.zr"), concat(packed, trailing));
    zr::Stream* arc = zr::openStream(dir.file("a.zr").c_str(), zr::StreamMode::read, zr::Crc::off,
                                     zr::kStreamBufferSize);
    std::string outPath = dir.file("out.wav");
    zr::Stream* out = toNullSink ? zr::openNullSink(zr::Crc::on, zr::kStreamBufferSize)
                                 : zr::openStream(outPath.c_str(), zr::StreamMode::write, zr::Crc::on,
                                                  zr::kStreamBufferSize);
    EXPECT_TRUE(arc && out);
    arc->originalSize = originalSize;
    arc->progressStep = progressStep;
    Unpacked u;
    zr::setProgressSink(collectMarks, &u.marks);
    testing::internal::CaptureStderr();
    try {
        zr::difDecode(*arc, *out);
        u.crc = zr::finishCrc(*out);
        EXPECT_EQ(zr::closeStream(*out), 1);
        // The reader stands right behind the packed data.
        EXPECT_EQ(zr::flushStream(*arc), 1);
        EXPECT_EQ(zr::tellStream(*arc), packed.size());
    } catch (const zr::CodecError& e) {
        u.error = zrtest::faultName(e.fault);
    }
    u.stderrText = testing::internal::GetCapturedStderr();
    zr::setProgressSink(nullptr, nullptr);
    zr::freeStream(out);
    zr::freeStream(arc);
    u.fileExists = std::filesystem::exists(outPath);
    if (u.fileExists) u.data = zrtest::readFile(outPath);
    return u;
}

constexpr size_t kHeader = 44;  // canonical header: RIFF, fmt (16), data

Bytes header(const Bytes& wav) { return Bytes(wav.begin(), wav.begin() + kHeader); }

zrtest::WavShape shape(int bits, int channels) {
    zrtest::WavShape s;
    s.bitsPerSample = bits;
    s.channels = channels;
    return s;
}

// The packed bits of each example, written out field by field.
TEST(DifEncoder, StreamExamples) {
    const std::string end = "000010";
    const std::string zero = "0010";
    const std::string shift2 = "00010 110";
    const std::string const16 = "0011";
    struct Case {
        const char* name;
        int bits, channels;
        std::vector<int32_t> samples;
        std::string expect;
    };
    std::vector<int32_t> fours(256, 4);
    std::vector<int32_t> zeroThenFours(768, 4);
    for (int i = 256; i < 512; ++i) zeroThenFours[i] = 0;
    std::vector<int32_t> sevens(512, 7);  // identical stereo channels
    std::vector<Case> cases = {
        {"256 zero samples", 16, 1, std::vector<int32_t>(256, 0), zero + end},
        {"shift 2 then constant 1", 16, 1, fours, shift2 + const16 + binary(1 + 32768, 16) + end},
        {"300 frames: block-size item 44", 16, 1, std::vector<int32_t>(300, 0),
         zero + "00011 00101100" + zero + end},
        {"identical stereo: zero side block after flag 1", 16, 2, sevens,
         const16 + binary(7 + 32768, 16) + "1" + zero + end},
        {"zero block keeps the shift", 16, 1, zeroThenFours,
         shift2 + const16 + binary(32769, 16) + zero + const16 + binary(32769, 16) + end},
        // -128 has 7 low zero bits: shift 7 (Rice 2: 0111), then the constant -1.
        {"8-bit constant -128", 8, 1, std::vector<int32_t>(10, -128),
         "00011 00001010"
         "00010 0111"
         "0011" +
             binary(-1 + 128, 8) + end},
        // Side 127 - (-128) = 255, shift back to 0, stored as 255 + 128 mod 256.
        {"8-bit side constant outside the sample range",
         8,
         2,
         {-128, 127},
         "00011 00000001"
         "00010 0111"
         "0011" +
             binary(127, 8) +
             "1"
             "00010 100"
             "0011" +
             binary((255 + 128) & 255, 8) + end},
        // A 0-frame stream is the end item alone.
        {"no frames", 16, 1, {}, end},
    };
    for (const Case& c : cases) {
        zrtest::WavShape s = shape(c.bits, c.channels);
        Bytes wav = zrtest::makeWav(s, c.samples);
        Packed p = pack(s, c.samples);
        EXPECT_EQ(p.data, concat(header(wav), bitsToBytes(c.expect)))
            << c.name << ": " << bitsAfterHeader(p.data);
    }
    EXPECT_EQ(bitsToBytes(zero + end), (Bytes{0x20, 0x80}));
    EXPECT_EQ(bitsToBytes(end), (Bytes{0x08}));
}

// Predicted blocks: four 16-bit frames after a block-size item "00011 00000100".
// Zero history, so e1[0] = e2[0] = e3[0] = x[0].
TEST(DifEncoder, PredictorChoiceAndParameter) {
    struct Case {
        const char* name;
        std::vector<int32_t> x;
        std::string block;  // type (Rice 1), k (Rice 2), residuals (Rice k + 1)
    };
    auto residuals = [](std::vector<int32_t> e, int k) {
        std::string s;
        for (int32_t v : e) s += riceS(v, k + 1);
        return s;
    };
    const std::vector<Case> cases = {
        // S0 = 4, S1 = 7, S2 = 12, S3 = 19: order 0; M = 2.77 < 4: k = 0.
        {"order 0, k 0",
         {1, -1, 1, -1},
         "10"
         "100" +
             residuals({1, -1, 1, -1}, 0)},
        // S0 = 24, S1 = 9, S2 = 4 (3 -1 0 0), S3 = 8: order 2, k = 0.
        {"order 2",
         {3, 5, 7, 9},
         "010"
         "100" +
             residuals({3, -1, 0, 0}, 0)},
        // S1 = S2 = 2 below S0 = 7: the lower order 1.
        {"tie S1 = S2",
         {-1, -2, -2, -2},
         "11"
         "100" +
             residuals({-1, -1, 0, 0}, 0)},
        // S1 = S2 = S3 = 3 below S0 = 6.
        {"tie S1 = S2 = S3",
         {-1, -2, -2, -1},
         "11"
         "100" +
             residuals({-1, -1, 0, 1}, 0)},
        // S0 = S1 = 9: order 0. M / n = 1.56: log2 0.64 + 0.5 gives k = 1.
        {"tie S0 = S1, k 1",
         {-3, -3, 0, -3},
         "10"
         "101" +
             residuals({-3, -3, 0, -3}, 1)},
        // S0 = 400: log2(400 ln2 / 4) = 6.11, k = 6; residuals with parameter 7.
        {"order 0, k 6",
         {101, -99, 101, -99},
         "10"
         "0110" +
             residuals({101, -99, 101, -99}, 6)},
    };
    for (const Case& c : cases) {
        zrtest::WavShape s = shape(16, 1);
        Bytes wav = zrtest::makeWav(s, c.x);
        Packed p = pack(s, c.x);
        EXPECT_EQ(p.data, concat(header(wav), bitsToBytes("00011 00000100" + c.block + "000010")))
            << c.name << ": " << bitsAfterHeader(p.data);
    }
}

TEST(DifEncoder, HistoryCarriesAcrossBlocks) {
    // A ramp -300, -299, ... over two blocks. Block 1 from zero history: e1 =
    // -300 then 1s (S1 = 555, the smallest), k = floor(log2(555 ln2 / 256) + 0.5)
    // = 1. Block 2 continues the ramp from the history -47 -46 -45: e2 is all
    // zero, so order 2 with k = 0.
    std::vector<int32_t> ramp(512);
    for (int i = 0; i < 512; ++i) ramp[i] = i - 300;
    std::string expect =
        "11"
        "101" +
        riceS(-300, 2);
    for (int i = 1; i < 256; ++i) expect += riceS(1, 2);
    expect +=
        "010"
        "100";
    for (int i = 0; i < 256; ++i) expect += riceS(0, 1);
    expect += "000010";
    Bytes wav = zrtest::makeWav(shape(16, 1), ramp);
    Packed p = pack(wav, 16, 1);
    EXPECT_EQ(p.data, concat(header(wav), bitsToBytes(expect))) << bitsAfterHeader(p.data);
}

TEST(DifEncoder, ProgressMarks) {
    // 16-bit mono, 1100 frames: blocks of 512 bytes and a last one of 200.
    // The counter starts at the header's 44 bytes; a mark when it reaches the
    // step 1024: 556, 1068 (mark, 44), 556, 1068 (mark, 44), 244; then the
    // closing mark.
    std::vector<int32_t> x = zrtest::noise(1100, 1, 16, 100, 1);
    Packed p = pack(zrtest::makeWav(shape(16, 1), x), 16, 1, 1024);
    EXPECT_EQ(p.marks, "ooo");
    Unpacked u = unpack(p.data, 44 + 2200, false, 1024);
    EXPECT_EQ(u.marks, "ooo");
    // At most one mark per block, however small the step.
    p = pack(zrtest::makeWav(shape(16, 1), x), 16, 1, 1);
    EXPECT_EQ(p.marks, "oooooo");
}

// Deterministic inputs of the golden archives (see golden/reference_encoder.py,
// which generates the same signals and packs them independently).
struct Lcg {
    uint32_t s;
    uint32_t next() { return s = s * 1664525u + 1013904223u; }
};

int32_t floorDiv2(int32_t v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

std::vector<std::pair<std::string, Bytes>> goldenInputs() {
    std::vector<std::pair<std::string, Bytes>> out;
    {
        Lcg r{1};
        std::vector<int32_t> s;
        for (int i = 0; i < 600; ++i) {
            int32_t left = (i * 37) % 2000 - 1000 + (int32_t)(r.next() >> 28);
            int32_t right = floorDiv2(left) + (int32_t)(r.next() >> 29) - 4;
            if (i >= 256 && i < 512) {
                left = 0;
                right = ((i * 53) % 1600 - 800) * 4;
            }
            s.push_back(left);
            s.push_back(right);
        }
        out.push_back({"stereo16_600", zrtest::makeWav(shape(16, 2), s)});
    }
    {
        Lcg r{2};
        std::vector<int32_t> s;
        for (int i = 0; i < 300; ++i) {
            int32_t v = (i % 100) - 50 + (int32_t)(r.next() >> 30);
            if (i >= 256) v = ((i * 7) % 60 - 30) * 2;
            s.push_back(v);
        }
        out.push_back({"mono8_300", zrtest::makeWav(shape(8, 1), s)});
    }
    {
        Lcg r{3};
        std::vector<int32_t> s;
        for (int i = 0; i < 768; ++i) {
            int32_t v;
            if (i < 256) {
                v = (int32_t)(r.next() >> 16) - 32768;
            } else if (i < 512) {
                v = -1234;
            } else {
                int32_t j = i - 512;
                v = (j * j * 3) % 4001 - 2000;
            }
            s.push_back(v);
        }
        out.push_back({"mono16_768", zrtest::makeWav(shape(16, 1), s)});
    }
    return out;
}

TEST(DifGolden, ArchivesStayByteIdentical) {
    for (const auto& [name, wav] : goldenInputs()) {
        Bytes expect = zrtest::readFile(std::string(ZR_DIF_GOLDEN_DIR) + "/" + name + ".dif");
        ASSERT_FALSE(expect.empty()) << name;
        int bits = wav[34], channels = wav[22];
        Packed p = pack(wav, bits, channels);
        EXPECT_EQ(p.data, expect) << name;
        Unpacked u = unpack(expect, (uint32_t)wav.size());
        EXPECT_EQ(u.data, wav) << name;
    }
}

// Round trip through the codec API: extraction into a file and testing into
// the null sink must both restore every byte.
void expectRoundTrip(const Bytes& wav, int bits, int channels, const std::string& name) {
    Packed p = pack(wav, bits, channels);
    Unpacked u = unpack(p.data, (uint32_t)wav.size());
    ASSERT_EQ(u.error, "") << name;
    EXPECT_EQ(u.data, wav) << name;
    Unpacked t = unpack(p.data, (uint32_t)wav.size(), true);
    EXPECT_EQ(t.error, "") << name;
    EXPECT_EQ(t.crc, zr::crc32Update(0xFFFFFFFFu, wav.size(), wav.data()) ^ 0xFFFFFFFFu) << name;
}

TEST(DifRoundTrip, SyntheticSet) {
    for (const zrtest::Signal& s : zrtest::syntheticSet())
        expectRoundTrip(zrtest::makeWav(shape(s.bits, s.channels), s.samples), s.bits, s.channels,
                        s.name);
}

TEST(DifRoundTrip, HeaderVariantsAndOddSizes) {
    auto music = zrtest::music(700, 2, 16, 21);
    zrtest::WavShape list = shape(16, 2);
    list.before.push_back({"LIST", Bytes(26, 'x')});
    expectRoundTrip(zrtest::makeWav(list, music), 16, 2, "LIST chunk before the data");
    zrtest::WavShape after = shape(16, 2);
    after.after.push_back({"cue ", Bytes{1, 2, 3, 4, 5, 6, 7}});
    expectRoundTrip(zrtest::makeWav(after, music), 16, 2, "chunk after the data");
    zrtest::WavShape fmt18 = shape(8, 1);
    fmt18.fmtExtra = 2;
    expectRoundTrip(zrtest::makeWav(fmt18, zrtest::music(500, 1, 8, 2)), 8, 1, "18-byte fmt");

    // Partial last frames: data sizes that are not whole frames.
    for (int extra : {1, 2, 3}) {
        Bytes raw;
        for (int i = 0; i < 4 * 300 + extra; ++i) raw.push_back((uint8_t)(i * 7 + (i >> 3)));
        expectRoundTrip(zrtest::makeWavRaw(shape(16, 2), raw), 16, 2,
                        "16-bit stereo + " + std::to_string(extra));
    }
    Bytes raw(511, 0x80);
    raw[510] = 0x13;
    expectRoundTrip(zrtest::makeWavRaw(shape(8, 2), raw), 8, 2, "8-bit stereo + 1");
    Bytes one{0x34};
    expectRoundTrip(zrtest::makeWavRaw(shape(16, 1), one), 16, 1, "a single odd byte");
}

TEST(DifRoundTrip, ExtremeValuesAndShifts) {
    // Full-scale swings (side signal of 17 bits), every shift 0..15, and shifts
    // that change between a block's side channel and the next left channel.
    std::vector<int32_t> s;
    for (int b = 0; b < 16; ++b)
        for (int i = 0; i < 256; ++i) {
            int32_t l = (i & 1) ? 32767 : -32768;
            int32_t r = (i & 1) ? -32768 : 32767;
            if (b > 0) {
                l = (int32_t)((((i * 97) % 400) - 200) * (1 << (b % 8)));
                r = (int32_t)(((((i * 31) % 50) - 25) * (1 << (15 - b))) & ~0);
                r = std::max(-32768, std::min(32767, r));
            }
            s.push_back(l);
            s.push_back(r);
        }
    expectRoundTrip(zrtest::makeWav(shape(16, 2), s), 16, 2, "extremes 16");
    std::vector<int32_t> e;
    for (int i = 0; i < 1000; ++i) {
        e.push_back((i / 3) & 1 ? 127 : -128);
        e.push_back((i / 5) & 1 ? -128 : 127);
    }
    expectRoundTrip(zrtest::makeWav(shape(8, 2), e), 8, 2, "extremes 8");
}

// The decoder on damaged data. A mono 16-bit header followed by hand-made bits.
struct DamageCase {
    const char* name;
    std::string bits;
    bool fails;
    size_t samplesWritten;  // 16-bit samples after the header on success
};

TEST(DifDecoder, DamagedStreams) {
    Bytes hdr = header(zrtest::makeWav(shape(16, 1), std::vector<int32_t>(256, 0)));
    const std::string end = "000010";
    const std::vector<DamageCase> cases = {
        {"type 9", "0000 1 1", true, 0},
        {"type 12 after a block", "0010 00000 1 00", true, 0},
        {"shift 32 then a block",
         "00010 00000000 1 00"
         "0010" +
             end,
         true, 0},
        {"shift 31 is fine",
         "00010 0000000 1 11"
         "0010" +
             end,
         false, 256},
        {"shift 32 right before the end item", "00010 00000000 1 00" + end, false, 0},
        {"no end item", "0010 1", true, 0},
        {"block size 0",
         "00011 00000000"
         "0010"
         "10 100"
         "0011" +
             binary(5, 16) + end,
         false, 0},
        {"block size 0 then 3",
         "00011 00000000"
         "0010"
         "00011 00000011"
         "10 100 10 10 10" +
             end,
         false, 3},
        // k = 40: the residual is read with 32 low bits, no shift past the word.
        {"huge k",
         "00011 00000001"
         "10" +
             rice(40, 2) + "1" + std::string(32, '0') + end,
         false, 1},
    };
    for (const DamageCase& c : cases) {
        Bytes packed = concat(hdr, bitsToBytes(c.bits));
        // Plenty of room: the decoder writes what the blocks hold, at most originalSize.
        uint32_t original = (uint32_t)(kHeader + 2 * c.samplesWritten);
        Unpacked u = unpack(packed, c.fails ? 1000000u : original, false, 0xFFFFFFFFu, {});
        if (c.fails) {
            EXPECT_EQ(u.error, "unknownBlock") << c.name;
            EXPECT_EQ(u.stderrText, "") << c.name;
            Unpacked t = unpack(packed, 1000000u, true, 0xFFFFFFFFu, {});
            EXPECT_EQ(t.error, "unknownBlock") << c.name;
        } else {
            EXPECT_EQ(u.error, "") << c.name;
            EXPECT_EQ(u.data.size(), original) << c.name;
        }
    }
}

TEST(DifDecoder, WritesExactlyOriginalSize) {
    // 300 frames of 16-bit stereo, entry one byte short of a whole frame.
    auto m = zrtest::music(300, 2, 16, 4);
    Bytes wav = zrtest::makeWav(shape(16, 2), m);
    Packed p = pack(wav, 16, 2);
    for (uint32_t size : {(uint32_t)wav.size() - 1, (uint32_t)kHeader, (uint32_t)kHeader + 1,
                          (uint32_t)wav.size() - 200}) {
        Unpacked u = unpack(p.data, size);
        EXPECT_EQ(u.error, "");
        EXPECT_EQ(u.data, Bytes(wav.begin(), wav.begin() + size));
    }
    // Beyond the stream's frames: the file stays short (the CRC check reports it).
    Unpacked u = unpack(p.data, (uint32_t)wav.size() + 10);
    EXPECT_EQ(u.data, wav);
}

TEST(DifDecoder, SideFlagZeroAndShiftChanges) {
    // A hand-made stereo 16-bit stream with N = 4. Order-1 blocks with k = 0
    // ("11" "100") and residuals r r r r are written as block(r).
    auto block = [](int32_t first) {
        return std::string(
                   "11"
                   "100") +
               riceS(first, 1) + riceS(0, 1) + riceS(0, 1) + riceS(0, 1);
    };
    std::string bits = "00011 00000100";
    // Frame block 1: shift 3; left constant 1 (8); flag 0: the right channel
    // itself, from zero history: 5 (40).
    bits +=
        "00010 111"
        "0011" +
        binary(1 + 32768, 16) + "0" + block(5);
    // Frame block 2: shift 0; left from its history 8 >> 3 = 1: 1 + 8 = 9.
    // Flag 0 again: the saved right tail 40 shifted by its saved 3 is 5; 5 + 0.
    bits += "00010 100" + block(8) + "0" + block(0);
    // Frame block 3: left 9. Flag 1 after flag 0: the side tail 5 - 9 = -4
    // unshifted; side -4, right 9 - 4 = 5.
    bits += block(0) + "1" + block(0);
    bits += "000010";
    std::vector<int32_t> expect;
    for (int i = 0; i < 12; ++i) {
        expect.push_back(i < 4 ? 8 : 9);
        expect.push_back(i < 4 ? 40 : 5);
    }
    Bytes wav = zrtest::makeWav(shape(16, 2), expect);
    Unpacked u = unpack(concat(header(wav), bitsToBytes(bits)), (uint32_t)wav.size());
    EXPECT_EQ(u.error, "");
    EXPECT_EQ(u.data, wav);
}

TEST(DifDecoder, TruncatedStreamsNeverOverrun) {
    // Every cut of a real stream either fails as corrupt or ends with a short
    // or wrong file for the CRC check to report; nothing reads or writes astray.
    auto m = zrtest::music(1500, 2, 16, 14);
    Bytes wav = zrtest::makeWav(shape(16, 2), m);
    Packed p = pack(wav, 16, 2);
    int failures = 0;
    for (size_t cut = kHeader; cut < p.data.size(); cut += 7) {
        Unpacked u = unpack(Bytes(p.data.begin(), p.data.begin() + cut), (uint32_t)wav.size(), true,
                            0xFFFFFFFFu, {});
        if (!u.error.empty()) {
            EXPECT_EQ(u.error, "unknownBlock");
            ++failures;
        }
    }
    EXPECT_GT(failures, 0);
}

TEST(DifDecoder, HeaderCopyFailure) {
    Bytes bad = zrtest::makeWav(shape(16, 1), {1, 2});
    bad[22] = 3;  // three channels: the header copy refuses it
    Unpacked u = unpack(bad, 1000);
    EXPECT_EQ(u.error, "corruptData");
    Unpacked t = unpack(Bytes{'R', 'I', 'F', 'F'}, 1000, true);
    EXPECT_EQ(t.error, "corruptData");
}

TEST(DifDecoder, DiskWriteError) {
    auto m = zrtest::music(40000, 2, 16, 8);
    Bytes wav = zrtest::makeWav(shape(16, 2), m);
    Packed p = pack(wav, 16, 2);
    zr::failWritesAfter(1);
    Unpacked u = unpack(p.data, (uint32_t)wav.size());
    zr::failWritesAfter(0);
    EXPECT_EQ(u.error, "diskWrite");
    EXPECT_EQ(u.stderrText, "");
}

TEST(DifEncoder, DiskWriteError) {
    auto m = zrtest::noise(200000, 2, 16, 30000, 8);
    Bytes wav = zrtest::makeWav(shape(16, 2), m);
    zr::failWritesAfter(1);
    std::string error;
    try {
        pack(wav, 16, 2);
    } catch (const zr::CodecError& e) {
        error = zrtest::faultName(e.fault);
    }
    zr::failWritesAfter(0);
    EXPECT_EQ(error, "diskWrite");
}

}  // namespace
