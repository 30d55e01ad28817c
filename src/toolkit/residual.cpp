// Residual code lengths, predicted-block pricing and writing, fixed
// polynomial residuals and the Rice parameter estimate.
#include "toolkit/residual.h"

#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "stream/bits.h"

namespace zr {

namespace {

// Rice parameter of the k field by sample width; 0 means the field is absent.
inline int kFieldParameter(const Stream& s) {
    return s.sampleWidth == 1 ? 1 : s.sampleWidth == 2 ? 2 : 0;
}

}  // namespace

uint32_t residualBits(const int32_t* res, int n, int k) {
    // fold(r) >> (k + 1) equals m >> k with m = r for r >= 0 and ~r for r < 0,
    // so every code costs k + 2 plus its quotient.
    uint32_t quotients = 0;
    for (int i = 0; i < n; ++i) {
        uint32_t r = (uint32_t)res[i];
        uint32_t m = r ^ (uint32_t)(res[i] >> 31);
        quotients += m >> k;
    }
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

    // Residual codes are gathered in a 64-bit accumulator and handed to the
    // stream a 32-bit word at a time; a code longer than 32 bits (a huge
    // quotient) goes through writeRice. acc holds `count` < 32 pending bits.
    const int rk = k + 1 > 31 ? 31 : k + 1;
    const uint32_t lowMask = bitMask(rk);
    const uint32_t marker = 1u << rk;
    if (s.bitCount >= 32 && !emitBitWord(s)) return 0;  // never pending full; be safe
    int count = s.bitCount;
    uint64_t acc = s.bitBuffer & bitMask(count);

    for (int i = 0; i < n; ++i) {
        uint32_t v = foldSigned(res[i]);
        uint32_t q = v >> rk;
        if (q + (uint32_t)rk + 1u <= 32u) {
            int len = (int)q + rk + 1;
            acc = (acc << len) | (marker | (v & lowMask));
            count += len;
            if (count >= 32) {
                count -= 32;
                uint32_t word = (uint32_t)(acc >> count);
                acc &= bitMask(count);
                if (s.bufferSize - s.bufferCount > 4) {  // as emitBitWord's fast path
                    uint32_t be = __builtin_bswap32(word);
                    std::memcpy(s.buffer + s.bufferCount, &be, 4);
                    s.bufferCount += 4;
                } else {
                    s.bitBuffer = word;
                    s.bitCount = 32;
                    if (!emitBitWord(s)) {
                        s.bitBuffer = (uint32_t)acc;
                        s.bitCount = count;
                        return 0;
                    }
                }
            }
        } else {
            s.bitBuffer = (uint32_t)acc;
            s.bitCount = count;
            if (!writeRice(s, v, rk)) return 0;
            count = s.bitCount;
            acc = s.bitBuffer & bitMask(count);
        }
    }
    s.bitBuffer = (uint32_t)acc;
    s.bitCount = count;
    return 1;
}

void fixedResiduals(const int32_t* x, int n, int32_t* e1Out, int32_t* e2Out, int32_t* e3Out,
                    uint32_t sums[4]) {
    // Unsigned arithmetic gives the 32-bit wrap-around of the format; the
    // magnitude of the most negative value comes out as 2^31. The output
    // arrays never overlap the block, so the loop vectorises.
    int32_t* __restrict e1 = e1Out;
    int32_t* __restrict e2 = e2Out;
    int32_t* __restrict e3 = e3Out;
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

namespace {

// The plain recursion; also what the kernels below must equal.
void restorePlain(int32_t* x, const int32_t* e, int n, const int32_t* c, int order) {
    for (int i = 0; i < n; ++i) {
        uint32_t acc = 15u;
        for (int j = 0; j < order; ++j) acc += (uint32_t)c[j] * (uint32_t)x[i - 1 - j];
        x[i] = (int32_t)((uint32_t)e[i] + (uint32_t)((int32_t)acc >> 4));
    }
}

// Orders up to 4: the coefficients and the last P samples live in registers,
// so a sample waits only for one product with the sample before it.
template <int P>
[[gnu::always_inline]] inline void restoreSmall(int32_t* x, const int32_t* e, int n, const int32_t* c) {
    uint32_t k[P], h[P];
    for (int j = 0; j < P; ++j) {
        k[j] = (uint32_t)c[j];
        h[j] = (uint32_t)x[-1 - j];
    }
    for (int i = 0; i < n; ++i) {
        uint32_t acc = 15u;
        for (int j = P - 1; j >= 0; --j) acc += k[j] * h[j];
        const uint32_t v = (uint32_t)e[i] + (uint32_t)((int32_t)acc >> 4);
        x[i] = (int32_t)v;
        for (int j = P - 1; j > 0; --j) h[j] = h[j - 1];
        h[0] = v;
    }
}

void restoreScalar(int32_t* x, const int32_t* e, int n, const int32_t* c, int order) {
    switch (order) {
        case 0: for (int i = 0; i < n; ++i) x[i] = e[i]; return;  // 15 >> 4 is 0
        case 1: return restoreSmall<1>(x, e, n, c);
        case 2: return restoreSmall<2>(x, e, n, c);
        case 3: return restoreSmall<3>(x, e, n, c);
        case 4: return restoreSmall<4>(x, e, n, c);
        default: return restorePlain(x, e, n, c, order);
    }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZR_RESTORE_AVX2 1

// Orders 5 to 70. The four newest samples are products in registers; the
// older ones, x[i-order] .. x[i-5], are one dot product of eight lanes per
// step over memory written at least five samples before, so the vector loads
// never wait on a store still in flight. The chunks end at x[i-5]; the
// oldest chunk reaches back before x[i-order] and loads those lanes masked
// off (never touching memory before the history) with zero coefficients.
__attribute__((target("avx2"))) void restoreAvx2(int32_t* x, const int32_t* e, int n,
                                                 const int32_t* c, int order) {
    constexpr int kRecent = 4;
    const int old = order - kRecent;  // 1..66
    const int chunks = (old + 7) / 8;
    const int pad = chunks * 8 - old;  // lanes of the oldest chunk before x[i-order]
    // Lane t of chunk m holds the coefficient of x[i - kRecent - 8 chunks + 8 m + t].
    alignas(32) int32_t lanes[9 * 8];
    for (int t = 0; t < chunks * 8; ++t) {
        const int j = kRecent + chunks * 8 - 1 - t;
        lanes[t] = j < order ? c[j] : 0;
    }
    alignas(32) int32_t maskLanes[8];
    for (int t = 0; t < 8; ++t) maskLanes[t] = t < pad ? 0 : -1;
    const __m256i mask = _mm256_load_si256((const __m256i*)maskLanes);
    __m256i k[9];
    for (int m = 0; m < chunks; ++m) k[m] = _mm256_load_si256((const __m256i*)(lanes + 8 * m));
    const uint32_t c0 = (uint32_t)c[0], c1 = (uint32_t)c[1], c2 = (uint32_t)c[2], c3 = (uint32_t)c[3];
    uint32_t h0 = (uint32_t)x[-1], h1 = (uint32_t)x[-2], h2 = (uint32_t)x[-3], h3 = (uint32_t)x[-4];
    for (int i = 0; i < n; ++i) {
        // The oldest chunk starts pad lanes before x[i-order]: an address
        // only, none of those lanes is loaded.
        const int32_t* oldest = x + i - order;
        const int32_t* first = (const int32_t*)((uintptr_t)oldest - sizeof(int32_t) * (uintptr_t)pad);
        __m256i sum = _mm256_mullo_epi32(_mm256_maskload_epi32((const int*)first, mask), k[0]);
        for (int m = 1; m < chunks; ++m)
            sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(_mm256_loadu_si256((const __m256i*)(oldest + 8 * m - pad)), k[m]));
        __m128i s4 = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
        s4 = _mm_add_epi32(s4, _mm_shuffle_epi32(s4, 0x4E));
        s4 = _mm_add_epi32(s4, _mm_shuffle_epi32(s4, 0xB1));
        const uint32_t older = (uint32_t)_mm_cvtsi128_si32(s4);
        const uint32_t acc = 15u + older + c3 * h3 + c2 * h2 + c1 * h1 + c0 * h0;
        const uint32_t v = (uint32_t)e[i] + (uint32_t)((int32_t)acc >> 4);
        x[i] = (int32_t)v;
        h3 = h2;
        h2 = h1;
        h1 = h0;
        h0 = v;
    }
}

bool haveAvx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

}  // namespace

void lpcRestore(int32_t* x, const int32_t* e, int n, const int32_t* c, int order) {
    if (order < 0) order = 0;
#ifdef ZR_RESTORE_AVX2
    if (order > 4 && order <= 70 && haveAvx2()) return restoreAvx2(x, e, n, c, order);
#endif
    restoreScalar(x, e, n, c, order);
}

int32_t estimateParameter(uint32_t sum, int n) {
    if (n <= 0) return 0;  // no block: nothing to estimate (and no 0/0)
    // Each step's precision is part of the format's encoder decisions:
    // M and M / n in x87 extended, M / n rounded to double, the logarithm,
    // the division by ln 2 and the + 0.5 in extended, the sum rounded to
    // double, then floor.
    const long double ln2 = 0.6931471805599453;
    long double m = (long double)sum * ln2;
    if (m < (long double)n) return 0;
    double mean = (double)(m / (long double)n);
    long double l = std::log((long double)mean) / ln2 + 0.5L;
    double rounded = (double)l;
    return (int32_t)std::floor(rounded);
}

}  // namespace zr
