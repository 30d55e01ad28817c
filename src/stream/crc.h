// The CRC-32 kernels behind crc32Update (stream.h). Each updates the
// register crc (no initial or final complement) over n bytes at p.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zr {

// Every processor: slicing by 8.
uint32_t crc32Tables(uint32_t crc, size_t n, const uint8_t* p);

// x86-64 with PCLMULQDQ and SSE4.1 (crc_clmul.cpp): n >= 64, a multiple of
// 16. crc32Vclmul needs VPCLMULQDQ and AVX2 too.
uint32_t crc32Clmul(uint32_t crc, size_t n, const uint8_t* p);
uint32_t crc32Vclmul(uint32_t crc, size_t n, const uint8_t* p);

// ARM64 with the ARMv8 CRC32 instructions (crc_arm64.cpp): any n.
uint32_t crc32Armv8(uint32_t crc, size_t n, const uint8_t* p);

}  // namespace zr
