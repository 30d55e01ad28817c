// Bit fields, Rice codes, little-endian integers and sample frames on a Stream
// (the writers on any BitSink: a Stream or a BitRecorder).
//
// Bit order: the bit string is packed most significant bit first; the first
// bit written is bit 7 of the first byte. The write accumulator holds the
// low bitCount bits of bitBuffer (oldest highest, bits above them zero) and is
// emitted as four bytes, most significant first, when it fills; a flush pads
// the pending bits with zeros to whole bytes. The read accumulator holds the
// unconsumed low bitCount bits (next bit highest), loaded four bytes at a
// time (fewer at the end of the data, as the low bits). Integers moved as
// bytes are little-endian.
//
//   bits written: 1 0 1 | 1 1 0 0 0 1 ...   ->  bytes 0xB8 0x8. ...
//                 ^ bit 7 of byte 0
//
// The hot paths (one field, one Rice code) are inline; the rare cases (a word
// to load or emit, long zero runs, the end of the data) go out of line.
#pragma once

#include <cstdint>
#include <cstring>

#include "stream/bit_sink.h"
#include "stream/byteorder.h"
#include "stream/stream.h"
#include "platform/compiler.h"

namespace zr {

// mask(i) = 2^i - 1 for i in 0..32.
inline uint32_t bitMask(int n) { return n >= 32 ? 0xFFFFFFFFu : ((1u << n) - 1u); }

// Sign folding: 0, -1, 1, -2, 2 -> 0, 1, 2, 3, 4 (v >= 0: 2v; v < 0: -2v-1),
// in 32-bit two's complement.
inline uint32_t foldSigned(int32_t v) {
    // Without a branch (a residual's sign is a coin toss): 2v, complemented
    // for negative v.
    return ((uint32_t)v << 1) ^ (uint32_t)(v >> 31);
}
// Inverse: even c gives c/2, odd c gives -(c+1)/2, c taken as unsigned.
inline int32_t unfoldSigned(uint32_t c) { return (int32_t)((c >> 1) ^ (0u - (c & 1u))); }

// Emits the full 32-bit accumulator as four bytes and empties it. False
// when the write-out failed.
bool emitBitWord(BitSink& s);

// Appends the low n bits (0..32; more count as 32) of value to a write
// stream or a recorder. False when emitting a full accumulator
// failed.
inline bool writeBits(BitSink& s, uint32_t value, int n) {
    if (n <= 0) return true;
    if (n > 32) n = 32;
    value &= bitMask(n);
    int room = 32 - s.bitCount;
    if (n < room) {
        s.bitBuffer = (s.bitBuffer << n) | value;
        s.bitCount += n;
        return true;
    }
    int rest = n - room;  // 0..31
    s.bitBuffer = room == 32 ? value : (s.bitBuffer << room) | (value >> rest);
    s.bitCount = 32;
    if (!emitBitWord(s)) return false;
    s.bitBuffer = value & bitMask(rest);
    s.bitCount = rest;
    return true;
}

int readBitsSlow(Stream& s, uint32_t* dest, int n);

// Reads n bits (values above 32 read 32) of a read stream into *dest,
// right-aligned. Returns the number of bits read: n, fewer at the end of the
// data (the bits that were there, right-aligned), then 0; -1 on a read error.
inline int readBits(Stream& s, uint32_t* dest, int n) {
    if (n > 0 && n <= s.bitCount) {
        s.bitCount -= n;
        *dest = (s.bitBuffer >> s.bitCount) & bitMask(n);
        return n;
    }
    return readBitsSlow(s, dest, n);
}

bool writeRiceSlow(BitSink& s, uint32_t v, int k);

// Rice code with parameter k (above 31 counts as 31, below 0 as 0):
// v >> k zero bits, a 1, the k low bits of v. False when the
// stream's ioError is set.
inline bool writeRice(BitSink& s, uint32_t v, int k) {
    if ((unsigned)k <= 31u) {
        uint32_t q = v >> k;
        if (q + (uint32_t)k < 32u) {  // the whole code fits one field
            writeBits(s, (1u << k) | (v & bitMask(k)), (int)q + k + 1);
            return !s.ioError;
        }
    }
    return writeRiceSlow(s, v, k);
}

uint32_t readRiceSlow(Stream& s, int isSigned, int k);

// Reads a Rice code with parameter k (below 0 counts as 0, above 32 as 32)
// and returns its value, unfolded when isSigned is set. Never fails: at the
// end of the data it returns the zeros counted so far, shifted left by k.
inline uint32_t readRice(Stream& s, int isSigned, int k) {
    if ((unsigned)k <= 31u && s.bitCount > 0) {
        uint32_t valid = s.bitBuffer & bitMask(s.bitCount);
        if (valid != 0) {
            int zeros = leadingZeros32(valid) - (32 - s.bitCount);
            int after = s.bitCount - zeros - 1;  // bits behind the 1
            if (after >= k) {
                s.bitCount = after - k;
                uint32_t c = ((uint32_t)zeros << k) | ((s.bitBuffer >> s.bitCount) & bitMask(k));
                return isSigned ? (uint32_t)unfoldSigned(c) : c;
            }
        }
    }
    return readRiceSlow(s, isSigned, k);
}
inline int32_t readSignedRice(Stream& s, int k) { return (int32_t)readRice(s, 1, k); }

// Writes the n values sign-folded as Rice codes with parameter k (0..31): the
// same bits as n calls of writeRice(s, foldSigned(res[i]), k), gathered in a
// 64-bit accumulator and stored straight into the buffer a few whole bytes at
// a time (codes longer than 32 bits and the buffer's last bytes take
// writeRice). False when the stream's ioError is set.
bool writeSignedRiceBlock(BitSink& s, const int32_t* res, int n, int k);

// A 64-bit window over a read stream's buffer, for decoders that read many
// codes in a row. The next bit is bit 63 of acc and `bits` of them are
// counted (at most 63); below them may sit the leading bits of *p, loaded
// early, which the next refill ORs in again. take copies the stream's
// accumulator into the window; give hands the whole unconsumed bytes back to
// the buffer (never more than were taken, so the stream's accumulator keeps
// at most the bits it had) and leaves the stream valid for every other
// operation. Between them only the window may read the stream.
struct RiceWindow {
    uint64_t acc;
    int bits;
    const uint8_t* start;  // p at take
    const uint8_t* p;      // next byte not counted in bits
    const uint8_t* last;   // the last p from which 8 bytes can be loaded
    const uint8_t* end;
};

inline void takeRiceWindow(Stream& s, RiceWindow& w) {
    w.start = w.p = s.buffer + (s.bufferLoaded - s.bufferCount);
    w.end = s.buffer + s.bufferLoaded;
    w.last = w.end - 8;
    w.bits = s.bitCount;
    w.acc = w.bits > 0 ? (uint64_t)(s.bitBuffer & bitMask(w.bits)) << (64 - w.bits) : 0;
}

inline void giveRiceWindow(Stream& s, RiceWindow& w) {
    int back = w.bits / 8;
    int taken = (int)(w.p - w.start);
    if (back > taken) back = taken;
    w.p -= back;
    w.bits -= 8 * back;
    s.bufferCount = (uint32_t)(w.end - w.p);
    s.bitCount = w.bits;
    s.bitBuffer = w.bits > 0 ? (uint32_t)(w.acc >> (64 - w.bits)) : 0;
}

// Brings the window to at least 56 counted bits. Needs p <= last. The load
// address moves by whole bytes only, so it is known a code early.
ZR_ALWAYS_INLINE void refillRiceWindow(RiceWindow& w) {
    w.acc |= loadBe64(w.p) >> w.bits;
    w.p += (63 - w.bits) >> 3;
    w.bits |= 56;
}

// One signed Rice code with parameter k (1..32), when it lies wholly inside
// the counted bits: into value, true. Otherwise false and nothing consumed.
ZR_ALWAYS_INLINE bool riceFromWindow(RiceWindow& w, int k, int32_t& value) {
    const int q = w.acc ? leadingZeros64(w.acc) : 64;  // one lzcnt where there is one
    const int len = q + 1 + k;
    if (len > w.bits) return false;
    // The marker bit and the k low bits are 2^k + low; with q - 1 above them
    // that makes (q << k) | low.
    const uint64_t marked = (w.acc << q) >> (63 - k);
    w.acc <<= len;
    w.bits -= len;
    value = unfoldSigned((uint32_t)(((uint64_t)(int64_t)(q - 1) << k) + marked));
    return true;
}

// Reads n signed Rice codes with parameter k (1..32) into out: the same
// values and the same stream state as n calls of readSignedRice(s, k), read
// straight from the buffer through a 64-bit window (codes longer than the
// window, the buffer's last bytes and the end of the data take the single-code
// path).
void readSignedRiceBlock(Stream& s, int32_t* out, int n, int k);

// Little-endian integers as bytes, bypassing the accumulator. The readers
// leave the raw bytes in scratch; bytes missing at the end of the data read
// as zero.
int writeInt32(Stream& s, uint32_t v);
int32_t readInt16(Stream& s, uint8_t scratch[4]);  // sign-extended
int32_t readInt32(Stream& s, uint8_t scratch[4]);

// Interleaves n frames from ch[0] (and ch[1] for stereo) into ioBuffer by
// s.sampleWidth and s.channels (8-bit: sample + 128; 16-bit: low byte first;
// only the low 8 or 16 bits reach the file) and writes its first m bytes.
// n frames must fit ioBuffer. True on success.
bool writeFrames(Stream& s, const int32_t* const ch[2], int n, int m);
// Reads up to n frames (n frames must fit ioBuffer) into ch[0] (and ch[1]).
// A partial last frame counts as a frame; its missing bytes read as zero.
// Returns the frame count, 0 at the end, -1 on a read error.
int readFrames(Stream& s, int32_t* const ch[2], int n);
// readFrames in two steps, so that the unpacking can be done elsewhere: the
// bytes of up to n frames into dest (room for n frames, at most ioBuffer's
// size), a partial last frame completed with zeros; returns as readFrames.
int readFrameBytes(Stream& s, uint8_t* dest, int n);
// The frames of such bytes, by sample width and channels, into ch[0] (and ch[1]).
void unpackFrames(const uint8_t* p, int frames, int sampleWidth, int channels, int32_t* const ch[2]);

}  // namespace zr
