// Placeholder until the codec is built.
#include "lp/lp.h"
#include "driver/fatal.h"

namespace zr {
void lpDecode(Stream&, Stream& out, int testMode) { corruptBlock(out, testMode); }
}  // namespace zr
