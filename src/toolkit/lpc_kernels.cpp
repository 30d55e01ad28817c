// The exact sums and the integer residual of the linear-prediction
// analysis, each in the form the processor runs best: the lag sums of a
// block (exact integers, in double lanes while they fit, else 128-bit), the
// 16-bit build's single-precision lag chains, and the LPC residual. The
// forms of one instruction set are in lpc_sse2.cpp, lpc_avx2.cpp (x86-64)
// and lpc_neon.cpp (ARM64); the portable forms here are what other processors run and what tests
// compare those with. Every form gives the same values.
#include "platform/cpu.h"
#include "toolkit/lpc.h"
#include "toolkit/lpc_internal.h"

#include <cstring>

#include "platform/compiler.h"

namespace zr {

using namespace lpc_detail;

namespace {

// The portable forms of the exact sums, in vector code the compiler maps
// onto each processor's vectors (SSE2, NEON).
void lagSumsPortable(const double* xd, int n, int maxLag, int64_t* out) {
    lagSumsKernel<Doubles2, 2>(xd, n, maxLag, out);
}
void residualPortable(const int32_t* x, int n, const int32_t* c, int order, int32_t* res) {
    residualKernel<Words4, 4>(x, n, c, order, res);
}

}  // namespace

// Off under usePortableKernels, so that tests run the code older processors
// take.
bool lpc_detail::haveAvx2() {
#ifdef ZR_LPC_AVX2
    const CpuFeatures& cpu = cpuFeatures();
    return cpu.avx2 && cpu.fma;
#else
    return false;
#endif
}

#ifdef ZR_LPC_NEON
namespace {
// Off under usePortableKernels, like haveAvx2.
bool haveNeon() { return cpuFeatures().neon; }
}  // namespace
#endif

void lpc_detail::lagSumsFast(const double* xd, int n, int maxLag, int64_t* out) {
#ifdef ZR_LPC_AVX2
    if (haveAvx2()) return lagSumsAvx2(xd, n, maxLag, out);
#endif
#ifdef ZR_LPC_NEON
    if (haveNeon()) return lagSumsNeon(xd, n, maxLag, out);
#endif
    lagSumsPortable(xd, n, maxLag, out);
}

// Any other block: 128-bit integer sums, exact for any int32 values.
void lpc_detail::lagSumsWide(const int32_t* x, int n, int maxLag, Int128* out) {
    for (int lag = 0; lag <= maxLag; ++lag) {
        Int128 s = 0;
        for (int i = lag; i < n; ++i) s += (Int128)((int64_t)x[i - lag] * (int64_t)x[i]);
        out[lag] = s;
    }
}

namespace {

#ifndef ZR_LPC_SSE2
// The single-precision lanes in portable vector code (NEON on ARM64).
struct PortableLanes {
    static constexpr int W = 2;
    using D = Doubles2;
    static D zero() { return D{0.0, 0.0}; }
    static D broadcast(double v) { return D{v, v}; }
    static D load(const double* p) {
        D v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    static D step(D acc, D x, D v) {
        D t = acc + x * v;
        for (int w = 0; w < W; ++w) t[w] = (double)(float)t[w];
        return t;
    }
    static D stepExact(D acc, D x, D v) { return acc + x * v; }
    static void store(double* p, D v) { std::memcpy(p, &v, sizeof v); }
};

void lagSumsSinglePortable(const double* xd, int n, int maxLag, int exact, float* out) {
    lagSumsSingleKernel<PortableLanes, 12>(xd, n, maxLag, exact, out);
}
#endif

// Without multiply-add: the chains of positions below exact need no
// rounding (exactSinglePrefix).
void lagSumsSingleFast(const double* xd, int n, int maxLag, int exact, float* out) {
#ifdef ZR_LPC_SSE2
    lagSumsSingleSse2(xd, n, maxLag, exact, out);
#else
    lagSumsSinglePortable(xd, n, maxLag, exact, out);
#endif
}

// Any other block: the same chains with 128-bit integer sums (the partial sum
// is an integer-valued single), exact for int32 values.
void lagSumsSingleWide(const int32_t* x, int n, int maxLag, float* out) {
    for (int lag = 0; lag <= maxLag; ++lag) {
        float s = 0.0f;
        for (int i = lag; i < n; ++i)
            s = (float)((Int128)s + (Int128)((int64_t)x[i - lag] * (int64_t)x[i]));
        out[lag] = s;
    }
}

#ifdef ZR_LPC_SSE2
bool residualInPairs(const int32_t* x, int n, const int32_t* coefs, int order, int32_t* res) {
    PairInput in;
#ifdef ZR_LPC_AVX2
    if (haveAvx2()) {
        if (!loadPairsAvx2(x, n, coefs, order, in)) return false;
        residualPairsAvx2(x, n, coefs, order, in, res);
        return true;
    }
#endif
    if (!loadPairs(x, n, coefs, order, in)) return false;
    residualPairsSse2(x, n, coefs, order, in, res);
    return true;
}
#else
// The plain vector residual of lpcResidual is the portable form.
bool residualInPairs(const int32_t*, int, const int32_t*, int, int32_t*) { return false; }
#endif

}  // namespace

void lpc_detail::singleLagSums(const int32_t* x, int n, int maxLag, float* out) {
    double xd[kFastBlock];
    if (!loadFastBlock(x, n, xd)) return lagSumsSingleWide(x, n, maxLag, out);
#ifdef ZR_LPC_AVX2
    if (haveAvx2()) return lagSumsSingleAvx2(xd, n, maxLag, out);
#endif
#ifdef ZR_LPC_NEON
    if (haveNeon()) return lagSumsSingleNeon(xd, n, maxLag, out);
#endif
    const int exact = exactSinglePrefix(x, n);
    if (exact < n) return lagSumsSingleFast(xd, n, maxLag, exact, out);
    // A quiet block: every chain is exact, so its result is the exact sum,
    // which the faster kernel forms.
    int64_t sums[kMaxLpcOrder + 8];  // lags in fours or eights
    lagSumsFast(xd, n, maxLag, sums);
    for (int j = 0; j <= maxLag; ++j) out[j] = (float)sums[j];
}

void lpcResidual(const int32_t* x, int n, const int32_t* coefs, int order, int32_t* res) {
    // Wrapping 32-bit arithmetic, done unsigned so it is defined; the shift
    // is arithmetic (floor division by 16).
    if (residualInPairs(x, n, coefs, order, res)) return;
#ifdef ZR_LPC_AVX2
    if (haveAvx2()) return residualAvx2(x, n, coefs, order, res);
#endif
    residualPortable(x, n, coefs, order, res);
}

}  // namespace zr
