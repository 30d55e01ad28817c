// Linear-prediction analysis (Levinson-Durbin on the block autocorrelation,
// coefficients quantised to 1/16) and the integer LPC residual.
#pragma once

#include <cstdint>

namespace zr {

constexpr int kMaxLpcOrder = 70;

// The arithmetic of the analysis. zr32 keeps a 64-bit mantissa (x87 long
// double) where the format's encoder does; zr16 rounds to single precision.
enum class LpcPrecision { Extended, Single };
void setLpcPrecision(LpcPrecision p);
LpcPrecision lpcPrecision();

// Reads x[0..n-1] (n >= 1). Returns the order p (0..maxOrder), fills
// coefs[0..p-1] (caller provides kMaxLpcOrder entries) and *k (never negative).
int lpcAnalysis(const int32_t* x, int n, int32_t* coefs, int32_t* k, int maxOrder);

// One analysis: the order p, coefs[0 .. p-1] and k, as lpcAnalysis gives them.
struct LpcResult {
    int order;
    int32_t k;
    int32_t coefs[kMaxLpcOrder];
};

// The analyses of x[0 .. n-1] and of its first, second and third differences
// d[0], d[1], d[2] (n values each, formed from x and its history x[-1 .. -3]
// as fixedResiduals forms them): out[0 .. 3] are what lpcAnalysis gives for
// x, d[0], d[1] and d[2] with this maxOrder. Reads x[-3 .. n-1]. Faster than
// four calls: the sums are shared and the recursions run side by side.
void lpcAnalysisWithDifferences(const int32_t* x, const int32_t* const d[3], int n, int maxOrder,
                                LpcResult out[4]);

// A coefficient in units of 1/16: floor(16 a + 0.5), 16 a exact in single
// precision, the sum rounded to double (halves go up: 8.5 -> 9, -8.5 -> -8).
int32_t quantiseCoefficient(float a);

// res[i] = x[i] - ((15 + sum_j coefs[j] * x[i-1-j]) >> 4), 32-bit wrapping.
// Reads the history x[-1..-order].
void lpcResidual(const int32_t* x, int n, const int32_t* coefs, int order, int32_t* res);

}  // namespace zr
