// Extended: the 64-bit-significand arithmetic that the encoders' analysis
// and parameter estimate decide with, defined by this code on every
// processor.
//
// A value is the x87 double-extended format: a sign, a 15-bit biased
// exponent and a 64-bit significand with an explicit leading bit (the
// format of the x87 registers and of an x86 `long double` in memory).
// Every operation rounds its exact result once, to nearest with ties to
// even, as the x87 does with its precision control at 64 bits. The whole
// exponent range is supported as the x87 has it: gradual underflow into
// subnormals below 2^-16382, overflow to infinity at 2^16384. (The analysis
// never leaves roughly 2^-4500 .. 2^300, far inside it.) NaN results are
// the default NaN; the analysis never forms one and never looks inside one.
//
// SoftExtended is the portable form. On x86-64 `Extended` is the x87's own
// `long double` (the fast path), unless the build sets ZR_SOFT_EXTENDED;
// everywhere else it is SoftExtended. The two give the same bits for every
// operation below; tests/toolkit/extended_test.cpp checks it on random and
// adversarial operands.
//
// The logarithm (lnExtended) is the one operation whose result is not
// defined by the x87: it is the correctly rounded natural logarithm of a
// double, the same on every processor and in both forms.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>

#include "platform/compiler.h"

namespace zr {

struct SoftExtended {
    uint64_t sig = 0;  // with the leading bit explicit (0 for zeros and subnormals)
    uint16_t se = 0;   // sign in bit 15, biased exponent (bias 16383) below

    SoftExtended() = default;
    SoftExtended(double v);  // exact (a float converts through double, also exactly)
    SoftExtended(int v) : SoftExtended((int64_t)v) {}
    SoftExtended(unsigned v) : SoftExtended((uint64_t)v) {}
    SoftExtended(int64_t v);
    SoftExtended(uint64_t v);
    static SoftExtended fromU128(UInt128 v);  // rounded

    explicit operator double() const;  // rounded to nearest even, with double's subnormals
    explicit operator float() const;   // the same for single precision

    bool negative() const { return (se & 0x8000u) != 0; }
    int biasedExponent() const { return se & 0x7FFF; }
    bool isZero() const { return sig == 0 && biasedExponent() == 0; }
    bool isNaN() const { return biasedExponent() == 0x7FFF && (sig << 1) != 0; }
    bool isFinite() const { return biasedExponent() != 0x7FFF; }

    static SoftExtended fromBits(uint16_t se, uint64_t sig) {
        SoftExtended v;
        v.se = se;
        v.sig = sig;
        return v;
    }
};

SoftExtended operator+(SoftExtended a, SoftExtended b);
SoftExtended operator-(SoftExtended a, SoftExtended b);
SoftExtended operator*(SoftExtended a, SoftExtended b);
SoftExtended operator/(SoftExtended a, SoftExtended b);
SoftExtended operator-(SoftExtended a);
inline SoftExtended& operator+=(SoftExtended& a, SoftExtended b) { return a = a + b; }
inline SoftExtended& operator-=(SoftExtended& a, SoftExtended b) { return a = a - b; }
inline SoftExtended& operator*=(SoftExtended& a, SoftExtended b) { return a = a * b; }
// IEEE comparisons: a NaN is unordered (every one false but !=); -0 == +0.
bool operator<(SoftExtended a, SoftExtended b);
bool operator==(SoftExtended a, SoftExtended b);
inline bool operator>(SoftExtended a, SoftExtended b) { return b < a; }
inline bool operator<=(SoftExtended a, SoftExtended b) { return a < b || a == b; }
inline bool operator>=(SoftExtended a, SoftExtended b) { return b < a || a == b; }
inline bool operator!=(SoftExtended a, SoftExtended b) { return !(a == b); }

// a + b rounded once, straight to single precision (not through 64 bits).
// The same function serves the x87 build, so that both round alike.
float sumToFloat(SoftExtended a, SoftExtended b);

// The correctly rounded natural logarithm of a positive finite double, to a
// 64-bit significand. ln 1 = +0; y <= 0, infinities and NaN give what the
// x87 gives (-inf for 0, NaN for negatives, +inf for +inf).
SoftExtended lnSoft(double y);
// How many logarithms so far fell so near a rounding midpoint that the
// 127-bit approximation could not be sure of the rounding (for tests; none
// is known).
int ambiguousLogCount();

// The x87 form needs a long double of 64 significand bits (MSVC's is a
// double).
#if ZR_X86_64 && LDBL_MANT_DIG == 64 && !defined(ZR_SOFT_EXTENDED)
#define ZR_EXTENDED_IS_X87 1
using Extended = long double;
inline bool isFiniteExtended(long double v) { return std::isfinite(v); }
float sumToFloat(long double a, long double b);
long double lnExtended(double y);
#else
using Extended = SoftExtended;
inline bool isFiniteExtended(SoftExtended v) { return v.isFinite(); }
inline SoftExtended lnExtended(double y) { return lnSoft(y); }
#endif

// A 128-bit unsigned integer as an Extended, rounded.
inline Extended extendedFromU128(UInt128 v) {
#ifdef ZR_EXTENDED_IS_X87
    return (long double)v;
#else
    return SoftExtended::fromU128(v);
#endif
}

}  // namespace zr
