// Residual code lengths, predicted-block pricing and writing, fixed
// polynomial residuals and the Rice parameter estimate.
#include "toolkit/residual.h"

#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/cpu.h"

#include "stream/bits.h"
#include "toolkit/extended.h"

namespace zr {

namespace {

// Rice parameter of the k field by sample width; 0 means the field is absent.
inline int kFieldParameter(const Stream& s) {
    return s.sampleWidth == 1 ? 1 : s.sampleWidth == 2 ? 2 : 0;
}

}  // namespace

namespace {

// The sums below are plain loops that the compiler vectorises; they are
// built twice, for every x86-64 and for processors with AVX2 (chosen at run
// time), which doubles the lanes and has a one-instruction absolute value.
[[gnu::always_inline]] inline uint32_t quotientSum(const int32_t* res, int n, int k) {
    // fold(r) >> (k + 1) equals m >> k with m = r for r >= 0 and ~r for r < 0,
    // so every code costs k + 2 plus its quotient.
    uint32_t quotients = 0;
    for (int i = 0; i < n; ++i) {
        uint32_t r = (uint32_t)res[i];
        uint32_t m = r ^ (uint32_t)(res[i] >> 31);
        quotients += m >> k;
    }
    return quotients;
}

[[gnu::always_inline]] inline void fixedSums(const int32_t* x, int n, int32_t* __restrict e1,
                                             int32_t* __restrict e2, int32_t* __restrict e3, uint32_t sums[4]) {
    // Unsigned arithmetic gives the 32-bit wrap-around of the format; the
    // magnitude of the most negative value comes out as 2^31. The output
    // arrays never overlap the block, so the loop vectorises.
    uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    for (int i = 0; i < n; ++i) {
        uint32_t a = (uint32_t)x[i], b = (uint32_t)x[i - 1], c = (uint32_t)x[i - 2],
                 d = (uint32_t)x[i - 3];
        uint32_t r1 = a - b;
        uint32_t r2 = a - 2u * b + c;
        uint32_t r3 = a - 3u * b + 3u * c - d;
        e1[i] = (int32_t)r1;
        e2[i] = (int32_t)r2;
        e3[i] = (int32_t)r3;
        s0 += (int32_t)a < 0 ? 0u - a : a;
        s1 += (int32_t)r1 < 0 ? 0u - r1 : r1;
        s2 += (int32_t)r2 < 0 ? 0u - r2 : r2;
        s3 += (int32_t)r3 < 0 ? 0u - r3 : r3;
    }
    sums[0] = s0;
    sums[1] = s1;
    sums[2] = s2;
    sums[3] = s3;
}

uint32_t quotientSumPlain(const int32_t* res, int n, int k) { return quotientSum(res, n, k); }
void fixedSumsPlain(const int32_t* x, int n, int32_t* e1, int32_t* e2, int32_t* e3, uint32_t sums[4]) {
    fixedSums(x, n, e1, e2, e3, sums);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZR_SUMS_AVX2 1
__attribute__((target("avx2"))) uint32_t quotientSumAvx2(const int32_t* res, int n, int k) {
    return quotientSum(res, n, k);
}
__attribute__((target("avx2"))) void fixedSumsAvx2(const int32_t* x, int n, int32_t* e1, int32_t* e2,
                                                   int32_t* e3, uint32_t sums[4]) {
    fixedSums(x, n, e1, e2, e3, sums);
}
bool sumsAvx2() { return cpuFeatures().avx2; }
#endif

}  // namespace

uint32_t residualBits(const int32_t* res, int n, int k) {
#ifdef ZR_SUMS_AVX2
    const uint32_t quotients = sumsAvx2() ? quotientSumAvx2(res, n, k) : quotientSumPlain(res, n, k);
#else
    const uint32_t quotients = quotientSumPlain(res, n, k);
#endif
    return quotients + (uint32_t)n * (uint32_t)(k + 2);
}

uint32_t predictedBlockBits(const Stream& s, const int32_t* res, int n, int type, int k,
                            const int32_t* coefs, int coefCount) {
    uint32_t bits = codeLength((uint32_t)type, 1);
    int kp = kFieldParameter(s);
    if (kp) bits += codeLength((uint32_t)k, kp);
    if (coefCount >= 0) {
        bits += codeLength((uint32_t)coefCount, 2);
        for (int j = 0; j < coefCount; ++j) bits += codeLength(foldSigned(coefs[j]), 2);
    }
    return bits + residualBits(res, n, k);
}

int writePredictedBlock(Stream& s, const int32_t* res, int n, int type, int k,
                        const int32_t* coefs, int coefCount) {
    // Header and coefficient failures latch ioError; the first residual write
    // reports them.
    writeRice(s, (uint32_t)type, 1);
    int kp = kFieldParameter(s);
    if (kp) writeRice(s, (uint32_t)k, kp);
    if (coefCount >= 0) {
        writeRice(s, (uint32_t)coefCount, 2);
        for (int j = 0; j < coefCount; ++j) writeRice(s, foldSigned(coefs[j]), 2);
    }
    if (n <= 0) return 1;
    if (s.ioError) {
        writeRice(s, foldSigned(res[0]), k + 1);
        return 0;
    }

    return writeSignedRiceBlock(s, res, n, k + 1 > 31 ? 31 : k + 1);
}

void fixedResiduals(const int32_t* x, int n, int32_t* e1, int32_t* e2, int32_t* e3, uint32_t sums[4]) {
#ifdef ZR_SUMS_AVX2
    if (sumsAvx2()) return fixedSumsAvx2(x, n, e1, e2, e3, sums);
#endif
    fixedSumsPlain(x, n, e1, e2, e3, sums);
}

// ---- restoring samples from residuals ---------------------------------------
//
// Each predictor is a record over its own array whose next(i, e) stores and
// returns x[i] = e + its prediction from x[i-1] and before. The same records
// run over an array of residuals (lpcRestore) and, fused with the Rice
// reader, over the codes in the stream's buffer (readLpcBlock,
// readFixedBlock): the reader's chain (the window) and the predictor's (the
// newest sample) are independent, so the processor works on both at once.
// A linear predictor on a difference signal is followed, in the same step,
// by the fixed predictor that turns the difference back into the sample.

namespace {

// Any order: the plain recursion, also what the others must equal.
struct PlainPredictor {
    int32_t* x;
    const int32_t* c;
    int order;
    [[gnu::always_inline]] int32_t next(int i, int32_t e) {
        uint32_t acc = 15u;
        for (int j = 0; j < order; ++j) acc += (uint32_t)c[j] * (uint32_t)x[i - 1 - j];
        return x[i] = (int32_t)((uint32_t)e + (uint32_t)((int32_t)acc >> 4));
    }
};

// Orders 0 to 4: the coefficients and the last P samples live in registers,
// so a sample waits only for one product with the sample before it.
template <int P>
struct SmallPredictor {
    int32_t* x;
    uint32_t k[P > 0 ? P : 1], h[P > 0 ? P : 1];
    SmallPredictor(int32_t* x_, const int32_t* c) : x(x_) {
        for (int j = 0; j < P; ++j) {
            k[j] = (uint32_t)c[j];
            h[j] = (uint32_t)x[-1 - j];
        }
    }
    [[gnu::always_inline]] int32_t next(int i, int32_t e) {
        uint32_t acc = 15u;
        for (int j = P - 1; j >= 0; --j) acc += k[j] * h[j];
        const uint32_t v = (uint32_t)e + (uint32_t)((int32_t)acc >> 4);  // 15 >> 4 is 0
        x[i] = (int32_t)v;
        for (int j = P - 1; j > 0; --j) h[j] = h[j - 1];
        if (P > 0) h[0] = v;
        return (int32_t)v;
    }
};

// The fixed polynomial predictors of orders 0 to 3: x[i-1], 2x[i-1] - x[i-2],
// 3(x[i-1] - x[i-2]) + x[i-3].
template <int P>
struct FixedPredictor {
    int32_t* x;
    uint32_t a, b, c;  // x[i-1], x[i-2], x[i-3]
    explicit FixedPredictor(int32_t* x_)
        : x(x_), a(P >= 1 ? (uint32_t)x_[-1] : 0), b(P >= 2 ? (uint32_t)x_[-2] : 0),
          c(P >= 3 ? (uint32_t)x_[-3] : 0) {}
    [[gnu::always_inline]] int32_t next(int i, int32_t e) {
        const uint32_t pred = P == 0 ? 0 : P == 1 ? a : P == 2 ? 2u * a - b : 3u * (a - b) + c;
        const uint32_t v = (uint32_t)e + pred;
        x[i] = (int32_t)v;
        c = b;
        b = a;
        a = v;
        return (int32_t)v;
    }
};

// A predictor on a difference signal, then the fixed predictor of order P
// that integrates it into the samples.
template <class Inner, int P>
struct Integrated {
    Inner inner;
    FixedPredictor<P> outer;
    [[gnu::always_inline]] int32_t next(int i, int32_t e) { return outer.next(i, inner.next(i, e)); }
};

template <class Pred>
[[gnu::always_inline]] inline void restoreArray(Pred& pred, const int32_t* e, int n) {
    for (int i = 0; i < n; ++i) pred.next(i, e[i]);
}

// n signed Rice codes with parameter k (1..32) through the window into pred,
// two codes per refill; what the window cannot serve (a code longer than it,
// the buffer's last bytes, the end of the data) goes through readSignedRice.
// The codes read and the stream's state are those of readSignedRiceBlock.
template <class Pred>
[[gnu::always_inline]] inline void riceRestore(Stream& s, Pred& pred, int n, int k) {
    RiceWindow w;
    int i = 0;
    while (i < n) {
        takeRiceWindow(s, w);
        while (i < n && w.p <= w.last) {
            refillRiceWindow(w);
            int32_t e;
            if (!riceFromWindow(w, k, e)) break;
            pred.next(i, e);
            if (++i == n) break;
            if (__builtin_expect(riceFromWindow(w, k, e), 1)) {
                pred.next(i, e);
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

template <class Pred>
[[gnu::always_inline]] inline void restoreFrom(Stream* s, Pred& pred, const int32_t* e, int n, int k) {
    if (s) {
        riceRestore(*s, pred, n, k);
    } else {
        restoreArray(pred, e, n);
    }
}

// The restore of one block: the linear predictor of order 0..70 into x, or,
// with d, into the difference signal d and from it the samples x through
// the fixed predictor of order p (1..3).
struct RestoreJob {
    Stream* s;         // the codes, or nullptr for the residuals e
    const int32_t* e;
    int32_t* x;
    int32_t* d;        // nullptr: the predictor runs on x
    int n, k;
    const int32_t* c;
    int order, p;
};

template <class Pred>
[[gnu::always_inline]] inline void restoreInto(const RestoreJob& j, Pred inner) {
    if (!j.d) return restoreFrom(j.s, inner, j.e, j.n, j.k);
    switch (j.p) {
        case 1: { Integrated<Pred, 1> q{inner, FixedPredictor<1>(j.x)}; return restoreFrom(j.s, q, j.e, j.n, j.k); }
        case 2: { Integrated<Pred, 2> q{inner, FixedPredictor<2>(j.x)}; return restoreFrom(j.s, q, j.e, j.n, j.k); }
        default: { Integrated<Pred, 3> q{inner, FixedPredictor<3>(j.x)}; return restoreFrom(j.s, q, j.e, j.n, j.k); }
    }
}

// Orders 0 to 4, or any order without a vector unit.
[[gnu::always_inline]] inline void restoreScalar(const RestoreJob& j) {
    int32_t* y = j.d ? j.d : j.x;
    switch (j.order) {
        case 0: return restoreInto(j, SmallPredictor<0>(y, j.c));
        case 1: return restoreInto(j, SmallPredictor<1>(y, j.c));
        case 2: return restoreInto(j, SmallPredictor<2>(y, j.c));
        case 3: return restoreInto(j, SmallPredictor<3>(y, j.c));
        case 4: return restoreInto(j, SmallPredictor<4>(y, j.c));
        default: return restoreInto(j, PlainPredictor{y, j.c, j.order});
    }
}

[[gnu::always_inline]] inline void restoreFixed(Stream* s, int32_t* x, const int32_t* e, int n, int k,
                                                int order) {
    switch (order) {
        case 0: { FixedPredictor<0> p(x); return restoreFrom(s, p, e, n, k); }
        case 1: { FixedPredictor<1> p(x); return restoreFrom(s, p, e, n, k); }
        case 2: { FixedPredictor<2> p(x); return restoreFrom(s, p, e, n, k); }
        default: { FixedPredictor<3> p(x); return restoreFrom(s, p, e, n, k); }
    }
}

void restorePlainTarget(const RestoreJob& j) { restoreScalar(j); }
void fixedPlainTarget(Stream* s, int32_t* x, const int32_t* e, int n, int k, int order) {
    restoreFixed(s, x, e, n, k, order);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZR_RESTORE_AVX2 1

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

    __attribute__((target("avx2"))) VectorPredictor(int32_t* x_, const int32_t* c, int order_, int32_t* y_)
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
                sum, _mm256_mullo_epi32(_mm256_loadu_si256((const __m256i*)(oldest + 8 * m - pad)), k[m]));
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
__attribute__((target("avx2,lzcnt,bmi2"), always_inline)) inline void restoreVectorOf(const RestoreJob& j) {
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
__attribute__((target("avx2,lzcnt,bmi2"))) void fixedAvx2Target(Stream* s, int32_t* x, const int32_t* e, int n,
                                                                 int k, int order) {
    restoreFixed(s, x, e, n, k, order);
}

bool haveAvx2() {
    const CpuFeatures& cpu = cpuFeatures();
    return cpu.avx2 && cpu.lzcnt && cpu.bmi2;
}
#endif

void restoreAny(RestoreJob j) {
    if (j.order < 0) j.order = 0;
    if (j.d && (j.p < 1 || j.p > 3)) j.p = 3;
#ifdef ZR_RESTORE_AVX2
    if (j.order <= 70 && haveAvx2()) return restoreAvx2Target(j);
#endif
    restorePlainTarget(j);
}

// Codes of a parameter a valid stream never has go one by one through the
// single-code path (which takes any k), each restored as a block of one.
void restoreOneByOne(RestoreJob j) {
    Stream& s = *j.s;
    j.s = nullptr;
    for (int i = 0; i < j.n; ++i) {
        int32_t e = readSignedRice(s, j.k);
        RestoreJob one = j;
        one.e = &e;
        one.n = 1;
        one.x = j.x + i;
        one.d = j.d ? j.d + i : nullptr;
        restoreAny(one);
    }
}

}  // namespace

void lpcRestore(int32_t* x, const int32_t* e, int n, const int32_t* c, int order) {
    restoreAny(RestoreJob{nullptr, e, x, nullptr, n, 1, c, order, 0});
}

void readLpcBlock(Stream& s, int32_t* x, int n, int k, const int32_t* c, int order) {
    RestoreJob j{&s, nullptr, x, nullptr, n, k, c, order, 0};
    if (k < 1 || k > 32) return restoreOneByOne(j);
    restoreAny(j);
}

void readLpcDifferenceBlock(Stream& s, int32_t* x, int32_t* d, int n, int k, const int32_t* c, int order,
                            int p) {
    RestoreJob j{&s, nullptr, x, d, n, k, c, order, p};
    if (k < 1 || k > 32) return restoreOneByOne(j);
    restoreAny(j);
}

void lpcDifferenceRestore(int32_t* x, int32_t* d, const int32_t* e, int n, const int32_t* c, int order, int p) {
    restoreAny(RestoreJob{nullptr, e, x, d, n, 1, c, order, p});
}

void readFixedBlock(Stream& s, int32_t* x, int n, int k, int order) {
    if (order < 0 || order > 3) order = 0;
    if (k < 1 || k > 32) {
        for (int i = 0; i < n; ++i) {
            int32_t e = readSignedRice(s, k);
            restoreFixed(nullptr, x + i, &e, 1, 1, order);
        }
        return;
    }
#ifdef ZR_RESTORE_AVX2
    if (haveAvx2()) return fixedAvx2Target(&s, x, nullptr, n, k, order);
#endif
    fixedPlainTarget(&s, x, nullptr, n, k, order);
}

int32_t estimateParameter(uint32_t sum, int n) {
    if (n <= 0) return 0;  // no block: nothing to estimate (and no 0/0)
    // Each step's precision is part of the format's encoder decisions:
    // M and M / n with a 64-bit significand, M / n rounded to double, the
    // logarithm, the division by ln 2 and the + 0.5 with a 64-bit
    // significand, the sum rounded to double, then floor.
    constexpr double kLn2 = 0.6931471805599453;
    const Extended ln2 = kLn2;
    const Extended m = (Extended)sum * ln2;
    if (m < (Extended)n) return 0;
    const double mean = (double)(m / (Extended)n);
    // Only a sum near an integer needs the extended logarithm: here mean is
    // at least 1 and below 2^32, so the sum is below 33 and the double
    // logarithm, quotient and sum lie within 2^-45 of the extended ones.
    // Beyond 2^-40 of an integer both sides floor alike (rounding to double
    // is monotonic and keeps integers).
    const double approx = std::log(mean) / kLn2 + 0.5;
    if (std::fabs(approx - std::nearbyint(approx)) > 0x1p-40) return (int32_t)std::floor(approx);
    const Extended l = lnExtended(mean) / ln2 + Extended(0.5);
    return (int32_t)std::floor((double)l);
}

}  // namespace zr
