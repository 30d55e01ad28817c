// Placeholder until the codec is built.
#include "arith/byteblock.h"
#include "driver/fatal.h"

namespace zr {
bool fitsInByte(const int32_t*, int) { return false; }
uint32_t byteBlockCost(const int32_t*, int count, int, const int32_t*, int) { return 8u * (uint32_t)count; }
bool writeByteBlock(Stream&, const int32_t*, int, int, const int32_t*, int) { return false; }
bool readByteBlock(Stream&, int32_t*, int) { return false; }
}  // namespace zr
