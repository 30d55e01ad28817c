// Block tests shared by the predictive codecs: wasted low bits, constant
// blocks, and the first-minimum choice among candidate costs.
#pragma once

#include <cstdint>

namespace zr {

// Count of low bits zero in every value (0..31), or 32 when all are zero
// (also for n = 0). For 1..31 the values are shifted right arithmetically in place.
int wastedBits(int32_t* values, int n);
// True when all n values are equal (a block of 0 or 1 values is constant).
bool isConstantBlock(const int32_t* values, int n);
// Index of the smallest of n unsigned values; the first wins on a tie. n >= 1.
int argMin(const uint32_t* values, int n);

}  // namespace zr
