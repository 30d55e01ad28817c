// The bounded recursions in portable code, for processors whose 64-bit
// significand is the slow soft one (everything but x86-64): the extended and
// the single-precision recursions carried in double, each result kept only
// where a bound proves it is the exact recursion's own; the lanes that are
// not are returned for the plain recursion (lpc.cpp) to do again.
#include "toolkit/extended.h"
#include "toolkit/lpc.h"
#include "toolkit/lpc_internal.h"

#include <cmath>
#include <cstring>

#ifndef ZR_EXTENDED_IS_X87

namespace zr::lpc_detail {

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

namespace {

// t is x + y rounded to double: true when rounding t on to single gives the
// single nearest the exact sum (t is no halfway point of an inexact sum) and
// t is zero or a normal single.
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

}  // namespace

// recurse<Single> the same way (see recurseSingleAvx2 for the argument): the
// single-precision chains done in double and rounded to single wherever
// that is what rounding to 64 bits first gives, kj and E where a margin
// of 2^-48 rounds to one single; a lane where anything is uncertain is
// returned for the plain recursion.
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

// The lane counts of the analysis of one, two and three blocks at a time.
template int recurseBoundedPortable<4>(const Correlation<LpcPrecision::Extended>*, int, int, Choice*);
template int recurseBoundedPortable<8>(const Correlation<LpcPrecision::Extended>*, int, int, Choice*);
template int recurseBoundedPortable<12>(const Correlation<LpcPrecision::Extended>*, int, int, Choice*);
template int recurseSinglePortable<4>(const Correlation<LpcPrecision::Single>*, int, int, Choice*);
template int recurseSinglePortable<8>(const Correlation<LpcPrecision::Single>*, int, int, Choice*);
template int recurseSinglePortable<12>(const Correlation<LpcPrecision::Single>*, int, int, Choice*);

}  // namespace zr::lpc_detail

#endif
