// Runs the LP encoder and decoder over in-memory WAV files as the driver
// does, and spells item streams out as bit strings, for the LP tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "format/codec_error.h"
#include "lp/lp.h"
#include "stream/bits.h"
#include "stream/stream.h"
#include "stream/progress_marks.h"
#include "support/signals.h"
#include "support/faults.h"
#include "support/wav.h"
#include "toolkit/lpc.h"

namespace lptest {

using zrtest::Bytes;

constexpr size_t kHeader = 44;  // canonical header: RIFF, fmt (16), data

// "0011 000011" -> the bytes of that bit string padded with zeros.
inline Bytes bitsToBytes(const std::string& text) {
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

inline std::string binary(uint32_t v, int n) {
    std::string s;
    for (int i = n - 1; i >= 0; --i) s += ((v >> i) & 1) ? '1' : '0';
    return s;
}

// Rice code of v with parameter k; riceS folds a signed value first.
inline std::string rice(uint32_t v, int k) {
    return std::string(v >> k, '0') + "1" + (k ? binary(v & ((1u << k) - 1), k) : "");
}
inline std::string riceS(int32_t v, int k) { return rice(zr::foldSigned(v), k); }

inline Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes afterHeader(const Bytes& packed) {
    return packed.size() < kHeader ? Bytes() : Bytes(packed.begin() + kHeader, packed.end());
}

inline zrtest::WavShape shape(int bits, int channels) {
    zrtest::WavShape s;
    s.bitsPerSample = bits;
    s.channels = channels;
    return s;
}

inline void collectMarks(void* context, char mark) {
    static_cast<std::string*>(context)->push_back(mark);
}

struct MarkSink {
    explicit MarkSink(std::string* marks) { zr::setProgressSink(collectMarks, marks); }
    ~MarkSink() { zr::setProgressSink(nullptr, nullptr); }
};

struct StreamFree {
    void operator()(zr::Stream* s) const { zr::freeStream(s); }
};
using StreamPtr = std::unique_ptr<zr::Stream, StreamFree>;

struct Packed {
    Bytes data;
    std::string marks;
    std::string error;  // faultName of the CodecError, empty on success
};

// Runs lpEncode over a WAV file with the stream fields isPcmWav would set.
inline Packed pack(const Bytes& wav, int bits, int channels, int maxOrder,
                   zr::LpcPrecision precision = zr::LpcPrecision::Extended,
                   uint32_t progressStep = 0xFFFFFFFFu) {
    zrtest::TempDir dir;
    zrtest::writeFile(dir.file("in.wav"), wav);
    StreamPtr src(zr::openStream(dir.file("in.wav").c_str(), zr::StreamMode::read, zr::Crc::on,
                                 zr::kStreamBufferSize));
    StreamPtr arc(zr::openStream(dir.file("out.lp").c_str(), zr::StreamMode::write, zr::Crc::off,
                                 zr::kStreamBufferSize));
    EXPECT_TRUE(src && arc);
    src->sampleWidth = bits / 8;
    src->channels = channels;
    src->progressStep = progressStep;
    Packed p;
    try {
        MarkSink sink(&p.marks);
        zr::EncodeOptions options;
        options.precision = precision;
        zr::lpEncode(*src, *arc, maxOrder, options);
    } catch (const zr::CodecError& e) {
        p.error = zrtest::faultName(e.fault);
    }
    const int closed = zr::closeStream(*arc);
    if (p.error.empty()) {
        EXPECT_EQ(closed, 1);
    }
    p.data = zrtest::readFile(dir.file("out.lp"));
    return p;
}

inline Packed pack(const zrtest::WavShape& s, const std::vector<int32_t>& samples, int maxOrder,
                   zr::LpcPrecision precision = zr::LpcPrecision::Extended) {
    return pack(zrtest::makeWav(s, samples), s.bitsPerSample, s.channels, maxOrder, precision);
}

struct Unpacked {
    Bytes data;
    std::string marks;
    std::string error;       // faultName of the CodecError, empty on success
    std::string stderrText;  // what went to the error stream: nothing, ever
    bool fileExists = false;
};

// Decodes packed data as the driver does: the reader at the data, with the
// entry's originalSize and progressStep; toNullSink writes to the null sink,
// as testing does.
// Trailing bytes follow the packed data, as the next entry would.
inline Unpacked unpack(const Bytes& packed, uint32_t originalSize, bool toNullSink = false,
                       uint32_t progressStep = 0xFFFFFFFFu, const Bytes& trailing = {0}) {
    zrtest::TempDir dir;
    zrtest::writeFile(dir.file("a.zr"), concat(packed, trailing));
    StreamPtr arc(zr::openStream(dir.file("a.zr").c_str(), zr::StreamMode::read, zr::Crc::off,
                                 zr::kStreamBufferSize));
    const std::string outPath = dir.file("out.wav");
    StreamPtr out(toNullSink ? zr::openNullSink(zr::Crc::on, zr::kStreamBufferSize)
                             : zr::openStream(outPath.c_str(), zr::StreamMode::write, zr::Crc::on,
                                              zr::kStreamBufferSize));
    EXPECT_TRUE(arc && out);
    arc->originalSize = originalSize;
    arc->progressStep = progressStep;
    Unpacked u;
    testing::internal::CaptureStderr();
    try {
        MarkSink sink(&u.marks);
        zr::lpDecode(*arc, *out);
        EXPECT_EQ(zr::closeStream(*out), 1);
        // The reader stands right behind the packed data.
        EXPECT_EQ(zr::flushStream(*arc), 1);
        EXPECT_EQ(zr::tellStream(*arc), packed.size());
    } catch (const zr::CodecError& e) {
        u.error = zrtest::faultName(e.fault);
    }
    u.stderrText = testing::internal::GetCapturedStderr();
    out.reset();
    u.fileExists = std::filesystem::exists(outPath);
    if (u.fileExists) u.data = zrtest::readFile(outPath);
    return u;
}

// Packs and unpacks; expects the file back byte for byte.
inline void expectRoundTrip(const Bytes& wav, int bits, int channels, int maxOrder,
                            zr::LpcPrecision precision, const std::string& what) {
    SCOPED_TRACE(what);
    Packed p = pack(wav, bits, channels, maxOrder, precision);
    ASSERT_EQ(p.error, "");
    Unpacked u = unpack(p.data, (uint32_t)wav.size());
    ASSERT_EQ(u.error, "");
    EXPECT_TRUE(u.data == wav) << "restored file differs";
}

// Noise through a resonant all-pole filter with poles at 0.95 e^(+-0.3 pi i)
// and 0.95 e^(+-0.7 pi i): x[i] = e - 0.5578 x[i-2] - 0.8145 x[i-4]; with
// sixPoles also at 0.95 e^(+-0.5 pi i): x[i] = e - 1.4603 x[i-2] -
// 1.3179 x[i-4] - 0.7351 x[i-6]. Linear prediction codes these well and
// fixed polynomials do not. Interleaved; channels share the filter only.
inline std::vector<int32_t> resonant(int frames, int channels, int bits, uint32_t seed,
                                     bool sixPoles = false) {
    const double a2 = sixPoles ? 1.4603 : 0.5578, a4 = sixPoles ? 1.3179 : 0.8145,
                 a6 = sixPoles ? 0.7351 : 0.0;
    const double limit = bits == 8 ? 127.0 : 32767.0;
    const double amplitude = (bits == 8 ? 1.5 : 300.0) / (sixPoles ? 4.0 : 1.0);
    std::vector<int32_t> out((size_t)frames * channels);
    for (int c = 0; c < channels; ++c) {
        uint32_t s = seed * 2654435761u + (uint32_t)c * 40503u + 1u;
        double h[6] = {};  // h[j] = x[i-1-j]
        for (int i = 0; i < frames; ++i) {
            s = s * 1664525u + 1013904223u;
            double e = ((double)(s >> 16) - 32768.0) / 32768.0 * amplitude;
            double v = e - a2 * h[1] - a4 * h[3] - a6 * h[5];
            for (int j = 5; j > 0; --j) h[j] = h[j - 1];
            h[0] = v;
            double clamped = v > limit ? limit : v < -limit - 1 ? -limit - 1 : v;
            out[(size_t)i * channels + c] = (int32_t)std::lround(clamped);
        }
    }
    return out;
}

// One item of an LP stream as a reader of the format sees it. Side flags
// appear as items of type kFlag.
struct Item {
    static constexpr int kFlag = 100;
    int type = 0;
    uint32_t value = 0;  // shift, block length, constant field, k or flag
    int coefCount = -1;  // type 0
    std::vector<int32_t> coefs;
    std::vector<int32_t> residuals;
};

// A plain bit reader over bytes, independent of the codec's own reader.
struct BitCursor {
    const Bytes& bytes;
    size_t pos = 0;  // in bits
    bool ended() const { return pos >= bytes.size() * 8; }
    uint32_t bit() {
        if (ended()) throw std::runtime_error("stream ends before its end item");
        uint32_t b = (bytes[pos / 8] >> (7 - pos % 8)) & 1u;
        ++pos;
        return b;
    }
    uint32_t bits(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 1) | bit();
        return v;
    }
    uint32_t rice(int k) {
        uint32_t q = 0;
        while (bit() == 0) ++q;
        return (q << k) | bits(k);
    }
    int32_t riceS(int k) { return zr::unfoldSigned(rice(k)); }
};

// Splits the bits after the header into items, up to and including the end
// item. Throws when the stream is malformed.
inline std::vector<Item> walkItems(const Bytes& packed, int bits, int channels) {
    Bytes body = afterHeader(packed);
    BitCursor c{body};
    std::vector<Item> items;
    int frames = 570, channel = 0;
    for (;;) {
        Item it;
        it.type = (int)c.rice(1);
        if (it.type == 9) {
            items.push_back(it);
            return items;
        }
        if (it.type == 7) {
            it.value = c.rice(2);
        } else if (it.type == 8) {
            it.value = c.rice(8);
            frames = (int)it.value;
        } else if (it.type == 6) {
            it.value = c.bits(bits);
        } else if (it.type <= 4) {
            it.value = c.rice(bits == 8 ? 1 : 2);
            if (it.type == 0) {
                it.coefCount = (int)c.rice(2);
                for (int j = 0; j < it.coefCount; ++j) it.coefs.push_back(c.riceS(2));
            }
            for (int i = 0; i < frames; ++i) it.residuals.push_back(c.riceS((int)it.value + 1));
        } else if (it.type != 5) {
            throw std::runtime_error("unknown item type " + std::to_string(it.type));
        }
        items.push_back(it);
        if (it.type <= 6 && channels == 2) {
            channel ^= 1;
            if (channel == 1) {
                Item flag;
                flag.type = Item::kFlag;
                flag.value = c.bit();
                items.push_back(flag);
            }
        }
    }
}

// The types in order, as a compact text: "8 7 1 F1 5 9" (F for flags).
inline std::string itemTypes(const std::vector<Item>& items) {
    std::string s;
    for (const Item& it : items) {
        if (!s.empty()) s += ' ';
        s += it.type == Item::kFlag ? "F" + std::to_string(it.value) : std::to_string(it.type);
    }
    return s;
}

}  // namespace lptest
