// The memory-only bit writer of recorded plans, and the copy of its bits
// into a stream.
#include "stream/bit_recorder.h"

#include "stream/bits.h"
#include "stream/byteorder.h"
#include "platform/compiler.h"

namespace zr {

void openBitRecorder(BitRecorder& r, uint8_t* buffer, uint32_t size) {
    r = BitRecorder{};
    r.buffer = buffer;
    r.bufferSize = size;
    r.memoryOnly = true;
}

RecordedBits recordedBits(const BitRecorder& recorder) {
    RecordedBits r;
    r.valid = !recorder.ioError;
    if (!r.valid) return r;
    r.byteCount = recorder.bufferCount;
    r.tailBits = recorder.bitCount;
    r.tail = recorder.bitBuffer & bitMask(recorder.bitCount);
    return r;
}

bool writeRecordedBits(BitSink& s, const uint8_t* bytes, const RecordedBits& r) {
    // Recorded on another core as a rule: ask for all of it at once rather
    // than miss line after line.
    for (uint32_t at = 0; at < r.byteCount; at += 64) ZR_PREFETCH(bytes + at);
    uint32_t i = 0;
    // Whole words straight into the buffer while it has room beyond them:
    // each goes behind the pending bits, whose count stays the same.
    if (s.bitCount >= 0 && s.bitCount < 32 && !s.ioError) {
        const int pending = s.bitCount;
        uint64_t acc = s.bitBuffer & bitMask(pending);
        uint8_t* out = s.buffer + s.bufferCount;
        uint32_t room = s.bufferSize - s.bufferCount;
        // Eight bytes a step while they last: the pending bits in front of
        // each, the word's last pending bits kept for the next.
        for (; i + 8 <= r.byteCount && room > 8; i += 8, room -= 8, out += 8) {
            const uint64_t w = loadBe64(bytes + i);
            storeBe64(out, ((acc << 1) << (63 - pending)) | (w >> pending));
            acc = w & ((uint64_t{1} << pending) - 1);
        }
        for (; i + 4 <= r.byteCount && room > 4; i += 4, room -= 4, out += 4) {
            const uint32_t w = (uint32_t)bytes[i] << 24 | (uint32_t)bytes[i + 1] << 16 |
                               (uint32_t)bytes[i + 2] << 8 | bytes[i + 3];
            acc = acc << 32 | w;
            const uint32_t top = (uint32_t)(acc >> pending);
            out[0] = (uint8_t)(top >> 24);
            out[1] = (uint8_t)(top >> 16);
            out[2] = (uint8_t)(top >> 8);
            out[3] = (uint8_t)top;
            acc &= bitMask(pending);
        }
        s.bufferCount = (uint32_t)(out - s.buffer);
        s.bitBuffer = (uint32_t)acc;
    }
    for (; i + 4 <= r.byteCount; i += 4) {
        const uint32_t w = (uint32_t)bytes[i] << 24 | (uint32_t)bytes[i + 1] << 16 |
                           (uint32_t)bytes[i + 2] << 8 | bytes[i + 3];
        if (!writeBits(s, w, 32)) return false;
    }
    for (; i < r.byteCount; ++i)
        if (!writeBits(s, bytes[i], 8)) return false;
    return writeBits(s, r.tail, r.tailBits) && !s.ioError;
}

}  // namespace zr
