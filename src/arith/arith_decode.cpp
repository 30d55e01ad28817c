// Placeholder until the codec is built.
#include "arith/arith.h"
#include "driver/fatal.h"

namespace zr {
bool decodeBytes(const uint8_t*, int, uint8_t*, int) { return false; }
}  // namespace zr
