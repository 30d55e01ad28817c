// Bit fields, Rice codes, little-endian integers and sample frames on a Stream.
//
// Bit order: the bit string is packed most significant bit first; the first
// bit written is bit 7 of the first byte. The write accumulator holds the
// low bitCount bits of bitBuffer (oldest highest) and is emitted as four bytes,
// most significant first, when it fills; a flush pads the pending bits with
// zeros to whole bytes. The read accumulator holds the unconsumed low bitCount
// bits (next bit highest). Integers moved as bytes are little-endian.
#pragma once

#include <cstdint>

#include "stream/stream.h"

namespace zr {

// mask(i) = 2^i - 1 for i in 0..32.
inline uint32_t bitMask(int n) { return n >= 32 ? 0xFFFFFFFFu : ((1u << n) - 1u); }

// Sign folding: 0, -1, 1, -2, 2 -> 0, 1, 2, 3, 4.
inline uint32_t foldSigned(int32_t v) {
    return v >= 0 ? (uint32_t)v << 1 : ((~(uint32_t)v) << 1) | 1u;
}
inline int32_t unfoldSigned(uint32_t c) {
    return (c & 1u) ? (int32_t)~(c >> 1) : (int32_t)(c >> 1);
}

int emitBitWord(Stream& s);  // writes the full accumulator out; 1 on success

// Appends the low n bits (0..32) of value. 1 on success, 0 when emitting failed.
inline int writeBits(Stream& s, uint32_t value, int n) {
    if (n <= 0) return 1;
    if (n > 32) n = 32;
    value &= bitMask(n);
    int room = 32 - s.bitCount;
    if (n < room) {
        s.bitBuffer = (s.bitBuffer << n) | value;
        s.bitCount += n;
        return 1;
    }
    int rest = n - room;
    s.bitBuffer = room == 32 ? (value >> rest) : (s.bitBuffer << room) | (value >> rest);
    s.bitCount = 32;
    if (!emitBitWord(s)) return 0;
    s.bitBuffer = value & bitMask(rest);
    s.bitCount = rest;
    return 1;
}

// Reads n bits (values above 32 read 32) into *dest, right-aligned. Returns
// the number of bits read (fewer at the end of the data) or -1 on a read error.
int readBits(Stream& s, uint32_t* dest, int n);

// Rice code with parameter k (clamped to 31): v >> k zero bits, a 1, k low bits.
int writeRice(Stream& s, uint32_t v, int k);
// Returns the code value, unfolded when isSigned is set. Never fails: at the
// end of the data it returns what was counted so far.
uint32_t readRice(Stream& s, int isSigned, int k);
inline int32_t readSignedRice(Stream& s, int k) { return (int32_t)readRice(s, 1, k); }

int writeInt32(Stream& s, uint32_t v);
int32_t readInt16(Stream& s, uint8_t scratch[4]);
int32_t readInt32(Stream& s, uint8_t scratch[4]);

// Interleaves n frames from the channel arrays (by s.sampleWidth and s.channels)
// and writes the first m bytes. 1 on success, 0 on failure.
int writeFrames(Stream& s, const int32_t* const ch[2], int n, int m);
// Reads up to n frames into the channel arrays; a partial last frame counts as
// a frame. Returns the frame count, 0 at the end, -1 on a read error.
int readFrames(Stream& s, int32_t* const ch[2], int n);

}  // namespace zr
