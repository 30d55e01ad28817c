// Placeholder until the codec is built.
#include "elp/elp.h"
#include "driver/fatal.h"

namespace zr {
void elpDecode(Stream&, Stream& out, int testMode) { corruptBlock(out, testMode); }
}  // namespace zr
