// Placeholder until the codec is built.
#include "lp/lp.h"
#include "driver/fatal.h"

namespace zr {
void lpEncode(Stream&, Stream&, int) { fatalError("\nError: Invalid data encountered.\n"); }
}  // namespace zr
