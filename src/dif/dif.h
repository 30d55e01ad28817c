// Method 1 ("1DIF"): blocks of 256 frames, four fixed predictors, Rice codes.
//
// Packed data: the WAV header copied byte for byte, then a bit string of
// items, each led by its type as a Rice code with parameter 1:
//
//   0..3  channel block, fixed predictor of that order: k, then N residuals
//   4     channel block of zeros
//   5     channel block of one value (8 or 16 bits, offset by 128 / 32768)
//   6     new shift (Rice 2)            7  new block size N (8 bits)
//   8     end of the stream
//
// Stereo frames code the left channel, one raw side-flag bit, then right
// minus left (flag 1) or the right channel itself (flag 0).
#pragma once

#include <cstdint>

#include "stream/stream.h"

namespace zr {

// Frames per block at the start of a stream, and the block arrays' layout:
// kDifHistory history values in front of at most kDifBlock block values.
constexpr int kDifBlock = 256;
constexpr int kDifHistory = 4;
constexpr int kDifArray = 270;

// Encoder state for one entry; nothing is shared between entries.
struct DifEncoder {
    int frameCount = kDifBlock;                           // N, changed only by a block-size item
    int currentShift = 0;                                 // low zero bits removed, both channels
    int32_t e1[kDifBlock], e2[kDifBlock], e3[kDifBlock];  // residuals of orders 1..3
};

// Packs the WAV source (at byte 0, its sampleWidth, channels and progressStep
// set) into archive. Throws CodecError (invalidData, diskWrite) on failure.
void difEncode(Stream& source, Stream& archive);
// Writes the items of one channel block x[0..n-1] (n <= 256), whose history
// x[-1..-3] stands in front of it in the shift it was coded in. Shifts the
// block right in place by its wasted bits and may change state.currentShift.
void difEncodeBlock(DifEncoder& state, Stream& archive, int32_t* x, int n);
// Restores one entry into output (a file or the null sink). Reads the archive
// from the entry's packed data; writes at most the entry's originalSize bytes.
// Corrupt data or a failed write throw CodecError (corruptData, unknownBlock,
// diskWrite) and leave output as it is; it never reads or writes outside its
// arrays.
void difDecode(Stream& archive, Stream& output);

}  // namespace zr
