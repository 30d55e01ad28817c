// Static order-0 arithmetic coder for blocks of at most 570 bytes.
//
// Payload layout (one byte string, bits most significant first):
//
//   frequency table            code bits                      padding
//   first last f[first..last]  b0 b1 b2 ...  (16-bit interval  zeros to the
//   ... further runs ... 0     coder with pending bits)        byte end
//
// Runs are in increasing byte order; gaps of 1 or 2 zero frequencies stay
// inside a run, longer gaps split it. Only the first run may start at 0, so a
// 0 where a later run would start ends the table. Every call is independent:
// the model and the registers live in the call, so calls may run in parallel.
#pragma once

#include <cstdint>

namespace zr {

// Largest frequency total the coder accepts (the decoder rejects larger tables).
constexpr uint32_t kMaxScale = 16384;
// Table bits after which the decoder stops reading a table that never ends.
constexpr uint32_t kMaxTableBits = 2071;

// Codes len (>= 1) input bytes into output (len bytes, owned by the caller).
// Stores at most len bytes and returns the full payload length in bits (table
// bytes count 8 each), which may exceed 8 * len when the output did not fit.
// The output is complete only when the result is below 8 * len. len <= 0: 0.
uint32_t encodeBytes(const uint8_t* input, uint8_t* output, int len);

// The result encodeBytes(input, ., len) would return, without producing the
// payload (for pricing).
uint32_t encodedBits(const uint8_t* input, int len);

// encodedBits when that is below limit; otherwise some value of at least limit
// (found without running the whole coder where a bound already tells).
uint32_t encodedBitsBelow(const uint8_t* input, int len, uint32_t limit);

// encodedBitsBelow of the bytes r + 128 of len residuals r, all within
// -128 .. 127, whose smallest value is lowest and largest highest (the caller
// has them from its own pass over the residuals). With payload (len bytes),
// a result below limit and below 8 * len comes with the payload encodeBytes
// would store there, so a chosen block need not be coded again.
uint32_t residualBitsBelow(const int32_t* residuals, int len, uint32_t limit, int32_t lowest,
                           int32_t highest, uint8_t* payload = nullptr);

// Decodes len bytes from input. inputSize is the number of readable input bytes
// (len + 2 from the byte-block reader); reads never go beyond it. Returns false
// when the bit budget ran out or the table is unusable (scale 0 or above 16384).
// After a budget failure the byte being decoded is stored and the rest are not
// written; an unusable or truncated table writes no byte at all.
bool decodeBytes(const uint8_t* input, int inputSize, uint8_t* output, int len);

}  // namespace zr
