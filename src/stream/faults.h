// Fault injection for tests: block writes that fail as on a full disk.
#pragma once

#include <cstdint>

namespace zr {

// The n-th block write to a real file (counted from the call, 1-based) and
// every later one fails as a full disk would. 0 disables.
void failWritesAfter(uint64_t n);

// For the stream's write-out: true when this block write is to fail.
bool injectedWriteFault();

}  // namespace zr
