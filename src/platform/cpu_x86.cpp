// The x86-64 feature probe (CPUID), built on x86-64 only. The bits are read
// as GCC's __builtin_cpu_supports reads them (tests/platform compares the
// two where it exists): AVX2 and FMA count only where the operating system
// saves the 256-bit registers (OSXSAVE, and XCR0 with the SSE and AVX state).
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#else
#include <cpuid.h>
#endif
#include <immintrin.h>

#include "platform/compiler.h"
#include "platform/cpu.h"

namespace zr {

namespace {

struct CpuidRegs {
    unsigned a = 0, b = 0, c = 0, d = 0;
};

CpuidRegs cpuid(unsigned leaf, unsigned sub) {
    CpuidRegs r;
#if defined(_MSC_VER) && !defined(__clang__)
    int v[4];
    __cpuidex(v, (int)leaf, (int)sub);
    r.a = (unsigned)v[0];
    r.b = (unsigned)v[1];
    r.c = (unsigned)v[2];
    r.d = (unsigned)v[3];
#else
    __cpuid_count(leaf, sub, r.a, r.b, r.c, r.d);
#endif
    return r;
}

// XCR0, the register states the operating system saves (only where CPUID
// reports OSXSAVE).
ZR_TARGET("xsave") unsigned long long enabledStates() { return _xgetbv(0); }

bool bit(unsigned word, int n) { return (word >> n & 1u) != 0; }

}  // namespace

CpuFeatures probeCpu() {
    CpuFeatures f;
    const unsigned maxLeaf = cpuid(0, 0).a;
    const unsigned maxExtended = cpuid(0x80000000u, 0).a;
    if (maxLeaf < 1) return f;
    const CpuidRegs l1 = cpuid(1, 0);
    const bool avxState = bit(l1.c, 27) && (enabledStates() & 0x6) == 0x6;
    f.sse41 = bit(l1.c, 19);
    f.pclmul = bit(l1.c, 1);
    f.fma = avxState && bit(l1.c, 12);
    if (maxLeaf >= 7) {
        const CpuidRegs l7 = cpuid(7, 0);
        f.avx2 = avxState && bit(l7.b, 5);
        f.bmi2 = bit(l7.b, 8);
        f.vpclmulqdq = f.avx2 && bit(l7.c, 10);
    }
    // LZCNT (ABM) is bit 5 of ECX in leaf 0x80000001.
    if (maxExtended >= 0x80000001u) f.lzcnt = bit(cpuid(0x80000001u, 0).c, 5);
    return f;
}

}  // namespace zr
