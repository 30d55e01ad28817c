// Placeholder until the codec is built.
#include "toolkit/blocktests.h"
#include "driver/fatal.h"

namespace zr {
int wastedBits(int32_t*, int) { return 32; }
int isConstantBlock(const int32_t*, int) { return 1; }
int argMin(const uint32_t*, int) { return 0; }
}  // namespace zr
