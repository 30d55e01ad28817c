// The one place where the sources meet what a compiler offers beyond
// standard C++: GCC's and Clang's attributes, builtins, 128-bit integers and
// vector types, and MSVC's counterparts. Every other file uses the names
// below, never a compiler's own spelling (tools/check-portable.sh fails the
// test suite when one appears elsewhere).
//
// Each construct has a standard C++ fallback, which MSVC takes. A build with
// ZR_NO_COMPILER_EXTENSIONS (the CMake option) takes the same fallbacks on
// GCC and Clang, so that the test suite runs them; what has no standard form
// (an instruction-set target, a forced inline, the x86 intrinsics) stays the
// compiler's own there.
//
// This header is the lowest layer's: every layer may include it.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <type_traits>

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif

// ---- the compiler and the processor ----------------------------------------

// 1 where GCC's or Clang's extensions are used (not with MSVC, not under
// ZR_NO_COMPILER_EXTENSIONS).
#if (defined(__GNUC__) || defined(__clang__)) && !defined(ZR_NO_COMPILER_EXTENSIONS)
#define ZR_GNU_EXTENSIONS 1
#else
#define ZR_GNU_EXTENSIONS 0
#endif

// 1 for GCC and Clang whatever the option (their attribute syntax).
#if defined(__GNUC__) || defined(__clang__)
#define ZR_GNU_SYNTAX 1
#else
#define ZR_GNU_SYNTAX 0
#endif

// The processor built for, under every compiler's spelling.
#if defined(__x86_64__) || defined(_M_X64) || defined(_M_AMD64)
#define ZR_X86_64 1
#else
#define ZR_X86_64 0
#endif
#if defined(__aarch64__) || defined(_M_ARM64)
#define ZR_AARCH64 1
#else
#define ZR_AARCH64 0
#endif

#if ZR_X86_64
#include <emmintrin.h>  // _mm_pause, _mm_prefetch
#endif

// ---- attributes -------------------------------------------------------------

// The instruction sets a function may use beyond the build's baseline, as a
// comma-separated list ("avx2,fma"). GCC and Clang need it to compile that
// function's intrinsics; MSVC compiles any intrinsic anywhere.
#if ZR_GNU_SYNTAX
#define ZR_TARGET(isa) __attribute__((target(isa)))
#else
#define ZR_TARGET(isa)
#endif

// An inline function that is always inlined (in the kernels, where a call
// would cost more than the body, or would cross an instruction-set target).
// It includes `inline`.
#if ZR_GNU_SYNTAX
#define ZR_ALWAYS_INLINE __attribute__((always_inline)) inline
#elif defined(_MSC_VER)
#define ZR_ALWAYS_INLINE __forceinline
#else
#define ZR_ALWAYS_INLINE inline
#endif

// The format string of a printf-like function is its argument f, the values
// follow from argument v on: the compiler checks them where it can.
#if ZR_GNU_SYNTAX
#define ZR_PRINTF_FORMAT(f, v) __attribute__((format(printf, f, v)))
#else
#define ZR_PRINTF_FORMAT(f, v)
#endif

// A variable placed in the named section and kept by the linker even though
// nothing refers to it (GCC and Clang only: their users are guarded).
#if ZR_GNU_SYNTAX
#define ZR_SECTION_USED(name) __attribute__((section(name), used))
#endif

// A weak declaration: the symbol is null when nothing defines it (GCC and
// Clang only: their users are guarded).
#if ZR_GNU_SYNTAX
#define ZR_WEAK __attribute__((weak))
#endif

// Unrolls the loop that follows n times (a hint; nothing where unsupported).
#if ZR_GNU_SYNTAX
#define ZR_PRAGMA_TEXT(text) _Pragma(#text)
#define ZR_UNROLL(n) ZR_PRAGMA_TEXT(GCC unroll n)
#else
#define ZR_UNROLL(n)
#endif

// ---- hints --------------------------------------------------------------------

// A condition that is almost always true (the branch laid out for it).
#if ZR_GNU_EXTENSIONS
#define ZR_LIKELY(c) __builtin_expect(!!(c), 1)
#else
#define ZR_LIKELY(c) (c)
#endif

// Asks for the cache line at p for reading (nothing where there is no hint).
#if ZR_GNU_EXTENSIONS
#define ZR_PREFETCH(p) __builtin_prefetch(p)
#elif ZR_X86_64
#define ZR_PREFETCH(p) _mm_prefetch((const char*)(p), _MM_HINT_T0)
#else
#define ZR_PREFETCH(p) ((void)(p))
#endif

namespace zr {

// Tells the processor that this thread spins (x86 PAUSE; nothing elsewhere).
ZR_ALWAYS_INLINE void cpuRelax() {
#if ZR_X86_64
    _mm_pause();
#endif
}

// ---- bits -------------------------------------------------------------------

// Leading and trailing zero bits of a value that is not 0 (the result for 0
// is undefined where the builtins are used). These small functions are
// inlined first, so the kernels compile as with the builtins written out.
ZR_ALWAYS_INLINE int leadingZeros32(uint32_t v) {
#if ZR_GNU_EXTENSIONS
    return __builtin_clz(v);
#else
    return std::countl_zero(v);
#endif
}
ZR_ALWAYS_INLINE int leadingZeros64(uint64_t v) {
#if ZR_GNU_EXTENSIONS
    return __builtin_clzll(v);
#else
    return std::countl_zero(v);
#endif
}
ZR_ALWAYS_INLINE int trailingZeros32(uint32_t v) {
#if ZR_GNU_EXTENSIONS
    return __builtin_ctz(v);
#else
    return std::countr_zero(v);
#endif
}

ZR_ALWAYS_INLINE uint16_t byteSwap16(uint16_t v) {
#if ZR_GNU_EXTENSIONS
    return __builtin_bswap16(v);
#elif defined(_MSC_VER) && !defined(__clang__)
    return _byteswap_ushort(v);
#else
    return (uint16_t)((v >> 8) | (v << 8));
#endif
}
ZR_ALWAYS_INLINE uint32_t byteSwap32(uint32_t v) {
#if ZR_GNU_EXTENSIONS
    return __builtin_bswap32(v);
#elif defined(_MSC_VER) && !defined(__clang__)
    return _byteswap_ulong(v);
#else
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
#endif
}
ZR_ALWAYS_INLINE uint64_t byteSwap64(uint64_t v) {
#if ZR_GNU_EXTENSIONS
    return __builtin_bswap64(v);
#elif defined(_MSC_VER) && !defined(__clang__)
    return _byteswap_uint64(v);
#else
    return ((uint64_t)byteSwap32((uint32_t)v) << 32) | byteSwap32((uint32_t)(v >> 32));
#endif
}

// ---- 128-bit integers ----------------------------------------------------------

// The exact 128-bit integers in standard C++: two's complement, wrapping
// modulo 2^128 like the builtin ones, with the operations the sources use.
// Conversions to float and double round to nearest even, those from them
// truncate toward zero (as the builtins do).
struct PortableU128 {
    uint64_t lo = 0, hi = 0;

    constexpr PortableU128() = default;
    template <typename T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
    constexpr PortableU128(T v)  // sign-extended, as a conversion of the builtin
        : lo((uint64_t)v), hi(negative(v) ? ~uint64_t{0} : 0) {}
    explicit PortableU128(double v) { *this = fromDouble(v); }
    explicit PortableU128(float v) { *this = fromDouble(v); }
    static constexpr PortableU128 of(uint64_t hi, uint64_t lo) {
        PortableU128 r;
        r.hi = hi;
        r.lo = lo;
        return r;
    }

    template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
    explicit constexpr operator T() const {
        return (T)lo;
    }
    explicit operator double() const { return toFloating<double>(*this); }
    explicit operator float() const { return toFloating<float>(*this); }

    // The full 128-bit product of two 64-bit values.
    static PortableU128 product(uint64_t a, uint64_t b) {
#if defined(_MSC_VER) && !defined(__clang__) && defined(_M_X64)
        uint64_t h;
        const uint64_t l = _umul128(a, b, &h);
        return of(h, l);
#else
        const uint64_t a0 = (uint32_t)a, a1 = a >> 32, b0 = (uint32_t)b, b1 = b >> 32;
        const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
        const uint64_t mid = (p00 >> 32) + (uint32_t)p01 + (uint32_t)p10;
        return of(p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32), (mid << 32) | (uint32_t)p00);
#endif
    }

    friend constexpr PortableU128 operator+(PortableU128 a, PortableU128 b) {
        const uint64_t lo = a.lo + b.lo;
        return of(a.hi + b.hi + (lo < a.lo), lo);
    }
    friend constexpr PortableU128 operator-(PortableU128 a, PortableU128 b) {
        return of(a.hi - b.hi - (a.lo < b.lo), a.lo - b.lo);
    }
    friend constexpr PortableU128 operator-(PortableU128 a) { return PortableU128{} - a; }
    friend PortableU128 operator*(PortableU128 a, PortableU128 b) {
        PortableU128 r = product(a.lo, b.lo);
        r.hi += a.lo * b.hi + a.hi * b.lo;
        return r;
    }
    friend PortableU128 operator/(PortableU128 a, PortableU128 b) {
        PortableU128 q, r;
        divide(a, b, q, r);
        return q;
    }
    friend PortableU128 operator%(PortableU128 a, PortableU128 b) {
        PortableU128 q, r;
        divide(a, b, q, r);
        return r;
    }
    friend constexpr PortableU128 operator&(PortableU128 a, PortableU128 b) {
        return of(a.hi & b.hi, a.lo & b.lo);
    }
    friend constexpr PortableU128 operator|(PortableU128 a, PortableU128 b) {
        return of(a.hi | b.hi, a.lo | b.lo);
    }
    friend constexpr PortableU128 operator^(PortableU128 a, PortableU128 b) {
        return of(a.hi ^ b.hi, a.lo ^ b.lo);
    }
    friend constexpr PortableU128 operator~(PortableU128 a) { return of(~a.hi, ~a.lo); }
    // Shifts by 0 .. 127 (a larger count is undefined, as for the builtin).
    friend constexpr PortableU128 operator<<(PortableU128 a, int n) {
        if (n == 0) return a;
        if (n >= 64) return of(a.lo << (n - 64), 0);
        return of((a.hi << n) | (a.lo >> (64 - n)), a.lo << n);
    }
    friend constexpr PortableU128 operator>>(PortableU128 a, int n) {
        if (n == 0) return a;
        if (n >= 64) return of(0, a.hi >> (n - 64));
        return of(a.hi >> n, (a.lo >> n) | (a.hi << (64 - n)));
    }
    friend constexpr bool operator==(PortableU128 a, PortableU128 b) {
        return a.hi == b.hi && a.lo == b.lo;
    }
    friend constexpr bool operator!=(PortableU128 a, PortableU128 b) { return !(a == b); }
    friend constexpr bool operator<(PortableU128 a, PortableU128 b) {
        return a.hi != b.hi ? a.hi < b.hi : a.lo < b.lo;
    }
    friend constexpr bool operator>(PortableU128 a, PortableU128 b) { return b < a; }
    friend constexpr bool operator<=(PortableU128 a, PortableU128 b) { return !(b < a); }
    friend constexpr bool operator>=(PortableU128 a, PortableU128 b) { return !(a < b); }

    PortableU128& operator+=(PortableU128 b) { return *this = *this + b; }
    PortableU128& operator-=(PortableU128 b) { return *this = *this - b; }
    PortableU128& operator*=(PortableU128 b) { return *this = *this * b; }
    PortableU128& operator/=(PortableU128 b) { return *this = *this / b; }
    PortableU128& operator%=(PortableU128 b) { return *this = *this % b; }
    PortableU128& operator&=(PortableU128 b) { return *this = *this & b; }
    PortableU128& operator|=(PortableU128 b) { return *this = *this | b; }
    PortableU128& operator^=(PortableU128 b) { return *this = *this ^ b; }
    PortableU128& operator<<=(int n) { return *this = *this << n; }
    PortableU128& operator>>=(int n) { return *this = *this >> n; }
    PortableU128& operator++() { return *this = *this + 1; }
    PortableU128& operator--() { return *this = *this - 1; }

    int leadingZeros() const {
        return hi ? std::countl_zero(hi) : 64 + std::countl_zero(lo);  // 128 for 0
    }

    // Quotient and remainder (b not 0).
    static void divide(PortableU128 a, PortableU128 b, PortableU128& q, PortableU128& r) {
        if (a.hi == 0 && b.hi == 0) {
            q = a.lo / b.lo;
            r = a.lo % b.lo;
            return;
        }
        if (b.hi == 0 && b.lo <= 0xFFFFFFFFu) {  // by 32-bit digits
            const uint64_t d = b.lo;
            uint64_t rest = 0, digits[4] = {a.hi >> 32, (uint32_t)a.hi, a.lo >> 32, (uint32_t)a.lo};
            for (uint64_t& x : digits) {
                const uint64_t n = (rest << 32) | x;
                x = n / d;
                rest = n % d;
            }
            q = of((digits[0] << 32) | digits[1], (digits[2] << 32) | digits[3]);
            r = rest;
            return;
        }
        q = 0;
        r = a;
        if (a < b) return;
        int shift = b.leadingZeros() - a.leadingZeros();
        PortableU128 d = b << shift;
        for (; shift >= 0; --shift) {
            q <<= 1;
            if (r >= d) {
                r -= d;
                q.lo |= 1;
            }
            d >>= 1;
        }
    }

private:
    template <typename T>
    static constexpr bool negative(T v) {
        if constexpr (std::is_signed_v<T>)
            return v < 0;
        else
            return false;
    }
    // A value of magnitude below 2^128, truncated. Only conversions that are
    // exact, or truncate below 2^63, are left to the compiler.
    static PortableU128 fromDouble(double v) {
        const bool neg = v < 0;
        const double m = std::fabs(v);
        PortableU128 r;
        if (m < 9223372036854775808.0) {
            r = (uint64_t)(int64_t)m;
        } else {
            int e;
            const double f = std::frexp(m, &e);  // m = f 2^e, f in [0.5, 1), e in 64 .. 128
            r = PortableU128((uint64_t)(int64_t)std::ldexp(f, 53)) << (e - 53);  // an integer
        }
        return neg ? -r : r;
    }

public:
    // Rounded once to nearest even, in integer arithmetic: the rounded
    // significand converts exactly and is scaled exactly (or overflows to
    // infinity, as it should).
    template <typename F>
    static F toFloating(PortableU128 v) {
        constexpr int digits = std::numeric_limits<F>::digits;  // 24 or 53
        const int width = 128 - v.leadingZeros();
        if (width <= digits) return (F)(int64_t)v.lo;  // exact
        const int drop = width - digits;
        PortableU128 q = v >> drop;
        const PortableU128 rest = v - (q << drop), half = PortableU128(1) << (drop - 1);
        if (rest > half || (rest == half && (q.lo & 1) != 0)) q += 1;  // at most 2^digits
        return std::ldexp((F)(int64_t)q.lo, drop);
    }
};

struct PortableI128 {
    PortableU128 bits;  // two's complement

    constexpr PortableI128() = default;
    template <typename T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
    constexpr PortableI128(T v) : bits(v) {}
    explicit constexpr PortableI128(PortableU128 v) : bits(v) {}
    explicit PortableI128(double v) : bits(v) {}
    explicit PortableI128(float v) : bits((double)v) {}

    template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
    explicit constexpr operator T() const {
        return (T)bits.lo;
    }
    explicit constexpr operator PortableU128() const { return bits; }
    explicit operator double() const { return toFloating<double>(); }
    explicit operator float() const { return toFloating<float>(); }

    constexpr bool negative() const { return (bits.hi >> 63) != 0; }

    friend constexpr PortableI128 operator+(PortableI128 a, PortableI128 b) {
        return PortableI128(a.bits + b.bits);
    }
    friend constexpr PortableI128 operator-(PortableI128 a, PortableI128 b) {
        return PortableI128(a.bits - b.bits);
    }
    friend constexpr PortableI128 operator-(PortableI128 a) { return PortableI128(-a.bits); }
    friend PortableI128 operator*(PortableI128 a, PortableI128 b) {
        return PortableI128(a.bits * b.bits);
    }
    friend constexpr PortableI128 operator<<(PortableI128 a, int n) { return PortableI128(a.bits << n); }
    // Arithmetic: the sign fills in, as GCC and Clang shift signed values.
    friend constexpr PortableI128 operator>>(PortableI128 a, int n) {
        const PortableU128 fill = a.negative() && n ? ~(~PortableU128{} >> n) : PortableU128{};
        return PortableI128((a.bits >> n) | fill);
    }
    friend constexpr bool operator==(PortableI128 a, PortableI128 b) { return a.bits == b.bits; }
    friend constexpr bool operator!=(PortableI128 a, PortableI128 b) { return a.bits != b.bits; }
    friend constexpr bool operator<(PortableI128 a, PortableI128 b) {
        if (a.negative() != b.negative()) return a.negative();
        return a.bits < b.bits;
    }
    friend constexpr bool operator>(PortableI128 a, PortableI128 b) { return b < a; }
    friend constexpr bool operator<=(PortableI128 a, PortableI128 b) { return !(b < a); }
    friend constexpr bool operator>=(PortableI128 a, PortableI128 b) { return !(a < b); }

    PortableI128& operator+=(PortableI128 b) { return *this = *this + b; }
    PortableI128& operator-=(PortableI128 b) { return *this = *this - b; }
    PortableI128& operator*=(PortableI128 b) { return *this = *this * b; }

private:
    template <typename F>
    F toFloating() const {
        const F mag = PortableU128::toFloating<F>(negative() ? -bits : bits);
        return negative() ? -mag : mag;
    }
};

// (Not with clang-cl: the MSVC runtime has no 128-bit division helpers.)
#if defined(__SIZEOF_INT128__) && !defined(_MSC_VER) && !defined(ZR_NO_COMPILER_EXTENSIONS)
#define ZR_BUILTIN_INT128 1
__extension__ typedef unsigned __int128 UInt128;
__extension__ typedef __int128 Int128;
#else
#define ZR_BUILTIN_INT128 0
using UInt128 = PortableU128;
using Int128 = PortableI128;
#endif

// The full product of two 64-bit values, in either form.
inline UInt128 multiplyWide(uint64_t a, uint64_t b) {
#if ZR_BUILTIN_INT128
    return (UInt128)a * b;
#else
    return PortableU128::product(a, b);
#endif
}

// ---- vectors ----------------------------------------------------------------

// A vector of N lanes of T in standard C++, for the kernels written over a
// vector type: lanewise +, * and +=, and [] (what GCC's vector types offer
// and those kernels use). Each lane's arithmetic is that of T, so the results
// are the vector types' own.
template <typename T, int N>
struct PortableVector {
    T lane[N];

    T& operator[](int i) { return lane[i]; }
    const T& operator[](int i) const { return lane[i]; }
    friend PortableVector operator+(const PortableVector& a, const PortableVector& b) {
        PortableVector r;
        for (int i = 0; i < N; ++i) r.lane[i] = a.lane[i] + b.lane[i];
        return r;
    }
    friend PortableVector operator*(const PortableVector& a, const PortableVector& b) {
        PortableVector r;
        for (int i = 0; i < N; ++i) r.lane[i] = a.lane[i] * b.lane[i];
        return r;
    }
    PortableVector& operator+=(const PortableVector& b) {
        for (int i = 0; i < N; ++i) lane[i] += b.lane[i];
        return *this;
    }
};

}  // namespace zr

// GCC's and Clang's vector types: `typedef double D ZR_VECTOR_BYTES(16);`
// where ZR_VECTOR_EXTENSIONS is 1, zr::PortableVector otherwise.
#if ZR_GNU_EXTENSIONS
#define ZR_VECTOR_EXTENSIONS 1
#define ZR_VECTOR_BYTES(n) __attribute__((vector_size(n)))
#else
#define ZR_VECTOR_EXTENSIONS 0
#endif
