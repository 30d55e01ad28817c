// Linear-prediction analysis (order choice, Levinson-Durbin, 1/16
// quantisation, residual parameter) and the integer LPC residual.
//
// The analysis decides archive bytes, so every floating-point step below is
// written out with the precision the format's encoder uses: `float` where it
// keeps single precision, `long double` (x87, 64-bit mantissa) where it keeps
// extended precision, `double` where it rounds to double. Nothing here may be
// reassociated or fused; the build forbids both (-ffp-contract=off, no fast
// math), and float/double go through SSE on x86-64, so no hidden excess
// precision exists. Integer sums that the format forms exactly are exact here
// too, whatever the summation order, which lets them vectorise.
#include "toolkit/lpc.h"

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace zr {

namespace {

// Chosen once per run by the program (zr16 switches to Single); read by every
// analysis, possibly from several packing threads.
std::atomic<LpcPrecision> gPrecision{LpcPrecision::Extended};

constexpr double kC0 = 0.2402265069591007;  // (ln 2)^2 / 2
constexpr double kLn2 = 0.6931471805599453;

using Quad = __float128;  // 113-bit mantissa: exact for the rare sums below

// Every float-to-integer conversion in the analysis takes an integral value.
// One that does not fit (only reachable from a numerically broken recursion)
// gives INT32_MIN, the x86 "integer indefinite", instead of undefined
// behaviour.
int32_t integralToInt32(double v) {
    if (!(v >= -2147483648.0 && v < 2147483648.0)) return INT32_MIN;
    return (int32_t)v;
}

// k = floor(B + 0.5): the sum rounded to double, then floored.
int32_t roundBits(float b) { return integralToInt32(std::floor((double)b + 0.5)); }

// B = 0.5 x ln(c0 x E) / ln 2. The product is formed with a 64-bit mantissa
// and rounded to double; the logarithm of that double, the halving and the
// division by ln 2 keep a 64-bit mantissa, left to right; B is single.
float bitsPerSample(float c0, long double e) {
    double y = (double)((long double)c0 * e);
    long double l = logl((long double)y);
    return (float)(0.5L * l / (long double)kLn2);
}

// The cost of an order, B x n + penalty, is compared and stored exactly:
// B x n is exact in a 64-bit mantissa (24 x 31 bits), and the sum with the
// penalty almost always is too; TwoSum tells, and the rare inexact sum
// (a tiny |B|) is redone with a 113-bit mantissa, where it is exact.
struct Cost {
    long double sum;  // B x n + penalty, rounded to 64 bits
    long double err;  // exact remainder: the cost is sum + err
    Quad exact() const { return (Quad)sum + (Quad)err; }
};

Cost orderCost(float b, int n, int penalty) {
    long double prod = (long double)b * (long double)n;
    long double pen = (long double)penalty;
    long double s = prod + pen;
    if (!std::isfinite(s)) return {s, 0.0L};
    long double bb = s - prod;
    long double err = (prod - (s - bb)) + (pen - bb);
    return {s, err};
}

// cost < best, exactly. Rounding to 64 bits is monotonic and best is
// representable, so only a sum that rounded onto best needs its remainder.
bool costBelow(const Cost& c, float best) {
    long double b = (long double)best;
    if (c.sum != b || c.err == 0.0L) return c.sum < b;
    return c.err < 0.0L;
}

// The cost rounded once to single precision.
float costToFloat(const Cost& c) {
    if (c.err == 0.0L) return (float)c.sum;
    return (float)c.exact();
}

// ---- block sums -----------------------------------------------------------

// Sums of x[i-lag] * x[i] for i = lag .. n-1, for every lag from 0 to
// maxLag, formed exactly. All lags are formed in one go while the block is
// in cache; a recursion that ends early leaves some unused.

constexpr int kFastBlock = 1024;

// Converts the block to double and tells whether it is a fast block: n at
// most kFastBlock and every value within -2^20 .. 2^20 - 1 (all audio).
// There every product is an integer below 2^40 and every partial sum below
// 2^50, so double arithmetic is exact in any order: the sums can be split
// over independent vector lanes and still come out as the exact integers.
bool loadFastBlock(const int32_t* x, int n, double* xd) {
    if (n > kFastBlock) return false;
    uint32_t bits = 0;
    for (int i = 0; i < n; ++i) {
        bits |= (uint32_t)(x[i] ^ (x[i] >> 31));  // |x| - 1 for negatives, x otherwise
        xd[i] = (double)x[i];
    }
    return bits < (1u << 20);
}

// The exact sums may be formed with any vector width: the kernels below are
// written once over a vector type and built for SSE2 (every x86-64) and, for
// processors that have it, AVX2. Only integer and exact double arithmetic
// runs in them (no fused multiply-add), so both give the same results.
typedef double Doubles2 __attribute__((vector_size(16)));
typedef double Doubles4 __attribute__((vector_size(32)));
typedef uint32_t Words4 __attribute__((vector_size(16)));
typedef uint32_t Words8 __attribute__((vector_size(32)));

// Vectors travel through memory and references only: passing a 32-byte
// vector by value outside AVX code would change the calling convention.
template <typename V>
[[gnu::always_inline]] inline void load(V& v, const void* p) {
    std::memcpy(&v, p, sizeof v);
}

// Fills out[0 .. maxLag rounded up to a multiple of 4, minus 1]: lags go in
// fours that share the loads of x[i]; a lag beyond n - 1 just sums nothing.
template <typename V, int W>
[[gnu::always_inline]] inline void lagSumsKernel(const double* xd, int n, int maxLag, int64_t* out) {
    for (int lag = 0; lag <= maxLag; lag += 4) {
        // For i from lag + 3 on all four lags have a term; the few earlier
        // terms are added one by one.
        V s[4] = {}, t[4] = {};
        int i = lag + 3;
        for (; i + 2 * W <= n; i += 2 * W) {
            V a, b, p, q;
            load(a, xd + i);
            load(b, xd + i + W);
            for (int d = 0; d < 4; ++d) {
                load(p, xd + i - lag - d);
                load(q, xd + i + W - lag - d);
                s[d] += a * p;
                t[d] += b * q;
            }
        }
        double r[4];
        for (int d = 0; d < 4; ++d) {
            r[d] = 0.0;
            for (int w = 0; w < W; ++w) r[d] += s[d][w] + t[d][w];
        }
        for (; i < n; ++i)
            for (int d = 0; d < 4; ++d) r[d] += xd[i] * xd[i - lag - d];
        const int headEnd = lag + 3 < n ? lag + 3 : n;
        for (int d = 0; d < 3; ++d)
            for (int h = lag + d; h < headEnd; ++h) r[d] += xd[h] * xd[h - lag - d];
        for (int d = 0; d < 4; ++d) out[lag + d] = (int64_t)r[d];
    }
}

// res = x - ((15 + sum_j c[j] x[i-1-j]) >> 4) with wrapping 32-bit sums; 2 W
// positions at a time keep their sums in registers across the coefficients.
template <typename U, int W>
[[gnu::always_inline]] inline void residualKernel(const int32_t* x, int n, const int32_t* coefs,
                                                  int order, int32_t* res) {
    int i = 0;
    for (; i + 2 * W <= n; i += 2 * W) {
        U a, b;
        for (int w = 0; w < W; ++w) a[w] = b[w] = 15u;
        for (int j = 0; j < order; ++j) {
            U c, p, q;
            for (int w = 0; w < W; ++w) c[w] = (uint32_t)coefs[j];
            load(p, x + i - 1 - j);
            load(q, x + i + W - 1 - j);
            a += c * p;
            b += c * q;
        }
        for (int w = 0; w < W; ++w) {
            res[i + w] = (int32_t)((uint32_t)x[i + w] - (uint32_t)((int32_t)a[w] >> 4));
            res[i + W + w] = (int32_t)((uint32_t)x[i + W + w] - (uint32_t)((int32_t)b[w] >> 4));
        }
    }
    for (; i < n; ++i) {
        uint32_t acc = 15u;
        for (int j = 0; j < order; ++j) acc += (uint32_t)coefs[j] * (uint32_t)x[i - 1 - j];
        res[i] = (int32_t)((uint32_t)x[i] - (uint32_t)((int32_t)acc >> 4));
    }
}

void lagSumsSse2(const double* xd, int n, int maxLag, int64_t* out) { lagSumsKernel<Doubles2, 2>(xd, n, maxLag, out); }
void residualSse2(const int32_t* x, int n, const int32_t* c, int order, int32_t* res) {
    residualKernel<Words4, 4>(x, n, c, order, res);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZR_LPC_AVX2 1
__attribute__((target("avx2"))) void lagSumsAvx2(const double* xd, int n, int maxLag, int64_t* out) {
    lagSumsKernel<Doubles4, 4>(xd, n, maxLag, out);
}
__attribute__((target("avx2"))) void residualAvx2(const int32_t* x, int n, const int32_t* c, int order,
                                                  int32_t* res) {
    residualKernel<Words8, 8>(x, n, c, order, res);
}
#endif

bool haveAvx2() {
#ifdef ZR_LPC_AVX2
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
#else
    return false;
#endif
}

void lagSumsFast(const double* xd, int n, int maxLag, int64_t* out) {
#ifdef ZR_LPC_AVX2
    if (haveAvx2()) return lagSumsAvx2(xd, n, maxLag, out);
#endif
    lagSumsSse2(xd, n, maxLag, out);
}

// Any other block: 128-bit integer sums, exact for any int32 values.
void lagSumsWide(const int32_t* x, int n, int maxLag, __int128* out) {
    for (int lag = 0; lag <= maxLag; ++lag) {
        __int128 s = 0;
        for (int i = lag; i < n; ++i) s += (__int128)((int64_t)x[i - lag] * (int64_t)x[i]);
        out[lag] = s;
    }
}

// The 16-bit build's single-precision running sums: after each addition of
// an exact integer product, the exact sum is rounded to single precision.
// For a fast block the partial sum (an integer-valued float) plus the
// product is exact in double, so one rounding to float gives that result;
// the lags' chains are independent and advance side by side.
void lagSumsSingleFast(const double* xd, int n, int maxLag, float* out) {
    for (int lag = 0; lag <= maxLag; ++lag) out[lag] = 0.0f;
    for (int i = 0; i < n; ++i) {
        const int top = i < maxLag ? i : maxLag;
        const double xi = xd[i];
        for (int lag = 0; lag <= top; ++lag)
            out[lag] = (float)((double)out[lag] + xi * xd[i - lag]);
    }
}

// Any other block: the same chains with 113-bit sums, exact for int32 values.
void lagSumsSingleWide(const int32_t* x, int n, int maxLag, float* out) {
    for (int lag = 0; lag <= maxLag; ++lag) {
        float s = 0.0f;
        for (int i = lag; i < n; ++i) s = (float)((Quad)s + (Quad)((int64_t)x[i - lag] * (int64_t)x[i]));
        out[lag] = s;
    }
}

// ---- the analysis ---------------------------------------------------------

// Both precisions share the recursion; Real is the type E and kj are held in
// (long double in zr32, float in zr16).
template <LpcPrecision P>
int analyse(const int32_t* x, int n, int32_t* coefs, int32_t* kOut, int maxOrder) {
    constexpr bool single = P == LpcPrecision::Single;
    using Real = std::conditional_t<single, float, long double>;

    const float c0 = (float)((long double)kC0 / (long double)n);
    if (maxOrder >= n) maxOrder = n - 1;
    if (maxOrder > kMaxLpcOrder) maxOrder = kMaxLpcOrder;
    if (maxOrder < 0) maxOrder = 0;

    // The block's energy (lag 0) and its autocorrelation R[1 .. maxOrder].
    double xd[kFastBlock];
    const bool fast = loadFastBlock(x, n, xd);
    float r[kMaxLpcOrder + 1] = {};
    Real e;
    if constexpr (single) {
        if (fast) lagSumsSingleFast(xd, n, maxOrder, r);
        else lagSumsSingleWide(x, n, maxOrder, r);
        e = r[0];
    } else {
        // The energy is below 2^64 for any block the codecs pass and is held
        // exactly; each R[j] is rounded to single precision once.
        if (fast) {
            int64_t sums[kMaxLpcOrder + 4];  // lags in fours
            lagSumsFast(xd, n, maxOrder, sums);
            e = (long double)(uint64_t)sums[0];
            for (int j = 1; j <= maxOrder; ++j) r[j] = (float)sums[j];
        } else {
            __int128 sums[kMaxLpcOrder + 1] = {};
            lagSumsWide(x, n, maxOrder, sums);
            e = (long double)(unsigned __int128)sums[0];
            for (int j = 1; j <= maxOrder; ++j) r[j] = (float)sums[j];
        }
    }

    int32_t k = 0;
    float b = 0.0f;
    float best = 0.0f;
    if (e != 0) {
        b = bitsPerSample(c0, (long double)e);
        best = (float)((long double)b * (long double)n);
        k = roundBits(b);
    }

    float a[kMaxLpcOrder + 1];
    float next[kMaxLpcOrder + 1];
    int p = 0;
    int penalty = 5;
    for (int j = 1; j <= maxOrder && e > 0; ++j, penalty += 5) {
        Real kj;
        if constexpr (single) {
            float acc = 0.0f;
            for (int i = 1; i < j; ++i)
                acc = (float)((long double)acc + (long double)a[i] * (long double)r[j - i]);
            kj = (float)(((long double)r[j] - (long double)acc) / (long double)e);
        } else {
            long double acc = 0.0L;
            for (int i = 1; i < j; ++i) acc += (long double)a[i] * (long double)r[j - i];
            kj = ((long double)r[j] - acc) / e;
        }

        for (int i = 1; i < j; ++i)
            next[i] = (float)((long double)a[i] - (long double)kj * (long double)a[j - i]);
        for (int i = 1; i < j; ++i) a[i] = next[i];
        a[j] = (float)kj;

        e = (Real)((long double)e * (1.0L - (long double)kj * (long double)kj));
        if (e > 0) b = bitsPerSample(c0, (long double)e);

        Cost cost = orderCost(b, n, penalty);
        if (e == 0 || costBelow(cost, best)) {
            p = j;
            for (int i = 0; i < j; ++i) coefs[i] = quantiseCoefficient(a[i + 1]);
            if (e == 0) {
                k = 0;
            } else {
                best = costToFloat(cost);
                k = roundBits(b);
            }
        }
    }
    *kOut = k < 0 ? 0 : k;
    return p;
}

}  // namespace

void setLpcPrecision(LpcPrecision p) { gPrecision.store(p, std::memory_order_relaxed); }
LpcPrecision lpcPrecision() { return gPrecision.load(std::memory_order_relaxed); }

int32_t quantiseCoefficient(float a) {
    return integralToInt32(std::floor((double)(16.0f * a) + 0.5));
}

int lpcAnalysis(const int32_t* x, int n, int32_t* coefs, int32_t* k, int maxOrder) {
    if (n < 1) {
        *k = 0;
        return 0;
    }
    if (lpcPrecision() == LpcPrecision::Single)
        return analyse<LpcPrecision::Single>(x, n, coefs, k, maxOrder);
    return analyse<LpcPrecision::Extended>(x, n, coefs, k, maxOrder);
}

void lpcResidual(const int32_t* x, int n, const int32_t* coefs, int order, int32_t* res) {
    // Wrapping 32-bit arithmetic, done unsigned so it is defined; the shift
    // is arithmetic (floor division by 16).
#ifdef ZR_LPC_AVX2
    if (haveAvx2()) return residualAvx2(x, n, coefs, order, res);
#endif
    residualSse2(x, n, coefs, order, res);
}

}  // namespace zr
