// The features record and the portable-kernel switch (see cpu.h).
#include "platform/cpu.h"

#include <atomic>

#include "platform/compiler.h"

namespace zr {

namespace {
std::atomic<bool> gPortable{false};
const CpuFeatures kNone{};
}  // namespace

const CpuFeatures& cpuFeatures() {
    static const CpuFeatures probed = probeCpu();
    return gPortable.load(std::memory_order_relaxed) ? kNone : probed;
}

void usePortableKernels(bool on) { gPortable.store(on, std::memory_order_relaxed); }
bool portableKernels() { return gPortable.load(std::memory_order_relaxed); }

#if !ZR_X86_64 && !ZR_AARCH64
CpuFeatures probeCpu() { return CpuFeatures{}; }
#endif

}  // namespace zr
