// Packing and unpacking through the ELP entry points on temporary files.
#include "elp_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "elp/elp.h"
#include "format/codec_error.h"
#include "format/wav.h"
#include "stream/bits.h"
#include "support/faults.h"

namespace elptest {

namespace {

// Runs the codec entry points on real files in a temporary directory that lives for one call.
// Packing writes the WAV, checks that it is recognised, rewinds and encodes; unpacking goes the
// other way and hands a fault back as data instead of failing the test. A third helper gives a
// write stream to a callback so that single bit items can be examined. In all of them the output
// is closed and freed before it is read back, as buffered bytes must reach the file first.
bool exists(const std::string& path) { return std::ifstream(path).good(); }

}  // namespace

Bytes pack(const Bytes& wav, zr::LpcPrecision precision) {
    zrtest::TempDir dir;
    std::string in = dir.file("IN.WAV"), out = dir.file("OUT.ELP");
    zrtest::writeFile(in, wav);
    zr::Stream* src = zr::openStream(in.c_str(), zr::StreamMode::read, zr::Crc::on,
                                     zr::kStreamBufferSize);
    EXPECT_TRUE(src != nullptr);
    EXPECT_TRUE(zr::isPcmWav(*src));
    // Recognition has already read into the header, and the encoder must start at byte 0 to copy
    // it.
    zr::seekStream(*src, 0, 0);
    src->progressStep = 1u << 20;
    zr::Stream* dst = zr::openStream(out.c_str(), zr::StreamMode::write, zr::Crc::off,
                                     zr::kStreamBufferSize);
    std::string captured;
    testing::internal::CaptureStderr();
    try {
        zr::EncodeOptions options;
        options.precision = precision;
        zr::elpEncode(*src, *dst, options);
    } catch (const zr::CodecError& f) {
        // ADD_FAILURE does not return, so the capture still ends, the streams are still freed and
        // the caller gets whatever was written.
        ADD_FAILURE() << "elpEncode failed: " << zrtest::faultName(f.fault);
    }
    // Needed after success and failure alike: gtest allows one stderr capture at a time, so one
    // left open would break the next call.
    captured = testing::internal::GetCapturedStderr();
    EXPECT_EQ(zr::closeStream(*dst), 1);
    zr::freeStream(dst);
    zr::freeStream(src);
    return zrtest::readFile(out);
}

Unpacked unpack(const Bytes& packed, uint32_t originalSize, bool toNullSink) {
    zrtest::TempDir dir;
    std::string in = dir.file("IN.ZR"), out = dir.file("OUT.WAV");
    zrtest::writeFile(in, packed);
    zr::Stream* src = zr::openStream(in.c_str(), zr::StreamMode::read, zr::Crc::off,
                                     zr::kStreamBufferSize);
    src->originalSize = originalSize;
    src->progressStep = 1u << 20;
    zr::Stream* dst = toNullSink ? zr::openNullSink(zr::Crc::on, zr::kStreamBufferSize)
                                 : zr::openStream(out.c_str(), zr::StreamMode::write, zr::Crc::on,
                                                  zr::kStreamBufferSize);
    Unpacked u;
    testing::internal::CaptureStderr();
    try {
        zr::elpDecode(*src, *dst);
    } catch (const zr::CodecError& f) {
        u.failed = true;
        u.message = zrtest::faultName(f.fault);
    }
    u.err = testing::internal::GetCapturedStderr();
    zr::closeStream(*dst);
    zr::freeStream(dst);
    zr::freeStream(src);
    // Looked up after the close, so it shows what the decoder left behind. With the null sink it
    // stays false and restored stays empty.
    u.fileLeft = !toNullSink && exists(out);
    if (u.fileLeft) u.restored = zrtest::readFile(out);
    return u;
}

Bytes written(const std::function<void(zr::Stream&)>& write, int sampleWidth) {
    zrtest::TempDir dir;
    std::string path = dir.file("BITS");
    zr::Stream* s = zr::openStream(path.c_str(), zr::StreamMode::write, zr::Crc::off,
                                   zr::kStreamBufferSize);
    s->sampleWidth = sampleWidth;
    write(*s);
    EXPECT_EQ(zr::closeStream(*s), 1);
    zr::freeStream(s);
    return zrtest::readFile(path);
}

}  // namespace elptest
