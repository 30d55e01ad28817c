// The residual kernels for AVX2 (with LZCNT and BMI2 for the Rice window),
// chosen at run time (platform/cpu). Built on x86-64 only; each function
// carries its target.
#include <immintrin.h>

#include "toolkit/residual_internal.h"

namespace zr::residual_detail {

__attribute__((target("avx2"))) uint32_t quotientSumAvx2(const int32_t* res, int n, int k) {
    return quotientSum(res, n, k);
}
__attribute__((target("avx2"))) void fixedSumsAvx2(const int32_t* x, int n, int32_t* e1, int32_t* e2,
                                                   int32_t* e3, uint32_t sums[4]) {
    fixedSums(x, n, e1, e2, e3, sums);
}

// Orders 5 to 70. The four newest samples are products in registers; the
// older ones, x[i-order] .. x[i-5], are one dot product of eight lanes per
// sample over memory written at least five samples before, so the vector
// loads never wait on a store still in flight. The chunks end at x[i-5]; the
// oldest chunk reaches back before x[i-order] and loads those lanes masked
// off (never touching memory before the history) with zero coefficients.
// P > 0: x is a difference signal, integrated into y by the fixed predictor
// of order P in the same step.
template <int P>
struct VectorPredictor {
    static constexpr int kRecent = 4;
    int32_t* x;
    int order, chunks, pad;
    __m256i mask;
    __m256i k[9];
    uint32_t c0, c1, c2, c3, h0, h1, h2, h3;
    int32_t* y;
    uint32_t ya, yb, yc;  // y[i-1], y[i-2], y[i-3]

    __attribute__((target("avx2")))
    VectorPredictor(int32_t* x_, const int32_t* c, int order_, int32_t* y_)
        : x(x_), order(order_), y(y_) {
        const int old = order - kRecent;  // 1..66
        chunks = (old + 7) / 8;
        pad = chunks * 8 - old;
        // Lane t of chunk m: the coefficient of x[i - kRecent - 8 chunks + 8 m + t].
        alignas(32) int32_t lanes[9 * 8];
        for (int t = 0; t < chunks * 8; ++t) {
            const int j = kRecent + chunks * 8 - 1 - t;
            lanes[t] = j < order ? c[j] : 0;
        }
        alignas(32) int32_t maskLanes[8];
        for (int t = 0; t < 8; ++t) maskLanes[t] = t < pad ? 0 : -1;
        mask = _mm256_load_si256((const __m256i*)maskLanes);
        for (int m = 0; m < chunks; ++m) k[m] = _mm256_load_si256((const __m256i*)(lanes + 8 * m));
        c0 = (uint32_t)c[0], c1 = (uint32_t)c[1], c2 = (uint32_t)c[2], c3 = (uint32_t)c[3];
        h0 = (uint32_t)x[-1], h1 = (uint32_t)x[-2], h2 = (uint32_t)x[-3], h3 = (uint32_t)x[-4];
        ya = P >= 1 ? (uint32_t)y[-1] : 0;
        yb = P >= 2 ? (uint32_t)y[-2] : 0;
        yc = P >= 3 ? (uint32_t)y[-3] : 0;
    }

    __attribute__((target("avx2"), always_inline)) int32_t next(int i, int32_t e) {
        // The oldest chunk starts pad lanes before x[i-order]: an address
        // only, none of those lanes is loaded.
        const int32_t* oldest = x + i - order;
        const int32_t* first = (const int32_t*)((uintptr_t)oldest - sizeof(int32_t) * (uintptr_t)pad);
        __m256i sum = _mm256_mullo_epi32(_mm256_maskload_epi32((const int*)first, mask), k[0]);
        // A plain loop: unrolled by the compiler it spills registers.
#pragma GCC unroll 1
        for (int m = 1; m < chunks; ++m)
            sum = _mm256_add_epi32(
                sum,
                _mm256_mullo_epi32(_mm256_loadu_si256((const __m256i*)(oldest + 8 * m - pad)), k[m]));
        __m128i s4 = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
        s4 = _mm_add_epi32(s4, _mm_shuffle_epi32(s4, 0x4E));
        s4 = _mm_add_epi32(s4, _mm_shuffle_epi32(s4, 0xB1));
        const uint32_t older = (uint32_t)_mm_cvtsi128_si32(s4);
        const uint32_t acc = 15u + older + c3 * h3 + c2 * h2 + c1 * h1 + c0 * h0;
        const uint32_t v = (uint32_t)e + (uint32_t)((int32_t)acc >> 4);
        x[i] = (int32_t)v;
        h3 = h2;
        h2 = h1;
        h1 = h0;
        h0 = v;
        if (P == 0) return (int32_t)v;
        const uint32_t pred = P == 1 ? ya : P == 2 ? 2u * ya - yb : 3u * (ya - yb) + yc;
        const uint32_t w = v + pred;
        y[i] = (int32_t)w;
        yc = yb;
        yb = ya;
        ya = w;
        return (int32_t)w;
    }
};

// The loops of restoreArray and riceRestore once more, for the vector
// predictor: a template without its target could not take the vector code
// inline.
template <class Pred>
__attribute__((target("avx2,lzcnt,bmi2"), always_inline)) inline void restoreVector(const RestoreJob& j,
                                                                                    Pred& pred) {
    const int n = j.n, k = j.k;
    if (!j.s) {
        for (int i = 0; i < n; ++i) pred.next(i, j.e[i]);
        return;
    }
    Stream& s = *j.s;
    RiceWindow w;
    int i = 0;
    while (i < n) {
        takeRiceWindow(s, w);
        while (i < n && w.p <= w.last) {
            refillRiceWindow(w);
            int32_t r;
            if (!riceFromWindow(w, k, r)) break;
            pred.next(i, r);
            if (++i == n) break;
            if (__builtin_expect(riceFromWindow(w, k, r), 1)) {
                pred.next(i, r);
                ++i;
            }
        }
        giveRiceWindow(s, w);
        if (i < n) {
            pred.next(i, readSignedRice(s, k));
            ++i;
        }
    }
}

// The vector kernels, and the scalar ones with lzcnt and the BMI2 shifts for
// the window, for processors that have them.
template <int P>
__attribute__((target("avx2,lzcnt,bmi2"), always_inline)) inline void restoreVectorOf(
    const RestoreJob& j) {
    VectorPredictor<P> pred(P ? j.d : j.x, j.c, j.order, P ? j.x : nullptr);
    restoreVector(j, pred);
}

__attribute__((target("avx2,lzcnt,bmi2"))) void restoreAvx2Target(const RestoreJob& j) {
    if (j.order <= VectorPredictor<0>::kRecent) return restoreScalar(j);
    if (!j.d) return restoreVectorOf<0>(j);
    switch (j.p) {
        case 1: return restoreVectorOf<1>(j);
        case 2: return restoreVectorOf<2>(j);
        default: return restoreVectorOf<3>(j);
    }
}
__attribute__((target("avx2,lzcnt,bmi2"))) void fixedAvx2Target(Stream* s, int32_t* x, const int32_t* e,
                                                                int n, int k, int order) {
    restoreFixed(s, x, e, n, k, order);
}

}  // namespace zr::residual_detail
