// The analysis kernels for NEON (Advanced SIMD, on every ARM64 processor):
// the exact lag sums and the single-precision chains, both with fused
// multiply-adds. Built on ARM64 only.
//
// The portable forms already become NEON code there, but without the fused
// multiply-add, which the build forbids the compiler to form on its own. It
// is written out here only where it rounds exactly as the portable step
// does; each kernel says why. The residual has no form here: the portable
// one already compiles to multiply-adds by lane that reuse their loads, and
// NEON has no wider integer multiply-add to gain from.
#include <arm_neon.h>

#include <algorithm>

#include "toolkit/lpc_internal.h"
#include "platform/compiler.h"

namespace zr::lpc_detail {

namespace {

// The lags lag .. lag + D - 1, two positions to a vector, two vectors of
// positions a step: 2 D independent sums. Every lag of the group has a term
// from position lag + D - 1 on; the earlier terms and those after the last
// whole step are added one by one.
template <int D>
ZR_ALWAYS_INLINE void lagSumsGroupNeon(const double* xd, int n, int lag, int64_t* out) {
    float64x2_t lo[D], hi[D];
    ZR_UNROLL(8)
    for (int d = 0; d < D; ++d) lo[d] = hi[d] = vdupq_n_f64(0.0);
    const int start = lag + D - 1;
    int i = start;
    for (; i + 4 <= n; i += 4) {
        const float64x2_t a = vld1q_f64(xd + i);
        const float64x2_t b = vld1q_f64(xd + i + 2);
        const double* p = xd + i - lag;
        ZR_UNROLL(8)
        for (int d = 0; d < D; ++d) {
            lo[d] = vfmaq_f64(lo[d], a, vld1q_f64(p - d));
            hi[d] = vfmaq_f64(hi[d], b, vld1q_f64(p + 2 - d));
        }
    }
    // The sums leave the registers only here (indexed below, they would be
    // kept in memory across the loop).
    double r[D];
    ZR_UNROLL(8)
    for (int d = 0; d < D; ++d) r[d] = vaddvq_f64(vaddq_f64(lo[d], hi[d]));
    const int from = std::min(start, n);
    for (int d = 0; d < D; ++d) {
        for (int h = lag + d; h < from; ++h) r[d] += xd[h] * xd[h - lag - d];
        for (int t = std::max(i, lag + d); t < n; ++t) r[d] += xd[t] * xd[t - lag - d];
        out[lag + d] = (int64_t)r[d];
    }
}

// One pass of the single-precision chains over the whole block, four lags
// to a vector and G vectors (all in registers) of lags; see lagSumsSingleKernel
// for the reversed block rv and its zeros.
template <int G>
ZR_ALWAYS_INLINE void lagSumsSinglePassNeon(const float* rv, const float* xf, int n, float* sums) {
    float32x4_t acc[G];
    ZR_UNROLL(32)
    for (int g = 0; g < G; ++g) acc[g] = vdupq_n_f32(0.0f);
    for (int i = 0; i < n; ++i) {
        const float32x4_t xi = vdupq_n_f32(xf[i]);
        const float* base = rv + (n - 1 - i);
        ZR_UNROLL(32)
        for (int g = 0; g < G; ++g) acc[g] = vfmaq_f32(acc[g], xi, vld1q_f32(base + 4 * g));
    }
    ZR_UNROLL(32)
    for (int g = 0; g < G; ++g) vst1q_f32(sums + 4 * g, acc[g]);
}

}  // namespace

// Eight lags to a group, four for a last group that needs no more (the LP
// levels' orders 2 and 4). In a fast block (loadFastBlock) every product is
// an integer of at most 2^40 and every partial sum, in any order, one of at
// most 2^50: the fused multiply-add's one rounding, like the two of the
// portable form, rounds nothing away. Fills out[0 .. maxLag rounded up to a multiple
// of 4, minus 1], at most maxLag + 8 values.
void lagSumsNeon(const double* xd, int n, int maxLag, int64_t* out) {
    for (int lag = 0; lag <= maxLag; lag += 8) {
        if (maxLag - lag < 4) {
            lagSumsGroupNeon<4>(xd, n, lag, out);
            return;
        }
        lagSumsGroupNeon<8>(xd, n, lag, out);
    }
}

// The single-precision chains: each step is s = round(s + x[i] x[i-lag]), the
// product exact and only the sum rounded to single. A fast block's values
// (at most 2^20) are exact singles, so the multiply-add of singles forms that
// same exact s + x[i] x[i-lag] (an integer below 2^51) and rounds it once, to
// nearest even, as the portable form rounds its exact double sum. The quiet stretches need no
// telling apart (exactSinglePrefix): a rounding that changes nothing there
// changes nothing here either. (Rounding the product to single before adding,
// as a multiply and an add of singles would, is not that step: products of
// 16-bit values reach 2^30.)
void lagSumsSingleNeon(const double* xd, int n, int maxLag, float* out) {
    constexpr int G = (kMaxLpcOrder + 4) / 4;  // every lag in one pass: 18 of the 32 registers
    float rv[kFastBlock + 4 * G], xf[kFastBlock];
    for (int t = 0; t < n; ++t) {
        rv[t] = (float)xd[n - 1 - t];
        xf[t] = (float)xd[t];
    }
    float sums[4 * G];
    // Few lags (the LP levels) take a short pass.
    if (maxLag < 12) {
        for (int t = n; t < n + 12; ++t) rv[t] = 0.0f;
        lagSumsSinglePassNeon<3>(rv, xf, n, sums);
    } else {
        for (int t = n; t < n + 4 * G; ++t) rv[t] = 0.0f;
        lagSumsSinglePassNeon<G>(rv, xf, n, sums);
    }
    for (int lag = 0; lag <= maxLag; ++lag) out[lag] = sums[lag];
}

}  // namespace zr::lpc_detail
