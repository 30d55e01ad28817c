// Placeholder until the codec is built.
#include "dif/dif.h"
#include "driver/fatal.h"

namespace zr {
void difDecode(Stream&, Stream& out, int testMode) { corruptBlock(out, testMode); }
}  // namespace zr
