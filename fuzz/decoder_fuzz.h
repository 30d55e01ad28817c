// The shared body of the decoder harnesses: arbitrary bytes as the packed
// data of one entry, decoded into the null sink (testing) and into a file
// (extracting); every outcome but a crash, a hang or a sanitizer report is fine.
//
// Input: byte 0 picks the format (bits 0-1: 8-bit mono, 8-bit stereo, 16-bit
// mono, 16-bit stereo) and, with bit 2 set, takes the rest as the whole packed
// data (header included) instead of prefixing a valid header; bytes 1-2 are
// the sample bytes the entry claims (little-endian); the rest is the bit string.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "format/codec_error.h"
#include "stream/stream.h"
#include "stream/progress_marks.h"

namespace {

using Decoder = void (*)(zr::Stream& archive, zr::Stream& output);

void ignoreMark(void*, char) {}

std::vector<uint8_t> wavHeader(int bits, int channels) {
    std::vector<uint8_t> h;
    auto id = [&](const char* s) { h.insert(h.end(), s, s + 4); };
    auto u16 = [&](uint32_t v) {
        h.push_back((uint8_t)v);
        h.push_back((uint8_t)(v >> 8));
    };
    auto u32 = [&](uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    int align = channels * bits / 8;
    id("RIFF");
    u32(36);
    id("WAVE");
    id("fmt ");
    u32(16);
    u16(1);
    u16((uint32_t)channels);
    u32(44100);
    u32(44100u * (uint32_t)align);
    u16((uint32_t)align);
    u16((uint32_t)bits);
    id("data");
    u32(0);
    return h;
}

void decodeOnce(Decoder decode, const std::string& archivePath, const std::string& outPath,
                uint32_t originalSize, bool toNullSink) {
    zr::Stream* arc = zr::openStream(archivePath.c_str(), zr::StreamMode::read, zr::Crc::off,
                                     zr::kStreamBufferSize);
    zr::Stream* out = toNullSink ? zr::openNullSink(zr::Crc::on, zr::kStreamBufferSize)
                                 : zr::openStream(outPath.c_str(), zr::StreamMode::write, zr::Crc::on,
                                                  zr::kStreamBufferSize, zr::OpenFlags{true, false});
    if (arc && out) {
        arc->originalSize = originalSize;
        arc->progressStep = 4096;
        try {
            decode(*arc, *out);
            zr::closeStream(*out);
        } catch (const zr::CodecError&) {
        }
    }
    zr::freeStream(out);
    zr::freeStream(arc);
    std::remove(outPath.c_str());
}

}  // namespace

// The whole harness: name tells the scratch files of concurrent harnesses apart.
inline int fuzzDecoder(const uint8_t* data, size_t size, const char* name, Decoder decode) {
    if (size < 3) return 0;
    static const int formats[4][2] = {{8, 1}, {8, 2}, {16, 1}, {16, 2}};
    const int* f = formats[data[0] & 3];
    std::vector<uint8_t> packed;
    if (!(data[0] & 4)) packed = wavHeader(f[0], f[1]);
    uint32_t owed = (uint32_t)data[1] | ((uint32_t)data[2] << 8);
    uint32_t originalSize = (uint32_t)(packed.empty() ? 44 : packed.size()) + owed;
    packed.insert(packed.end(), data + 3, data + size);

    static const std::string dir = [name] {
        const char* t = std::getenv("TMPDIR");
        return std::string(t && *t ? t : "/tmp") + "/zr_" + std::string(name) + "_fuzz_" +
               std::to_string(getpid());
    }();
    const std::string archivePath = dir + ".zr";
    const std::string outPath = dir + ".wav";
    FILE* fp = std::fopen(archivePath.c_str(), "wb");
    if (!fp) return 0;
    std::fwrite(packed.data(), 1, packed.size(), fp);
    std::fputc(0, fp);  // the archive's end marker follows the entry
    std::fclose(fp);

    zr::setProgressSink(ignoreMark, nullptr);
    decodeOnce(decode, archivePath, outPath, originalSize, true);
    decodeOnce(decode, archivePath, outPath, originalSize, false);
    zr::setProgressSink(nullptr, nullptr);
    std::remove(archivePath.c_str());
    return 0;
}
