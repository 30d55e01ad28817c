// The portable 64-bit-significand arithmetic and the correctly rounded
// logarithm (see extended.h).
//
// Every operation forms its exact result as an unrounded value m 2^e (m up
// to 128 bits; where bits had to be dropped, the lowest bit of m is set as a
// sticky bit, which keeps every rounding decision of a narrower result
// exact), and rounds it once into the target format.
#include "toolkit/extended.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "platform/compiler.h"

namespace zr {

namespace {

using U128 = UInt128;

constexpr int kBias = 16383;
constexpr int kExtSubnormalExp = 1 - kBias - 63;  // value of a subnormal: sig 2^-16445

int clz128(U128 v) {
    const uint64_t hi = (uint64_t)(v >> 64);
    if (hi) return leadingZeros64(hi);
    const uint64_t lo = (uint64_t)v;
    return lo ? 64 + leadingZeros64(lo) : 128;
}

// An exact (or sticky) unrounded value: (-1)^neg m 2^e; m == 0 is a zero.
struct Raw {
    bool neg;
    U128 m;
    int e;
};

// A binary format: p significand bits (the leading one counted), the
// exponent of its smallest normal and of its largest binade.
struct Format {
    int p;
    int eminNormal;
    int emax;
};
constexpr Format kExt{64, 1 - kBias, kBias};
constexpr Format kDouble{53, -1022, 1023};
constexpr Format kSingle{24, -126, 127};

// A rounded finite value q 2^exp with q < 2^p, or an infinity.
struct Rounded {
    bool neg;
    bool inf;
    uint64_t q;
    int exp;
};

Rounded roundTo(Raw r, Format f) {
    Rounded out{r.neg, false, 0, 0};
    if (r.m == 0) return out;
    const int z = clz128(r.m);
    U128 m = r.m << z;
    const int e = r.e - z;    // value m 2^e, m in [2^127, 2^128)
    const int top = e + 127;  // its binade
    int keep = f.p;
    if (top < f.eminNormal) keep = f.p - (f.eminNormal - top);
    if (keep < 0) return out;      // below half the smallest subnormal: zero
    const int shift = 128 - keep;  // 64 .. 128
    U128 q = shift == 128 ? 0 : m >> shift;
    const U128 rest = shift == 128 ? m : m & ((((U128)1) << shift) - 1);
    const U128 half = ((U128)1) << (shift - 1);
    if (rest > half || (rest == half && (q & 1) != 0)) ++q;
    int exp = e + shift;
    if ((q >> f.p) != 0) {  // carried into the next binade: q is 2^p
        q >>= 1;
        ++exp;
    }
    // Normal results have their leading bit at p - 1; overflow past emax.
    if ((q >> (f.p - 1)) != 0 && exp + f.p - 1 > f.emax) {
        out.inf = true;
        return out;
    }
    out.q = (uint64_t)q;
    out.exp = exp;
    return out;
}

SoftExtended packExt(const Rounded& r) {
    const uint16_t sign = r.neg ? 0x8000u : 0u;
    if (r.inf) return SoftExtended::fromBits(sign | 0x7FFF, 0x8000000000000000ull);
    if (r.q == 0) return SoftExtended::fromBits(sign, 0);
    if (!(r.q >> 63)) return SoftExtended::fromBits(sign, r.q);  // subnormal, exp is -16445
    return SoftExtended::fromBits((uint16_t)(sign | (uint16_t)(r.exp + 63 + kBias)), r.q);
}

SoftExtended defaultNaN() { return SoftExtended::fromBits(0xFFFF, 0xC000000000000000ull); }
SoftExtended infinity(bool neg) {
    return SoftExtended::fromBits(neg ? 0xFFFF : 0x7FFF, 0x8000000000000000ull);
}
SoftExtended zero(bool neg) { return SoftExtended::fromBits(neg ? 0x8000 : 0, 0); }

// A finite Extended as m 2^e.
Raw unpack(SoftExtended v) {
    const int field = v.biasedExponent();
    const int e = field == 0 ? kExtSubnormalExp : field - kBias - 63;
    return Raw{v.negative(), v.sig, e};
}

SoftExtended roundExt(Raw r) { return packExt(roundTo(r, kExt)); }

// The exact sum of two finite values, the sticky bit kept (see the top).
Raw addRaw(SoftExtended a, SoftExtended b) {
    Raw x = unpack(a), y = unpack(b);
    if (x.m == 0 && y.m == 0) return Raw{x.neg && y.neg, 0, 0};
    if (x.m == 0) return y;
    if (y.m == 0) return x;
    if (x.e < y.e) std::swap(x, y);
    U128 hi = x.m << 63;
    U128 lo = y.m << 63;
    const int d = x.e - y.e;
    if (d >= 127) {
        lo = 1;
    } else if (d > 0) {
        const bool sticky = (lo & ((((U128)1) << d) - 1)) != 0;
        lo = (lo >> d) | (U128)sticky;
    }
    const int e = x.e - 63;
    if (x.neg == y.neg) return Raw{x.neg, hi + lo, e};
    if (hi == lo) return Raw{false, 0, 0};  // x + (-x) is +0
    if (hi > lo) return Raw{x.neg, hi - lo, e};
    return Raw{y.neg, lo - hi, e};
}

SoftExtended addOf(SoftExtended a, SoftExtended b) {
    if (a.isNaN() || b.isNaN()) return defaultNaN();
    if (!a.isFinite() || !b.isFinite()) {
        if (!a.isFinite() && !b.isFinite() && a.negative() != b.negative()) return defaultNaN();
        return a.isFinite() ? b : a;
    }
    const Raw r = addRaw(a, b);
    if (r.m == 0) return zero(r.neg);
    return roundExt(r);
}

// The high 128 bits of a 256-bit product, and whether the low half is nonzero.
U128 mulHigh(U128 a, U128 b, bool& lowNonzero) {
    const uint64_t a0 = (uint64_t)a, a1 = (uint64_t)(a >> 64);
    const uint64_t b0 = (uint64_t)b, b1 = (uint64_t)(b >> 64);
    const U128 p00 = (U128)a0 * b0, p01 = (U128)a0 * b1, p10 = (U128)a1 * b0, p11 = (U128)a1 * b1;
    const U128 mid = (p00 >> 64) + (uint64_t)p01 + (uint64_t)p10;
    lowNonzero = ((uint64_t)p00 | (uint64_t)mid) != 0;
    return p11 + (p01 >> 64) + (p10 >> 64) + (mid >> 64);
}

// Normalises a nonzero 64-bit significand: the leading bit at 63.
void normalise64(uint64_t& m, int& e) {
    const int z = leadingZeros64(m);
    m <<= z;
    e -= z;
}

}  // namespace

SoftExtended::SoftExtended(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    const bool neg = bits >> 63;
    const int field = (int)((bits >> 52) & 0x7FF);
    const uint64_t frac = bits & ((1ull << 52) - 1);
    if (field == 0x7FF) {
        *this = frac ? fromBits((uint16_t)((neg ? 0x8000 : 0) | 0x7FFF),
                                0xC000000000000000ull | (frac << 11))
                     : infinity(neg);
        return;
    }
    if (field == 0) {
        *this = frac ? roundExt(Raw{neg, frac, -1074}) : zero(neg);
        return;
    }
    *this = roundExt(Raw{neg, frac | (1ull << 52), field - 1075});
}

SoftExtended::SoftExtended(int64_t v) {
    const uint64_t mag = v < 0 ? 0 - (uint64_t)v : (uint64_t)v;
    *this = mag ? roundExt(Raw{v < 0, mag, 0}) : zero(false);
}

SoftExtended::SoftExtended(uint64_t v) { *this = v ? roundExt(Raw{false, v, 0}) : zero(false); }

SoftExtended SoftExtended::fromU128(UInt128 v) {
    return v != 0 ? roundExt(Raw{false, v, 0}) : zero(false);
}

SoftExtended::operator double() const {
    uint64_t bits = negative() ? 1ull << 63 : 0;
    if (isNaN()) {
        bits |= 0x7FF8000000000000ull | ((sig >> 11) & ((1ull << 51) - 1));
    } else if (!isFinite()) {
        bits |= 0x7FF0000000000000ull;
    } else {
        const Rounded r = roundTo(unpack(*this), kDouble);
        if (r.inf)
            bits |= 0x7FF0000000000000ull;
        else if (r.q >> 52)
            bits |= ((uint64_t)(r.exp + 52 + 1023) << 52) | (r.q & ((1ull << 52) - 1));
        else
            bits |= r.q;  // subnormal or zero
    }
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

namespace {
float packFloat(const Rounded& r) {
    uint32_t bits = r.neg ? 1u << 31 : 0u;
    if (r.inf)
        bits |= 0x7F800000u;
    else if (r.q >> 23)
        bits |= ((uint32_t)(r.exp + 23 + 127) << 23) | ((uint32_t)r.q & ((1u << 23) - 1));
    else
        bits |= (uint32_t)r.q;
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}
}  // namespace

SoftExtended::operator float() const {
    if (isNaN()) return std::nanf("");
    if (!isFinite()) return negative() ? -INFINITY : INFINITY;
    return packFloat(roundTo(unpack(*this), kSingle));
}

float sumToFloat(SoftExtended a, SoftExtended b) {
    if (!a.isFinite() || !b.isFinite()) return (float)(a + b);
    const Raw r = addRaw(a, b);
    return packFloat(roundTo(r, kSingle));
}

SoftExtended operator+(SoftExtended a, SoftExtended b) { return addOf(a, b); }
SoftExtended operator-(SoftExtended a) { return SoftExtended::fromBits(a.se ^ 0x8000u, a.sig); }
SoftExtended operator-(SoftExtended a, SoftExtended b) { return addOf(a, -b); }

SoftExtended operator*(SoftExtended a, SoftExtended b) {
    const bool neg = a.negative() != b.negative();
    if (a.isNaN() || b.isNaN()) return defaultNaN();
    if (!a.isFinite() || !b.isFinite()) {
        if (a.isZero() || b.isZero()) return defaultNaN();
        return infinity(neg);
    }
    const Raw x = unpack(a), y = unpack(b);
    if (x.m == 0 || y.m == 0) return zero(neg);
    return roundExt(Raw{neg, x.m * y.m, x.e + y.e});
}

SoftExtended operator/(SoftExtended a, SoftExtended b) {
    const bool neg = a.negative() != b.negative();
    if (a.isNaN() || b.isNaN()) return defaultNaN();
    if (!a.isFinite()) return b.isFinite() ? infinity(neg) : defaultNaN();
    if (!b.isFinite()) return zero(neg);
    if (b.isZero()) return a.isZero() ? defaultNaN() : infinity(neg);
    if (a.isZero()) return zero(neg);
    Raw x = unpack(a), y = unpack(b);
    uint64_t ma = (uint64_t)x.m, mb = (uint64_t)y.m;
    int ea = x.e, eb = y.e;
    normalise64(ma, ea);
    normalise64(mb, eb);
    // 127 or 128 quotient bits in two steps of long division, the
    // remainder as the sticky bit.
    const U128 n1 = (U128)ma << 63;
    const U128 qHi = n1 / mb, r1 = n1 % mb;
    const U128 n2 = r1 << 64;
    const U128 qLo = n2 / mb, r2 = n2 % mb;
    const U128 q = (qHi << 64) | qLo | (U128)(r2 != 0);
    return roundExt(Raw{neg, q, ea - eb - 63 - 64});
}

bool operator==(SoftExtended a, SoftExtended b) {
    if (a.isNaN() || b.isNaN()) return false;
    if (a.isZero() && b.isZero()) return true;
    return a.se == b.se && a.sig == b.sig;
}

bool operator<(SoftExtended a, SoftExtended b) {
    if (a.isNaN() || b.isNaN()) return false;
    if (a.isZero() && b.isZero()) return false;
    // Magnitudes order as (exponent field, significand); subnormals have
    // field 0 and no leading bit.
    const auto magLess = [](SoftExtended u, SoftExtended v) {
        if (u.biasedExponent() != v.biasedExponent()) return u.biasedExponent() < v.biasedExponent();
        return u.sig < v.sig;
    };
    const bool na = a.negative() && !a.isZero(), nb = b.negative() && !b.isZero();
    if (na != nb) return na;
    return na ? magLess(b, a) : magLess(a, b);
}

// ---- the logarithm ---------------------------------------------------------

namespace {

// A wide positive or negative value m 2^e, m normalised to bit 127 (or 0),
// carried with truncation: about 127 bits, enough to round ln y to 64 bits
// correctly unless it lies within 2^-110 (relative) of a rounding midpoint.
struct Wide {
    bool neg;
    U128 m;
    int e;
};

Wide normalised(bool neg, U128 m, int e) {
    if (m == 0) return Wide{false, 0, 0};
    const int z = clz128(m);
    return Wide{neg, m << z, e - z};
}

Wide wideMul(const Wide& a, const Wide& b) {
    bool low;
    const U128 h = mulHigh(a.m, b.m, low);
    return normalised(a.neg != b.neg, h, a.e + b.e + 128);
}

Wide wideAdd(Wide a, Wide b) {
    if (a.m == 0) return b;
    if (b.m == 0) return a;
    if (a.e < b.e) std::swap(a, b);
    // One bit of headroom for the carry.
    U128 x = a.m >> 1, y = b.m >> 1;
    const int d = a.e - b.e;
    y = d >= 128 ? 0 : y >> d;
    const int e = a.e + 1;
    if (a.neg == b.neg) return normalised(a.neg, x + y, e);
    if (x >= y) return normalised(a.neg, x - y, e);
    return normalised(b.neg, y - x, e);
}

// ln 2 to 128 bits: 0.B17217F7D1CF79ABC9E3B39803F2F6AF...
const U128 kLn2Bits = ((U128)0xB17217F7D1CF79ABull << 64) | 0xC9E3B39803F2F6AFull;

// 1 / (2k + 1) with 126 fraction bits.
U128 reciprocalOdd(int k) { return (((U128)1) << 126) / (U128)(2 * k + 1); }

// The full 256-bit product of two 128-bit values.
void mulFull(U128 a, U128 b, U128& hi, U128& lo) {
    const uint64_t a0 = (uint64_t)a, a1 = (uint64_t)(a >> 64);
    const uint64_t b0 = (uint64_t)b, b1 = (uint64_t)(b >> 64);
    const U128 p00 = (U128)a0 * b0, p01 = (U128)a0 * b1, p10 = (U128)a1 * b0, p11 = (U128)a1 * b1;
    const U128 mid = (p00 >> 64) + (uint64_t)p01 + (uint64_t)p10;
    lo = (mid << 64) | (uint64_t)p00;
    hi = p11 + (p01 >> 64) + (p10 >> 64) + (mid >> 64);
}

// Fixed-point product with 126 fraction bits (truncated).
U128 fixedMul(U128 a, U128 b) {
    U128 hi, lo;
    mulFull(a, b, hi, lo);
    return (hi << 2) | (lo >> 126);
}

std::atomic<int> gAmbiguousLogs{0};

}  // namespace

int ambiguousLogCount() { return gAmbiguousLogs.load(std::memory_order_relaxed); }

SoftExtended lnSoft(double y) {
    if (std::isnan(y) || y < 0) return defaultNaN();
    if (y == 0) return infinity(true);
    if (std::isinf(y)) return infinity(false);
    uint64_t bits;
    std::memcpy(&bits, &y, sizeof bits);
    uint64_t my = bits & ((1ull << 52) - 1);
    int ey = -1074;
    if ((bits >> 52) != 0) {
        my |= 1ull << 52;
        ey = (int)(bits >> 52) - 1075;
    }
    normalise64(my, ey);  // y = my 2^ey, my in [2^63, 2^64)
    // y = 2^E m with m = my / 2^u in [sqrt(1/2), sqrt(2)): u = 63, or 64
    // when my / 2^63 is above sqrt(2).
    const int u = my > 0xB504F333F9DE6484ull ? 64 : 63;
    const int E = ey + u;
    const U128 unit = ((U128)1) << u;
    // ln m = 2 atanh(s), s = (m - 1) / (m + 1) = (my - 2^u) / (my + 2^u).
    const bool sNeg = (U128)my < unit;
    const U128 num = sNeg ? unit - my : (U128)my - unit;  // below 2^63
    const U128 den = (U128)my + unit;                     // below 2^65
    Wide lnm{false, 0, 0};
    if (num != 0) {
        // num / den with 128 fraction bits, by long division (num < den).
        U128 r = num, q = 0;
        for (int i = 0; i < 128; ++i) {
            r <<= 1;
            q <<= 1;
            if (r >= den) {
                r -= den;
                q |= 1;
            }
        }
        const Wide s = normalised(sNeg, q, -128);
        const Wide z = wideMul(s, s);
        // P = sum of z^k / (2k + 1) by Horner in fixed point (126 fraction
        // bits); z is below 2^-5, and with these terms the series'
        // remainder is below 2^-127.
        const int zTop = z.e + 127;  // z in [2^zTop, 2^(zTop + 1)), zTop <= -6
        const int terms = 127 / (-(zTop + 1)) + 1;
        const int toFixed = z.e + 126;  // z's fixed-point value is z.m 2^toFixed
        const U128 zf = toFixed <= -128 ? 0 : toFixed >= 0 ? z.m << toFixed : z.m >> -toFixed;
        U128 p = reciprocalOdd(terms);
        for (int k = terms - 1; k >= 0; --k) p = reciprocalOdd(k) + fixedMul(zf, p);
        lnm = wideMul(Wide{s.neg, s.m, s.e + 1}, normalised(false, p, -126));  // 2 s P
    }
    Wide r = lnm;
    if (E != 0) {
        // E ln 2 = |E| kLn2Bits 2^-128, |E| below 2^11.
        const uint64_t mag = E < 0 ? (uint64_t) - (int64_t)E : (uint64_t)E;
        U128 hi, lo;
        mulFull(kLn2Bits, (U128)mag, hi, lo);
        // hi is below 2^11: the product fits 139 bits; take its top 128.
        const int extra = 128 - clz128(hi);  // bits of hi in use
        const U128 top = extra == 0 ? lo : (hi << (128 - extra)) | (lo >> extra);
        r = wideAdd(normalised(E < 0, top, extra - 128), lnm);
    }
    if (r.m == 0) return zero(false);
    // The approximation is within 2^-115 (relative) of ln y: only a value
    // within 2^18 units of its last bit from a midpoint would be in doubt.
    const uint64_t lowBits = (uint64_t)r.m;
    const uint64_t fromHalf = lowBits > 0x8000000000000000ull ? lowBits - 0x8000000000000000ull
                                                              : 0x8000000000000000ull - lowBits;
    if (fromHalf < (1ull << 18)) gAmbiguousLogs.fetch_add(1, std::memory_order_relaxed);
    return roundExt(Raw{r.neg, r.m | 1, r.e});
}

#ifdef ZR_EXTENDED_IS_X87
// The x87 register format is the soft one: the bits move across unchanged.
namespace {
long double toX87(SoftExtended v) {
    long double out = 0;
    std::memcpy(&out, &v.sig, 8);
    std::memcpy(reinterpret_cast<char*>(&out) + 8, &v.se, 2);
    return out;
}
SoftExtended fromX87(long double v) {
    SoftExtended out;
    std::memcpy(&out.sig, &v, 8);
    std::memcpy(&out.se, reinterpret_cast<const char*>(&v) + 8, 2);
    return out;
}
}  // namespace

long double lnExtended(double y) { return toX87(lnSoft(y)); }
float sumToFloat(long double a, long double b) { return sumToFloat(fromX87(a), fromX87(b)); }
#endif

}  // namespace zr
