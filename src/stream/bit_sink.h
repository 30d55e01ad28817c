// The byte buffer and bit accumulator that the bit writers work on, shared
// by Stream (which writes a full buffer out to its file or the null sink) and
// BitRecorder (memory only).
#pragma once

#include <cstdint>

namespace zr {

// The write operations of bits.h take a BitSink, so one piece of code writes
// the same bits to a stream and to a recorder. A stream reads through the
// same fields (see bits.h for both accumulators).
struct BitSink {
    uint8_t* buffer = nullptr;
    uint32_t bufferCount = 0;  // write: bytes waiting; read: bytes not yet consumed
    uint32_t bufferSize = 0;
    uint32_t bitBuffer = 0;  // bit accumulator (see bits.h)
    int32_t bitCount = 0;
    bool ioError = false;     // latched
    bool memoryOnly = false;  // a BitRecorder: a full buffer latches ioError
};

}  // namespace zr
