// Linear-prediction analysis: the correlations of a block (and of its
// differences, from the same sums), the Levinson-Durbin recursion with its
// order choice, the 1/16 quantisation and the residual parameter. The sums
// and the residual are in lpc_kernels.cpp, the recursions carried in double
// with bounds in lpc_avx2.cpp and lpc_bounded.cpp.
//
// The analysis decides archive bytes, so every floating-point step below is
// written out with the precision the format's encoder uses: `float` where it
// keeps single precision, `Extended` (toolkit/extended: a 64-bit significand
// rounded as the x87 rounds it, the x87 itself on x86-64) where it keeps
// extended precision, `double` where it rounds to double. Nothing here may be
// reassociated or fused; the build forbids both (-ffp-contract=off, no fast
// math), and float/double are plain IEEE arithmetic (SSE on x86-64, the FPU
// on ARM64), so no hidden excess precision exists. Integer sums that the format forms exactly are exact here
// too, whatever the summation order, which lets them vectorise.
#include "toolkit/lpc.h"

#include "platform/cpu.h"
#include "toolkit/extended.h"
#include "toolkit/lpc_internal.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "platform/compiler.h"

namespace zr {

using namespace lpc_detail;

namespace {

// ---- the analysis ---------------------------------------------------------

// The highest order a block of n values allows (and the working arrays).
int clampOrder(int maxOrder, int n) {
    if (maxOrder >= n) maxOrder = n - 1;
    if (maxOrder > kMaxLpcOrder) maxOrder = kMaxLpcOrder;
    return maxOrder < 0 ? 0 : maxOrder;
}

}  // namespace

namespace {

// What the recursion needs of one block x[0 .. n-1]: c0, the energy E and
// every lag sum R[j].
template <LpcPrecision P>
void correlate(const int32_t* x, int n, int maxOrder, Correlation<P>& c) {
    if constexpr (P == LpcPrecision::Single) {
        singleLagSums(x, n, maxOrder, c.r);
        c.e = c.r[0];
    } else {
        double xd[kFastBlock];
        const bool fast = loadFastBlock(x, n, xd);
        c.r[0] = 0.0f;
        // The energy is below 2^64 for any block the codecs pass and is held
        // exactly; each R[j] is rounded to single precision once.
        if (fast) {
            int64_t sums[kMaxLpcOrder + 8];  // lags in fours or eights
            lagSumsFast(xd, n, maxOrder, sums);
            c.e = (Extended)(uint64_t)sums[0];
            for (int j = 1; j <= maxOrder; ++j) c.r[j] = (float)sums[j];
        } else {
            Int128 sums[kMaxLpcOrder + 1] = {};
            lagSumsWide(x, n, maxOrder, sums);
            c.e = extendedFromU128((UInt128)sums[0]);
            for (int j = 1; j <= maxOrder; ++j) c.r[j] = (float)sums[j];
        }
    }
}

// The coefficient update as the recursion rounds it: a - kj x m with a 64-bit mantissa,
// rounded to single precision.
ZR_ALWAYS_INLINE float updateExact(float a, float m, Extended kj) {
    return (float)((Extended)a - kj * (Extended)m);
}

// The recursion (k, the order loop and its order tests) for Lanes independent blocks of the same n and maxOrder. The
// lanes share nothing; they run side by side only so that the long chains of
// dependent extended-precision additions of one lane overlap with those of
// the others. Every lane performs exactly the operations, in exactly the
// order, of a recursion of its own.
template <LpcPrecision P, int Lanes>
void recurse(const Correlation<P>* c, int n, int maxOrder, Choice* out) {
    constexpr bool single = P == LpcPrecision::Single;
    using Real = RealOf<P>;

    const float c0 = (float)((Extended)kC0 / (Extended)n);
    Real e[Lanes];
    float b[Lanes], best[Lanes];
    int32_t k[Lanes];
    bool live[Lanes];
    float a[Lanes][kMaxLpcOrder + 1];
    float r[Lanes][kMaxLpcOrder + 1];
    for (int l = 0; l < Lanes; ++l) {
        std::memcpy(r[l], c[l].r, sizeof(float) * (size_t)(maxOrder + 1));
        e[l] = c[l].e;
        k[l] = 0;
        b[l] = best[l] = 0.0f;
        out[l].order = 0;
        live[l] = true;
        if (e[l] != 0) {
            b[l] = bitsPerSample(c0, (Extended)e[l]);
            best[l] = (float)((Extended)b[l] * (Extended)n);
            k[l] = roundBits(b[l]);
        }
    }

    int penalty = 5;
    for (int j = 1; j <= maxOrder; ++j, penalty += 5) {
        int running = 0;
        for (int l = 0; l < Lanes; ++l) {
            if (live[l] && !(e[l] > 0)) {
                // Finished: zeros let the lane idle through the shared loop.
                live[l] = false;
                std::memset(r[l], 0, sizeof r[l]);
                std::memset(a[l], 0, sizeof a[l]);
            }
            running += live[l];
        }
        if (!running) break;

        // acc = sum of a[i] R[j - i] for i = 1 .. j - 1, left to right.
        Real acc[Lanes];
        for (int l = 0; l < Lanes; ++l) acc[l] = 0;
        for (int i = 1; i < j; ++i) {
            for (int l = 0; l < Lanes; ++l) {
                if constexpr (single)
                    acc[l] = (float)((Extended)acc[l] + (Extended)a[l][i] * (Extended)r[l][j - i]);
                else
                    acc[l] += (Extended)a[l][i] * (Extended)r[l][j - i];
            }
        }

        for (int l = 0; l < Lanes; ++l) {
            if (!live[l]) continue;
            const Real kj = (Real)(((Extended)r[l][j] - (Extended)acc[l]) / (Extended)e[l]);
            // New a[i] and a[j - i] come from the old pair, so updating the
            // pairs in place gives what updating from a copy of a would.
            float* al = a[l];
            int lo = 1, hi = j - 1;
            for (; lo < hi; ++lo, --hi) {
                const float ai = al[lo], ah = al[hi];
                al[lo] = updateExact(ai, ah, kj);
                al[hi] = updateExact(ah, ai, kj);
            }
            if (lo == hi) al[lo] = updateExact(al[lo], al[lo], kj);
            al[j] = (float)kj;
            e[l] = (Real)((Extended)e[l] * (Extended(1.0) - (Extended)kj * (Extended)kj));
        }
        for (int l = 0; l < Lanes; ++l)
            if (live[l] && e[l] > 0) b[l] = bitsPerSample(c0, (Extended)e[l]);
        for (int l = 0; l < Lanes; ++l) {
            if (!live[l]) continue;
            if (e[l] == 0) {
                k[l] = 0;
            } else if (acceptOrder(b[l], n, penalty, best[l])) {
                k[l] = roundBits(b[l]);
            } else {
                continue;
            }
            out[l].order = j;
            std::memcpy(out[l].a, a[l] + 1, sizeof(float) * (size_t)j);
        }
    }
    for (int l = 0; l < Lanes; ++l) out[l].k = k[l] < 0 ? 0 : k[l];
}

int finish(const Choice& choice, int32_t* coefs, int32_t* k) {
    for (int i = 0; i < choice.order; ++i) coefs[i] = quantiseCoefficient(choice.a[i]);
    *k = choice.k;
    return choice.order;
}

template <LpcPrecision P>
int analyse(const int32_t* x, int n, int32_t* coefs, int32_t* k, int maxOrder) {
    maxOrder = clampOrder(maxOrder, n);
    Correlation<P> c;
    correlate<P>(x, n, maxOrder, c);
    Choice choice;
    recurse<P, 1>(&c, n, maxOrder, &choice);
    return finish(choice, coefs, k);
}

// The exact block sums of x and of its three differences, from the lag sums
// of x alone. A difference d'[i] = d[i] - d[i-1] of a signal d with lag sums
// G(L) = sum for i = L .. n-1 of d[i] d[i-L] has, for 1 <= l <= n - 1,
//   R'(l) = 2 G(l) - G(l+1) - G(l-1) + d[n-1] (d[n-l] - d[n-1-l])
//           + d[-1] (d[l-1] - d[l]),
//   R'(0) = 2 G(0) - 2 G(1) - 2 d[0] d[-1] + d[-1]^2 - d[n-1]^2,
// and R'(l) = 0 for l >= n: each difference costs a few products per lag
// instead of a pass over the block. d[-1] is the value before the block, made
// from x's history as fixedResiduals makes it. Integer arithmetic throughout,
// so the sums are exact. Returns false (nothing filled) unless x and x[-3 ..
// -1] lie within -2^20 .. 2^20 - 1, which keeps every term far inside 64
// bits (|d_3| < 2^23).
bool differenceSums(const int32_t* x, const int32_t* const d[3], int n, int maxOrder,
                    int64_t sums[4][kMaxLpcOrder + 12]) {
    uint32_t bits = 0;
    for (int t = 1; t <= 3; ++t) bits |= (uint32_t)(x[-t] ^ (x[-t] >> 31));
    double xd[kFastBlock];
    if (bits >= (1u << 20) || !loadFastBlock(x, n, xd)) return false;
    lagSumsFast(xd, n, maxOrder + 3, sums[0]);
    const int32_t* signal[3] = {x, d[0], d[1]};
    const int64_t before[3] = {x[-1], (int64_t)x[-1] - x[-2],
                               (int64_t)x[-1] - 2 * (int64_t)x[-2] + x[-3]};
    for (int p = 1; p <= 3; ++p) {
        const int64_t* g = sums[p - 1];
        int64_t* out = sums[p];
        const int32_t* v = signal[p - 1];
        const int64_t h = before[p - 1];
        const int64_t last = v[n - 1];
        const int top = maxOrder + 3 - p;  // the next difference needs one lag more
        out[0] = 2 * g[0] - 2 * g[1] - 2 * v[0] * h + h * h - last * last;
        for (int l = 1; l <= top; ++l) {
            if (l >= n) {
                out[l] = 0;
                continue;
            }
            out[l] = 2 * g[l] - g[l + 1] - g[l - 1] + last * (v[n - l] - v[n - 1 - l]) +
                     h * (v[l - 1] - v[l]);
        }
    }
    return true;
}

// Every signal of the block quiet enough that its single-precision sums
// are the exact ones (exactSinglePrefix).
bool singleSumsExact(const LpcSignals& b, int n) {
    if (!quietBlock(b.x, n)) return false;
    for (const int32_t* d : b.d)
        if (!quietBlock(d, n)) return false;
    return true;
}

// The correlations of one block and its differences: derived from the sums
// of x where they are exact sums (always in extended precision, in single
// precision on quiet blocks).
template <LpcPrecision P>
void correlateWithDifferences(const LpcSignals& b, int n, int maxOrder, Correlation<P> c[4]) {
    int64_t sums[4][kMaxLpcOrder + 12];  // lags up to maxOrder + 3, in eights
    const bool exact = P == LpcPrecision::Extended || singleSumsExact(b, n);
    if (exact && differenceSums(b.x, b.d, n, maxOrder, sums)) {
        for (int p = 0; p < 4; ++p) {
            if constexpr (P == LpcPrecision::Single)
                c[p].e = (float)sums[p][0];  // at most 2^24: exact
            else
                c[p].e = (Extended)(uint64_t)sums[p][0];
            c[p].r[0] = 0.0f;
            for (int j = 1; j <= maxOrder; ++j) c[p].r[j] = (float)sums[p][j];
        }
    } else {
        correlate<P>(b.x, n, maxOrder, c[0]);
        for (int p = 0; p < 3; ++p) correlate<P>(b.d[p], n, maxOrder, c[p + 1]);
    }
}

template <LpcPrecision P, int Blocks>
void analyseWithDifferences(const LpcSignals* blocks, int n, int maxOrder, LpcResult* out) {
    maxOrder = clampOrder(maxOrder, n);
    Correlation<P> c[4 * Blocks];
    for (int b = 0; b < Blocks; ++b) correlateWithDifferences<P>(blocks[b], n, maxOrder, c + 4 * b);
    Choice choice[4 * Blocks];
#ifdef ZR_LPC_AVX2
    if (P == LpcPrecision::Extended && haveAvx2()) {
        const auto* ce = reinterpret_cast<const Correlation<LpcPrecision::Extended>*>(c);
        const int redo = recurseBoundedAvx2<4 * Blocks>(ce, n, maxOrder, choice);
        for (int l = 0; l < 4 * Blocks; ++l)
            if (redo & (1 << l)) recurse<LpcPrecision::Extended, 1>(ce + l, n, maxOrder, choice + l);
    } else if (P == LpcPrecision::Single && haveAvx2()) {
        const auto* cs = reinterpret_cast<const Correlation<LpcPrecision::Single>*>(c);
        const int redo = recurseSingleAvx2<4 * Blocks>(cs, n, maxOrder, choice);
        for (int l = 0; l < 4 * Blocks; ++l)
            if (redo & (1 << l)) recurse<LpcPrecision::Single, 1>(cs + l, n, maxOrder, choice + l);
    } else
#endif
#ifndef ZR_EXTENDED_IS_X87
        if (P == LpcPrecision::Extended) {
        const auto* ce = reinterpret_cast<const Correlation<LpcPrecision::Extended>*>(c);
        const int redo = recurseBoundedPortable<4 * Blocks>(ce, n, maxOrder, choice);
        for (int l = 0; l < 4 * Blocks; ++l)
            if (redo & (1 << l)) recurse<LpcPrecision::Extended, 1>(ce + l, n, maxOrder, choice + l);
    } else if (P == LpcPrecision::Single) {
        const auto* cs = reinterpret_cast<const Correlation<LpcPrecision::Single>*>(c);
        const int redo = recurseSinglePortable<4 * Blocks>(cs, n, maxOrder, choice);
        for (int l = 0; l < 4 * Blocks; ++l)
            if (redo & (1 << l)) recurse<LpcPrecision::Single, 1>(cs + l, n, maxOrder, choice + l);
    } else
#endif
        recurse<P, 4 * Blocks>(c, n, maxOrder, choice);
    for (int s = 0; s < 4 * Blocks; ++s) out[s].order = finish(choice[s], out[s].coefs, &out[s].k);
}

}  // namespace

int32_t quantiseCoefficient(float a) { return floorToInt32((double)(16.0f * a) + 0.5); }

int lpcAnalysis(const int32_t* x, int n, int32_t* coefs, int32_t* k, int maxOrder,
                LpcPrecision precision) {
    if (n < 1) {
        *k = 0;
        return 0;
    }
    if (precision == LpcPrecision::Single)
        return analyse<LpcPrecision::Single>(x, n, coefs, k, maxOrder);
    return analyse<LpcPrecision::Extended>(x, n, coefs, k, maxOrder);
}

void lpcAnalysisWithDifferences(const LpcSignals* blocks, int count, int n, int maxOrder,
                                LpcPrecision precision, LpcResult* out) {
    if (n < 1) {
        for (int s = 0; s < 4 * count; ++s) out[s].order = out[s].k = 0;
        return;
    }
    // The plain extended recursions run best four at a time (eight overflow
    // the x87 registers), the single-precision ones (which round through
    // memory at every step) eight, the AVX2 ones twelve (three vectors of
    // lanes keep the units busier than two).
    if (precision == LpcPrecision::Extended && !haveAvx2()) {
        for (int b = 0; b < count; ++b)
            analyseWithDifferences<LpcPrecision::Extended, 1>(blocks + b, n, maxOrder, out + 4 * b);
        return;
    }
    if (precision == LpcPrecision::Extended) {
        for (; count >= 3; count -= 3, blocks += 3, out += 12)
            analyseWithDifferences<LpcPrecision::Extended, 3>(blocks, n, maxOrder, out);
        for (; count >= 2; count -= 2, blocks += 2, out += 8)
            analyseWithDifferences<LpcPrecision::Extended, 2>(blocks, n, maxOrder, out);
        if (count == 1) analyseWithDifferences<LpcPrecision::Extended, 1>(blocks, n, maxOrder, out);
        return;
    }
    if (haveAvx2())
        for (; count >= 3; count -= 3, blocks += 3, out += 12)
            analyseWithDifferences<LpcPrecision::Single, 3>(blocks, n, maxOrder, out);
    for (; count >= 2; count -= 2, blocks += 2, out += 8)
        analyseWithDifferences<LpcPrecision::Single, 2>(blocks, n, maxOrder, out);
    if (count == 1) analyseWithDifferences<LpcPrecision::Single, 1>(blocks, n, maxOrder, out);
}

}  // namespace zr
