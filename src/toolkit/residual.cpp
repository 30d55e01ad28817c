// Residual code lengths, predicted-block pricing and writing, fixed
// polynomial residuals and the Rice parameter estimate.
#include "toolkit/residual.h"

#include <cmath>
#include <cstring>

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
