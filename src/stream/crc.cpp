// CRC-32 (reflected polynomial 0xEDB88320): the portable slicing-by-8
// form and the choice of a processor's faster form.
#include "stream/crc.h"

#include "platform/cpu.h"
#include "stream/byteorder.h"
#include "stream/stream.h"

namespace zr {

namespace {

// Slicing-by-8 tables, made by the compiler: table[0] is the classic
// byte-at-a-time CRC table.
struct CrcTables {
    uint32_t t[8][256];
    constexpr CrcTables() : t() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int j = 0; j < 8; ++j) c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            t[0][i] = c;
        }
        // t[s][i] is the register that byte i leaves after s further zero bytes, one more byte
        // step on t[s - 1][i]. t[0] must be complete first, as the lookup can hit any index in it.
        for (uint32_t i = 0; i < 256; ++i)
            for (int s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFFu];
    }
};
constexpr CrcTables kCrc;

}  // namespace

uint32_t crc32Tables(uint32_t crc, size_t n, const uint8_t* p) {
    const auto& t = kCrc.t;
    while (n >= 8) {
        // The register is 32 bits wide, so it only mixes into the first four bytes.
        uint32_t lo = loadLe32(p) ^ crc;
        const uint32_t hi = loadLe32(p + 4);
        // The first byte has seven more behind it in this step and takes t[7]; the last has none
        // and takes t[0].
        crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
              t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
        p += 8;
        n -= 8;
    }
    while (n--) crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFFu];
    return crc;
}

uint32_t crc32Update(uint32_t crc, size_t n, const uint8_t* p) {
    const CpuFeatures& cpu = cpuFeatures();
#if defined(ZR_CRC_CLMUL)
    if (n >= 64 && cpu.pclmul && cpu.sse41) {
        // The kernels need a multiple of 16: n = 100 gives whole = 96, and the last 4 bytes
        // continue from the same register in crc32Tables.
        size_t whole = n & ~(size_t)15;
        crc = cpu.vpclmulqdq ? crc32Vclmul(crc, whole, p) : crc32Clmul(crc, whole, p);
        p += whole;
        n -= whole;
    }
#elif defined(ZR_CRC_ARMV8)
    if (cpu.crc32) return crc32Armv8(crc, n, p);
#else
    (void)cpu;
#endif
    return crc32Tables(crc, n, p);
}

}  // namespace zr
