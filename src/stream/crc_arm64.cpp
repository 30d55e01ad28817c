// CRC-32 with the ARMv8 CRC32 instructions (CRC32X/B: the polynomial
// 0xEDB88320 of the archive, not CRC32C), for ARM64 processors that have
// them. Built on ARM64 only; the function is compiled for +crc.
#include <arm_acle.h>

#include "stream/byteorder.h"
#include "stream/crc.h"
#include "platform/compiler.h"

namespace zr {

ZR_TARGET("+crc") uint32_t crc32Armv8(uint32_t crc, size_t n, const uint8_t* p) {
    // Four independent words per step would need a combine; one chain of
    // 8-byte steps already runs at several bytes per cycle.
    while (n >= 8) {
        crc = __crc32d(crc, loadLe64(p));
        p += 8;
        n -= 8;
    }
    while (n--) crc = __crc32b(crc, *p++);
    return crc;
}

}  // namespace zr
