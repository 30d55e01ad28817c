// The analysis kernels for SSE2 (every x86-64 processor): single-precision
// lag sums two lanes wide, and the residual of 16-bit values in pairs.
// Built on x86-64 only.
#include <immintrin.h>

#include "toolkit/lpc_internal.h"

namespace zr::lpc_detail {

struct Sse2Lanes {
    static constexpr int W = 2;
    using D = __m128d;
    static D zero() { return _mm_setzero_pd(); }
    static D broadcast(double v) { return _mm_set1_pd(v); }
    static D load(const double* p) { return _mm_loadu_pd(p); }
    // The product and sum are formed in double; the trip through single then rounds the running
    // sum once per step. Narrowing leaves both results in the low half, which is what the widening
    // reads back.
    static D step(D acc, D x, D v) {
        return _mm_cvtps_pd(_mm_cvtpd_ps(_mm_add_pd(acc, _mm_mul_pd(x, v))));
    }
    // Without the trip through single, so it matches step only while the sum is exactly
    // representable as a single.
    static D stepExact(D acc, D x, D v) { return _mm_add_pd(acc, _mm_mul_pd(x, v)); }
    static void store(double* p, D v) { _mm_storeu_pd(p, v); }
};

void lagSumsSingleSse2(const double* xd, int n, int maxLag, int exact, float* out) {
    lagSumsSingleKernel<Sse2Lanes, 12>(xd, n, maxLag, exact, out);
}

void residualPairsSse2(const int32_t* x, int n, const int32_t* coefs, int order, const PairInput& in,
                       int32_t* res) {
    const uint32_t* q = in.q + order;
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        // Starting at 15 makes the later shift by 4 round up: a weighted sum of 17 gives 32 >> 4 =
        // 2, and -15 gives 0.
        __m128i a = _mm_set1_epi32(15), b = a;
        for (int p = 0; p < in.pairs; ++p) {
            const __m128i w = _mm_set1_epi32((int32_t)in.w[p]);
            // Each 32-bit entry of q holds two 16-bit values, so one madd adds two products per
            // lane and the next pair lies two entries back.
            a = _mm_add_epi32(a,
                              _mm_madd_epi16(_mm_loadu_si128((const __m128i*)(q + i - 1 - 2 * p)), w));
            b = _mm_add_epi32(b,
                              _mm_madd_epi16(_mm_loadu_si128((const __m128i*)(q + i + 3 - 2 * p)), w));
        }
        const __m128i xa = _mm_loadu_si128((const __m128i*)(x + i));
        const __m128i xb = _mm_loadu_si128((const __m128i*)(x + i + 4));
        // The shift must be arithmetic, as predictions can be negative.
        _mm_storeu_si128((__m128i*)(res + i), _mm_sub_epi32(xa, _mm_srai_epi32(a, 4)));
        _mm_storeu_si128((__m128i*)(res + i + 4), _mm_sub_epi32(xb, _mm_srai_epi32(b, 4)));
    }
    // With n = 21 the loop stops at i = 16 and the last five residuals are left to this call;
    // below 8 it gets them all.
    residualTail(x, i, n, coefs, order, res);
}

}  // namespace zr::lpc_detail
