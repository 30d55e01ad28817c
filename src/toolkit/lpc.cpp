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

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#if defined(__x86_64__)
#include <immintrin.h>
#define ZR_LPC_SSE2 1
#endif


namespace zr {

namespace {

// Chosen once per run by the program (zr16 switches to Single); read by every
// analysis, possibly from several packing threads.
std::atomic<LpcPrecision> gPrecision{LpcPrecision::Extended};

constexpr double kC0 = 0.2402265069591007;  // (ln 2)^2 / 2
constexpr double kLn2 = 0.6931471805599453;


// floor(v) as an integer, without the library call (this runs for every
// coefficient of the chosen order). A result that does not fit (only
// reachable from a numerically broken recursion) gives INT32_MIN, the x86
// "integer indefinite", instead of undefined behaviour.
int32_t floorToInt32(double v) {
    if (!(v >= -2147483648.0 && v < 2147483648.0)) return INT32_MIN;
    int64_t t = (int64_t)v;  // towards zero, exact for |v| < 2^31
    if ((double)t > v) --t;
    return (int32_t)t;
}

// k = floor(B + 0.5): the sum rounded to double, then floored.
int32_t roundBits(float b) { return floorToInt32((double)b + 0.5); }

// B = 0.5 x ln(c0 x E) / ln 2. The product is formed with a 64-bit mantissa
// and rounded to double; the logarithm of that double, the halving and the
// division by ln 2 keep a 64-bit mantissa, left to right; B is single.
float bitsPerSampleExact(double y) {
    const Extended l = lnExtended(y);
    return (float)(Extended(0.5) * l / (Extended)kLn2);
}

// The same B, mostly without the slow extended logarithm. The double
// logarithm and the extended one both lie within about one unit in their last
// place of ln y, so the double value b is within |b| 2^-50 of the extended
// one (the constant 0.5 / ln 2 adds one more rounding); the margin taken is
// 2^10 times that. Rounding to single precision is
// monotonic: when both ends of the margin round to the same float, so does
// the extended value, and that float is B. Only a b within the margin of a
// single-precision rounding boundary (about one in 10^5) needs the extended
// logarithm.
constexpr double kHalfOverLn2 = 0.5 / kLn2;

// The product of step 4.1, rounded to double as B's logarithm takes it.
double logArgument(float c0, Extended e) { return (double)((Extended)c0 * e); }

float bitsFromArgument(double y) {
    if (y >= 0x1p-1000 && y <= 0x1p1000) {
        double b = std::log(y) * kHalfOverLn2;
        double margin = std::fabs(b) * 0x1p-40 + 0x1p-60;
        float lo = (float)(b - margin);
        if (lo == (float)(b + margin)) return lo;
    }
    return bitsPerSampleExact(y);
}

float bitsPerSample(float c0, Extended e) { return bitsFromArgument(logArgument(c0, e)); }

// The cost of an order, B x n + penalty, is compared and stored exactly:
// B x n is exact in a 64-bit mantissa (24 x 31 bits), and the sum with the
// penalty almost always is too; TwoSum tells, and the rare inexact sum
// (a tiny |B|) is redone with a 113-bit mantissa, where it is exact.
struct Cost {
    Extended sum;  // B x n + penalty, rounded to 64 bits
    Extended err;  // exact remainder: the cost is sum + err
};

Cost orderCost(float b, int n, int penalty) {
    Extended prod = (Extended)b * (Extended)n;
    Extended pen = (Extended)penalty;
    Extended s = prod + pen;
    if (!isFiniteExtended(s)) return {s, Extended(0.0)};
    Extended bb = s - prod;
    Extended err = (prod - (s - bb)) + (pen - bb);
    return {s, err};
}

// cost < best, exactly. Rounding to 64 bits is monotonic and best is
// representable, so only a sum that rounded onto best needs its remainder.
bool costBelow(const Cost& c, float best) {
    Extended b = (Extended)best;
    if (c.sum != b || c.err == Extended(0.0)) return c.sum < b;
    return c.err < Extended(0.0);
}

// The cost rounded once to single precision.
float costToFloat(const Cost& c) {
    if (c.err == Extended(0.0)) return (float)c.sum;
    return sumToFloat(c.sum, c.err);
}

// Step 6.7 for an order whose E is not 0: is B x n + penalty below best? If
// so, best becomes that cost rounded once to single precision. Mostly decided
// in double: B x n is exact there (n <= 2^29), and the two roundings of
// z = (B x n + penalty) - best are below 2^-51 (|w| + |best|), so a z beyond
// that tells the exact comparison (equality never gets past it). The rare
// near tie, and an accepted cost that the double sum does not hold exactly,
// go to the exact comparison above.
bool acceptOrder(float b, int n, int penalty, float& best) {
    if (n <= (1 << 29)) {
        const double u = (double)b * (double)n;
        const double pen = (double)penalty;
        const double w = u + pen;
        const double z = w - (double)best;
        const double slack = (std::fabs(w) + std::fabs((double)best)) * 0x1p-51;
        if (z > slack) return false;
        if (z < -slack) {
            const double bb = w - u;
            if ((u - (w - bb)) + (pen - bb) == 0.0) {  // w is the cost itself
                best = (float)w;
                return true;
            }
        }
    }
    const Cost cost = orderCost(b, n, penalty);
    if (!costBelow(cost, best)) return false;
    best = costToFloat(cost);
    return true;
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

// -DZR_LPC_NO_AVX2 builds the SSE2 kernels alone (to check them against the
// AVX2 ones on a machine that has AVX2).
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(ZR_LPC_NO_AVX2)
#define ZR_LPC_AVX2 1
// Eight lags at a time, four positions per step, with FMA (exact here). The
// lagged vectors of lags L + 4 .. L + 7 at position i are those of lags L ..
// L + 3 at position i - 4, kept from the step before, so a step loads five
// vectors for eight products. The few terms before the first full step and
// after the last are added one by one. Fills out[0 .. maxLag rounded up to a
// multiple of 8, minus 1].
__attribute__((target("avx2,fma"))) void lagSumsAvx2(const double* xd, int n, int maxLag,
                                                    int64_t* out) {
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
__attribute__((target("avx2"))) void residualAvx2(const int32_t* x, int n, const int32_t* c, int order,
                                                  int32_t* res) {
    residualKernel<Words8, 8>(x, n, c, order, res);
}
#endif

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
//
// The chains advance W lags at a time in vector lanes that hold the float
// values as doubles: rv is the block reversed and followed by zeros, so
// rv[n - 1 - i + lag] = x[i - lag] lies in order of the lag, and the terms
// of lags beyond i (x before the block) add exact zeros, which change
// nothing. G vectors of lags stay in registers across the block.
// One lane vector type per width, with the rounding of every lane to single
// precision and back (SSE2: two lanes, AVX2: four). The product and sum are
// exact, so fusing them (AVX2) changes nothing.
#ifdef ZR_LPC_SSE2
struct Sse2Lanes {
    static constexpr int W = 2;
    using D = __m128d;
    static D zero() { return _mm_setzero_pd(); }
    static D broadcast(double v) { return _mm_set1_pd(v); }
    static D load(const double* p) { return _mm_loadu_pd(p); }
    static D step(D acc, D x, D v) {
        return _mm_cvtps_pd(_mm_cvtpd_ps(_mm_add_pd(acc, _mm_mul_pd(x, v))));
    }
    static void store(double* p, D v) { _mm_storeu_pd(p, v); }
};
using SingleLanes = Sse2Lanes;
#else
// The same two lanes in portable vector code (NEON on ARM64).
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
    static void store(double* p, D v) { std::memcpy(p, &v, sizeof v); }
};
using SingleLanes = PortableLanes;
#endif

template <typename L, int G>
[[gnu::always_inline]] inline void lagSumsSinglePass(const double* rv, const double* xd, int n,
                                                     double* sums) {
    typename L::D acc[G];
    for (int g = 0; g < G; ++g) acc[g] = L::zero();
    for (int i = 0; i < n; ++i) {
        const typename L::D xi = L::broadcast(xd[i]);
        const double* base = rv + (n - 1 - i);
        for (int g = 0; g < G; ++g) acc[g] = L::step(acc[g], xi, L::load(base + g * L::W));
    }
    for (int g = 0; g < G; ++g) L::store(sums + g * L::W, acc[g]);
}

template <typename L, int G>
[[gnu::always_inline]] inline void lagSumsSingleKernel(const double* xd, int n, int maxLag,
                                                       float* out) {
    constexpr int W = L::W;
    constexpr int kPass = G * W;
    double rv[kFastBlock + kMaxLpcOrder + 4 * G];
    for (int t = 0; t < n; ++t) rv[t] = xd[n - 1 - t];
    const int lags = maxLag + 1;
    // Few lags (the LP levels) take one short pass; level 5 takes full ones.
    double sums[kMaxLpcOrder + 4 * G];
    if (lags <= W * 3) {
        for (int t = n; t < n + 3 * W; ++t) rv[t] = 0.0;
        lagSumsSinglePass<L, 3>(rv, xd, n, sums);
    } else {
        const int passes = (lags + kPass - 1) / kPass;
        for (int t = n; t < n + passes * kPass; ++t) rv[t] = 0.0;
        for (int p = 0; p < passes; ++p) lagSumsSinglePass<L, G>(rv + p * kPass, xd, n, sums + p * kPass);
    }
    for (int lag = 0; lag <= maxLag; ++lag) out[lag] = (float)sums[lag];
}

void lagSumsSingleSse2(const double* xd, int n, int maxLag, float* out) {
    lagSumsSingleKernel<SingleLanes, 12>(xd, n, maxLag, out);
}

#ifdef ZR_LPC_AVX2
template <int G>
__attribute__((target("avx2,fma"), always_inline)) inline void lagSumsSinglePassAvx2(
    const double* rv, const double* xd, int n, double* sums) {
    __m256d acc[G];
    for (int g = 0; g < G; ++g) acc[g] = _mm256_setzero_pd();
    for (int i = 0; i < n; ++i) {
        const __m256d xi = _mm256_set1_pd(xd[i]);
        const double* base = rv + (n - 1 - i);
        for (int g = 0; g < G; ++g)
            acc[g] = _mm256_cvtps_pd(
                _mm256_cvtpd_ps(_mm256_fmadd_pd(xi, _mm256_loadu_pd(base + 4 * g), acc[g])));
    }
    for (int g = 0; g < G; ++g) _mm256_storeu_pd(sums + 4 * g, acc[g]);
}

__attribute__((target("avx2,fma"))) void lagSumsSingleAvx2(const double* xd, int n, int maxLag,
                                                           float* out) {
    constexpr int G = 9, kPass = 4 * G;
    double rv[kFastBlock + kMaxLpcOrder + 4 * G];
    for (int t = 0; t < n; ++t) rv[t] = xd[n - 1 - t];
    const int lags = maxLag + 1;
    double sums[kMaxLpcOrder + 4 * G];
    if (lags <= 12) {
        for (int t = n; t < n + 12; ++t) rv[t] = 0.0;
        lagSumsSinglePassAvx2<3>(rv, xd, n, sums);
    } else {
        const int passes = (lags + kPass - 1) / kPass;
        for (int t = n; t < n + passes * kPass; ++t) rv[t] = 0.0;
        for (int p = 0; p < passes; ++p)
            lagSumsSinglePassAvx2<G>(rv + p * kPass, xd, n, sums + p * kPass);
    }
    for (int lag = 0; lag <= maxLag; ++lag) out[lag] = (float)sums[lag];
}
#endif

void lagSumsSingleFast(const double* xd, int n, int maxLag, float* out) {
#ifdef ZR_LPC_AVX2
    if (haveAvx2()) return lagSumsSingleAvx2(xd, n, maxLag, out);
#endif
    lagSumsSingleSse2(xd, n, maxLag, out);
}

// Any other block: the same chains with 128-bit integer sums (the partial sum
// is an integer-valued single), exact for int32 values.
void lagSumsSingleWide(const int32_t* x, int n, int maxLag, float* out) {
    for (int lag = 0; lag <= maxLag; ++lag) {
        float s = 0.0f;
        for (int i = lag; i < n; ++i) s = (float)((__int128)s + (__int128)((int64_t)x[i - lag] * (int64_t)x[i]));
        out[lag] = s;
    }
}

// ---- the residual of 16-bit values -------------------------------------------

// Where every value x[-order .. n-1] and every coefficient fits in 16 bits
// (audio samples, and their differences on most blocks), the residual takes
// its products in pairs with the multiply-and-add of 16-bit lanes: q[t] holds
// x[t] and x[t-1] as two 16-bit halves, w[p] the coefficients 2p and 2p + 1,
// and one step adds c[2p] x[i-1-2p] + c[2p+1] x[i-2-2p] to each 32-bit sum.
// The pair's sum is exact except when both products are 2^30, where it wraps
// to -2^31, which is that sum modulo 2^32; so every sum is the same modulo
// 2^32 as the plain wrapping one. An odd order pairs its last coefficient
// with 0.
constexpr int kPairBlock = 1024;

struct PairInput {
    uint32_t q[kMaxLpcOrder + kPairBlock];  // q[t + order] for t = -order .. n-1
    uint32_t w[(kMaxLpcOrder + 1) / 2];
    int pairs;
};

[[gnu::always_inline]] inline bool loadPairs(const int32_t* x, int n, const int32_t* coefs,
                                             int order, PairInput& in) {
    if (n > kPairBlock || order < 1 || order > kMaxLpcOrder) return false;
    uint32_t outside = 0;
    for (int j = 0; j < order; ++j) outside |= ((uint32_t)coefs[j] + 32768u) & ~65535u;
    for (int t = -order; t < n; ++t) outside |= ((uint32_t)x[t] + 32768u) & ~65535u;
    if (outside) return false;
    in.q[0] = (uint32_t)x[-order] & 0xFFFFu;  // x[-order - 1] only meets a 0 coefficient
    for (int t = -order + 1; t < n; ++t)
        in.q[t + order] = ((uint32_t)x[t] & 0xFFFFu) | ((uint32_t)x[t - 1] << 16);
    in.pairs = (order + 1) / 2;
    for (int p = 0; p < in.pairs; ++p) {
        const uint32_t hi = 2 * p + 1 < order ? (uint32_t)coefs[2 * p + 1] : 0u;
        in.w[p] = ((uint32_t)coefs[2 * p] & 0xFFFFu) | (hi << 16);
    }
    return true;
}

// The plain sum for the positions the vectors leave.
void residualTail(const int32_t* x, int from, int n, const int32_t* coefs, int order, int32_t* res) {
    for (int i = from; i < n; ++i) {
        uint32_t acc = 15u;
        for (int j = 0; j < order; ++j) acc += (uint32_t)coefs[j] * (uint32_t)x[i - 1 - j];
        res[i] = (int32_t)((uint32_t)x[i] - (uint32_t)((int32_t)acc >> 4));
    }
}

#ifdef ZR_LPC_SSE2
void residualPairsSse2(const int32_t* x, int n, const int32_t* coefs, int order,
                       const PairInput& in, int32_t* res) {
    const uint32_t* q = in.q + order;
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m128i a = _mm_set1_epi32(15), b = a;
        for (int p = 0; p < in.pairs; ++p) {
            const __m128i w = _mm_set1_epi32((int32_t)in.w[p]);
            a = _mm_add_epi32(a, _mm_madd_epi16(_mm_loadu_si128((const __m128i*)(q + i - 1 - 2 * p)), w));
            b = _mm_add_epi32(b, _mm_madd_epi16(_mm_loadu_si128((const __m128i*)(q + i + 3 - 2 * p)), w));
        }
        const __m128i xa = _mm_loadu_si128((const __m128i*)(x + i));
        const __m128i xb = _mm_loadu_si128((const __m128i*)(x + i + 4));
        _mm_storeu_si128((__m128i*)(res + i), _mm_sub_epi32(xa, _mm_srai_epi32(a, 4)));
        _mm_storeu_si128((__m128i*)(res + i + 4), _mm_sub_epi32(xb, _mm_srai_epi32(b, 4)));
    }
    residualTail(x, i, n, coefs, order, res);
}

#endif

#ifdef ZR_LPC_AVX2
__attribute__((target("avx2"))) void residualPairsAvx2(const int32_t* x, int n,
                                                       const int32_t* coefs, int order,
                                                       const PairInput& in, int32_t* res) {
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
#endif

#ifdef ZR_LPC_AVX2
// The range test and the pairing vectorise too.
__attribute__((target("avx2"))) bool loadPairsAvx2(const int32_t* x, int n, const int32_t* coefs,
                                                   int order, PairInput& in) {
    return loadPairs(x, n, coefs, order, in);
}
#endif

bool residualInPairs(const int32_t* x, int n, const int32_t* coefs, int order, int32_t* res) {
    PairInput in;
#ifdef ZR_LPC_AVX2
    if (haveAvx2()) {
        if (!loadPairsAvx2(x, n, coefs, order, in)) return false;
        residualPairsAvx2(x, n, coefs, order, in, res);
        return true;
    }
#endif
#ifdef ZR_LPC_SSE2
    if (!loadPairs(x, n, coefs, order, in)) return false;
    residualPairsSse2(x, n, coefs, order, in, res);
    return true;
#else
    // The plain vector residual below is the portable form.
    (void)in;
    return false;
#endif
}

// ---- the analysis ---------------------------------------------------------

template <LpcPrecision P>
using RealOf = std::conditional_t<P == LpcPrecision::Single, float, Extended>;

// What the recursion starts from: the energy E (held as the precision keeps
// it) and R[1 .. maxOrder], each rounded to single precision.
template <LpcPrecision P>
struct Correlation {
    RealOf<P> e;
    float r[kMaxLpcOrder + 1];
};

// The order limit of step 2 (and of the working arrays).
int clampOrder(int maxOrder, int n) {
    if (maxOrder >= n) maxOrder = n - 1;
    if (maxOrder > kMaxLpcOrder) maxOrder = kMaxLpcOrder;
    return maxOrder < 0 ? 0 : maxOrder;
}

// Steps 1 and 3 and every R[j] of step 6.1 for one block x[0 .. n-1].
template <LpcPrecision P>
void correlate(const int32_t* x, int n, int maxOrder, Correlation<P>& c) {
    double xd[kFastBlock];
    const bool fast = loadFastBlock(x, n, xd);
    c.r[0] = 0.0f;
    if constexpr (P == LpcPrecision::Single) {
        if (fast) lagSumsSingleFast(xd, n, maxOrder, c.r);
        else lagSumsSingleWide(x, n, maxOrder, c.r);
        c.e = c.r[0];
    } else {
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

// The result of one recursion before quantisation.
struct Choice {
    int order;
    int32_t k;
    float a[kMaxLpcOrder];  // a[1 .. order] of the accepted order
};

// Step 6.4 as the recursion rounds it: a - kj x m with a 64-bit mantissa,
// rounded to single precision.
[[gnu::always_inline]] inline float updateExact(float a, float m, Extended kj) {
    return (float)((Extended)a - kj * (Extended)m);
}

// Steps 4 to 7 for Lanes independent blocks of the same n and maxOrder. The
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
                    acc[l] = (float)((Extended)acc[l] +
                                     (Extended)a[l][i] * (Extended)r[l][j - i]);
                else
                    acc[l] += (Extended)a[l][i] * (Extended)r[l][j - i];
            }
        }

        for (int l = 0; l < Lanes; ++l) {
            if (!live[l]) continue;
            const Real kj =
                (Real)(((Extended)r[l][j] - (Extended)acc[l]) / (Extended)e[l]);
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

#ifdef ZR_LPC_AVX2
// The natural logarithm of four arguments (within 2^-1000 .. 2^1000, see
// lnRange): y = 2^e m with m in [sqrt(1/2), sqrt(2)), ln y = e ln 2 +
// 2 atanh(s), s = (m - 1) / (m + 1), |s| <= 0.1716, the series to s^15 / 15.
// The series' remainder is below 2 |s|^17 / 17 / (1 - s^2) < 1.2e-14; ln 2 is
// split so that e ln 2 is exact in its high part; the roundings add at most
// 2^-52 |ln y| and a few units of 2^-53 in the part from m. So b = ln y x
// 0.5 / ln 2 is within 1e-14 + 2^-51 |b| of the extended B before its
// rounding (whose logarithm is within a unit of its last place of ln y); the
// margin |b| 2^-46 + 2^-44 used with it covers that several times over.
__attribute__((target("avx2,fma"), always_inline)) inline __m256d lnVector(__m256d y) {
    const __m256i bits = _mm256_castpd_si256(y);
    __m256d m = _mm256_castsi256_pd(
        _mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi64x(0x000FFFFFFFFFFFFFll)),
                        _mm256_set1_epi64x(0x3FF0000000000000ll)));
    // The biased exponent (0 .. 2047) as a double: its bits added to those
    // of 2^52 give 2^52 plus it, exactly.
    const __m256i biased = _mm256_srli_epi64(bits, 52);
    __m256d ed = _mm256_sub_pd(
        _mm256_sub_pd(
            _mm256_castsi256_pd(_mm256_add_epi64(biased, _mm256_set1_epi64x(0x4330000000000000ll))),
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
__attribute__((target("avx2,fma"), always_inline)) inline __m256d lnRange(__m256d y) {
    return _mm256_and_pd(_mm256_cmp_pd(y, _mm256_set1_pd(0x1p-1000), _CMP_GE_OQ),
                         _mm256_cmp_pd(y, _mm256_set1_pd(0x1p1000), _CMP_LE_OQ));
}

__attribute__((target("avx2,fma"), always_inline)) inline __m256d vabs(__m256d v) {
    return _mm256_and_pd(v, _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFFll)));
}

// Steps 4 to 7 for L lanes (4 or 8, blocks of the same n and maxOrder)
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
__attribute__((target("avx2,fma"), always_inline)) inline void twoSum(__m256d& hi, __m256d& lo,
                                                                     __m256d p) {
    const __m256d sum = _mm256_add_pd(hi, p);
    const __m256d bp = _mm256_sub_pd(sum, hi);
    lo = _mm256_add_pd(lo, _mm256_add_pd(_mm256_sub_pd(hi, _mm256_sub_pd(sum, bp)), _mm256_sub_pd(p, bp)));
    hi = sum;
}

template <int L>
__attribute__((target("avx2,fma"))) int recurseBoundedAvx2(
    const Correlation<LpcPrecision::Extended>* c, int n, int maxOrder, Choice* out) {
    static_assert(L == 4 || L == 8, "lanes in whole vectors");
    constexpr int G = L / 4;
    constexpr int K = kMaxLpcOrder + 1;
    // R reversed (rr[K - m] = R[m]) and a, held as doubles (a's values are
    // singles), one lane per slot.
    alignas(32) double rr[K + 1][L];
    alignas(32) double buffers[2][kMaxLpcOrder + 2][L];
    double (*a)[L] = buffers[0];
    double (*next)[L] = buffers[1];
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
        for (int g = 0; g < G; ++g) {
            const int o = 4 * g;
            // acc as two interleaved compensated sums (hi + lo, each
            // addition's error kept exactly), and the sum of the magnitudes
            // of its products.
            __m256d hi0 = _mm256_setzero_pd(), lo0 = hi0, hi1 = hi0, lo1 = hi0, mag = hi0;
            int i = 1;
            for (; i + 1 < j; i += 2) {
                const __m256d p0 = _mm256_mul_pd(_mm256_load_pd(a[i] + o), _mm256_load_pd(rr[K - j + i] + o));
                const __m256d p1 =
                    _mm256_mul_pd(_mm256_load_pd(a[i + 1] + o), _mm256_load_pd(rr[K - j + i + 1] + o));
                twoSum(hi0, lo0, p0);
                twoSum(hi1, lo1, p1);
                mag = _mm256_add_pd(mag, _mm256_add_pd(vabs(p0), vabs(p1)));
            }
            if (i < j) {
                const __m256d p0 = _mm256_mul_pd(_mm256_load_pd(a[i] + o), _mm256_load_pd(rr[K - j + i] + o));
                twoSum(hi0, lo0, p0);
                mag = _mm256_add_pd(mag, vabs(p0));
            }
            twoSum(hi0, lo1, hi1);  // hi0 + lo0 + lo1 is the sum
            const __m256d accHi = hi0, accLo = _mm256_add_pd(lo0, lo1);
            // num = R[j] - hi - lo with the first difference exact too.
            const __m256d rj = _mm256_load_pd(rr[K - j] + o);
            const __m256d d1 = _mm256_sub_pd(rj, accHi);
            const __m256d bd = _mm256_sub_pd(d1, rj);
            const __m256d d1err = _mm256_add_pd(_mm256_sub_pd(rj, _mm256_sub_pd(d1, bd)),
                                                _mm256_sub_pd(_mm256_setzero_pd(), _mm256_add_pd(accHi, bd)));
            const __m256d num = _mm256_add_pd(d1, _mm256_sub_pd(d1err, accLo));
            // The extended sum's own error dominates: (j - 2) 2^-64 S; the
            // compensated one's is below j^2 2^-106 S.
            const __m256d dAcc = _mm256_mul_pd(mag, _mm256_set1_pd((double)j * 0x1p-63 + 0x1p-88));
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
            __m128 unsure = _mm_cmpneq_ps(klo, khi);
            // The update; |p| (= |kj| |a[j-i]|) enters its margin through
            // |a[j-i]|, together with kj's error.
            const __m256d perM = _mm256_fmadd_pd(vabs(kv), _mm256_mul_pd(updateMargin, grow), dk);
            for (int t = 1; t < j; ++t) {
                const __m256d ad = _mm256_load_pd(a[t] + o);
                const __m256d md = _mm256_load_pd(a[j - t] + o);
                const __m256d h = _mm256_sub_pd(ad, _mm256_mul_pd(kv, md));
                const __m256d err = _mm256_fmadd_pd(vabs(md), perM,
                                                    _mm256_fmadd_pd(vabs(h), updateMargin, tiny));
                const __m128 ulo = _mm256_cvtpd_ps(_mm256_sub_pd(h, err));
                const __m128 uhi = _mm256_cvtpd_ps(_mm256_add_pd(h, err));
                _mm256_store_pd(next[t] + o, _mm256_cvtps_pd(ulo));
                unsure = _mm_or_ps(unsure, _mm_cmpneq_ps(ulo, uhi));
            }
            redo |= _mm_movemask_ps(unsure) << o;
            // E' = E (1 - kj^2) and its bound.
            const __m256d q = _mm256_mul_pd(kv, kv);
            const __m256d dQ = _mm256_fmadd_pd(
                q, _mm256_set1_pd(0x1p-51),
                _mm256_mul_pd(_mm256_mul_pd(dk, _mm256_fmadd_pd(vabs(kv), _mm256_set1_pd(2.0), dk)),
                              grow));
            const __m256d tq = _mm256_sub_pd(_mm256_set1_pd(1.0), q);
            const __m256d dT = _mm256_fmadd_pd(vabs(tq), _mm256_set1_pd(0x1p-51), _mm256_mul_pd(dQ, grow));
            const __m256d e2 = _mm256_mul_pd(e, tq);
            const __m256d dE2 = _mm256_mul_pd(
                _mm256_fmadd_pd(dE, _mm256_add_pd(vabs(tq), dT),
                                _mm256_fmadd_pd(e, dT, _mm256_mul_pd(vabs(e2), _mm256_set1_pd(0x1p-51)))),
                grow);
            // E' must be certainly positive, and well above its bound.
            redo |= _mm256_movemask_pd(_mm256_cmp_pd(e2, _mm256_mul_pd(dE2, _mm256_set1_pd(4.0)),
                                                     _CMP_LE_OQ)) << o;
            _mm256_store_pd(ed + o, e2);
            _mm256_store_pd(de + o, dE2);
            // B over E's interval.
            const __m256d y = _mm256_mul_pd(e2, _mm256_set1_pd((double)c0));
            const __m256d bv = _mm256_mul_pd(lnVector(y), _mm256_set1_pd(kHalfOverLn2));
            const __m256d widthE = _mm256_div_pd(_mm256_mul_pd(dE2, _mm256_set1_pd(2.0 * kHalfOverLn2 * 1.001)),
                                                 _mm256_sub_pd(e2, dE2));
            const __m256d margin = _mm256_add_pd(
                widthE, _mm256_fmadd_pd(vabs(bv), _mm256_set1_pd(0x1p-46), _mm256_set1_pd(0x1p-44)));
            const __m128 blo = _mm256_cvtpd_ps(_mm256_sub_pd(bv, margin));
            const __m128 bhi = _mm256_cvtpd_ps(_mm256_add_pd(bv, margin));
            alignas(16) float bs[4];
            _mm_store_ps(bs, blo);
            redo |= (_mm_movemask_ps(_mm_cmpneq_ps(blo, bhi)) |
                     (~_mm256_movemask_pd(lnRange(y)) & 15))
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
__attribute__((target("avx2,fma"), always_inline)) inline __m256d singleSafe(__m256d t, __m256d x,
                                                                            __m256d y) {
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

__attribute__((target("avx2,fma"), always_inline)) inline __m256d toSingle(__m256d v) {
    return _mm256_cvtps_pd(_mm256_cvtpd_ps(v));
}

// recurse<Single> for L lanes (4 or 8), one lane per vector slot, singles
// held as doubles. The single-precision chains of acc and the update round
// sums of a single and an exact product (every product of two singles is
// exact in double): done in double and rounded to single, which is the
// result wherever singleSafe holds (the negated product is exact too). kj and E round quotients and products
// of few roundings: taken where a margin of 2^-48 of the value (the
// double and extended roundings are below 2^-51) rounds to one single. B's
// argument c0 E is exact in double; B as in bitsFromArgument. A lane where
// anything is uncertain is returned for recurse to do again.
template <int L>
__attribute__((target("avx2,fma"))) int recurseSingleAvx2(const Correlation<LpcPrecision::Single>* c,
                                                          int n, int maxOrder, Choice* out) {
    static_assert(L == 4 || L == 8, "lanes in whole vectors");
    constexpr int G = L / 4;
    constexpr int K = kMaxLpcOrder + 1;
    alignas(32) double rr[K + 1][L];
    alignas(32) double buffers[2][kMaxLpcOrder + 2][L];
    double (*a)[L] = buffers[0];
    double (*next)[L] = buffers[1];
    std::memset(buffers, 0, sizeof buffers);
    const float c0 = (float)((Extended)kC0 / (Extended)n);
    float b[L], best[L];
    int32_t k[L];
    bool live[L];
    alignas(32) double ev[L];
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
    const __m256d margin = _mm256_set1_pd(0x1p-48);
    const __m256d allOnes = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    int penalty = 5;
    for (int j = 1; j <= maxOrder; ++j, penalty += 5) {
        int running = 0;
        for (int l = 0; l < L; ++l) running += live[l];
        if (!running) break;
        __m256d unsafe[G];
        __m256d acc[G];
        for (int g = 0; g < G; ++g) {
            acc[g] = _mm256_setzero_pd();
            unsafe[g] = _mm256_setzero_pd();
        }
        for (int i = 1; i < j; ++i) {
            for (int g = 0; g < G; ++g) {
                const __m256d p = _mm256_mul_pd(_mm256_load_pd(a[i] + 4 * g), _mm256_load_pd(rr[K - j + i] + 4 * g));
                const __m256d t = _mm256_add_pd(acc[g], p);
                unsafe[g] = _mm256_or_pd(unsafe[g], _mm256_andnot_pd(singleSafe(t, acc[g], p), allOnes));
                acc[g] = toSingle(t);
            }
        }
        for (int g = 0; g < G; ++g) {
            const int o = 4 * g;
            const __m256d e = _mm256_load_pd(ev + o);
            // kj = (R[j] - acc) / E, rounded to single.
            const __m256d kq = _mm256_div_pd(_mm256_sub_pd(_mm256_load_pd(rr[K - j] + o), acc[g]), e);
            const __m256d kw = _mm256_mul_pd(vabs(kq), margin);
            const __m256d klo = toSingle(_mm256_sub_pd(kq, kw));
            const __m256d kv = toSingle(_mm256_add_pd(kq, kw));
            __m256d bad = _mm256_or_pd(unsafe[g], _mm256_cmp_pd(klo, kv, _CMP_NEQ_UQ));
            _mm256_store_pd(next[j] + o, kv);
            for (int t = 1; t < j; ++t) {
                const __m256d ad = _mm256_load_pd(a[t] + o);
                const __m256d mp = _mm256_mul_pd(kv, _mm256_load_pd(a[j - t] + o));
                const __m256d h = _mm256_sub_pd(ad, mp);
                bad = _mm256_or_pd(bad, _mm256_andnot_pd(singleSafe(h, ad, _mm256_sub_pd(_mm256_setzero_pd(), mp)), allOnes));
                _mm256_store_pd(next[t] + o, toSingle(h));
            }
            // E' = E (1 - kj^2), rounded to single.
            const __m256d eq = _mm256_mul_pd(e, _mm256_sub_pd(_mm256_set1_pd(1.0), _mm256_mul_pd(kv, kv)));
            const __m256d ew = _mm256_mul_pd(vabs(eq), margin);
            const __m256d elo = toSingle(_mm256_sub_pd(eq, ew));
            const __m256d e2 = toSingle(_mm256_add_pd(eq, ew));
            bad = _mm256_or_pd(bad, _mm256_cmp_pd(elo, e2, _CMP_NEQ_UQ));
            // E' must be positive (in single: at least the smallest normal).
            bad = _mm256_or_pd(bad, _mm256_cmp_pd(e2, _mm256_set1_pd(0x1p-126), _CMP_LT_OQ));
            _mm256_store_pd(ev + o, e2);
            redo |= _mm256_movemask_pd(bad) << o;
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

// The correlations of one block and its differences.
template <LpcPrecision P>
void correlateWithDifferences(const LpcSignals& b, int n, int maxOrder, Correlation<P> c[4]) {
    int64_t sums[4][kMaxLpcOrder + 12];  // lags up to maxOrder + 3, in eights
    if (P == LpcPrecision::Extended && differenceSums(b.x, b.d, n, maxOrder, sums)) {
        for (int p = 0; p < 4; ++p) {
            c[p].e = (RealOf<P>)(uint64_t)sums[p][0];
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
    recurse<P, 4 * Blocks>(c, n, maxOrder, choice);
    for (int s = 0; s < 4 * Blocks; ++s) out[s].order = finish(choice[s], out[s].coefs, &out[s].k);
}

}  // namespace

void setLpcPrecision(LpcPrecision p) { gPrecision.store(p, std::memory_order_relaxed); }
LpcPrecision lpcPrecision() { return gPrecision.load(std::memory_order_relaxed); }

int32_t quantiseCoefficient(float a) {
    return floorToInt32((double)(16.0f * a) + 0.5);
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

void lpcAnalysisWithDifferences(const LpcSignals* blocks, int count, int n, int maxOrder,
                                LpcResult* out) {
    if (n < 1) {
        for (int s = 0; s < 4 * count; ++s) out[s].order = out[s].k = 0;
        return;
    }
    // The plain extended recursions run best four at a time (eight overflow
    // the x87 registers), the vector ones and the single-precision ones
    // (which round through memory at every step) eight.
    if (lpcPrecision() == LpcPrecision::Extended && !haveAvx2()) {
        for (int b = 0; b < count; ++b)
            analyseWithDifferences<LpcPrecision::Extended, 1>(blocks + b, n, maxOrder, out + 4 * b);
        return;
    }
    if (lpcPrecision() == LpcPrecision::Extended) {
        for (; count >= 2; count -= 2, blocks += 2, out += 8)
            analyseWithDifferences<LpcPrecision::Extended, 2>(blocks, n, maxOrder, out);
        if (count == 1) analyseWithDifferences<LpcPrecision::Extended, 1>(blocks, n, maxOrder, out);
        return;
    }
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
    residualSse2(x, n, coefs, order, res);
}

}  // namespace zr
