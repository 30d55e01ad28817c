// Linear-prediction analysis (order choice, Levinson-Durbin, 1/16
// quantisation, residual parameter) and the integer LPC residual.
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

// ZR_LPC_SSE2 and ZR_LPC_AVX2 (set by the build on x86-64) bring in the
// kernels of lpc_sse2.cpp and lpc_avx2.cpp; -DZR_LPC_NO_AVX2 leaves the
// AVX2 ones out (to check the SSE2 ones against them on a machine that has
// AVX2).
#if defined(ZR_LPC_NO_AVX2)
#undef ZR_LPC_AVX2
#endif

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

// Off under usePortableKernels, so that tests run the code older processors
// take.
bool haveAvx2() {
#ifdef ZR_LPC_AVX2
    const CpuFeatures& cpu = cpuFeatures();
    return cpu.avx2 && cpu.fma;
#else
    return false;
#endif
}

void lagSumsFast(const double* xd, int n, int maxLag, int64_t* out) {
#ifdef ZR_LPC_AVX2
    if (haveAvx2()) return lagSumsAvx2(xd, n, maxLag, out);
#endif
    lagSumsPortable(xd, n, maxLag, out);
}

// Any other block: 128-bit integer sums, exact for any int32 values.
void lagSumsWide(const int32_t* x, int n, int maxLag, __int128* out) {
    for (int lag = 0; lag <= maxLag; ++lag) {
        __int128 s = 0;
        for (int i = lag; i < n; ++i) s += (__int128)((int64_t)x[i - lag] * (int64_t)x[i]);
        out[lag] = s;
    }
}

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
            s = (float)((__int128)s + (__int128)((int64_t)x[i - lag] * (int64_t)x[i]));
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

// ---- the analysis ---------------------------------------------------------

// The highest order a block of n values allows (and the working arrays).
int clampOrder(int maxOrder, int n) {
    if (maxOrder >= n) maxOrder = n - 1;
    if (maxOrder > kMaxLpcOrder) maxOrder = kMaxLpcOrder;
    return maxOrder < 0 ? 0 : maxOrder;
}

}  // namespace

void lpc_detail::singleLagSums(const int32_t* x, int n, int maxLag, float* out) {
    double xd[kFastBlock];
    if (!loadFastBlock(x, n, xd)) return lagSumsSingleWide(x, n, maxLag, out);
#ifdef ZR_LPC_AVX2
    if (haveAvx2()) return lagSumsSingleAvx2(xd, n, maxLag, out);
#endif
    const int exact = exactSinglePrefix(x, n);
    if (exact < n) return lagSumsSingleFast(xd, n, maxLag, exact, out);
    // A quiet block: every chain is exact, so its result is the exact sum,
    // which the faster kernel forms.
    int64_t sums[kMaxLpcOrder + 8];  // lags in fours or eights
    lagSumsFast(xd, n, maxLag, sums);
    for (int j = 0; j <= maxLag; ++j) out[j] = (float)sums[j];
}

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
            __int128 sums[kMaxLpcOrder + 1] = {};
            lagSumsWide(x, n, maxOrder, sums);
            c.e = extendedFromU128((unsigned __int128)sums[0]);
            for (int j = 1; j <= maxOrder; ++j) c.r[j] = (float)sums[j];
        }
    }
}

// The coefficient update as the recursion rounds it: a - kj x m with a 64-bit mantissa,
// rounded to single precision.
[[gnu::always_inline]] inline float updateExact(float a, float m, Extended kj) {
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

#ifndef ZR_EXTENDED_IS_X87
// The bounded recursions of lpc_avx2.cpp (see recurseBoundedAvx2 and
// recurseSingleAvx2 for the bounds) in portable code, for processors whose
// 64-bit significand is the slow soft one: the recursion carried in double, each result taken only
// where its bound makes it certain, so every result is the extended
// recursion's own; a lane where one is not is returned in the mask for the
// plain recursion to do again. The operations of each lane are those of one
// slot of the AVX2 form; where that one fuses a bound's multiply and add,
// this one rounds twice, which the bounds' growth factor covers; and the
// logarithm is the library's (within an ulp), inside the same margins.
template <int L>
int recurseBoundedPortable(const Correlation<LpcPrecision::Extended>* c, int n, int maxOrder,
                           Choice* out) {
    constexpr int K = kMaxLpcOrder + 1;
    double rr[K + 1][L];
    double buffers[2][kMaxLpcOrder + 2][L];
    double(*a)[L] = buffers[0];
    double(*next)[L] = buffers[1];
    std::memset(buffers, 0, sizeof buffers);
    const float c0 = (float)((Extended)kC0 / (Extended)n);
    float b[L], best[L];
    int32_t k[L];
    bool live[L];
    double ed[L], de[L];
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
            live[l] = false;  // an empty block or one out of range
            redo |= 1 << l;
        }
    }
    constexpr double tiny = 0x1p-1000;
    constexpr double grow = 1.0 + 0x1p-40;
    constexpr double updateMargin = 0x1p-46;
    // hi + p into hi, its rounding error (exact) added to lo.
    const auto twoSum = [](double& hi, double& lo, double p) {
        const double sum = hi + p;
        const double bp = sum - hi;
        lo = lo + ((hi - (sum - bp)) + (p - bp));
        hi = sum;
    };
    int penalty = 5;
    for (int j = 1; j <= maxOrder; ++j, penalty += 5) {
        int running = 0;
        for (int l = 0; l < L; ++l) running += live[l];
        if (!running) break;
        for (int l = 0; l < L; ++l) {
            if (!live[l]) continue;
            double hi0 = 0.0, lo0 = 0.0, hi1 = 0.0, lo1 = 0.0, mag = 0.0;
            int i = 1;
            for (; i + 1 < j; i += 2) {
                const double p0 = a[i][l] * rr[K - j + i][l];
                const double p1 = a[i + 1][l] * rr[K - j + i + 1][l];
                twoSum(hi0, lo0, p0);
                twoSum(hi1, lo1, p1);
                mag = mag + (std::fabs(p0) + std::fabs(p1));
            }
            if (i < j) {
                const double p0 = a[i][l] * rr[K - j + i][l];
                twoSum(hi0, lo0, p0);
                mag = mag + std::fabs(p0);
            }
            twoSum(hi0, lo1, hi1);
            const double accHi = hi0, accLo = lo0 + lo1;
            const double rj = rr[K - j][l];
            const double d1 = rj - accHi;
            const double bd = d1 - rj;
            const double d1err = (rj - (d1 - bd)) + (0.0 - (accHi + bd));
            const double num = d1 + (d1err - accLo);
            const double dAcc = mag * ((double)j * 0x1p-63 + 0x1p-88);
            const double dNum = std::fabs(num) * 0x1p-51 + dAcc * grow;
            const double e = ed[l], dE = de[l];
            const double kv = num / e;
            const double dKv = std::fabs(kv) * 0x1p-51 + (std::fabs(kv) * grow * dE + dNum) / (e - dE);
            const double dk = dKv * grow;
            const float klo = (float)(kv - dk);
            const float khi = (float)(kv + dk);
            next[j][l] = (double)klo;
            bool unsure = klo != khi;
            const double perM = std::fabs(kv) * (updateMargin * grow) + dk;
            for (int t = 1; t < j; ++t) {
                const double ad = a[t][l];
                const double md = a[j - t][l];
                const double h = ad - kv * md;
                const double err = std::fabs(md) * perM + (std::fabs(h) * updateMargin + tiny);
                const float ulo = (float)(h - err);
                const float uhi = (float)(h + err);
                next[t][l] = (double)ulo;
                unsure |= ulo != uhi;
            }
            const double q = kv * kv;
            const double dQ = q * 0x1p-51 + dk * (std::fabs(kv) * 2.0 + dk) * grow;
            const double tq = 1.0 - q;
            const double dT = std::fabs(tq) * 0x1p-51 + dQ * grow;
            const double e2 = e * tq;
            const double dE2 = (dE * (std::fabs(tq) + dT) + (e * dT + std::fabs(e2) * 0x1p-51)) * grow;
            if (e2 <= dE2 * 4.0) unsure = true;  // E' certainly positive, well above its bound
            ed[l] = e2;
            de[l] = dE2;
            const double y = e2 * (double)c0;
            if (!(y >= 0x1p-1000 && y <= 0x1p1000)) {
                unsure = true;
            } else {
                const double bv = std::log(y) * kHalfOverLn2;
                const double widthE = dE2 * (2.0 * kHalfOverLn2 * 1.001) / (e2 - dE2);
                const double margin = widthE + (std::fabs(bv) * 0x1p-46 + 0x1p-44);
                const float blo = (float)(bv - margin);
                const float bhi = (float)(bv + margin);
                unsure |= blo != bhi;
                b[l] = blo;
            }
            if (unsure) redo |= 1 << l;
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

// recurse<Single> the same way (see recurseSingleAvx2 for the argument): the
// single-precision chains done in double and rounded to single wherever
// that is what rounding to 64 bits first gives, kj and E where a margin
// of 2^-48 rounds to one single; a lane where anything is uncertain is
// returned for the plain recursion.
inline bool singleSafe(double t, double x, double y) {
    uint64_t bits;
    std::memcpy(&bits, &t, sizeof bits);
    const bool halfway = (bits & ((1ull << 29) - 1)) == (1ull << 28);
    const double by = t - x;
    const double err = (x - (t - by)) + (y - by);
    const bool inexact = !(err == 0.0);
    const double mag = std::fabs(t);
    const bool normal = mag >= 0x1p-126 && mag < 0x1p127;
    return !(halfway && inexact) && (normal || t == 0.0);
}

inline double toSingle(double v) { return (double)(float)v; }

template <int L>
int recurseSinglePortable(const Correlation<LpcPrecision::Single>* c, int n, int maxOrder, Choice* out) {
    constexpr int K = kMaxLpcOrder + 1;
    double rr[K + 1][L];
    double buffers[2][kMaxLpcOrder + 2][L];
    double(*a)[L] = buffers[0];
    double(*next)[L] = buffers[1];
    std::memset(buffers, 0, sizeof buffers);
    const float c0 = (float)((Extended)kC0 / (Extended)n);
    float b[L], best[L];
    int32_t k[L];
    bool live[L];
    double ev[L];
    int redo = 0;
    for (int l = 0; l < L; ++l) {
        for (int m = 0; m <= maxOrder; ++m) rr[K - m][l] = c[l].r[m];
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
    constexpr double margin = 0x1p-48;
    int penalty = 5;
    for (int j = 1; j <= maxOrder; ++j, penalty += 5) {
        int running = 0;
        for (int l = 0; l < L; ++l) running += live[l];
        if (!running) break;
        for (int l = 0; l < L; ++l) {
            if (!live[l]) continue;
            bool bad = false;
            double acc = 0.0;
            for (int i = 1; i < j; ++i) {
                const double p = a[i][l] * rr[K - j + i][l];
                const double t = acc + p;
                bad |= !singleSafe(t, acc, p);
                acc = toSingle(t);
            }
            const double e = ev[l];
            const double kq = (rr[K - j][l] - acc) / e;
            const double kw = std::fabs(kq) * margin;
            const double klo = toSingle(kq - kw);
            const double kv = toSingle(kq + kw);
            bad |= klo != kv;
            next[j][l] = kv;
            for (int t = 1; t < j; ++t) {
                const double ad = a[t][l];
                const double mp = kv * a[j - t][l];
                const double h = ad - mp;
                bad |= !singleSafe(h, ad, 0.0 - mp);
                next[t][l] = toSingle(h);
            }
            const double eq = e * (1.0 - kv * kv);
            const double ew = std::fabs(eq) * margin;
            const double elo = toSingle(eq - ew);
            const double e2 = toSingle(eq + ew);
            bad |= elo != e2;
            bad |= e2 < 0x1p-126;  // E' positive (in single: at least the smallest normal)
            ev[l] = e2;
            if (bad) redo |= 1 << l;
        }
        std::swap(a, next);
        for (int l = 0; l < L; ++l) {
            if (!live[l]) continue;
            if (redo & (1 << l)) {
                live[l] = false;  // left to the plain recursion
                continue;
            }
            // c0 E is exact in double (two singles).
            b[l] = bitsFromArgument((double)c0 * ev[l]);
            if (!acceptOrder(b[l], n, penalty, best[l])) continue;
            k[l] = roundBits(b[l]);
            out[l].order = j;
            for (int t = 1; t <= j; ++t) out[l].a[t - 1] = (float)a[t][l];
        }
    }
    for (int l = 0; l < L; ++l) out[l].k = k[l] < 0 ? 0 : k[l];
    return redo;
}
#endif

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
