// Residual code lengths, predicted-block pricing and writing, fixed
// polynomial residuals and the Rice parameter estimate.
#include "toolkit/residual.h"

#include <cmath>
#include <cstring>

#include "platform/cpu.h"

#include "stream/bits.h"
#include "toolkit/extended.h"
#include "toolkit/residual_internal.h"

namespace zr {

using namespace residual_detail;

namespace {

// Rice parameter of the k field by sample width; 0 means the field is absent.
inline int kFieldParameter(int sampleWidth) { return sampleWidth == 1 ? 1 : sampleWidth == 2 ? 2 : 0; }

}  // namespace

namespace {

uint32_t quotientSumPlain(const int32_t* res, int n, int k) { return quotientSum(res, n, k); }
void fixedSumsPlain(const int32_t* x, int n, int32_t* e1, int32_t* e2, int32_t* e3, uint32_t sums[4]) {
    fixedSums(x, n, e1, e2, e3, sums);
}

#ifdef ZR_RESIDUAL_AVX2
bool sumsAvx2() { return cpuFeatures().avx2; }
#endif

}  // namespace

uint32_t residualBits(const int32_t* res, int n, int k) {
#ifdef ZR_RESIDUAL_AVX2
    const uint32_t quotients = sumsAvx2() ? quotientSumAvx2(res, n, k) : quotientSumPlain(res, n, k);
#else
    const uint32_t quotients = quotientSumPlain(res, n, k);
#endif
    return quotients + (uint32_t)n * (uint32_t)(k + 2);
}

uint32_t predictedBlockBits(int sampleWidth, const int32_t* res, int n, int type, int k,
                            const int32_t* coefs, int coefCount) {
    uint32_t bits = codeLength((uint32_t)type, 1);
    int kp = kFieldParameter(sampleWidth);
    if (kp) bits += codeLength((uint32_t)k, kp);
    if (coefCount >= 0) {
        bits += codeLength((uint32_t)coefCount, 2);
        for (int j = 0; j < coefCount; ++j) bits += codeLength(foldSigned(coefs[j]), 2);
    }
    return bits + residualBits(res, n, k);
}

bool writePredictedBlock(BitSink& s, int sampleWidth, const int32_t* res, int n, int type, int k,
                         const int32_t* coefs, int coefCount) {
    // Header and coefficient failures latch ioError; the first residual write
    // reports them.
    writeRice(s, (uint32_t)type, 1);
    int kp = kFieldParameter(sampleWidth);
    if (kp) writeRice(s, (uint32_t)k, kp);
    if (coefCount >= 0) {
        writeRice(s, (uint32_t)coefCount, 2);
        for (int j = 0; j < coefCount; ++j) writeRice(s, foldSigned(coefs[j]), 2);
    }
    if (n <= 0) return true;
    if (s.ioError) {
        writeRice(s, foldSigned(res[0]), k + 1);
        return false;
    }

    return writeSignedRiceBlock(s, res, n, k + 1 > 31 ? 31 : k + 1);
}

void fixedResiduals(const int32_t* x, int n, int32_t* e1, int32_t* e2, int32_t* e3, uint32_t sums[4]) {
#ifdef ZR_RESIDUAL_AVX2
    if (sumsAvx2()) return fixedSumsAvx2(x, n, e1, e2, e3, sums);
#endif
    fixedSumsPlain(x, n, e1, e2, e3, sums);
}

// ---- restoring samples from residuals ---------------------------------------
// (the predictors and loops are in residual_internal.h)

namespace {

void restorePlainTarget(const RestoreJob& j) { restoreScalar(j); }
void fixedPlainTarget(Stream* s, int32_t* x, const int32_t* e, int n, int k, int order) {
    restoreFixed(s, x, e, n, k, order);
}

#ifdef ZR_RESIDUAL_AVX2
bool haveAvx2() {
    const CpuFeatures& cpu = cpuFeatures();
    return cpu.avx2 && cpu.lzcnt && cpu.bmi2;
}
#endif

void restoreAny(RestoreJob j) {
    if (j.order < 0) j.order = 0;
    if (j.d && (j.p < 1 || j.p > 3)) j.p = 3;
#ifdef ZR_RESIDUAL_AVX2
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

void lpcDifferenceRestore(int32_t* x, int32_t* d, const int32_t* e, int n, const int32_t* c, int order,
                          int p) {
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
#ifdef ZR_RESIDUAL_AVX2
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
