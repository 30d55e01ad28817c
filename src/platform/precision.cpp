// The x87 precision control, the same on every system with an x87.
#include "platform/platform.h"

namespace zr::platform {

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
void useExtendedPrecision() {
    unsigned short cw;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    const unsigned short extended = (unsigned short)(cw | 0x0300);  // precision control: 64 bits
    if (extended != cw) __asm__ volatile("fldcw %0" : : "m"(extended));
}

int extendedPrecisionBits() {
    unsigned short cw;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    static const int bits[4] = {24, 0, 53, 64};
    return bits[(cw >> 8) & 3];
}
#else
void useExtendedPrecision() {}
int extendedPrecisionBits() { return 0; }
#endif

}  // namespace zr::platform
