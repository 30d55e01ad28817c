// Residual code lengths, predicted-block pricing and writing, fixed
// polynomial residuals and the Rice parameter estimate.
//
// A predicted block is: type (Rice 1), k (Rice 1 for 8-bit, Rice 2 for
// 16-bit, absent for other widths), optionally coefCount (Rice 2) and the
// folded coefficients (Rice 2 each), then n folded residuals (Rice k + 1).
#pragma once

#include <cstdint>

#include "stream/stream.h"

namespace zr {

// Bits of writeRice(v, k): k + (v >> k) + 1.
inline uint32_t codeLength(uint32_t v, int k) { return (uint32_t)k + (v >> k) + 1u; }

// Sum of codeLength(fold(r), k + 1) over the n residuals.
uint32_t residualBits(const int32_t* res, int n, int k);

// Exact bit count of writePredictedBlock with the same arguments.
// coefCount -1: no coefficient list; 0: an empty list (still has its count).
// The sample width (bytes) decides the k field's code.
uint32_t predictedBlockBits(int sampleWidth, const int32_t* res, int n, int type, int k,
                            const int32_t* coefs, int coefCount);
// False when a residual write reports failure.
bool writePredictedBlock(BitSink& s, int sampleWidth, const int32_t* res, int n, int type, int k,
                         const int32_t* coefs, int coefCount);

// x[0..n-1] with readable history x[-1..-3]. Fills e1, e2, e3 (n each) with the
// residuals of orders 1..3 and sums[0..3] with the magnitude sums S0..S3.
void fixedResiduals(const int32_t* x, int n, int32_t* e1, int32_t* e2, int32_t* e3, uint32_t sums[4]);

// The decoders' inverse of the linear-prediction residual: for i = 0..n-1,
// x[i] = e[i] + ((15 + sum_{j<order} c[j] x[i-1-j]) >> 4) in 32-bit wrapping
// arithmetic (an arithmetic shift), reading the history x[-1..-order] and
// the samples it has just restored. order 0..70; x and e do not overlap.
void lpcRestore(int32_t* x, const int32_t* e, int n, const int32_t* c, int order);

// Reads n signed Rice codes with parameter k (1..32) from s and restores
// x[0..n-1] from them as lpcRestore would: the same samples and the same
// stream state as readSignedRiceBlock into an array followed by lpcRestore.
void readLpcBlock(Stream& s, int32_t* x, int n, int k, const int32_t* c, int order);
// The linear predictor on a difference signal: restores d[0..n-1] as
// lpcRestore would (history d[-1..-order]) and from it the samples
// x[i] = d[i] + the fixed prediction of order p (1..3) from x[i-1..i-p], in
// one pass. readLpcDifferenceBlock reads the residuals as readLpcBlock does.
void lpcDifferenceRestore(int32_t* x, int32_t* d, const int32_t* e, int n, const int32_t* c, int order,
                          int p);
void readLpcDifferenceBlock(Stream& s, int32_t* x, int32_t* d, int n, int k, const int32_t* c, int order,
                            int p);
// The same with the fixed polynomial predictor of order 0..3 (x[i-1],
// 2x[i-1] - x[i-2], 3(x[i-1] - x[i-2]) + x[i-3]; history x[-1..-order]).
void readFixedBlock(Stream& s, int32_t* x, int n, int k, int order);

// k = 0 when S ln2 < n, else floor(log2(S ln2 / n) + 0.5), with a 64-bit
// significand (toolkit/extended) exactly as the format's encoder decides it.
int32_t estimateParameter(uint32_t sum, int n);

}  // namespace zr
