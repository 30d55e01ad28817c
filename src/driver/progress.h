// The progress line of one file: a ruler of dots that the method's marks
// overprint, and the packed size as a percentage.
#pragma once

#include <cstdint>

namespace zr {

// Bytes per progress mark: ((originalSize / 163840) + 1) * 4096.
uint32_t progressStepFor(uint32_t originalSize);
// Dots of the ruler, 1 to 40: originalSize / progressStep + 1.
int rulerDots(uint32_t originalSize);
// "%28s %s\r": 29 blanks, the dots, back to the start of the line.
void printRuler(int dots);
// packed * 100 / original rounded down (64-bit product), 0 when original is 0.
int percentOf(uint32_t packed, uint32_t original);

}  // namespace zr
