// The x86-64 feature probe (CPUID), built on x86-64 only.
#include <cpuid.h>

#include "platform/cpu.h"

namespace zr {

CpuFeatures probeCpu() {
    CpuFeatures f;
    __builtin_cpu_init();
    f.sse41 = __builtin_cpu_supports("sse4.1");
    f.pclmul = __builtin_cpu_supports("pclmul");
    f.avx2 = __builtin_cpu_supports("avx2");
    f.fma = __builtin_cpu_supports("fma");
    f.bmi2 = __builtin_cpu_supports("bmi2");
    unsigned a, b, c, d;
    // LZCNT (ABM) is bit 5 of ECX in leaf 0x80000001, VPCLMULQDQ bit 10 of
    // ECX in leaf 7: asked directly, since not every compiler's
    // __builtin_cpu_supports has names for them. The AVX2 test covers the
    // operating system's support of the 256-bit registers.
    f.lzcnt = __get_cpuid(0x80000001u, &a, &b, &c, &d) && (c & (1u << 5)) != 0;
    f.vpclmulqdq = f.avx2 && __get_cpuid_count(7, 0, &a, &b, &c, &d) && (c & (1u << 10)) != 0;
    return f;
}

}  // namespace zr
