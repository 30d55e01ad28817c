// Linear-prediction analysis (Levinson-Durbin on the block autocorrelation,
// coefficients quantised to 1/16) and the integer LPC residual.
#pragma once

#include <cstdint>

#include "toolkit/encode_options.h"

namespace zr {

constexpr int kMaxLpcOrder = 70;

// Reads x[0..n-1] (n >= 1). Returns the order p (0..maxOrder), fills
// coefs[0..p-1] (caller provides kMaxLpcOrder entries) and *k (never negative),
// in the arithmetic of precision.
int lpcAnalysis(const int32_t* x, int n, int32_t* coefs, int32_t* k, int maxOrder,
                LpcPrecision precision);

// One analysis: the order p, coefs[0 .. p-1] and k, as lpcAnalysis gives them.
struct LpcResult {
    int order;
    int32_t k;
    int32_t coefs[kMaxLpcOrder];
};

// A block x[0 .. n-1] and its first, second and third differences d[0],
// d[1], d[2] (n values each, formed from x and its history x[-1 .. -3] as
// fixedResiduals forms them).
struct LpcSignals {
    const int32_t* x;
    const int32_t* d[3];
};

// The analyses of count such blocks of the same length: out[4 b + s] is what
// lpcAnalysis gives for signal s (x, d[0], d[1], d[2]) of block b with this
// maxOrder and precision. Reads x[-3 .. n-1] of every block. Faster than single calls: the
// sums of the differences come from those of x, and the recursions of a
// block's signals (of two blocks, in single precision) run side by side.
void lpcAnalysisWithDifferences(const LpcSignals* blocks, int count, int n, int maxOrder,
                                LpcPrecision precision, LpcResult* out);

// A coefficient in units of 1/16: floor(16 a + 0.5), 16 a exact in single
// precision, the sum rounded to double (halves go up: 8.5 -> 9, -8.5 -> -8).
int32_t quantiseCoefficient(float a);

// res[i] = x[i] - ((15 + sum_j coefs[j] * x[i-1-j]) >> 4), 32-bit wrapping.
// Reads the history x[-1..-order].
void lpcResidual(const int32_t* x, int n, const int32_t* coefs, int order, int32_t* res);

}  // namespace zr
