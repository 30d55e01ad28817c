// Bits recorded in memory, to be written to a stream later: the items of a
// block planned ahead on a helper thread, copied when the block's turn comes.
#pragma once

#include <cstdint>

#include "stream/bit_sink.h"

namespace zr {

// Takes every write operation of bits.h (writeBits, writeRice,
// writeSignedRiceBlock), which put the same bits into it as into a Stream.
// It is never written out: a write needing more room than it has latches
// ioError.
struct BitRecorder : BitSink {};

// What a recorder holds: whole bytes in its buffer, then the low tailBits
// bits of tail.
struct RecordedBits {
    uint32_t byteCount = 0;
    uint32_t tail = 0;
    int tailBits = 0;
    bool valid = false;  // false when the recording ran out of room
};

// Makes r an empty recorder into buffer[0..size-1].
void openBitRecorder(BitRecorder& r, uint8_t* buffer, uint32_t size);

// What a recorder holds now.
RecordedBits recordedBits(const BitRecorder& r);

// Appends recorded bits to s, the same bits as writing them to s directly.
// False when a write-out failed.
bool writeRecordedBits(BitSink& s, const uint8_t* bytes, const RecordedBits& r);

}  // namespace zr
