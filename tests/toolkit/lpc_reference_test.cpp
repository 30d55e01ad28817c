// The analysis against a plain, slow transcription of its arithmetic (in
// zr::Extended, the x87's rounding on every processor): every
// partial sum, product and rounding written out one step at a time, with no
// vector lanes, margins or shortcuts. The fast analysis must choose the same
// order, coefficients and k on every block, in both precisions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "toolkit/extended.h"
#include "toolkit/lpc.h"
#include "platform/compiler.h"

namespace {

using zr::LpcPrecision;

// Checks lpcAnalysis by computing the same decision a second time in scalar code and demanding
// equality. For generated blocks, reference() and fast() each fill a Choice, and the defaulted
// comparison covers order, k and the whole coefficient list. The precision is a process setting,
// so fast() sets it for one call and puts the old one back. The generator has a fixed seed, so a
// failing block number can be reproduced.
struct Choice {
    int order = 0;
    int32_t k = 0;
    std::vector<int32_t> coefs;
    bool operator==(const Choice&) const = default;
};

// single: the 16-bit build's precision (sums, kj and E rounded to float).
Choice reference(const std::vector<int32_t>& x, int maxOrder, bool single) {
    const int n = (int)x.size();
    const zr::Extended ln2 = 0.6931471805599453;
    const float c0 = (float)((zr::Extended)0.2402265069591007 / (zr::Extended)n);
    if (maxOrder >= n) maxOrder = n - 1;

    // Lag sums: exact integers rounded once (zr32), or a float running sum
    // rounded after every addition of the exact product (zr16).
    auto lagSum = [&](int lag) -> zr::Extended {
        if (!single) {
            zr::Int128 s = 0;
            for (int i = lag; i < n; ++i) s += (zr::Int128)((int64_t)x[i - lag] * (int64_t)x[i]);
            const zr::UInt128 mag = s < 0 ? 0 - (zr::UInt128)s : (zr::UInt128)s;
            return s < 0 ? -zr::extendedFromU128(mag) : zr::extendedFromU128(mag);
        }
        float s = 0.0f;
        for (int i = lag; i < n; ++i)
            s = (float)((zr::Extended)s + (zr::Extended)((int64_t)x[i - lag] * (int64_t)x[i]));
        return (zr::Extended)s;
    };
    auto bits = [&](zr::Extended e) -> float {
        double y = (double)((zr::Extended)c0 * e);
        zr::Extended l = zr::lnExtended(y);
        return (float)(zr::Extended(0.5) * l / ln2);
    };
    auto roundK = [](float b) { return (int32_t)std::floor((double)b + 0.5); };

    zr::Extended e = lagSum(0);
    Choice c;
    float b = 0.0f, best = 0.0f;
    if (e != 0) {
        b = bits(e);
        best = (float)((zr::Extended)b * (zr::Extended)n);
        c.k = roundK(b);
    }
    float a[zr::kMaxLpcOrder + 1] = {}, r[zr::kMaxLpcOrder + 1] = {};
    int penalty = 5;
    for (int j = 1; j <= maxOrder && e > 0; ++j, penalty += 5) {
        r[j] = (float)lagSum(j);
        zr::Extended kj;
        if (!single) {
            zr::Extended acc = zr::Extended(0.0);
            for (int i = 1; i < j; ++i) acc = acc + (zr::Extended)a[i] * (zr::Extended)r[j - i];
            kj = ((zr::Extended)r[j] - acc) / e;
        } else {
            float acc = 0.0f;
            for (int i = 1; i < j; ++i)
                acc = (float)((zr::Extended)acc + (zr::Extended)a[i] * (zr::Extended)r[j - i]);
            kj = (zr::Extended)(float)(((zr::Extended)r[j] - (zr::Extended)acc) / e);
        }
        float next[zr::kMaxLpcOrder + 1];
        for (int i = 1; i < j; ++i) next[i] = (float)((zr::Extended)a[i] - kj * (zr::Extended)a[j - i]);
        for (int i = 1; i < j; ++i) a[i] = next[i];
        a[j] = (float)kj;
        e = e * (zr::Extended(1.0) - kj * kj);
        if (single) e = (zr::Extended)(float)e;
        if (e > 0) b = bits(e);
        zr::Extended cost = (zr::Extended)b * (zr::Extended)n + (zr::Extended)penalty;
        if (e == 0 || cost < (zr::Extended)best) {
            c.order = j;
            c.coefs.assign(j, 0);
            for (int i = 0; i < j; ++i)
                c.coefs[i] = (int32_t)std::floor((double)(16.0f * a[i + 1]) + 0.5);
            if (e == 0) {
                c.k = 0;
            } else {
                best = (float)cost;
                c.k = roundK(b);
            }
        }
    }
    if (c.k < 0) c.k = 0;
    return c;
}

Choice fast(const std::vector<int32_t>& x, int maxOrder, LpcPrecision p) {
    int32_t coefs[zr::kMaxLpcOrder];
    Choice c;
    c.order = zr::lpcAnalysis(x.data(), (int)x.size(), coefs, &c.k, maxOrder, p);
    c.coefs.assign(coefs, coefs + c.order);
    return c;
}

struct Rng {
    uint64_t s;
    uint32_t next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return (uint32_t)(s >> 33);
    }
    double unit() { return next() / 2147483648.0 - 1.0; }  // [-1, 1)
};

// Blocks of the kinds audio gives: resonant AR filters, sine mixtures, noise
// at every scale, steps of a difference signal, and near-silence.
std::vector<int32_t> block(Rng& g, int kind, int n, double amp) {
    std::vector<int32_t> x(n);
    double y1 = 0, y2 = 0, ph = g.unit() * 3, f = 0.01 + 0.3 * std::fabs(g.unit());
    double pole = 0.5 + 0.49 * std::fabs(g.unit());
    for (int i = 0; i < n; ++i) {
        double v;
        switch (kind) {
            case 0: v = g.unit(); break;
            case 1: v = std::sin(ph + f * i) + 0.3 * std::sin(3.1 * f * i) + 0.01 * g.unit(); break;
            case 2: {
                double y = 2 * pole * std::cos(f) * y1 - pole * pole * y2 + g.unit() * 0.05;
                y2 = y1;
                y1 = y;
                v = y;
                break;
            }
            default: v = (i % 37 < 18 ? 0.5 : -0.5) + 0.001 * g.unit(); break;
        }
        x[i] = (int32_t)std::lround(v * amp);
    }
    return x;
}

TEST(LpcReference, FastAnalysisChoosesAsThePlainArithmetic) {
    Rng g{0x5eed};
    const int orders[] = {2, 4, 10, 70};
    int compared = 0;
    for (int t = 0; t < 1500; ++t) {
        // Every ninth block has a random length from 1 to 570, which brings in lengths where n - 1
        // limits the order instead of maxOrder.
        int n = t % 9 == 0 ? 1 + (int)(g.next() % 570) : 570;
        double amp = std::ldexp(1.0, (int)(g.next() % 19)) * (0.5 + 0.5 * std::fabs(g.unit()));
        std::vector<int32_t> x = block(g, t % 4, n, amp);
        for (int maxOrder : orders) {
            for (bool single : {false, true}) {
                Choice want = reference(x, maxOrder, single);
                Choice got = fast(x, maxOrder, single ? LpcPrecision::Single : LpcPrecision::Extended);
                ASSERT_EQ(got, want) << "block " << t << " n " << n << " amp " << amp << " maxOrder "
                                     << maxOrder << (single ? " single" : " extended");
                ++compared;
            }
        }
    }
    EXPECT_EQ(compared, 1500 * 4 * 2);
}

}  // namespace
