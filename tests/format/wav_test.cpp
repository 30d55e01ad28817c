// WAV recognition and the header copy on files of many layouts.
#include "format/wav.h"

#include <gtest/gtest.h>

#include "driver/driver.h"
#include "support/wav.h"

namespace zr {
namespace {

using zrtest::Bytes;
using zrtest::WavShape;

// Builds WAV files in memory, regular ones with makeWavRaw and irregular ones chunk by chunk with
// the helpers here, and checks how recognition and header copying answer each. One table holds
// every layout with its expected answers, and the main test walks it. Both operations move the
// read position, so each gets its own freshly opened stream. Numbers are written low byte first,
// as RIFF requires.
void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back((uint8_t)(v >> (8 * i)));
}
// Writes exactly four bytes, so shorter identifiers need their padding, as in "fmt " with its
// trailing space.
void putText(Bytes& b, const char* t) {
    for (int i = 0; i < 4; ++i) b.push_back((uint8_t)t[i]);
}

// RIFF header, then the chunks as given.
Bytes riff(const std::vector<std::pair<std::string, Bytes>>& chunks) {
    Bytes b;
    putText(b, "RIFF");
    // The RIFF size stays 0 in files built here; the "ends after the data id" case still expects
    // its header to be copied.
    put32(b, 0);
    putText(b, "WAVE");
    for (const auto& [id, data] : chunks) {
        putText(b, id.c_str());
        // The size is the exact data length and no pad byte follows, so a case that wants one must
        // append it itself.
        put32(b, (uint32_t)data.size());
        b.insert(b.end(), data.begin(), data.end());
    }
    return b;
}

// Gives the 16-byte body. Tag, channels and bits fill only the low byte of their fields, so values
// must stay below 256; byte rate and block align are left 0.
Bytes fmtChunk(int tag, int channels, int rate, int bits) {
    Bytes f;
    f.push_back((uint8_t)tag);
    f.push_back(0);
    f.push_back((uint8_t)channels);
    f.push_back(0);
    put32(f, (uint32_t)rate);
    put32(f, 0);
    f.push_back(0);
    f.push_back(0);
    f.push_back((uint8_t)bits);
    f.push_back(0);
    return f;
}

struct WavCase {
    const char* what;
    Bytes file;
    size_t headerSize;  // where the samples begin; 0 when not a usable header
    bool pcm;           // isPcmWav's answer
    bool copies;        // copyWavHeader's answer
    // Compared only where recognition or copying is expected to succeed, so refused cases can keep
    // the defaults.
    int width = 2, channels = 2, rate = 44100;
};

std::vector<WavCase> cases() {
    std::vector<WavCase> c;
    WavShape shape;
    c.push_back({"16-bit stereo", zrtest::makeWavRaw(shape, Bytes(40, 3)), 44, true, true});
    shape.bitsPerSample = 8;
    shape.channels = 1;
    shape.sampleRate = 8000;
    c.push_back({"8-bit mono", zrtest::makeWavRaw(shape, Bytes(7, 3)), 44, true, true, 1, 1, 8000});
    shape = WavShape{};
    shape.before = {{"LIST", Bytes(26, 'l')}};
    // The LIST chunk adds 8 bytes of identifier and size plus 26 of data, 34 in all.
    c.push_back({"LIST before data", zrtest::makeWavRaw(shape, Bytes(8, 3)), 44 + 34, true, true});
    shape = WavShape{};
    shape.fmtExtra = 2;
    c.push_back({"18-byte fmt", zrtest::makeWavRaw(shape, Bytes(8, 3)), 46, true, true});
    shape = WavShape{};
    shape.formatTag = 3;
    // The format tag matters to recognition alone: the header is still copied, whereas 24 bits or
    // 6 channels below stop both.
    c.push_back({"float tag", zrtest::makeWavRaw(shape, Bytes(8, 3)), 44, false, true});
    shape = WavShape{};
    shape.bitsPerSample = 24;
    c.push_back({"24-bit", zrtest::makeWavRaw(shape, Bytes(6, 3)), 0, false, false});
    shape = WavShape{};
    shape.channels = 6;
    c.push_back({"6 channels", zrtest::makeWavRaw(shape, Bytes(12, 3)), 0, false, false});
    c.push_back({"no samples", zrtest::makeWavRaw(WavShape{}, {}), 44, true, true});
    c.push_back({"data before fmt", riff({{"data", Bytes(4, 0)}, {"fmt ", fmtChunk(1, 2, 44100, 16)}}),
                 0, false, false});
    // RIFF pads odd chunks; the size is taken as it stands, so the pad byte
    // shifts every later identifier by one.
    Bytes odd = riff({{"JUNK", Bytes(3, 0)}});
    odd.push_back(0);
    Bytes rest = riff({{"fmt ", fmtChunk(1, 2, 44100, 16)}, {"data", Bytes(4, 0)}});
    // Skips the second file's 12-byte RIFF header so that only its chunks are appended.
    odd.insert(odd.end(), rest.begin() + 12, rest.end());
    c.push_back({"odd chunk before fmt", odd, 0, false, false});
    Bytes cut = riff({{"fmt ", fmtChunk(1, 2, 44100, 16)}});
    putText(cut, "data");
    // 12 bytes of RIFF header, 24 of fmt chunk and 4 of identifier make 40. The missing size
    // defeats recognition, but the copy still succeeds with all 40 bytes.
    c.push_back({"ends after the data id", cut, 40, false, true});
    Bytes half = zrtest::makeWavRaw(WavShape{}, {});
    // The fmt body starts at byte 20, so only 10 of its 16 bytes remain.
    half.resize(30);
    c.push_back({"ends in fmt", half, 0, false, false});
    c.push_back({"empty", {}, 0, false, false});
    Bytes rifx = zrtest::makeWavRaw(WavShape{}, Bytes(4, 0));
    rifx[3] = 'X';
    c.push_back({"RIFX", rifx, 44, false, true});
    return c;
}

class Wav : public ::testing::Test {
protected:
    zrtest::TempDir dir;
    // Every call rewrites the same IN.WAV, so read only from the stream opened last.
    StreamPtr open(const Bytes& bytes) {
        zrtest::writeFile(dir.file("IN.WAV"), bytes);
        return StreamPtr(openStream(dir.file("IN.WAV").c_str(), StreamMode::read, Crc::on, kBufferSize));
    }
};

TEST_F(Wav, RecognitionAndCopy) {
    for (const WavCase& c : cases()) {
        StreamPtr in = open(c.file);
        ASSERT_TRUE(in);
        EXPECT_EQ(isPcmWav(*in), c.pcm) << c.what;
        if (c.pcm) {
            EXPECT_EQ(in->sampleWidth, c.width) << c.what;
            EXPECT_EQ(in->channels, c.channels) << c.what;
            EXPECT_EQ(in->sampleRate, c.rate) << c.what;
        }

        StreamPtr src = open(c.file);
        StreamPtr out(openStream(dir.file("OUT").c_str(), StreamMode::write, Crc::on, kBufferSize));
        ASSERT_TRUE(src && out);
        EXPECT_EQ(copyWavHeader(*src, *out), c.copies ? 1 : 0) << c.what;
        // Closing puts the bytes in the file for the comparison below; the StreamPtr still owns
        // the stream, so its fields can be read afterwards.
        ASSERT_EQ(closeStream(*out), 1);
        if (!c.copies) continue;
        EXPECT_EQ(out->sampleWidth, c.width) << c.what;
        EXPECT_EQ(out->channels, c.channels) << c.what;
        EXPECT_EQ(out->sampleRate, c.rate) << c.what;
        Bytes copied = zrtest::readFile(dir.file("OUT"));
        EXPECT_EQ(copied, Bytes(c.file.begin(), c.file.begin() + (long)c.headerSize)) << c.what;
        uint8_t next = 0;
        // Shows that the copy stopped right at the samples and consumed none. Where the header is
        // the whole file there is no next byte to compare.
        int64_t got = readBytes(*src, &next, 1);
        if (c.headerSize < c.file.size()) {
            EXPECT_EQ(got, 1) << c.what;
            EXPECT_EQ(next, c.file[c.headerSize]) << c.what;  // the first sample byte
        }
    }
}

TEST_F(Wav, RecognitionLooksNoFurtherThanItsLimit) {
    Bytes file = zrtest::makeWavRaw(WavShape{}, Bytes(4, 0));
    StreamPtr in = open(file);
    EXPECT_FALSE(isPcmWav(*in, 40));  // the data size begins at byte 40
    // The refused attempt has moved the position, so the second try must start again from 0.
    seekStream(*in, 0, 0);
    // One byte more is enough: the limit has to reach the start of the size field, not its end.
    EXPECT_TRUE(isPcmWav(*in, 41));
    WavShape shape;
    shape.before = {{"LIST", Bytes(1000, 0)}};
    in = open(zrtest::makeWavRaw(shape, {}));
    EXPECT_FALSE(isPcmWav(*in, 500));  // the skip runs past the limit
    seekStream(*in, 0, 0);
    // The LIST data ends at 1044; the data identifier and size take 8 more bytes, so 1052 covers
    // the whole header.
    EXPECT_TRUE(isPcmWav(*in, 1052));
}

}  // namespace
}  // namespace zr
