// The residual kernels for AVX2 (with LZCNT and BMI2 for the Rice window),
// chosen at run time (platform/cpu). Built on x86-64 only; each function
// carries its target.
#include <immintrin.h>

#include "platform/compiler.h"
#include "toolkit/residual_internal.h"

namespace zr::residual_detail {

ZR_TARGET("avx2") uint32_t quotientSumAvx2(const int32_t* res, int n, int k) {
    return quotientSum(res, n, k);
}
ZR_TARGET("avx2")
void fixedSumsAvx2(const int32_t* x, int n, int32_t* e1, int32_t* e2, int32_t* e3, uint32_t sums[4]) {
    fixedSums(x, n, e1, e2, e3, sums);
}

// Orders 1 to 70, four samples at a time: lane t of a vector is sample
// i + t of the batch that starts at i. Each batch's sums start from what is
// known before it: the samples up to x[i-5], written a batch or more before
// and read from memory (two samples per load, broadcast, times a pair of
// coefficients per lane), and the batch before, x[i-4] .. x[i-1], held in a
// register (each broadcast times its column of coefficients; below order 4
// the columns past the order are zero). Within the batch each new sample,
// once its lane is final, is broadcast and added with its coefficients into
// the lanes after it, so the serial chain per sample is one broadcast, one
// product, one sum, the shift and the residual, all in the vector unit,
// which leaves the integer unit to the Rice reader.
// Sums are 32-bit lanes that wrap, in any order: the same as the plain
// recursion's.
struct BatchPredictor {
    static constexpr int kRecent = 4;
    int32_t* x;
    int pairs;    // products of two older samples each
    bool single;  // one older sample before them (x[i-5]) when their count is odd
    __m256i k[33];
    __m128i m[4], nb[3];
    __m128i prev;   // x[i-4] .. x[i-1]
    __m128i ahead;  // the products of x[i-4] .. x[i-2] for the batch at i

    ZR_TARGET("avx2") BatchPredictor(int32_t* x_, const int32_t* c, int order) : x(x_) {
        auto coef = [&](int j) { return j < order ? c[j] : 0; };
        const int older = order > kRecent ? order - kRecent : 0;  // 0..66
        single = older & 1;
        pairs = older / 2;
        // Older sample x[i-1-s] has coefficient c[s + t] in sample i + t. In
        // the pair (x[i-2-s], x[i-1-s]) lane 2t holds the first's and 2t + 1
        // the second's; the single one's lanes 2t are zero.
        int q = 0, s = kRecent;
        alignas(32) int32_t lanes[8];
        if (single) {
            for (int t = 0; t < 4; ++t) lanes[2 * t] = 0, lanes[2 * t + 1] = coef(s + t);
            k[q++] = _mm256_load_si256((const __m256i*)lanes);
            s += 1;
        }
        for (; s < order; s += 2) {
            for (int t = 0; t < 4; ++t) lanes[2 * t] = coef(s + 1 + t), lanes[2 * t + 1] = coef(s + t);
            k[q++] = _mm256_load_si256((const __m256i*)lanes);
        }
        // x[i-4+u] has c[t + 3 - u] in lane t; the batch's own x[i+u] has
        // c[t - 1 - u] in the lanes t > u.
        for (int u = 0; u < 4; ++u)
            m[u] = _mm_setr_epi32(coef(3 - u), coef(4 - u), coef(5 - u), coef(6 - u));
        nb[0] = _mm_setr_epi32(0, coef(0), coef(1), coef(2));
        nb[1] = _mm_setr_epi32(0, 0, coef(0), coef(1));
        nb[2] = _mm_setr_epi32(0, 0, 0, coef(0));
        // Below order 4 the history is shorter than the register: only its
        // lanes are loaded.
        prev = _mm_maskload_epi32(
            x - 4, _mm_cmpgt_epi32(_mm_setr_epi32(0, 1, 2, 3), _mm_set1_epi32(3 - order)));
        ahead = _mm_add_epi32(_mm_mullo_epi32(_mm_shuffle_epi32(prev, 0x00), m[0]),
                              _mm_add_epi32(_mm_mullo_epi32(_mm_shuffle_epi32(prev, 0x55), m[1]),
                                            _mm_mullo_epi32(_mm_shuffle_epi32(prev, 0xAA), m[2])));
    }

    // The pair at[0], at[1] in every 64-bit lane, times the coefficients.
    ZR_TARGET("avx2") ZR_ALWAYS_INLINE static __m256i pairProduct(const int32_t* at, __m256i coefs) {
        return _mm256_mullo_epi32(_mm256_broadcastq_epi64(_mm_loadl_epi64((const __m128i*)at)), coefs);
    }

    // The batch at i from its residuals e; the samples of the lanes in store
    // are stored.
    template <bool kWhole>
    ZR_TARGET("avx2")
    ZR_ALWAYS_INLINE void batch(int i, __m128i e, __m128i store) {
        const int32_t* b = x + i;
        const int32_t* o = b - 1 - kRecent;  // x[i-5]
        __m256i acc = _mm256_setzero_si256();
        const __m256i* kp = k;
        if (single) {
            acc = _mm256_mullo_epi32(_mm256_set1_epi32(*o), *kp++);
            o -= 1;
        }
        // A plain loop: unrolled further by the compiler it spills the
        // reader's registers.
        ZR_UNROLL(2)
        for (int r = 0; r < pairs; ++r) acc = _mm256_add_epi32(acc, pairProduct(o - 1 - 2 * r, kp[r]));
        acc = _mm256_add_epi32(acc, _mm256_shuffle_epi32(acc, 0xB1));
        acc = _mm256_permutevar8x32_epi32(acc, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
        __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm_set1_epi32(15));
        // The newest sample before the batch comes last: its product is the
        // only one still on the chain, and the barrier keeps the compiler
        // from moving the other sums after it.
        sum = _mm_add_epi32(sum, ahead);
        __asm__("" : "+x"(sum));
        sum = _mm_add_epi32(sum, _mm_mullo_epi32(_mm_shuffle_epi32(prev, 0xFF), m[3]));
        __m128i v = _mm_add_epi32(e, _mm_srai_epi32(sum, 4));
        // Each new sample's broadcast serves its lanes here and the next
        // batch (ahead).
        __m128i t = _mm_shuffle_epi32(v, 0x00);
        sum = _mm_add_epi32(sum, _mm_mullo_epi32(t, nb[0]));
        ahead = _mm_mullo_epi32(t, m[0]);
        v = _mm_add_epi32(e, _mm_srai_epi32(sum, 4));
        t = _mm_shuffle_epi32(v, 0x55);
        sum = _mm_add_epi32(sum, _mm_mullo_epi32(t, nb[1]));
        ahead = _mm_add_epi32(ahead, _mm_mullo_epi32(t, m[1]));
        v = _mm_add_epi32(e, _mm_srai_epi32(sum, 4));
        t = _mm_shuffle_epi32(v, 0xAA);
        sum = _mm_add_epi32(sum, _mm_mullo_epi32(t, nb[2]));
        ahead = _mm_add_epi32(ahead, _mm_mullo_epi32(t, m[2]));
        v = _mm_add_epi32(e, _mm_srai_epi32(sum, 4));
        prev = v;
        if (kWhole) {
            _mm_storeu_si128((__m128i*)(x + i), v);
        } else {
            _mm_maskstore_epi32(x + i, store, v);
        }
    }
};

// The Rice reader for the batches. It keeps the codes folded (their sign in
// the low bit), as they are in the stream, and the vector unit unfolds four
// at once. The parameter k (1..32) with the shifts it needs, in 64 bits so
// that nothing is widened per code.
struct RiceParameter {
    uint64_t k, right, len;  // k, 63 - k, 1 + k
    explicit RiceParameter(int k_) : k((uint64_t)k_), right(63 - (uint64_t)k_), len(1 + (uint64_t)k_) {}
};

// refillRiceWindow, with the byte count unsigned.
ZR_TARGET("avx2,lzcnt,bmi2") ZR_ALWAYS_INLINE void refill(RiceWindow& w) {
    w.acc |= loadBe64(w.p) >> w.bits;
    w.p += (unsigned)(63 - w.bits) >> 3;
    w.bits |= 56;
}

// One folded code when it lies wholly inside the window's counted bits, as
// riceFromWindow reads it: the marker bit and the k low bits are 2^k + low,
// and with (q - 1) << k (all ones above them for q = 0) that makes
// (q << k) | low.
ZR_TARGET("avx2,lzcnt,bmi2")
ZR_ALWAYS_INLINE bool foldedFromWindow(RiceWindow& w, const RiceParameter& k, uint32_t& u) {
    const uint64_t q = _lzcnt_u64(w.acc);
    const uint64_t len = q + k.len;
    if (len > (uint64_t)(unsigned)w.bits) return false;
    const uint64_t marked = (w.acc << q) >> k.right;
    w.acc <<= len;
    w.bits -= (int)len;
    u = (uint32_t)(((q - 1) << k.k) + marked);
    return true;
}

// One code from the window after a refill, or, where the window cannot serve
// it, from the stream.
ZR_TARGET("avx2,lzcnt,bmi2")
ZR_ALWAYS_INLINE uint32_t nextFolded(Stream& s, RiceWindow& w, const RiceParameter& k) {
    uint32_t u;
    if (ZR_LIKELY(w.p <= w.last)) {
        refill(w);
        if (ZR_LIKELY(foldedFromWindow(w, k, u))) return u;
    }
    giveRiceWindow(s, w);
    u = foldSigned(readSignedRice(s, (int)k.k));
    takeRiceWindow(s, w);
    return u;
}

// One code from the window as it is, else through a refill or the stream.
ZR_TARGET("avx2,lzcnt,bmi2")
ZR_ALWAYS_INLINE uint32_t folded(Stream& s, RiceWindow& w, const RiceParameter& k) {
    uint32_t u;
    if (ZR_LIKELY(foldedFromWindow(w, k, u))) return u;
    return nextFolded(s, w, k);
}

// The four codes of a batch, with a refill (to at least 56 counted bits)
// before each kPerRefill of them.
template <int kPerRefill>
ZR_TARGET("avx2,lzcnt,bmi2")
ZR_ALWAYS_INLINE __m128i fourCodes(Stream& s, RiceWindow& w, const RiceParameter& k) {
    if (ZR_LIKELY(w.p <= w.last)) refill(w);
    const uint32_t u0 = folded(s, w, k);
    const uint32_t u1 = folded(s, w, k);
    if (kPerRefill == 2 && ZR_LIKELY(w.p <= w.last)) refill(w);
    const uint32_t u2 = folded(s, w, k);
    const uint32_t u3 = folded(s, w, k);
    return _mm_insert_epi64(_mm_cvtsi64_si128((long long)(u0 | (uint64_t)u1 << 32)),
                            (long long)(u2 | (uint64_t)u3 << 32), 1);
}

// (u >> 1) ^ -(u & 1) in each lane.
ZR_TARGET("avx2") ZR_ALWAYS_INLINE __m128i unfold(__m128i u) {
    return _mm_xor_si128(_mm_srli_epi32(u, 1), _mm_srai_epi32(_mm_slli_epi32(u, 31), 31));
}

// The lanes below r, as a mask.
ZR_TARGET("avx2") ZR_ALWAYS_INLINE __m128i firstLanes(int r) {
    return _mm_cmpgt_epi32(_mm_set1_epi32(r), _mm_setr_epi32(0, 1, 2, 3));
}

// The block into x (the samples, or the difference signal) in batches of
// four, its last one to three samples in a batch of their own whose other
// lanes are computed and dropped. The codes are read in the same loop, so
// the reader's chain and the predictor's overlap.
ZR_TARGET("avx2,lzcnt,bmi2") void restoreBatches(const RestoreJob& j, int32_t* x) {
    BatchPredictor pred(x, j.c, j.order);
    const int n = j.n, k = j.k;
    const __m128i all = _mm_set1_epi32(-1);
    int i = 0;
    if (!j.s) {
        for (; i + 4 <= n; i += 4)
            pred.template batch<true>(i, _mm_loadu_si128((const __m128i*)(j.e + i)), all);
        if (i < n) {
            const __m128i lanes = firstLanes(n - i);
            pred.template batch<false>(i, _mm_maskload_epi32(j.e + i, lanes), lanes);
        }
        return;
    }
    Stream& s = *j.s;
    const RiceParameter rk(k);
    RiceWindow w;
    takeRiceWindow(s, w);
    // Four codes of parameter 10 or less (11 bits and the quotient) mostly
    // fit in one refill.
    if (k <= 10) {
        for (; i + 4 <= n; i += 4) pred.template batch<true>(i, unfold(fourCodes<4>(s, w, rk)), all);
    } else {
        for (; i + 4 <= n; i += 4) pred.template batch<true>(i, unfold(fourCodes<2>(s, w, rk)), all);
    }
    if (i < n) {
        alignas(16) uint32_t r[4] = {0, 0, 0, 0};
        for (int t = 0; t < n - i; ++t) r[t] = nextFolded(s, w, rk);
        pred.template batch<false>(i, unfold(_mm_load_si128((const __m128i*)r)), firstLanes(n - i));
    }
    giveRiceWindow(s, w);
}

// (v[0] .. v[t]) in lane t.
ZR_TARGET("avx2") ZR_ALWAYS_INLINE __m128i runningSum(__m128i v) {
    v = _mm_add_epi32(v, _mm_slli_si128(v, 4));
    return _mm_add_epi32(v, _mm_slli_si128(v, 8));
}

// y[0..n-1] from the difference signal d by the fixed predictor of order P
// (history y[-1..-P]), which makes d the P-th difference of y: P running
// sums, four samples at a time, each carried (broadcast) from the four
// before. In a pass of its own after the restore, whose loop it would
// otherwise crowd with work that waits on the restore's chain.
template <int P>
ZR_TARGET("avx2")
ZR_ALWAYS_INLINE __m128i integrateBatch(__m128i w, __m128i& ya, __m128i& za, __m128i& wa) {
    if (P >= 3) {
        w = _mm_add_epi32(runningSum(w), wa);
        wa = _mm_shuffle_epi32(w, 0xFF);
    }
    if (P >= 2) {
        w = _mm_add_epi32(runningSum(w), za);
        za = _mm_shuffle_epi32(w, 0xFF);
    }
    w = _mm_add_epi32(runningSum(w), ya);
    ya = _mm_shuffle_epi32(w, 0xFF);
    return w;
}

template <int P>
ZR_TARGET("avx2")
void integrate(int32_t* y, const int32_t* d, int n) {
    __m128i ya = _mm_set1_epi32(y[-1]), za = _mm_setzero_si128(), wa = za;  // y[i-1] and its differences
    if (P >= 2) za = _mm_set1_epi32((int32_t)((uint32_t)y[-1] - (uint32_t)y[-2]));
    if (P >= 3) wa = _mm_set1_epi32((int32_t)((uint32_t)y[-1] - 2u * (uint32_t)y[-2] + (uint32_t)y[-3]));
    int i = 0;
    for (; i + 4 <= n; i += 4)
        _mm_storeu_si128((__m128i*)(y + i),
                         integrateBatch<P>(_mm_loadu_si128((const __m128i*)(d + i)), ya, za, wa));
    if (i < n) {
        const __m128i lanes = firstLanes(n - i);
        _mm_maskstore_epi32(y + i, lanes,
                            integrateBatch<P>(_mm_maskload_epi32(d + i, lanes), ya, za, wa));
    }
}

ZR_TARGET("avx2,lzcnt,bmi2") void restoreAvx2Target(const RestoreJob& j) {
    // Orders 1 to 4 from an array: the scalar predictor, whose chain is as
    // short and which has no batch to set up; from the stream the batches
    // leave the integer unit to the reader.
    if (j.order == 0 || (j.order <= BatchPredictor::kRecent && !j.s)) return restoreScalar(j);
    if (!j.d) return restoreBatches(j, j.x);
    restoreBatches(j, j.d);
    switch (j.p) {
        case 1: return integrate<1>(j.x, j.d, j.n);
        case 2: return integrate<2>(j.x, j.d, j.n);
        default: return integrate<3>(j.x, j.d, j.n);
    }
}
ZR_TARGET("avx2,lzcnt,bmi2")
void fixedAvx2Target(Stream* s, int32_t* x, const int32_t* e, int n, int k, int order) {
    restoreFixed(s, x, e, n, k, order);
}

}  // namespace zr::residual_detail
