// Blocks whose residuals all lie in -128..127, coded as bytes by the
// arithmetic coder: type (Rice 1), optional coefficient list, a 12-bit payload
// length L, then L payload bits.
#pragma once

#include <cstdint>

#include "stream/stream.h"

namespace zr {

bool fitsInByte(const int32_t* values, int count);
// Exact bits of writeByteBlock, or 8 * count when the residuals do not fit.
uint32_t byteBlockCost(const int32_t* residuals, int count, int type, const int32_t* coefs,
                       int coefCount);
bool writeByteBlock(Stream& s, const int32_t* residuals, int count, int type,
                    const int32_t* coefs, int coefCount);
// Reads the length and payload of a block whose type and coefficients the caller
// has read, and decodes count residuals. Returns false for a payload length that
// cannot belong to a block of count residuals (a damaged archive).
bool readByteBlock(Stream& s, int32_t* residuals, int count);

}  // namespace zr
