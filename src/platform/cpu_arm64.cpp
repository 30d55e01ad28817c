// The ARM64 feature probe, built on ARM64 only.
#include "platform/cpu.h"

#if defined(__linux__)
#include <sys/auxv.h>
#endif

namespace zr {

CpuFeatures probeCpu() {
    CpuFeatures f;
    // Advanced SIMD is part of every ARM64 processor (the compiler's own
    // code assumes it); the field exists so that the portable switch can
    // turn its kernels off.
    f.neon = true;
#if defined(__linux__)
    // HWCAP_CRC32 and HWCAP_PMULL of the Linux ARM64 ABI.
    const unsigned long hw = getauxval(AT_HWCAP);
    f.crc32 = (hw & (1ul << 7)) != 0;
    f.pmull = (hw & (1ul << 4)) != 0;
#elif defined(__APPLE__)
    // Every Apple ARM64 processor has both.
    f.crc32 = true;
    f.pmull = true;
#endif
    return f;
}

}  // namespace zr
