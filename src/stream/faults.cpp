// The budget of block writes left before the injected full disk.
#include "stream/faults.h"

#include <atomic>

namespace zr {

namespace {

// 0: no fault; 1: exhausted, every write fails; n: n - 1 writes left.
std::atomic<uint64_t> gWriteBudget{0};

}  // namespace

bool injectedWriteFault() {
    uint64_t b = gWriteBudget.load(std::memory_order_relaxed);
    if (b == 0) return false;
    if (b == 1) return true;  // stays exhausted: every later write fails
    gWriteBudget.store(b - 1, std::memory_order_relaxed);
    return false;
}

void failWritesAfter(uint64_t n) { gWriteBudget.store(n, std::memory_order_relaxed); }

}  // namespace zr
