// Placeholder until the codec is built.
#include "dif/dif.h"
#include "driver/fatal.h"

namespace zr {
void difEncode(Stream&, Stream&) { fatalError("\nError: Invalid data encountered.\n"); }
}  // namespace zr
