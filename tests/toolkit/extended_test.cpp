// The portable 64-bit-significand arithmetic against the x87 (on x86-64),
// and its logarithm against a 113-bit logarithm.
#include "toolkit/extended.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

#if defined(__x86_64__)
#include <quadmath.h>
#endif

#include "toolkit/residual.h"
#include "platform/compiler.h"

namespace {

using zr::SoftExtended;

// ZR_EXTENDED_SCALE multiplies the operand counts (the slow test's build).
#ifndef ZR_EXTENDED_SCALE
#define ZR_EXTENDED_SCALE 1
#endif
constexpr int kScale = ZR_EXTENDED_SCALE;

uint64_t bitsOf(double v) {
    uint64_t b;
    std::memcpy(&b, &v, 8);
    return b;
}
uint32_t bitsOf(float v) {
    uint32_t b;
    std::memcpy(&b, &v, 4);
    return b;
}

// Operands of every kind the rounding treats differently: ordinary values,
// significands of all ones (carries) or with a long run of zeros (exact
// cases and ties), the edges of the exponent range, subnormals, zeros.
struct Operands {
    std::mt19937_64 rng;
    explicit Operands(uint64_t seed) : rng(seed) {}

    SoftExtended next() {
        uint64_t sig = rng();
        const uint64_t kind = rng() % 16;
        int field;
        switch (kind) {
            case 0: field = (int)(rng() % 0x7FFF); break;             // anywhere
            case 1: field = 0x7FFE - (int)(rng() % 70); break;        // near overflow
            case 2: field = 1 + (int)(rng() % 70); break;             // near underflow
            case 3: field = 0; break;                                 // subnormal or zero
            default: field = 16383 + (int)(rng() % 161) - 80; break;  // the analysis' range
        }
        switch (rng() % 8) {
            case 0: sig |= 0xFFFFFFFFFFull; break;                     // carries
            case 1: sig &= ~0xFFFFFFFFFFull; break;                    // exact, ties
            case 2: sig = 0x8000000000000000ull | (rng() % 4); break;  // a power of two and next
            case 3: sig &= 0xFFFFFFFF00000000ull; break;               // a single's worth
            default: break;
        }
        if (field != 0)
            sig |= 1ull << 63;
        else
            sig &= ~(1ull << 63);
        if (rng() % 64 == 0) sig = 0;
        const uint16_t sign = (rng() & 1) ? 0x8000 : 0;
        if (sig == 0) field = 0;
        return SoftExtended::fromBits((uint16_t)(sign | field), sig);
    }

    // A neighbour of a, so that sums cancel and quotients are near 1.
    SoftExtended near(SoftExtended a) {
        uint64_t sig = a.sig + (rng() % 9) - 4;
        if (a.biasedExponent() != 0) sig |= 1ull << 63;
        const uint16_t sign = (rng() & 1) ? 0x8000 : 0;
        return SoftExtended::fromBits((uint16_t)(sign | a.biasedExponent()), sig);
    }
};

#if defined(__x86_64__)
long double toX87(SoftExtended v) {
    long double x = 0;
    std::memcpy(&x, &v.sig, 8);
    std::memcpy(reinterpret_cast<char*>(&x) + 8, &v.se, 2);
    return x;
}

// Same bits, or both NaN (the x87's NaN sign and payload are not modelled).
::testing::AssertionResult sameAs(SoftExtended soft, long double x87) {
    SoftExtended x;
    std::memcpy(&x.sig, &x87, 8);
    std::memcpy(&x.se, reinterpret_cast<const char*>(&x87) + 8, 2);
    if (soft.isNaN() && x87 != x87) return ::testing::AssertionSuccess();
    if (soft.sig == x.sig && soft.se == x.se) return ::testing::AssertionSuccess();
    char a[64], b[64];
    std::snprintf(a, sizeof a, "%La", toX87(soft));
    std::snprintf(b, sizeof b, "%La", x87);
    return ::testing::AssertionFailure() << "soft " << a << " x87 " << b;
}

void checkPair(SoftExtended a, SoftExtended b) {
    const long double x = toX87(a), y = toX87(b);
    ASSERT_TRUE(sameAs(a + b, x + y)) << std::hexfloat << (double)x << " + " << (double)y;
    ASSERT_TRUE(sameAs(a - b, x - y)) << (double)x << " - " << (double)y;
    ASSERT_TRUE(sameAs(a * b, x * y)) << (double)x << " * " << (double)y;
    ASSERT_TRUE(sameAs(a / b, x / y)) << (double)x << " / " << (double)y;
    ASSERT_EQ(a < b, x < y);
    ASSERT_EQ(a == b, x == y);
    ASSERT_EQ(a > b, x > y);
    ASSERT_EQ(a <= b, x <= y);
    const int span = a.biasedExponent() - b.biasedExponent();
    if (a.isFinite() && b.isFinite() && span < 48 && span > -48) {
        // The exact sum (exact in 113 bits here) straight to single precision.
        const float q = (float)((__float128)x + (__float128)y);
        ASSERT_EQ(bitsOf(zr::sumToFloat(a, b)), bitsOf(q)) << (double)x << " + " << (double)y;
    }
}

void checkOne(SoftExtended a) {
    const long double x = toX87(a);
    const double d = (double)x;
    const float f = (float)x;
    ASSERT_EQ(bitsOf((double)a), bitsOf(d)) << (double)x;
    ASSERT_EQ(bitsOf((float)a), bitsOf(f)) << (double)x;
    ASSERT_TRUE(sameAs(SoftExtended(d), (long double)d));
    ASSERT_TRUE(sameAs(SoftExtended((double)f), (long double)f));
}

TEST(Extended, EveryOperationMatchesTheX87) {
    Operands ops(0x5eed);
    for (int i = 0; i < 1500000 * kScale; ++i) {
        const SoftExtended a = ops.next();
        const SoftExtended b = (i & 3) == 0 ? ops.near(a) : ops.next();
        checkPair(a, b);
        checkOne(a);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

TEST(Extended, TiesAndCarriesRoundToEven) {
    // a + b where b is exactly half a unit of a's last place (and just
    // above, just below), for even and odd a, and sums that carry into the
    // next binade.
    std::mt19937_64 rng(7);
    for (int i = 0; i < 20000 * kScale; ++i) {
        const int field = 16383 + (int)(rng() % 200) - 100;
        const uint64_t sig = (1ull << 63) | rng() | ((i & 1) ? ~0ull : 0);
        const SoftExtended a = SoftExtended::fromBits((uint16_t)field, sig);
        // Half a unit in a's last place, just above it, and just below it.
        const SoftExtended halves[3] = {SoftExtended::fromBits((uint16_t)(field - 64), 1ull << 63),
                                        SoftExtended::fromBits((uint16_t)(field - 64), (1ull << 63) | 1),
                                        SoftExtended::fromBits((uint16_t)(field - 65), ~0ull)};
        for (const SoftExtended& half : halves) {
            checkPair(a, half);
            checkPair(a, -half);
        }
        if (::testing::Test::HasFatalFailure()) return;
    }
}

TEST(Extended, ConversionsFromIntegersMatchTheX87) {
    std::mt19937_64 rng(11);
    for (int i = 0; i < 200000 * kScale; ++i) {
        const uint64_t u = rng() >> (rng() % 64);
        const int64_t s = (int64_t)u * ((i & 1) ? -1 : 1);
        __extension__ const unsigned __int128 wide = ((unsigned __int128)(rng() >> (rng() % 64)) << 64) |
                                                     rng();
        const zr::UInt128 w = ((zr::UInt128)(uint64_t)(wide >> 64) << 64) | (uint64_t)wide;
        ASSERT_TRUE(sameAs(SoftExtended(u), (long double)u));
        ASSERT_TRUE(sameAs(SoftExtended(s), (long double)s));
        ASSERT_TRUE(sameAs(SoftExtended((int)s), (long double)(int)s));
        ASSERT_TRUE(sameAs(SoftExtended::fromU128(w), (long double)wide));
    }
}
#endif

// The logarithm is correctly rounded: compared with a 113-bit logarithm
// rounded to 64 bits, wherever that rounding is not itself in doubt.
#if defined(__x86_64__)
using Wide = __float128;
Wide wideLog(double y) { return logq((Wide)y); }
Wide wideFrexp(Wide v, int* e) { return frexpq(v, e); }
Wide wideTrunc(Wide v) { return truncq(v); }
#elif defined(__aarch64__) || (defined(__LDBL_MANT_DIG__) && __LDBL_MANT_DIG__ == 113)
using Wide = long double;
Wide wideLog(double y) { return logl((Wide)y); }
Wide wideFrexp(Wide v, int* e) { return frexpl(v, e); }
Wide wideTrunc(Wide v) { return truncl(v); }
#define ZR_HAVE_WIDE_LOG 1
#endif
#if defined(__x86_64__)
#define ZR_HAVE_WIDE_LOG 1
#endif

#ifdef ZR_HAVE_WIDE_LOG
// The 113-bit value rounded to 64 bits, or false when it lies within a few
// units of its last place of a midpoint between two 64-bit values.
bool roundWide(Wide v, SoftExtended& out) {
    int e;
    Wide m = wideFrexp(v, &e);  // v = m 2^e, |m| in [0.5, 1)
    const bool neg = m < 0;
    if (neg) m = -m;
    const Wide scaled = m * (Wide)18446744073709551616.0;  // m 2^64, exact
    const Wide whole = wideTrunc(scaled);
    const Wide frac = scaled - whole;
    const Wide fromHalf = frac - (Wide)0.5;
    if (fromHalf > -(Wide)0x1p-40 && fromHalf < (Wide)0x1p-40) return false;
    zr::UInt128 q = (uint64_t)whole;  // below 2^64
    if (frac > (Wide)0.5) ++q;
    int field = e - 1 + 16383;
    if ((q >> 64) != 0) {
        q >>= 1;
        ++field;
    }
    out = SoftExtended::fromBits((uint16_t)((neg ? 0x8000 : 0) | field), (uint64_t)q);
    return true;
}
#endif

TEST(Extended, LogarithmIsCorrectlyRounded) {
#ifdef ZR_HAVE_WIDE_LOG
    std::mt19937_64 rng(3);
    int compared = 0;
    for (int i = 0; i < 100000 * kScale; ++i) {
        uint64_t bits;
        switch (i % 4) {
            case 0: bits = rng() >> 1; break;  // any positive double
            case 1:
                bits = 0x3FF0000000000000ull - (1ull << 50) + (rng() % (1ull << 51));
                break;                                                        // near 1
            case 2: bits = 0x3FE6A09E667F3BCCull + (rng() % 64) - 32; break;  // near sqrt(1/2)
            default:
                bits = (uint64_t)(1023 + (rng() % 70)) << 52 | (rng() >> 12);
                break;  // the analysis' range
        }
        double y;
        std::memcpy(&y, &bits, 8);
        if (!(y > 0) || std::isinf(y)) continue;
        SoftExtended expect;
        if (!roundWide(wideLog(y), expect)) continue;
        const SoftExtended got = zr::lnSoft(y);
        ASSERT_EQ(got.se, expect.se) << std::hexfloat << y;
        ASSERT_EQ(got.sig, expect.sig) << std::hexfloat << y;
        ++compared;
    }
    EXPECT_GT(compared, 90000 * kScale);
    EXPECT_EQ(zr::ambiguousLogCount(), 0);
#else
    GTEST_SKIP() << "no 113-bit logarithm on this system";
#endif
}

TEST(Extended, LogarithmSpecialValues) {
    EXPECT_TRUE(zr::lnSoft(1.0).isZero());
    EXPECT_FALSE(zr::lnSoft(1.0).negative());
    EXPECT_TRUE(zr::lnSoft(0.0).negative() && !zr::lnSoft(0.0).isFinite());
    EXPECT_TRUE(zr::lnSoft(-1.0).isNaN());
    EXPECT_FALSE(zr::lnSoft(INFINITY).isFinite());
    // ln 2 to 64 bits is the x87's own constant (fldln2): 0xB17217F7D1CF79AC 2^-64.
    EXPECT_EQ(zr::lnSoft(2.0).sig, 0xB17217F7D1CF79ACull);
    EXPECT_EQ(zr::lnSoft(2.0).se, 16382);
    // The smallest subnormal double.
    EXPECT_EQ((double)zr::lnSoft(0x1p-1074), std::log(0x1p-1074));
}

#if defined(__x86_64__)
// The parameter estimate as the x87 build computed it before the portable
// arithmetic: glibc's x87 logl.
int32_t estimateWithX87Log(uint32_t sum, int n) {
    const long double ln2 = 0.6931471805599453;
    long double m = (long double)sum * ln2;
    if (m < (long double)n) return 0;
    double mean = (double)(m / (long double)n);
    long double l = std::log((long double)mean) / ln2 + 0.5L;
    return (int32_t)std::floor((double)l);
}

// The estimate changes only where log2(M / n) + 0.5 is near an integer, so
// the sums next to every such point, for every block length up to 2048,
// cover every input where the x87 logarithm could have decided otherwise.
TEST(Extended, ParameterEstimateIsTheX87OneNearEveryStep) {
    int differ = 0;
    for (int n = 1; n <= 2048; ++n) {
        for (int k = 1; k <= 34; ++k) {
            const double centre = std::ldexp((double)n, k) / std::sqrt(2.0) / 0.6931471805599453;
            if (centre > 4294967295.0) break;
            for (int64_t s = (int64_t)centre - 3; s <= (int64_t)centre + 3; ++s) {
                if (s < 0 || s > 4294967295ll) continue;
                if (zr::estimateParameter((uint32_t)s, n) != estimateWithX87Log((uint32_t)s, n))
                    ++differ;
            }
        }
    }
    EXPECT_EQ(differ, 0);
    std::mt19937_64 rng(5);
    for (int i = 0; i < 200000 * kScale; ++i) {
        const uint32_t s = (uint32_t)(rng() >> (rng() % 40));
        const int n = 1 + (int)(rng() % 1024);
        ASSERT_EQ(zr::estimateParameter(s, n), estimateWithX87Log(s, n)) << s << " " << n;
    }
}
#endif

}  // namespace
