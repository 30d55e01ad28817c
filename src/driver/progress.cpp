// Progress rulers and ratios.
#include "driver/progress.h"

#include <string>

#include "driver/console.h"

namespace zr {

uint32_t progressStepFor(uint32_t originalSize) { return (originalSize / 163840u + 1u) * 4096u; }

int rulerDots(uint32_t originalSize) { return (int)(originalSize / progressStepFor(originalSize)) + 1; }

void printRuler(int dots) { printErr("%28s %s\r", " ", std::string((size_t)dots, '.').c_str()); }

int percentOf(uint32_t packed, uint32_t original) {
    if (original == 0) return 0;
    // Hand-made headers can claim any ratio; keep the conversion defined.
    return (int)(uint32_t)((uint64_t)packed * 100u / original);
}

}  // namespace zr
