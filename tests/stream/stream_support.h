// What the stream tests share: a stream that closes and frees itself, and
// the bytes a write stream leaves in its file.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "stream/stream.h"
#include "support/wav.h"

namespace streamtest {

struct Closer {
    void operator()(zr::Stream* s) const {
        if (s) zr::closeStream(*s);
        zr::freeStream(s);
    }
};
using StreamPtr = std::unique_ptr<zr::Stream, Closer>;

// The bytes a write stream holds after fn and a close.
inline zrtest::Bytes written(const std::function<void(zr::Stream&)>& fn,
                             uint32_t bufferSize = zr::kStreamBufferSize) {
    zrtest::TempDir d;
    {
        StreamPtr s(
            zr::openStream(d.file("out").c_str(), zr::StreamMode::write, zr::Crc::off, bufferSize));
        EXPECT_TRUE(s);
        fn(*s);
        EXPECT_TRUE(zr::closeStream(*s));
    }
    return zrtest::readFile(d.file("out"));
}

}  // namespace streamtest
