// The standard C++ forms of platform/compiler.h (what MSVC builds) against
// the GCC and Clang builtins they stand in for, where those exist: the
// 128-bit integers on random and edge operands, the bit counts and byte
// swaps, the vector lanes, and the CPUID probe against
// __builtin_cpu_supports.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "platform/compiler.h"
#include "platform/cpu.h"

namespace {

using zr::PortableI128;
using zr::PortableU128;

#if defined(__SIZEOF_INT128__)
// __extension__ keeps pedantic builds quiet about a type that ISO C++ doesn't have.
__extension__ typedef unsigned __int128 Builtin;
__extension__ typedef __int128 SignedBuiltin;

// The cast to uint64_t drops everything above bit 63, so the low word needs no mask.
PortableU128 portable(Builtin v) { return PortableU128::of((uint64_t)(v >> 64), (uint64_t)v); }
::testing::AssertionResult same(PortableU128 p, Builtin b, const char* what) {
    // Comparing the words directly keeps the check independent of the operator== under test. A
    // failure names only the operation, not the operands.
    if (p.hi == (uint64_t)(b >> 64) && p.lo == (uint64_t)b) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << what;
}

// Operands with every kind of word: zeros, ones, single bits, small and
// random values, in either half.
std::vector<Builtin> operands() {
    // The fixed seed yields the same operands on every run, so a failure can be reproduced.
    std::mt19937_64 rng(12345);
    const uint64_t words[] = {0,
                              1,
                              2,
                              3,
                              0xFFFFFFFFull,
                              0x100000000ull,
                              0x7FFFFFFFFFFFFFFFull,
                              0x8000000000000000ull,
                              ~0ull,
                              0x123456789ABCDEFull};
    std::vector<Builtin> out;
    // Ten words in either half give 100 operands. h is widened before the shift because shifting a
    // 64-bit value by 64 is undefined.
    for (uint64_t h : words)
        for (uint64_t l : words) out.push_back(((Builtin)h << 64) | l);
    for (int i = 0; i < 300; ++i) {
        // A random width from 0 to 128 bits, so that short values turn up as well as full ones.
        const int bits = (int)(rng() % 129);
        Builtin v = ((Builtin)rng() << 64) | rng();
        // Keeps the top bits of v as a number of that width: bits = 5 shifts by 123 and leaves a
        // value below 32. Zero is handled apart because a shift by 128 is undefined.
        v = bits == 0 ? 0 : bits == 128 ? v : v >> (128 - bits);
        out.push_back(v);
    }
    return out;
}

TEST(PortableInt128, MatchesTheBuiltinInEveryOperation) {
    const std::vector<Builtin> v = operands();
    for (Builtin a : v) {
        const PortableU128 pa = portable(a);
        ASSERT_TRUE(same(-pa, -a, "negate"));
        ASSERT_TRUE(same(~pa, ~a, "not"));
        // __builtin_clzll is undefined for 0, so a zero operand and a zero high word are sorted
        // out first. For a = 1 the expected count is 64 + 63 = 127.
        ASSERT_EQ(pa.leadingZeros(), a == 0      ? 128
                                     : (a >> 64) ? __builtin_clzll((uint64_t)(a >> 64))
                                                 : 64 + __builtin_clzll((uint64_t)a));
        // n stays below 128, since the builtin shifts are undefined from there on.
        for (int n = 0; n < 128; n += (n < 3 || (n > 60 && n < 68) || n > 124) ? 1 : 7) {
            ASSERT_TRUE(same(pa << n, a << n, "shift left"));
            ASSERT_TRUE(same(pa >> n, a >> n, "shift right"));
            const PortableI128 sa(pa);
            // The same bits read as signed: a set top bit must be copied in from the left, where
            // the unsigned shift above brings in zeros.
            ASSERT_TRUE(same((sa >> n).bits, (Builtin)((SignedBuiltin)a >> n), "arithmetic shift"));
        }
        // Equality is exact, so the rounding must match too: all 128 bits set becomes 2^128 as a
        // double.
        ASSERT_EQ((double)pa, (double)a);
        ASSERT_EQ((float)pa, (float)a);
        ASSERT_EQ((double)PortableI128(pa), (double)(SignedBuiltin)a);
        ASSERT_EQ((float)PortableI128(pa), (float)(SignedBuiltin)a);
        ASSERT_EQ((uint64_t)pa, (uint64_t)a);
        // All 400 operands meet each other in both orders, and themselves, which covers a - a, a /
        // a and the equal case of the comparisons.
        for (Builtin b : v) {
            const PortableU128 pb = portable(b);
            ASSERT_TRUE(same(pa + pb, a + b, "add"));
            ASSERT_TRUE(same(pa - pb, a - b, "subtract"));
            // Both sides keep the product modulo 2^128.
            ASSERT_TRUE(same(pa * pb, a * b, "multiply"));
            ASSERT_TRUE(same(pa & pb, a & b, "and"));
            ASSERT_TRUE(same(pa | pb, a | b, "or"));
            ASSERT_EQ(pa < pb, a < b);
            ASSERT_EQ(pa == pb, a == b);
            ASSERT_EQ(pa >= pb, a >= b);
            const PortableI128 sa(pa), sb(pb);
            const SignedBuiltin ia = (SignedBuiltin)a, ib = (SignedBuiltin)b;
            // Signed order differs from unsigned order on the same bits: all ones is the largest
            // unsigned value but -1 here, below zero.
            ASSERT_EQ(sa < sb, ia < ib);
            ASSERT_EQ(sa > sb, ia > ib);
            // Two's complement: the signed sum has the bits of the unsigned one.
            ASSERT_TRUE(same((sa + sb).bits, a + b, "signed add"));
            // Division by zero is undefined for the builtin, so there is no result to compare
            // with.
            if (b != 0) {
                ASSERT_TRUE(same(pa / pb, a / b, "divide"));
                ASSERT_TRUE(same(pa % pb, a % b, "remainder"));
            }
        }
    }
    // The full 128-bit product of two words. x is widened before multiplying, or the expected
    // value would lose its high half: ~0 times ~0 has high word 2^64 - 2 and low word 1.
    for (uint64_t x : {0ull, 1ull, ~0ull, 0xFFFFFFFFull, 0x8000000000000001ull, 0xDEADBEEFCAFEF00Dull})
        for (uint64_t y : {0ull, 1ull, ~0ull, 0xFFFFFFFFull, 0x123456789ull})
            ASSERT_TRUE(same(PortableU128::product(x, y), (Builtin)x * y, "64 x 64"));
}

TEST(PortableInt128, ConvertsFromFloatingPointAndIntegers) {
    // Every value lies within the signed 128-bit range, as the builtin conversion is undefined
    // outside it. Fractions are cut toward zero: 123456789.75 gives 123456789.
    for (double d : {0.0, 1.0, -1.0, 123456789.75, -0x1p63, 0x1p64, 0x1.fffffffffffffp126, -0x1.8p100,
                     1e30, -3.9e37})
        ASSERT_TRUE(same(PortableI128(d).bits, (Builtin)(SignedBuiltin)d, "from double"));
    // -5.5 becomes -5, with a high word of all ones and a low word of 2^64 - 5.
    for (float f : {0.0f, -5.5f, 0x1p70f, -0x1.fffffep90f})
        ASSERT_TRUE(same(PortableI128(f).bits, (Builtin)(SignedBuiltin)f, "from float"));
    // Negative values must extend their sign into the high word, so INT64_MIN has all ones above
    // 0x8000000000000000.
    for (int64_t i : {int64_t{0}, int64_t{-1}, INT64_MIN, INT64_MAX})
        ASSERT_TRUE(same(PortableI128(i).bits, (Builtin)(SignedBuiltin)i, "from int64"));
    // A negative int sets all 128 bits even in the unsigned type; zero extension would leave the
    // high word empty.
    ASSERT_TRUE(same(PortableU128(-1), (Builtin)-1, "from int"));
}
#endif

TEST(Compiler, BitCountsAndByteSwaps) {
    for (int s = 0; s < 32; ++s) {
        // Odd s also sets bit 0, which must not affect the count: s = 5 gives 0x21 and 26 leading
        // zeros. The value is never 0.
        const uint32_t v = (1u << s) | (s & 1 ? 1u : 0u);
        EXPECT_EQ(zr::leadingZeros32(v), 31 - s);
        // Bit 31 is set as well, and the count must stop at the lower bit: 0x80000010 gives 4.
        EXPECT_EQ(zr::trailingZeros32(1u << s | 0x80000000u), s);
    }
    for (int s = 0; s < 64; ++s) EXPECT_EQ(zr::leadingZeros64(1ull << s), 63 - s);
    EXPECT_EQ(zr::byteSwap16(0x1234), 0x3412);
    EXPECT_EQ(zr::byteSwap32(0x12345678u), 0x78563412u);
    EXPECT_EQ(zr::byteSwap64(0x0123456789ABCDEFull), 0xEFCDAB8967452301ull);
}

TEST(Compiler, PortableVectorLanes) {
    zr::PortableVector<uint32_t, 4> a{{1, 2, 3, 0xFFFFFFFFu}}, b{{5, 6, 7, 2}};
    // Lane 0 is 1 + 1 * 5 = 6. In lane 3 the product wraps to 0xFFFFFFFE, and adding 0xFFFFFFFF
    // wraps again to 0xFFFFFFFD.
    a += a * b;
    EXPECT_EQ(a[0], 6u);
    EXPECT_EQ(a[3], 0xFFFFFFFDu);  // wraps as the lanes' type does
    zr::PortableVector<double, 2> d{{0.1, 3.0}};
    d = d + d * d;
    EXPECT_EQ(d[0], 0.1 + 0.1 * 0.1);
    // Two 8-byte lanes with no padding.
    EXPECT_EQ(sizeof d, 16u);
}

#if ZR_X86_64 && (defined(__GNUC__) || defined(__clang__))
TEST(Compiler, CpuidProbeAgreesWithTheCompiler) {
    __builtin_cpu_init();
    const zr::CpuFeatures f = zr::probeCpu();
    // The builtin returns an int that may be any nonzero value, hence the casts to bool.
    EXPECT_EQ(f.sse41, (bool)__builtin_cpu_supports("sse4.1"));
    EXPECT_EQ(f.pclmul, (bool)__builtin_cpu_supports("pclmul"));
    EXPECT_EQ(f.avx2, (bool)__builtin_cpu_supports("avx2"));
    EXPECT_EQ(f.fma, (bool)__builtin_cpu_supports("fma"));
    EXPECT_EQ(f.bmi2, (bool)__builtin_cpu_supports("bmi2"));
}
#endif

}  // namespace
