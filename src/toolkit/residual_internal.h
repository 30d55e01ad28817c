// Internal to the residual module: the sum kernels and the restore
// predictors that residual.cpp shares with its AVX2 kernels
// (residual_avx2.cpp, x86-64).
#pragma once

#include <cstdint>

#include "platform/compiler.h"
#include "stream/bits.h"
#include "stream/stream.h"

namespace zr::residual_detail {

// The sums below are plain loops that the compiler vectorises; they are
// built twice, for every x86-64 and for processors with AVX2 (chosen at run
// time), which doubles the lanes and has a one-instruction absolute value.
ZR_ALWAYS_INLINE uint32_t quotientSum(const int32_t* res, int n, int k) {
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

ZR_ALWAYS_INLINE void fixedSums(const int32_t* x, int n, int32_t* __restrict e1, int32_t* __restrict e2,
                                int32_t* __restrict e3, uint32_t sums[4]) {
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

// ---- restoring samples from residuals (the forms every processor has) ---------------------------------------
//
// Each predictor is a record over its own array whose next(i, e) stores and
// returns x[i] = e + its prediction from x[i-1] and before. The same records
// run over an array of residuals (lpcRestore) and, fused with the Rice
// reader, over the codes in the stream's buffer (readLpcBlock,
// readFixedBlock): the reader's chain (the window) and the predictor's (the
// newest sample) are independent, so the processor works on both at once.
// A linear predictor on a difference signal is followed, in the same step,
// by the fixed predictor that turns the difference back into the sample.

// Any order: the plain recursion, also what the others must equal.
struct PlainPredictor {
    int32_t* x;
    const int32_t* c;
    int order;
    ZR_ALWAYS_INLINE int32_t next(int i, int32_t e) {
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
    ZR_ALWAYS_INLINE int32_t next(int i, int32_t e) {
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
        : x(x_),
          a(P >= 1 ? (uint32_t)x_[-1] : 0),
          b(P >= 2 ? (uint32_t)x_[-2] : 0),
          c(P >= 3 ? (uint32_t)x_[-3] : 0) {}
    ZR_ALWAYS_INLINE int32_t next(int i, int32_t e) {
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
    ZR_ALWAYS_INLINE int32_t next(int i, int32_t e) { return outer.next(i, inner.next(i, e)); }
};

template <class Pred>
ZR_ALWAYS_INLINE void restoreArray(Pred& pred, const int32_t* e, int n) {
    for (int i = 0; i < n; ++i) pred.next(i, e[i]);
}

// n signed Rice codes with parameter k (1..32) through the window into pred,
// two codes per refill; what the window cannot serve (a code longer than it,
// the buffer's last bytes, the end of the data) goes through readSignedRice.
// The codes read and the stream's state are those of readSignedRiceBlock.
template <class Pred>
ZR_ALWAYS_INLINE void riceRestore(Stream& s, Pred& pred, int n, int k) {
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
            if (ZR_LIKELY(riceFromWindow(w, k, e))) {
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
ZR_ALWAYS_INLINE void restoreFrom(Stream* s, Pred& pred, const int32_t* e, int n, int k) {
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
    Stream* s;  // the codes, or nullptr for the residuals e
    const int32_t* e;
    int32_t* x;
    int32_t* d;  // nullptr: the predictor runs on x
    int n, k;
    const int32_t* c;
    int order, p;
};

template <class Pred>
ZR_ALWAYS_INLINE void restoreInto(const RestoreJob& j, Pred inner) {
    if (!j.d) return restoreFrom(j.s, inner, j.e, j.n, j.k);
    switch (j.p) {
        case 1: {
            Integrated<Pred, 1> q{inner, FixedPredictor<1>(j.x)};
            return restoreFrom(j.s, q, j.e, j.n, j.k);
        }
        case 2: {
            Integrated<Pred, 2> q{inner, FixedPredictor<2>(j.x)};
            return restoreFrom(j.s, q, j.e, j.n, j.k);
        }
        default: {
            Integrated<Pred, 3> q{inner, FixedPredictor<3>(j.x)};
            return restoreFrom(j.s, q, j.e, j.n, j.k);
        }
    }
}

// Orders 0 to 4, or any order without a vector unit.
ZR_ALWAYS_INLINE void restoreScalar(const RestoreJob& j) {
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

ZR_ALWAYS_INLINE void restoreFixed(Stream* s, int32_t* x, const int32_t* e, int n, int k, int order) {
    switch (order) {
        case 0: {
            FixedPredictor<0> p(x);
            return restoreFrom(s, p, e, n, k);
        }
        case 1: {
            FixedPredictor<1> p(x);
            return restoreFrom(s, p, e, n, k);
        }
        case 2: {
            FixedPredictor<2> p(x);
            return restoreFrom(s, p, e, n, k);
        }
        default: {
            FixedPredictor<3> p(x);
            return restoreFrom(s, p, e, n, k);
        }
    }
}

#ifdef ZR_RESIDUAL_AVX2
// residual_avx2.cpp: the sums eight lanes wide, and the restore with the
// vector predictor four samples at a time for orders 5 to 70, and 1 to 4
// when read from the stream (with lzcnt and the BMI2 shifts for the Rice
// window). The declarations carry the definitions' targets.
ZR_TARGET("avx2") uint32_t quotientSumAvx2(const int32_t* res, int n, int k);
ZR_TARGET("avx2")
void fixedSumsAvx2(const int32_t* x, int n, int32_t* e1, int32_t* e2, int32_t* e3, uint32_t sums[4]);
ZR_TARGET("avx2,lzcnt,bmi2") void restoreAvx2Target(const RestoreJob& j);
ZR_TARGET("avx2,lzcnt,bmi2")
void fixedAvx2Target(Stream* s, int32_t* x, const int32_t* e, int n, int k, int order);
#endif

}  // namespace zr::residual_detail
