// Placeholder until the codec is built.
#include "elp/elp.h"
#include "driver/fatal.h"

namespace zr {
void elpEncode(Stream&, Stream&) { fatalError("\nError: Invalid data encountered.\n"); }
}  // namespace zr
