// Placeholder until the codec is built.
#include "arith/arith.h"
#include "driver/fatal.h"

namespace zr {
uint32_t encodeBytes(const uint8_t*, uint8_t*, int) { return 0xFFFFFFFFu; }
}  // namespace zr
