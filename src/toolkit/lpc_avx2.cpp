// The analysis kernels for AVX2 and FMA, chosen at run time (platform/cpu):
// lag sums eight lags at a time, the residual eight lanes wide, the
// single-precision lag sums, and the recursions carried in double with
// bounds. Built on x86-64 only; each function carries its target.
#include <immintrin.h>

#include <algorithm>

#include "toolkit/lpc_internal.h"
#include "platform/compiler.h"

namespace zr::lpc_detail {

// Eight lags at a time, four positions per step, with FMA (exact here). The
// lagged vectors of lags L + 4 .. L + 7 at position i are those of lags L ..
// L + 3 at position i - 4, kept from the step before, so a step loads five
// vectors for eight products. The few terms before the first full step and
// after the last are added one by one. Fills out[0 .. maxLag rounded up to a
// multiple of 8, minus 1].
ZR_TARGET("avx2,fma") void lagSumsAvx2(const double* xd, int n, int maxLag, int64_t* out) {
    for (int lag = 0; lag <= maxLag; lag += 8) {
        __m256d acc[8];
        for (int d = 0; d < 8; ++d) acc[d] = _mm256_setzero_pd();
        const int start = lag + 7;  // the first position every lag of the group reaches
        int i = start;
        if (start + 4 <= n) {
            __m256d prev[4];
            for (int d = 0; d < 4; ++d) prev[d] = _mm256_loadu_pd(xd + start - 4 - lag - d);
            for (; i + 4 <= n; i += 4) {
                const __m256d xi = _mm256_loadu_pd(xd + i);
                __m256d cur[4];
                for (int d = 0; d < 4; ++d) cur[d] = _mm256_loadu_pd(xd + i - lag - d);
                for (int d = 0; d < 4; ++d) {
                    acc[d] = _mm256_fmadd_pd(xi, cur[d], acc[d]);
                    acc[d + 4] = _mm256_fmadd_pd(xi, prev[d], acc[d + 4]);
                }
                for (int d = 0; d < 4; ++d) prev[d] = cur[d];
            }
        }
        alignas(32) double lanes[8][4];
        for (int d = 0; d < 8; ++d) _mm256_store_pd(lanes[d], acc[d]);
        for (int d = 0; d < 8; ++d) {
            double r = (lanes[d][0] + lanes[d][1]) + (lanes[d][2] + lanes[d][3]);
            const int from = std::min(start, n);
            for (int h = lag + d; h < from; ++h) r += xd[h] * xd[h - lag - d];
            for (int t = std::max(i, lag + d); t < n; ++t) r += xd[t] * xd[t - lag - d];
            out[lag + d] = (int64_t)r;
        }
    }
}
ZR_TARGET("avx2") void residualAvx2(const int32_t* x, int n, const int32_t* c, int order, int32_t* res) {
    residualKernel<Words8, 8>(x, n, c, order, res);
}

// The single-precision chains as multiply-adds of singles, eight lags to a
// vector: a fast block's values are exact singles, and the step's exact
// result (the partial sum plus the product, an integer below 2^51, which the
// 64-bit sum holds exactly) rounded once to single is what the multiply-add
// gives. So the chains need no separate rounding, and no exact stretch
// (exactSinglePrefix) needs telling apart.
template <int G>
ZR_TARGET("avx2,fma")
ZR_ALWAYS_INLINE void lagSumsSinglePassAvx2(const float* rv, const float* xf, int n, float* sums) {
    __m256 acc[G];
    for (int g = 0; g < G; ++g) acc[g] = _mm256_setzero_ps();
    for (int i = 0; i < n; ++i) {
        const __m256 xi = _mm256_set1_ps(xf[i]);
        const float* base = rv + (n - 1 - i);
        for (int g = 0; g < G; ++g) acc[g] = _mm256_fmadd_ps(xi, _mm256_loadu_ps(base + 8 * g), acc[g]);
    }
    for (int g = 0; g < G; ++g) _mm256_storeu_ps(sums + 8 * g, acc[g]);
}

ZR_TARGET("avx2,fma") void lagSumsSingleAvx2(const double* xd, int n, int maxLag, float* out) {
    constexpr int G = (kMaxLpcOrder + 8) / 8;  // every lag in one pass
    float rv[kFastBlock + 8 * G], xf[kFastBlock];
    for (int t = 0; t < n; ++t) {
        rv[t] = (float)xd[n - 1 - t];
        xf[t] = (float)xd[t];
    }
    float sums[8 * G];
    if (maxLag < 16) {
        for (int t = n; t < n + 16; ++t) rv[t] = 0.0f;
        lagSumsSinglePassAvx2<2>(rv, xf, n, sums);
    } else {
        for (int t = n; t < n + 8 * G; ++t) rv[t] = 0.0f;
        lagSumsSinglePassAvx2<G>(rv, xf, n, sums);
    }
    for (int lag = 0; lag <= maxLag; ++lag) out[lag] = sums[lag];
}

ZR_TARGET("avx2")
void residualPairsAvx2(const int32_t* x, int n, const int32_t* coefs, int order, const PairInput& in,
                       int32_t* res) {
    const uint32_t* q = in.q + order;
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        __m256i a = _mm256_set1_epi32(15), b = a;
        for (int p = 0; p < in.pairs; ++p) {
            const __m256i w = _mm256_set1_epi32((int32_t)in.w[p]);
            a = _mm256_add_epi32(
                a, _mm256_madd_epi16(_mm256_loadu_si256((const __m256i*)(q + i - 1 - 2 * p)), w));
            b = _mm256_add_epi32(
                b, _mm256_madd_epi16(_mm256_loadu_si256((const __m256i*)(q + i + 7 - 2 * p)), w));
        }
        const __m256i xa = _mm256_loadu_si256((const __m256i*)(x + i));
        const __m256i xb = _mm256_loadu_si256((const __m256i*)(x + i + 8));
        _mm256_storeu_si256((__m256i*)(res + i), _mm256_sub_epi32(xa, _mm256_srai_epi32(a, 4)));
        _mm256_storeu_si256((__m256i*)(res + i + 8), _mm256_sub_epi32(xb, _mm256_srai_epi32(b, 4)));
    }
    residualTail(x, i, n, coefs, order, res);
}
// The range test and the pairing vectorise too.
ZR_TARGET("avx2")
bool loadPairsAvx2(const int32_t* x, int n, const int32_t* coefs, int order, PairInput& in) {
    return loadPairs(x, n, coefs, order, in);
}

// The natural logarithm of four arguments (within 2^-1000 .. 2^1000, see
// lnRange): y = 2^e m with m in [sqrt(1/2), sqrt(2)), ln y = e ln 2 +
// 2 atanh(s), s = (m - 1) / (m + 1), |s| <= 0.1716, the series to s^15 / 15.
// The series' remainder is below 2 |s|^17 / 17 / (1 - s^2) < 1.2e-14; ln 2 is
// split so that e ln 2 is exact in its high part; the roundings add at most
// 2^-52 |ln y| and a few units of 2^-53 in the part from m. So b = ln y x
// 0.5 / ln 2 is within 1e-14 + 2^-51 |b| of the extended B before its
// rounding (whose logarithm is within a unit of its last place of ln y); the
// margin |b| 2^-46 + 2^-44 used with it covers that several times over.
ZR_TARGET("avx2,fma") ZR_ALWAYS_INLINE __m256d lnVector(__m256d y) {
    const __m256i bits = _mm256_castpd_si256(y);
    __m256d m = _mm256_castsi256_pd(
        _mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi64x(0x000FFFFFFFFFFFFFll)),
                        _mm256_set1_epi64x(0x3FF0000000000000ll)));
    // The biased exponent (0 .. 2047) as a double: its bits added to those
    // of 2^52 give 2^52 plus it, exactly.
    const __m256i biased = _mm256_srli_epi64(bits, 52);
    __m256d ed = _mm256_sub_pd(_mm256_sub_pd(_mm256_castsi256_pd(_mm256_add_epi64(
                                                 biased, _mm256_set1_epi64x(0x4330000000000000ll))),
                                             _mm256_set1_pd(0x1p52)),
                               _mm256_set1_pd(1023.0));
    const __m256d high = _mm256_cmp_pd(m, _mm256_set1_pd(1.4142135623730951), _CMP_GT_OQ);
    m = _mm256_blendv_pd(m, _mm256_mul_pd(m, _mm256_set1_pd(0.5)), high);
    ed = _mm256_add_pd(ed, _mm256_and_pd(high, _mm256_set1_pd(1.0)));
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d sv = _mm256_div_pd(_mm256_sub_pd(m, one), _mm256_add_pd(m, one));
    const __m256d z = _mm256_mul_pd(sv, sv);
    __m256d p = _mm256_set1_pd(1.0 / 15);
    p = _mm256_fmadd_pd(p, z, _mm256_set1_pd(1.0 / 13));
    p = _mm256_fmadd_pd(p, z, _mm256_set1_pd(1.0 / 11));
    p = _mm256_fmadd_pd(p, z, _mm256_set1_pd(1.0 / 9));
    p = _mm256_fmadd_pd(p, z, _mm256_set1_pd(1.0 / 7));
    p = _mm256_fmadd_pd(p, z, _mm256_set1_pd(1.0 / 5));
    p = _mm256_fmadd_pd(p, z, _mm256_set1_pd(1.0 / 3));
    p = _mm256_fmadd_pd(p, z, one);
    const __m256d lnm = _mm256_mul_pd(_mm256_add_pd(sv, sv), p);
    constexpr double kLn2High = 0.693147180369123816490;  // 32 significant bits
    constexpr double kLn2Low = 1.90821492927058770002e-10;
    return _mm256_add_pd(_mm256_mul_pd(ed, _mm256_set1_pd(kLn2High)),
                         _mm256_fmadd_pd(ed, _mm256_set1_pd(kLn2Low), lnm));
}

// Lanes of y within 2^-1000 .. 2^1000, where lnVector holds.
ZR_TARGET("avx2,fma") ZR_ALWAYS_INLINE __m256d lnRange(__m256d y) {
    return _mm256_and_pd(_mm256_cmp_pd(y, _mm256_set1_pd(0x1p-1000), _CMP_GE_OQ),
                         _mm256_cmp_pd(y, _mm256_set1_pd(0x1p1000), _CMP_LE_OQ));
}

ZR_TARGET("avx2,fma") ZR_ALWAYS_INLINE __m256d vabs(__m256d v) {
    return _mm256_and_pd(v, _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFFll)));
}

// The recursion (k, the order loop and its order tests) for L lanes (4, 8 or 12, blocks of the same n and maxOrder)
// carried in double, one lane in each slot of a vector, with a bound on how
// far each value can lie from the extended value the recursion forms. The
// values that leave the recursion are all single-precision results (a[i],
// B) and comparisons (E > 0, the order test); each is taken only where the
// bound makes it certain. A lane where one is not (or that starts out of
// range) is returned in the mask of lanes for recurse to do again, so every
// result is the extended recursion's own. Bounds, for the j-th step:
// - acc: the extended sum is within (j - 2) 2^-64 S of the exact sum of the
//   products (S the sum of their magnitudes); the compensated double sum
//   within j^2 2^-106 S, the exact first difference R[j] - acc adds nothing
//   and the sum of the parts one rounding: dNum = j 2^-63 S + 2^-88 S +
//   2^-51 |num|.
// - kj = num / E (E above 4 dE): dK = (dNum + |kj| dE) / (E - dE) +
//   2^-51 |kj|, widened by 2^-40 for its own roundings (so is every bound).
// - The update a[i] - kj a[j-i], computed as h = a - p, p = kj m, with kj
//   in double: h is within 2^-53 (|h| + |p|) of a - kj m for that kj, the
//   extended result within 2^-63 (|h| + |p|) of the exact value; the margin
//   2^-46 (|h| + |kj| |m|) + 2^-1000 (underflow) covers both, |m| dK the
//   error of kj.
// - E' = E (1 - kj^2): dQ = dK (2 |kj| + dK) + 2^-51 kj^2, dT = dQ +
//   2^-51 |t|, dE' = dE (|t| + dT) + E dT + 2^-51 |E t|; E' must exceed
//   4 dE'.
// - B from y = c0 E': over E's interval ln y moves by at most
//   2 dE / (E - dE) (times 1.001 for y's rounding and the logarithm's), and
//   with lnVector's margin the interval of b is closed; B is certain when
//   both ends round to one float.
// hi + p into hi, its rounding error (exact) added to lo.
ZR_TARGET("avx2,fma") ZR_ALWAYS_INLINE void twoSum(__m256d& hi, __m256d& lo, __m256d p) {
    const __m256d sum = _mm256_add_pd(hi, p);
    const __m256d bp = _mm256_sub_pd(sum, hi);
    lo = _mm256_add_pd(lo,
                       _mm256_add_pd(_mm256_sub_pd(hi, _mm256_sub_pd(sum, bp)), _mm256_sub_pd(p, bp)));
    hi = sum;
}

template <int L>
ZR_TARGET("avx2,fma")
int recurseBoundedAvx2(const Correlation<LpcPrecision::Extended>* c, int n, int maxOrder, Choice* out) {
    static_assert(L % 4 == 0 && L <= 12, "lanes in whole vectors");
    constexpr int G = L / 4;
    constexpr int K = kMaxLpcOrder + 1;
    // R reversed (rr[K - m] = R[m]) and a, held as doubles (a's values are
    // singles), one lane per slot.
    alignas(32) double rr[K + 1][L];
    alignas(32) double buffers[2][kMaxLpcOrder + 2][L];
    double(*a)[L] = buffers[0];
    double(*next)[L] = buffers[1];
    std::memset(buffers, 0, sizeof buffers);
    const float c0 = (float)((Extended)kC0 / (Extended)n);
    float b[L], best[L];
    int32_t k[L];
    bool live[L];
    alignas(32) double ed[L], de[L];
    int redo = 0;
    for (int l = 0; l < L; ++l) {
        for (int m = 0; m <= maxOrder; ++m) rr[K - m][l] = c[l].r[m];
        k[l] = 0;
        b[l] = best[l] = 0.0f;
        out[l].order = 0;
        live[l] = true;
        ed[l] = (double)c[l].e;
        de[l] = ed[l] * 0x1p-52;
        if (c[l].e != 0) {
            b[l] = bitsPerSample(c0, c[l].e);
            best[l] = (float)((Extended)b[l] * (Extended)n);
            k[l] = roundBits(b[l]);
        }
        if (!(ed[l] > 4 * de[l]) || !(ed[l] < 0x1p1000)) {
            // An empty block or one out of range: the plain recursion.
            live[l] = false;
            redo |= 1 << l;
        }
    }
    const __m256d tiny = _mm256_set1_pd(0x1p-1000);
    const __m256d grow = _mm256_set1_pd(1.0 + 0x1p-40);
    const __m256d updateMargin = _mm256_set1_pd(0x1p-46);

    int penalty = 5;
    for (int j = 1; j <= maxOrder; ++j, penalty += 5) {
        int running = 0;
        for (int l = 0; l < L; ++l) running += live[l];
        if (!running) break;
        // The step in phases over the G vectors of lanes: the inner
        // products; k and its bound (a chain of two divisions per vector);
        // the updates; E', B and their bounds (a logarithm and a division).
        // Each vector's operations are exactly those of a step of its own,
        // only their order across the vectors changes: the chains of the
        // short phases run side by side instead of one after another (a
        // twentieth of zr32's time at -c5 on stereo).
        __m256d accHi[G], accLo[G], mags[G];
        for (int g = 0; g < G; ++g) {
            const int o = 4 * g;
            // acc as two interleaved compensated sums (hi + lo, each
            // addition's error kept exactly), and the sum of the magnitudes
            // of its products.
            __m256d hi0 = _mm256_setzero_pd(), lo0 = hi0, hi1 = hi0, lo1 = hi0, mag = hi0;
            int i = 1;
            for (; i + 1 < j; i += 2) {
                const __m256d p0 = _mm256_mul_pd(_mm256_load_pd(a[i] + o),
                                                 _mm256_load_pd(rr[K - j + i] + o));
                const __m256d p1 = _mm256_mul_pd(_mm256_load_pd(a[i + 1] + o),
                                                 _mm256_load_pd(rr[K - j + i + 1] + o));
                twoSum(hi0, lo0, p0);
                twoSum(hi1, lo1, p1);
                mag = _mm256_add_pd(mag, _mm256_add_pd(vabs(p0), vabs(p1)));
            }
            if (i < j) {
                const __m256d p0 = _mm256_mul_pd(_mm256_load_pd(a[i] + o),
                                                 _mm256_load_pd(rr[K - j + i] + o));
                twoSum(hi0, lo0, p0);
                mag = _mm256_add_pd(mag, vabs(p0));
            }
            twoSum(hi0, lo1, hi1);  // hi0 + lo0 + lo1 is the sum
            accHi[g] = hi0;
            accLo[g] = _mm256_add_pd(lo0, lo1);
            mags[g] = mag;
        }
        __m256d kvs[G], perMs[G], dKs[G];
        __m128 unsure[G];
        for (int g = 0; g < G; ++g) {
            const int o = 4 * g;
            // num = R[j] - hi - lo with the first difference exact too.
            const __m256d rj = _mm256_load_pd(rr[K - j] + o);
            const __m256d d1 = _mm256_sub_pd(rj, accHi[g]);
            const __m256d bd = _mm256_sub_pd(d1, rj);
            const __m256d d1err = _mm256_add_pd(
                _mm256_sub_pd(rj, _mm256_sub_pd(d1, bd)),
                _mm256_sub_pd(_mm256_setzero_pd(), _mm256_add_pd(accHi[g], bd)));
            const __m256d num = _mm256_add_pd(d1, _mm256_sub_pd(d1err, accLo[g]));
            // The extended sum's own error dominates: (j - 2) 2^-64 S; the
            // compensated one's is below j^2 2^-106 S.
            const __m256d dAcc = _mm256_mul_pd(mags[g], _mm256_set1_pd((double)j * 0x1p-63 + 0x1p-88));
            const __m256d dNum = _mm256_fmadd_pd(vabs(num), _mm256_set1_pd(0x1p-51),
                                                 _mm256_mul_pd(dAcc, grow));
            const __m256d e = _mm256_load_pd(ed + o), dE = _mm256_load_pd(de + o);
            const __m256d kv = _mm256_div_pd(num, e);
            const __m256d dKv = _mm256_fmadd_pd(
                vabs(kv), _mm256_set1_pd(0x1p-51),
                _mm256_div_pd(_mm256_fmadd_pd(_mm256_mul_pd(vabs(kv), grow), dE, dNum),
                              _mm256_sub_pd(e, dE)));
            const __m256d dk = _mm256_mul_pd(dKv, grow);
            // a[j] = kj rounded to single, where certain.
            const __m128 klo = _mm256_cvtpd_ps(_mm256_sub_pd(kv, dk));
            const __m128 khi = _mm256_cvtpd_ps(_mm256_add_pd(kv, dk));
            _mm256_store_pd(next[j] + o, _mm256_cvtps_pd(klo));
            unsure[g] = _mm_cmpneq_ps(klo, khi);
            kvs[g] = kv;
            // The update's margin: |p| (= |kj| |a[j-i]|) enters it through
            // |a[j-i]|, together with kj's error.
            perMs[g] = _mm256_fmadd_pd(vabs(kv), _mm256_mul_pd(updateMargin, grow), dk);
            // The bounds of E' = E (1 - kj^2) need kj's error too.
            dKs[g] = dk;
        }
        for (int g = 0; g < G; ++g) {
            const int o = 4 * g;
            const __m256d kv = kvs[g], perM = perMs[g];
            for (int t = 1; t < j; ++t) {
                const __m256d ad = _mm256_load_pd(a[t] + o);
                const __m256d md = _mm256_load_pd(a[j - t] + o);
                const __m256d h = _mm256_sub_pd(ad, _mm256_mul_pd(kv, md));
                const __m256d err = _mm256_fmadd_pd(vabs(md), perM,
                                                    _mm256_fmadd_pd(vabs(h), updateMargin, tiny));
                const __m128 ulo = _mm256_cvtpd_ps(_mm256_sub_pd(h, err));
                const __m128 uhi = _mm256_cvtpd_ps(_mm256_add_pd(h, err));
                _mm256_store_pd(next[t] + o, _mm256_cvtps_pd(ulo));
                unsure[g] = _mm_or_ps(unsure[g], _mm_cmpneq_ps(ulo, uhi));
            }
            redo |= _mm_movemask_ps(unsure[g]) << o;
        }
        for (int g = 0; g < G; ++g) {
            const int o = 4 * g;
            const __m256d kv = kvs[g], dk = dKs[g];
            const __m256d e = _mm256_load_pd(ed + o), dE = _mm256_load_pd(de + o);
            // E' = E (1 - kj^2) and its bound.
            const __m256d q = _mm256_mul_pd(kv, kv);
            const __m256d dQ = _mm256_fmadd_pd(
                q, _mm256_set1_pd(0x1p-51),
                _mm256_mul_pd(_mm256_mul_pd(dk, _mm256_fmadd_pd(vabs(kv), _mm256_set1_pd(2.0), dk)),
                              grow));
            const __m256d tq = _mm256_sub_pd(_mm256_set1_pd(1.0), q);
            const __m256d dT = _mm256_fmadd_pd(vabs(tq), _mm256_set1_pd(0x1p-51),
                                               _mm256_mul_pd(dQ, grow));
            const __m256d e2 = _mm256_mul_pd(e, tq);
            const __m256d dE2 = _mm256_mul_pd(
                _mm256_fmadd_pd(
                    dE, _mm256_add_pd(vabs(tq), dT),
                    _mm256_fmadd_pd(e, dT, _mm256_mul_pd(vabs(e2), _mm256_set1_pd(0x1p-51)))),
                grow);
            // E' must be certainly positive, and well above its bound.
            redo |= _mm256_movemask_pd(
                        _mm256_cmp_pd(e2, _mm256_mul_pd(dE2, _mm256_set1_pd(4.0)), _CMP_LE_OQ))
                    << o;
            _mm256_store_pd(ed + o, e2);
            _mm256_store_pd(de + o, dE2);
            // B over E's interval.
            const __m256d y = _mm256_mul_pd(e2, _mm256_set1_pd((double)c0));
            const __m256d bv = _mm256_mul_pd(lnVector(y), _mm256_set1_pd(kHalfOverLn2));
            const __m256d widthE = _mm256_div_pd(
                _mm256_mul_pd(dE2, _mm256_set1_pd(2.0 * kHalfOverLn2 * 1.001)), _mm256_sub_pd(e2, dE2));
            const __m256d margin = _mm256_add_pd(
                widthE, _mm256_fmadd_pd(vabs(bv), _mm256_set1_pd(0x1p-46), _mm256_set1_pd(0x1p-44)));
            const __m128 blo = _mm256_cvtpd_ps(_mm256_sub_pd(bv, margin));
            const __m128 bhi = _mm256_cvtpd_ps(_mm256_add_pd(bv, margin));
            alignas(16) float bs[4];
            _mm_store_ps(bs, blo);
            redo |= (_mm_movemask_ps(_mm_cmpneq_ps(blo, bhi)) | (~_mm256_movemask_pd(lnRange(y)) & 15))
                    << o;
            for (int w = 0; w < 4; ++w) b[o + w] = bs[w];
        }
        std::swap(a, next);
        for (int l = 0; l < L; ++l) {
            if (!live[l]) continue;
            if (redo & (1 << l)) {
                live[l] = false;  // left to the plain recursion
                continue;
            }
            if (!acceptOrder(b[l], n, penalty, best[l])) continue;
            k[l] = roundBits(b[l]);
            out[l].order = j;
            for (int t = 1; t <= j; ++t) out[l].a[t - 1] = (float)a[t][l];
        }
    }
    for (int l = 0; l < L; ++l) out[l].k = k[l] < 0 ? 0 : k[l];
    return redo;
}

// The lanes where t = x + y (rounded to double) rounded to single is what
// x + y rounded to a 64-bit mantissa and then to single gives: t in the
// normal single range or 0, and either not exactly halfway between two
// adjacent singles or exactly x + y (then both round that same value).
// (Rounding is monotonic and keeps every halfway point, which has 25 bits;
// a sum not halfway rounds, in either format, to a value on its own side of
// each halfway point, or onto it, which in double would make t halfway.)
ZR_TARGET("avx2,fma") ZR_ALWAYS_INLINE __m256d singleSafe(__m256d t, __m256d x, __m256d y) {
    const __m256i bits = _mm256_castpd_si256(t);
    const __m256i low = _mm256_and_si256(bits, _mm256_set1_epi64x((1ll << 29) - 1));
    const __m256d halfway = _mm256_castsi256_pd(_mm256_cmpeq_epi64(low, _mm256_set1_epi64x(1ll << 28)));
    // The exact rounding error of x + y (TwoSum).
    const __m256d by = _mm256_sub_pd(t, x);
    const __m256d err = _mm256_add_pd(_mm256_sub_pd(x, _mm256_sub_pd(t, by)), _mm256_sub_pd(y, by));
    const __m256d inexact = _mm256_cmp_pd(err, _mm256_setzero_pd(), _CMP_NEQ_UQ);
    const __m256d mag = vabs(t);
    const __m256d normal = _mm256_and_pd(_mm256_cmp_pd(mag, _mm256_set1_pd(0x1p-126), _CMP_GE_OQ),
                                         _mm256_cmp_pd(mag, _mm256_set1_pd(0x1p127), _CMP_LT_OQ));
    const __m256d zero = _mm256_cmp_pd(t, _mm256_setzero_pd(), _CMP_EQ_OQ);
    return _mm256_andnot_pd(_mm256_and_pd(halfway, inexact), _mm256_or_pd(normal, zero));
}

// The cheap part of singleSafe, gathered over a loop of sums t: whether
// any t has the halfway pattern, and the range of |t|. A lane where none
// does and every |t| lies in 2^-126 .. 2^127 (normal, so the pattern is
// the halfway test) had singleSafe at every t; only a lane that fails the
// screen (a halfway pattern, a 0, a value out of range: rare) needs the
// full test, which the loop then repeats for its vector.
struct SafeScreen {
    __m256d halfway, lo, hi;
};

ZR_TARGET("avx2,fma") ZR_ALWAYS_INLINE void screenStart(SafeScreen& s) {
    s.halfway = _mm256_setzero_pd();
    s.lo = _mm256_set1_pd(1.0);
    s.hi = _mm256_set1_pd(1.0);
}

ZR_TARGET("avx2,fma") ZR_ALWAYS_INLINE void screenAdd(SafeScreen& s, __m256d t) {
    const __m256i low = _mm256_and_si256(_mm256_castpd_si256(t), _mm256_set1_epi64x((1ll << 29) - 1));
    s.halfway = _mm256_or_pd(
        s.halfway, _mm256_castsi256_pd(_mm256_cmpeq_epi64(low, _mm256_set1_epi64x(1ll << 28))));
    const __m256d mag = vabs(t);
    s.lo = _mm256_min_pd(s.lo, mag);
    s.hi = _mm256_max_pd(s.hi, mag);
}

// The lanes that fail the screen. A NaN can be lost by min and max, but only
// a lane already left to the plain recursion computes one (its inputs are
// finite otherwise), and callers mask those lanes out.
ZR_TARGET("avx2,fma") ZR_ALWAYS_INLINE int screenFailed(const SafeScreen& s) {
    const __m256d out = _mm256_or_pd(_mm256_cmp_pd(s.lo, _mm256_set1_pd(0x1p-126), _CMP_LT_OQ),
                                     _mm256_cmp_pd(s.hi, _mm256_set1_pd(0x1p127), _CMP_NLT_UQ));
    return _mm256_movemask_pd(_mm256_or_pd(s.halfway, out));
}

ZR_TARGET("avx2,fma") ZR_ALWAYS_INLINE __m256d toSingle(__m256d v) {
    return _mm256_cvtps_pd(_mm256_cvtpd_ps(v));
}

// The lanes of the vector at o where singleSafe fails for some sum t of the
// chain of acc at step j (r: R reversed, from R[j] on), the chain formed again.
template <int L>
ZR_TARGET("avx2,fma")
__m256d accUnsafe(const double (*a)[L], const double (*r)[L], const float (*af)[L], const float (*rf)[L],
                  int j, int o) {
    const __m256d allOnes = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    __m128 chain = _mm_setzero_ps();
    __m256d unsafe = _mm256_setzero_pd();
    for (int i = 1; i < j; ++i) {
        const __m256d p = _mm256_mul_pd(_mm256_load_pd(a[i] + o), _mm256_load_pd(r[i] + o));
        const __m256d prev = _mm256_cvtps_pd(chain);
        const __m256d t = _mm256_add_pd(prev, p);
        unsafe = _mm256_or_pd(unsafe, _mm256_andnot_pd(singleSafe(t, prev, p), allOnes));
        chain = _mm_fmadd_ps(_mm_load_ps(af[i] + o), _mm_load_ps(rf[i] + o), chain);
    }
    return unsafe;
}

// recurse<Single> for L lanes (4, 8 or 12), one lane per vector slot, singles
// held as doubles. The single-precision chains of acc and the update round
// sums of a single and an exact product (every product of two singles is
// exact in double): done in double and rounded to single, which is the
// result wherever singleSafe holds (the negated product is exact too). kj and E round quotients and products
// of few roundings: taken where a margin of 2^-48 of the value (the
// double and extended roundings are below 2^-51) rounds to one single. B's
// argument c0 E is exact in double; B as in bitsFromArgument. A lane where
// anything is uncertain is returned for recurse to do again.
template <int L>
ZR_TARGET("avx2,fma")
int recurseSingleAvx2(const Correlation<LpcPrecision::Single>* c, int n, int maxOrder, Choice* out) {
    static_assert(L % 4 == 0 && L <= 12, "lanes in whole vectors");
    constexpr int G = L / 4;
    constexpr int K = kMaxLpcOrder + 1;
    alignas(32) double rr[K + 1][L];
    alignas(32) double buffers[2][kMaxLpcOrder + 2][L];
    double(*a)[L] = buffers[0];
    double(*next)[L] = buffers[1];
    std::memset(buffers, 0, sizeof buffers);
    // The same values as singles, for the chain of acc.
    alignas(16) float rf[K + 1][L];
    alignas(16) float singles[2][kMaxLpcOrder + 2][L];
    float(*af)[L] = singles[0];
    float(*nextf)[L] = singles[1];
    std::memset(singles, 0, sizeof singles);
    const float c0 = (float)((Extended)kC0 / (Extended)n);
    float b[L], best[L];
    int32_t k[L];
    bool live[L];
    alignas(32) double ev[L];
    alignas(16) float bv[L];  // B where the vector logarithm makes it certain
    int bvSure = 0;
    int redo = 0;
    for (int l = 0; l < L; ++l) {
        for (int m = 0; m <= maxOrder; ++m) rr[K - m][l] = rf[K - m][l] = c[l].r[m];
        k[l] = 0;
        b[l] = best[l] = 0.0f;
        out[l].order = 0;
        live[l] = true;
        ev[l] = (double)c[l].e;
        if (c[l].e != 0) {
            b[l] = bitsPerSample(c0, (Extended)c[l].e);
            best[l] = (float)((Extended)b[l] * (Extended)n);
            k[l] = roundBits(b[l]);
        }
        if (!(c[l].e > 0)) {
            live[l] = false;  // E not positive: the plain recursion
            redo |= 1 << l;
        }
    }
    const __m256d margin = _mm256_set1_pd(0x1p-48);
    const __m256d allOnes = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    int penalty = 5;
    for (int j = 1; j <= maxOrder; ++j, penalty += 5) {
        int running = 0;
        for (int l = 0; l < L; ++l) running += live[l];
        if (!running) break;
        // The chain of acc is the float multiply-add: the exact a[i] R[j-i]
        // + acc rounded once to single. Where singleSafe holds for its
        // double sum t, that is what t rounded to single gives (t lies
        // strictly between the same two halfway points as the exact sum, or
        // is it), so the chain's latency is one multiply-add, and the test
        // stays off it. The loop screens t; the full test (accSafe) runs
        // only for a vector with a live lane that fails the screen.
        SafeScreen screen[G];
        __m128 acc[G];
        for (int g = 0; g < G; ++g) {
            acc[g] = _mm_setzero_ps();
            screenStart(screen[g]);
        }
        for (int i = 1; i < j; ++i) {
            for (int g = 0; g < G; ++g) {
                const __m256d p = _mm256_mul_pd(_mm256_load_pd(a[i] + 4 * g),
                                                _mm256_load_pd(rr[K - j + i] + 4 * g));
                screenAdd(screen[g], _mm256_add_pd(_mm256_cvtps_pd(acc[g]), p));
                acc[g] = _mm_fmadd_ps(_mm_load_ps(af[i] + 4 * g), _mm_load_ps(rf[K - j + i] + 4 * g),
                                      acc[g]);
            }
        }
        // Then, in phases over the vectors as in recurseBoundedAvx2: their k
        // side by side, their updates, their E' and B side by side.
        __m256d kvs[G], bads[G];
        for (int g = 0; g < G; ++g) {
            const int o = 4 * g;
            const int liveLanes = ~(redo >> o) & 15;
            const __m256d unsafe = screenFailed(screen[g]) & liveLanes
                                       ? accUnsafe<L>(a, rr + K - j, af, rf + K - j, j, o)
                                       : _mm256_setzero_pd();
            const __m256d e = _mm256_load_pd(ev + o);
            // kj = (R[j] - acc) / E, rounded to single.
            const __m256d kq = _mm256_div_pd(
                _mm256_sub_pd(_mm256_load_pd(rr[K - j] + o), _mm256_cvtps_pd(acc[g])), e);
            const __m256d kw = _mm256_mul_pd(vabs(kq), margin);
            const __m256d klo = toSingle(_mm256_sub_pd(kq, kw));
            const __m256d kv = toSingle(_mm256_add_pd(kq, kw));
            bads[g] = _mm256_or_pd(unsafe, _mm256_cmp_pd(klo, kv, _CMP_NEQ_UQ));
            _mm256_store_pd(next[j] + o, kv);
            _mm_store_ps(nextf[j] + o, _mm256_cvtpd_ps(kv));
            kvs[g] = kv;
        }
        for (int g = 0; g < G; ++g) {
            const int o = 4 * g;
            const int liveLanes = ~(redo >> o) & 15;
            const __m256d kv = kvs[g];
            // The update, screened the same way.
            SafeScreen updates;
            screenStart(updates);
            for (int t = 1; t < j; ++t) {
                const __m256d h = _mm256_sub_pd(_mm256_load_pd(a[t] + o),
                                                _mm256_mul_pd(kv, _mm256_load_pd(a[j - t] + o)));
                screenAdd(updates, h);
                const __m128 hf = _mm256_cvtpd_ps(h);
                _mm_store_ps(nextf[t] + o, hf);
                _mm256_store_pd(next[t] + o, _mm256_cvtps_pd(hf));
            }
            if (screenFailed(updates) & liveLanes) {
                for (int t = 1; t < j; ++t) {
                    const __m256d ad = _mm256_load_pd(a[t] + o);
                    const __m256d mp = _mm256_mul_pd(kv, _mm256_load_pd(a[j - t] + o));
                    const __m256d h = _mm256_sub_pd(ad, mp);
                    bads[g] = _mm256_or_pd(
                        bads[g], _mm256_andnot_pd(singleSafe(h, ad, _mm256_sub_pd(_mm256_setzero_pd(), mp)),
                                                  allOnes));
                }
            }
        }
        for (int g = 0; g < G; ++g) {
            const int o = 4 * g;
            const __m256d kv = kvs[g];
            const __m256d e = _mm256_load_pd(ev + o);
            __m256d bad = bads[g];
            // E' = E (1 - kj^2), rounded to single.
            const __m256d eq = _mm256_mul_pd(e,
                                             _mm256_sub_pd(_mm256_set1_pd(1.0), _mm256_mul_pd(kv, kv)));
            const __m256d ew = _mm256_mul_pd(vabs(eq), margin);
            const __m256d elo = toSingle(_mm256_sub_pd(eq, ew));
            const __m256d e2 = toSingle(_mm256_add_pd(eq, ew));
            bad = _mm256_or_pd(bad, _mm256_cmp_pd(elo, e2, _CMP_NEQ_UQ));
            // E' must be positive (in single: at least the smallest normal).
            bad = _mm256_or_pd(bad, _mm256_cmp_pd(e2, _mm256_set1_pd(0x1p-126), _CMP_LT_OQ));
            _mm256_store_pd(ev + o, e2);
            redo |= _mm256_movemask_pd(bad) << o;
            // B from c0 E' (exact in double), as in recurseBoundedAvx2 with
            // E' exact: where both ends of lnVector's margin round to one
            // float, that is B; elsewhere bitsFromArgument decides.
            const __m256d y = _mm256_mul_pd(e2, _mm256_set1_pd((double)c0));
            const __m256d bd = _mm256_mul_pd(lnVector(y), _mm256_set1_pd(kHalfOverLn2));
            const __m256d bm = _mm256_fmadd_pd(vabs(bd), _mm256_set1_pd(0x1p-46),
                                               _mm256_set1_pd(0x1p-44));
            const __m128 blo = _mm256_cvtpd_ps(_mm256_sub_pd(bd, bm));
            const __m128 bhi = _mm256_cvtpd_ps(_mm256_add_pd(bd, bm));
            _mm_store_ps(bv + o, blo);
            const int sure = _mm_movemask_ps(_mm_cmpeq_ps(blo, bhi)) & _mm256_movemask_pd(lnRange(y));
            bvSure = (bvSure & ~(15 << o)) | (sure << o);
        }
        std::swap(a, next);
        std::swap(af, nextf);
        for (int l = 0; l < L; ++l) {
            if (!live[l]) continue;
            if (redo & (1 << l)) {
                live[l] = false;  // left to the plain recursion
                continue;
            }
            // c0 E is exact in double (two singles).
            b[l] = bvSure & (1 << l) ? bv[l] : bitsFromArgument((double)c0 * ev[l]);
            if (!acceptOrder(b[l], n, penalty, best[l])) continue;
            k[l] = roundBits(b[l]);
            out[l].order = j;
            for (int t = 1; t <= j; ++t) out[l].a[t - 1] = (float)a[t][l];
        }
    }
    for (int l = 0; l < L; ++l) out[l].k = k[l] < 0 ? 0 : k[l];
    return redo;
}

template int recurseBoundedAvx2<4>(const Correlation<LpcPrecision::Extended>*, int, int, Choice*);
template int recurseBoundedAvx2<8>(const Correlation<LpcPrecision::Extended>*, int, int, Choice*);
template int recurseBoundedAvx2<12>(const Correlation<LpcPrecision::Extended>*, int, int, Choice*);
template int recurseSingleAvx2<4>(const Correlation<LpcPrecision::Single>*, int, int, Choice*);
template int recurseSingleAvx2<8>(const Correlation<LpcPrecision::Single>*, int, int, Choice*);
template int recurseSingleAvx2<12>(const Correlation<LpcPrecision::Single>*, int, int, Choice*);

}  // namespace zr::lpc_detail
