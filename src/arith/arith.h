// Static order-0 arithmetic coder for blocks of at most 570 bytes.
#pragma once

#include <cstdint>

namespace zr {

// Codes len (>= 1) input bytes into output (len bytes, owned by the caller).
// Stores at most len bytes and returns the full payload length in bits (table
// bytes count 8 each), which may exceed 8 * len when the output did not fit.
uint32_t encodeBytes(const uint8_t* input, uint8_t* output, int len);

// Decodes len bytes from input. inputSize is the number of readable input bytes
// (len + 2 from the byte-block reader); reads never go beyond it. Returns false
// when the bit budget ran out or the table is unusable (scale 0 or above 16384).
bool decodeBytes(const uint8_t* input, int inputSize, uint8_t* output, int len);

}  // namespace zr
