// Internal to the linear-prediction analysis: what the analysis (lpc.cpp)
// shares with its sums and residual (lpc_kernels.cpp), its bounded
// recursions (lpc_bounded.cpp) and the kernels of one instruction set each
// (lpc_sse2.cpp, lpc_avx2.cpp on x86-64, lpc_neon.cpp on ARM64). The
// arithmetic helpers decide archive bytes; see lpc.cpp.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "toolkit/extended.h"
#include "toolkit/lpc.h"
#include "platform/compiler.h"

// ZR_LPC_SSE2 and ZR_LPC_AVX2 (set by the build on x86-64) bring in the
// kernels of lpc_sse2.cpp and lpc_avx2.cpp, ZR_LPC_NEON (ARM64) those of
// lpc_neon.cpp; -DZR_LPC_NO_AVX2 leaves the AVX2 ones out (to check the
// SSE2 ones against them on a machine that has AVX2), here once for every
// file of the analysis.
#if defined(ZR_LPC_NO_AVX2)
#undef ZR_LPC_AVX2
#endif

namespace zr::lpc_detail {

constexpr double kC0 = 0.2402265069591007;  // (ln 2)^2 / 2
constexpr double kLn2 = 0.6931471805599453;

// floor(v) as an integer, without the library call (this runs for every
// coefficient of the chosen order). A result that does not fit (only
// reachable from a numerically broken recursion) gives INT32_MIN, the x86
// "integer indefinite", instead of undefined behaviour.
inline int32_t floorToInt32(double v) {
    if (!(v >= -2147483648.0 && v < 2147483648.0)) return INT32_MIN;
    int64_t t = (int64_t)v;  // towards zero, exact for |v| < 2^31
    if ((double)t > v) --t;
    return (int32_t)t;
}

// k = floor(B + 0.5): the sum rounded to double, then floored.
inline int32_t roundBits(float b) { return floorToInt32((double)b + 0.5); }

// B = 0.5 x ln(c0 x E) / ln 2. The product is formed with a 64-bit mantissa
// and rounded to double; the logarithm of that double, the halving and the
// division by ln 2 keep a 64-bit mantissa, left to right; B is single.
inline float bitsPerSampleExact(double y) {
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

// c0 x E formed with a 64-bit mantissa and rounded to double, as the
// logarithm of B takes it.
inline double logArgument(float c0, Extended e) { return (double)((Extended)c0 * e); }

inline float bitsFromArgument(double y) {
    if (y >= 0x1p-1000 && y <= 0x1p1000) {
        double b = std::log(y) * kHalfOverLn2;
        double margin = std::fabs(b) * 0x1p-40 + 0x1p-60;
        float lo = (float)(b - margin);
        if (lo == (float)(b + margin)) return lo;
    }
    return bitsPerSampleExact(y);
}

inline float bitsPerSample(float c0, Extended e) { return bitsFromArgument(logArgument(c0, e)); }

// The cost of an order, B x n + penalty, is compared and stored exactly:
// B x n is exact in a 64-bit mantissa (24 x 31 bits), and the sum with the
// penalty almost always is too; TwoSum tells, and the rare inexact sum
// (a tiny |B|) is redone with a 113-bit mantissa, where it is exact.
struct Cost {
    Extended sum;  // B x n + penalty, rounded to 64 bits
    Extended err;  // exact remainder: the cost is sum + err
};

inline Cost orderCost(float b, int n, int penalty) {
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
inline bool costBelow(const Cost& c, float best) {
    Extended b = (Extended)best;
    if (c.sum != b || c.err == Extended(0.0)) return c.sum < b;
    return c.err < Extended(0.0);
}

// The cost rounded once to single precision.
inline float costToFloat(const Cost& c) {
    if (c.err == Extended(0.0)) return (float)c.sum;
    return sumToFloat(c.sum, c.err);
}

// The order test for an order whose E is not 0: is B x n + penalty below best? If
// so, best becomes that cost rounded once to single precision. Mostly decided
// in double: B x n is exact there (n <= 2^29), and the two roundings of
// z = (B x n + penalty) - best are below 2^-51 (|w| + |best|), so a z beyond
// that tells the exact comparison (equality never gets past it). The rare
// near tie, and an accepted cost that the double sum does not hold exactly,
// go to the exact comparison above.
inline bool acceptOrder(float b, int n, int penalty, float& best) {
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
inline bool loadFastBlock(const int32_t* x, int n, double* xd) {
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
// Without GCC's vector types (MSVC) they are arrays of lanes with the same
// lanewise arithmetic.
#if ZR_VECTOR_EXTENSIONS
typedef double Doubles2 ZR_VECTOR_BYTES(16);
typedef double Doubles4 ZR_VECTOR_BYTES(32);
typedef uint32_t Words4 ZR_VECTOR_BYTES(16);
typedef uint32_t Words8 ZR_VECTOR_BYTES(32);
#else
using Doubles2 = PortableVector<double, 2>;
using Doubles4 = PortableVector<double, 4>;
using Words4 = PortableVector<uint32_t, 4>;
using Words8 = PortableVector<uint32_t, 8>;
#endif

// Vectors travel through memory and references only: passing a 32-byte
// vector by value outside AVX code would change the calling convention.
template <typename V>
ZR_ALWAYS_INLINE void load(V& v, const void* p) {
    std::memcpy(&v, p, sizeof v);
}

// Fills out[0 .. maxLag rounded up to a multiple of 4, minus 1]: lags go in
// fours that share the loads of x[i]; a lag beyond n - 1 just sums nothing.
template <typename V, int W>
ZR_ALWAYS_INLINE void lagSumsKernel(const double* xd, int n, int maxLag, int64_t* out) {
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
ZR_ALWAYS_INLINE void residualKernel(const int32_t* x, int n, const int32_t* coefs, int order,
                                     int32_t* res) {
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
// One lane vector type per width (a kernel file gives each), with the rounding of every lane to single
// precision and back (SSE2 and the portable form: two lanes). With AVX2 the
// multiply-add of singles does the step in one rounding (lpc_avx2.cpp).
//
// While the energy of the block's first values stays at most 2^24, every
// partial sum of every lag is an integer of at most that magnitude
// (Cauchy-Schwarz: |sum x[i] x[i-lag]| <= the energy of the values it
// reads), which a single holds exactly: there the roundings change nothing,
// and the chains run without them up to position exact (the lanes' stepExact).
constexpr int64_t kExactSingleEnergy = int64_t{1} << 24;

// The number of first values x[0 .. m-1] whose energy is at most 2^24.
inline int exactSinglePrefix(const int32_t* x, int n) {
    int64_t e = 0;  // at most 2^24 + 2^62 before the loop ends
    int m = 0;
    for (; m < n; ++m) {
        e += (int64_t)x[m] * x[m];
        if (e > kExactSingleEnergy) break;
    }
    return m;
}

// Whether the energy of the whole block is at most 2^24 (exactSinglePrefix
// gives n), in a form that vectorises: a magnitude above 4096 alone exceeds
// the bound, so magnitudes are clamped to 4097, and 64 clamped squares add
// up within 32 bits.
inline bool quietBlock(const int32_t* x, int n) {
    uint64_t e = 0;
    for (int i = 0; i < n; i += 64) {
        const int end = n - i < 64 ? n : i + 64;
        uint32_t chunk = 0;
        for (int t = i; t < end; ++t) {
            const uint32_t v = x[t] < 0 ? 0u - (uint32_t)x[t] : (uint32_t)x[t];
            const uint32_t c = v < 4097u ? v : 4097u;
            chunk += c * c;
        }
        e += chunk;
        if (e > (uint64_t)kExactSingleEnergy) return false;
    }
    return true;
}

template <typename L, int G>
ZR_ALWAYS_INLINE void lagSumsSinglePass(const double* rv, const double* xd, int n, int exact,
                                        double* sums) {
    typename L::D acc[G];
    for (int g = 0; g < G; ++g) acc[g] = L::zero();
    int i = 0;
    for (; i < exact; ++i) {
        const typename L::D xi = L::broadcast(xd[i]);
        const double* base = rv + (n - 1 - i);
        for (int g = 0; g < G; ++g) acc[g] = L::stepExact(acc[g], xi, L::load(base + g * L::W));
    }
    for (; i < n; ++i) {
        const typename L::D xi = L::broadcast(xd[i]);
        const double* base = rv + (n - 1 - i);
        for (int g = 0; g < G; ++g) acc[g] = L::step(acc[g], xi, L::load(base + g * L::W));
    }
    for (int g = 0; g < G; ++g) L::store(sums + g * L::W, acc[g]);
}

template <typename L, int G>
ZR_ALWAYS_INLINE void lagSumsSingleKernel(const double* xd, int n, int maxLag, int exact, float* out) {
    constexpr int W = L::W;
    constexpr int kPass = G * W;
    double rv[kFastBlock + kMaxLpcOrder + 4 * G];
    for (int t = 0; t < n; ++t) rv[t] = xd[n - 1 - t];
    const int lags = maxLag + 1;
    // Few lags (the LP levels) take one short pass; level 5 takes full ones.
    double sums[kMaxLpcOrder + 4 * G];
    if (lags <= W * 3) {
        for (int t = n; t < n + 3 * W; ++t) rv[t] = 0.0;
        lagSumsSinglePass<L, 3>(rv, xd, n, exact, sums);
    } else {
        const int passes = (lags + kPass - 1) / kPass;
        for (int t = n; t < n + passes * kPass; ++t) rv[t] = 0.0;
        for (int p = 0; p < passes; ++p)
            lagSumsSinglePass<L, G>(rv + p * kPass, xd, n, exact, sums + p * kPass);
    }
    for (int lag = 0; lag <= maxLag; ++lag) out[lag] = (float)sums[lag];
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

ZR_ALWAYS_INLINE bool loadPairs(const int32_t* x, int n, const int32_t* coefs, int order,
                                PairInput& in) {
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
inline void residualTail(const int32_t* x, int from, int n, const int32_t* coefs, int order,
                         int32_t* res) {
    for (int i = from; i < n; ++i) {
        uint32_t acc = 15u;
        for (int j = 0; j < order; ++j) acc += (uint32_t)coefs[j] * (uint32_t)x[i - 1 - j];
        res[i] = (int32_t)((uint32_t)x[i] - (uint32_t)((int32_t)acc >> 4));
    }
}

template <LpcPrecision P>
using RealOf = std::conditional_t<P == LpcPrecision::Single, float, Extended>;

// What the recursion starts from: the energy E (held as the precision keeps
// it) and R[1 .. maxOrder], each rounded to single precision.
template <LpcPrecision P>
struct Correlation {
    RealOf<P> e;
    float r[kMaxLpcOrder + 1];
};

// The result of one recursion before quantisation.
struct Choice {
    int order;
    int32_t k;
    float a[kMaxLpcOrder];  // a[1 .. order] of the accepted order
};

// ---- the sums (lpc_kernels.cpp) ------------------------------------------

// True when the AVX2 and FMA forms run: the processor has both and
// usePortableKernels is off.
bool haveAvx2();

// The exact lag sums R[0 .. maxLag] of a fast block (loadFastBlock), in
// out[0 .. maxLag] and at most up to maxLag rounded up to a multiple of 8,
// minus 1 (lags go in groups).
void lagSumsFast(const double* xd, int n, int maxLag, int64_t* out);
// The same of any block of int32 values, in 128 bits.
void lagSumsWide(const int32_t* x, int n, int maxLag, Int128* out);

// The 16-bit build's lag sums R[0 .. maxLag] of x[0 .. n-1] (maxLag < n) as
// the analysis forms them: each the single-precision running sum of its
// exact products (tests compare it with that chain).
void singleLagSums(const int32_t* x, int n, int maxLag, float* out);

#ifndef ZR_EXTENDED_IS_X87
// lpc_bounded.cpp: the bounded recursions in portable code for L lanes (4,
// 8 or 12); they return the mask of lanes left for the plain recursion.
template <int L>
int recurseBoundedPortable(const Correlation<LpcPrecision::Extended>* c, int n, int maxOrder,
                           Choice* out);
template <int L>
int recurseSinglePortable(const Correlation<LpcPrecision::Single>* c, int n, int maxOrder, Choice* out);
#endif

// ---- the kernels of one instruction set -----------------------------------

#ifdef ZR_LPC_SSE2
// lpc_sse2.cpp (x86-64): the single-precision lag sums with SSE2 lanes and
// the residual of 16-bit values in pairs (PMADDWD).
void lagSumsSingleSse2(const double* xd, int n, int maxLag, int exact, float* out);
void residualPairsSse2(const int32_t* x, int n, const int32_t* coefs, int order, const PairInput& in,
                       int32_t* res);
#endif

#ifdef ZR_LPC_AVX2
// lpc_avx2.cpp (x86-64 with AVX2 and FMA): the same kernels four and eight
// lanes wide, and the recursions carried in double with error bounds. The
// recursions return the mask of lanes left for the plain recursion. The
// declarations carry the definitions' targets (a target that differs would
// declare another function).
#define ZR_AVX2 ZR_TARGET("avx2")
#define ZR_AVX2_FMA ZR_TARGET("avx2,fma")
ZR_AVX2_FMA void lagSumsAvx2(const double* xd, int n, int maxLag, int64_t* out);
ZR_AVX2 void residualAvx2(const int32_t* x, int n, const int32_t* c, int order, int32_t* res);
ZR_AVX2_FMA void lagSumsSingleAvx2(const double* xd, int n, int maxLag, float* out);
ZR_AVX2 void residualPairsAvx2(const int32_t* x, int n, const int32_t* coefs, int order,
                               const PairInput& in, int32_t* res);
ZR_AVX2 bool loadPairsAvx2(const int32_t* x, int n, const int32_t* coefs, int order, PairInput& in);
template <int L>
ZR_AVX2_FMA int recurseBoundedAvx2(const Correlation<LpcPrecision::Extended>* c, int n, int maxOrder,
                                   Choice* out);
template <int L>
ZR_AVX2_FMA int recurseSingleAvx2(const Correlation<LpcPrecision::Single>* c, int n, int maxOrder,
                                  Choice* out);
#endif

#ifdef ZR_LPC_NEON
// lpc_neon.cpp (ARM64): the exact and the single-precision lag sums of a
// fast block with fused multiply-adds, which round there as the portable
// forms do.
void lagSumsNeon(const double* xd, int n, int maxLag, int64_t* out);
void lagSumsSingleNeon(const double* xd, int n, int maxLag, float* out);
#endif

}  // namespace zr::lpc_detail
