// CRC-32 by carry-less multiplication (PCLMULQDQ, and VPCLMULQDQ with
// AVX2), for x86-64 processors that have it. Built on x86-64 only.
#include <immintrin.h>

#include "stream/crc.h"
#include "platform/compiler.h"

namespace zr {

// Carry-less multiplication folds 64 bytes at a time into four 128-bit
// lanes, then into one, and a Barrett reduction gives the 32-bit register
// (the method of Gopal et al., "Fast CRC computation for generic polynomials
// using PCLMULQDQ", for the reflected polynomial 0xEDB88320). The constants
// are x^k mod P, bit-reflected: k = 4*128+32 and 4*128-32 for the 64-byte
// fold, 128+32 and 128-32 for the 16-byte fold, 64 for the last fold, then
// P itself and floor(x^64 / P). Takes n >= 64, a multiple of 16.
// acc moved 128 bits on (by the constants k), plus next.
static ZR_TARGET("pclmul,sse4.1") ZR_ALWAYS_INLINE __m128i
    crcFold16(__m128i acc, __m128i next, __m128i k) {
    __m128i h = _mm_clmulepi64_si128(acc, k, 0x11);
    acc = _mm_clmulepi64_si128(acc, k, 0x00);
    return _mm_xor_si128(_mm_xor_si128(acc, h), next);
}

// The four lanes x1..x4 (the last 64 bytes folded so far), then n more
// bytes at p (a multiple of 16), down to the 32-bit register.
static ZR_TARGET("pclmul,sse4.1") uint32_t
    crcReduce(__m128i x1, __m128i x2, __m128i x3, __m128i x4, const uint8_t* p, size_t n) {
    const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009eLL, 0x1751997d0LL);
    const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124LL);
    const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
    const __m128i poly = _mm_set_epi64x(0x1F7011641LL, 0x1DB710641LL);
    // Four lanes into one.
    x1 = crcFold16(x1, x2, k3k4);
    x1 = crcFold16(x1, x3, k3k4);
    x1 = crcFold16(x1, x4, k3k4);
    while (n >= 16) {
        x1 = crcFold16(x1, _mm_loadu_si128((const __m128i*)p), k3k4);
        p += 16;
        n -= 16;
    }
    // 128 bits to 64, appending the 32 zero bits of the CRC definition.
    __m128i t = _mm_clmulepi64_si128(k3k4, x1, 0x01);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), t);
    // 64 to 32 bits.
    t = _mm_srli_si128(x1, 4);
    x1 = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k5, 0x00);
    x1 = _mm_xor_si128(x1, t);
    // Barrett reduction.
    t = x1;
    x1 = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly, 0x10);
    x1 = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly, 0x00);
    x1 = _mm_xor_si128(x1, t);
    return (uint32_t)_mm_extract_epi32(x1, 1);
}

ZR_TARGET("pclmul,sse4.1") uint32_t crc32Clmul(uint32_t crc, size_t n, const uint8_t* p) {
    const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596LL, 0x154442bd4LL);
    __m128i x1 = _mm_loadu_si128((const __m128i*)p);
    __m128i x2 = _mm_loadu_si128((const __m128i*)(p + 16));
    __m128i x3 = _mm_loadu_si128((const __m128i*)(p + 32));
    __m128i x4 = _mm_loadu_si128((const __m128i*)(p + 48));
    x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128((int)crc));
    p += 64;
    n -= 64;
    while (n >= 64) {
        __m128i h1 = _mm_clmulepi64_si128(x1, k1k2, 0x11);
        __m128i h2 = _mm_clmulepi64_si128(x2, k1k2, 0x11);
        __m128i h3 = _mm_clmulepi64_si128(x3, k1k2, 0x11);
        __m128i h4 = _mm_clmulepi64_si128(x4, k1k2, 0x11);
        x1 = _mm_clmulepi64_si128(x1, k1k2, 0x00);
        x2 = _mm_clmulepi64_si128(x2, k1k2, 0x00);
        x3 = _mm_clmulepi64_si128(x3, k1k2, 0x00);
        x4 = _mm_clmulepi64_si128(x4, k1k2, 0x00);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, h1), _mm_loadu_si128((const __m128i*)p));
        x2 = _mm_xor_si128(_mm_xor_si128(x2, h2), _mm_loadu_si128((const __m128i*)(p + 16)));
        x3 = _mm_xor_si128(_mm_xor_si128(x3, h3), _mm_loadu_si128((const __m128i*)(p + 32)));
        x4 = _mm_xor_si128(_mm_xor_si128(x4, h4), _mm_loadu_si128((const __m128i*)(p + 48)));
        p += 64;
        n -= 64;
    }
    return crcReduce(x1, x2, x3, x4, p, n);
}

// The same four lanes as two 256-bit registers, folded by the 256-bit
// carry-less multiplication (two lanes per instruction).
ZR_TARGET("avx2,vpclmulqdq,pclmul,sse4.1")
uint32_t crc32Vclmul(uint32_t crc, size_t n, const uint8_t* p) {
    const __m256i k1k2 = _mm256_set_epi64x(0x1c6e41596LL, 0x154442bd4LL, 0x1c6e41596LL, 0x154442bd4LL);
    __m256i y1 = _mm256_loadu_si256((const __m256i*)p);
    __m256i y2 = _mm256_loadu_si256((const __m256i*)(p + 32));
    y1 = _mm256_xor_si256(y1, _mm256_zextsi128_si256(_mm_cvtsi32_si128((int)crc)));
    p += 64;
    n -= 64;
    while (n >= 64) {
        __m256i h1 = _mm256_clmulepi64_epi128(y1, k1k2, 0x11);
        __m256i h2 = _mm256_clmulepi64_epi128(y2, k1k2, 0x11);
        y1 = _mm256_clmulepi64_epi128(y1, k1k2, 0x00);
        y2 = _mm256_clmulepi64_epi128(y2, k1k2, 0x00);
        y1 = _mm256_xor_si256(_mm256_xor_si256(y1, h1), _mm256_loadu_si256((const __m256i*)p));
        y2 = _mm256_xor_si256(_mm256_xor_si256(y2, h2), _mm256_loadu_si256((const __m256i*)(p + 32)));
        p += 64;
        n -= 64;
    }
    return crcReduce(_mm256_castsi256_si128(y1), _mm256_extracti128_si256(y1, 1),
                     _mm256_castsi256_si128(y2), _mm256_extracti128_si256(y2, 1), p, n);
}

}  // namespace zr
