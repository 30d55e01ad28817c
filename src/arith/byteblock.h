// Blocks whose residuals all lie in -128..127, coded as bytes by the
// arithmetic coder. Layout in the packed bit stream:
//
//   type (Rice 1) | [coefCount (Rice 2) | folded coefs (Rice 2 each)] |
//   L (12 plain bits) | payload: floor(L/8) bytes, then the top L mod 8 bits
//
// The coefficient list is present when coefCount >= 0. A residual r travels as
// the byte r + 128 (its low 8 bits plus 128, modulo 256). The payload is not
// byte-aligned in the stream.
#pragma once

#include <cstdint>

#include "stream/stream.h"

namespace zr {

// True when every value v satisfies -128 <= v <= 127 (true for count 0).
bool fitsInByte(const int32_t* values, int count);
// Exact bits of writeByteBlock, or 8 * count when the residuals do not fit.
// coefCount -1: no coefficient list.
uint32_t byteBlockCost(const int32_t* residuals, int count, int type, const int32_t* coefs,
                       int coefCount);
// Writes the block. The caller makes sure the cost is below 8 * count and at
// most 4095 bits, so the payload is complete and L fits its 12-bit field.
// False when writing the length or the payload fails (the stream's ioError).
// byteBlockCost when that is below limit; otherwise a value of at least limit,
// or 8 * count when the residuals do not fit. For pricing against a budget.
uint32_t byteBlockCostBelow(const int32_t* residuals, int count, int type, const int32_t* coefs,
                            int coefCount, uint32_t limit);
// byteBlockCostBelow for residuals whose smallest value is lowest and largest
// highest, both within -128 .. 127 (so they fit), count >= 1. With payload
// (count bytes) and payloadBits, a cost below limit and below 8 * count
// comes with the payload and its length in bits, as writeByteBlock would
// code them.
uint32_t byteBlockCostBelowInRange(const int32_t* residuals, int count, int type, const int32_t* coefs,
                                   int coefCount, uint32_t limit, int32_t lowest, int32_t highest,
                                   uint8_t* payload = nullptr, uint32_t* payloadBits = nullptr);
bool writeByteBlock(BitSink& s, const int32_t* residuals, int count, int type, const int32_t* coefs,
                    int coefCount);
// writeByteBlock with the payload (length bits) already coded from the count
// residuals.
bool writeByteBlockPayload(BitSink& s, int count, int type, const int32_t* coefs, int coefCount,
                           const uint8_t* payload, uint32_t length);
// Reads the length and payload of a block whose type and coefficients the caller
// has read, and decodes count residuals. Returns false for a payload length that
// cannot belong to a block of count residuals (a damaged archive): more bits
// than the count + 2 bytes the decoder reads from. A damaged payload of a
// possible length is not detected: it decodes to wrong residuals.
bool readByteBlock(Stream& s, int32_t* residuals, int count);

}  // namespace zr
