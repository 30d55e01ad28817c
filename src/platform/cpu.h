// The processor's features, probed once, and the test switch that makes
// every kernel take its portable form.
#pragma once

namespace zr {

// What the kernels may use. All false on a processor without them, on an
// architecture without such kernels, and while usePortableKernels is on.
struct CpuFeatures {
    // x86-64
    bool sse41 = false;
    bool pclmul = false;
    bool vpclmulqdq = false;  // with the 256-bit registers (AVX2)
    bool avx2 = false;        // with the operating system's support of its registers
    bool fma = false;
    bool bmi2 = false;
    bool lzcnt = false;
    // ARM64
    bool crc32 = false;  // the ARMv8 CRC32 instructions
    bool pmull = false;  // 64-bit carry-less multiplication
    bool neon = false;   // Advanced SIMD
};

// The features in force: the probed ones, or none under usePortableKernels.
// The probe runs once, on first use; the call is cheap after that.
const CpuFeatures& cpuFeatures();

// For tests: with on set, the kernels that have versions for processor
// extensions take their portable code, as on a processor without those
// extensions. Off by default.
void usePortableKernels(bool on);
bool portableKernels();

// The processor's own features, whatever usePortableKernels says (one file
// per architecture: cpu_x86.cpp, cpu_arm64.cpp; none elsewhere).
CpuFeatures probeCpu();

}  // namespace zr
