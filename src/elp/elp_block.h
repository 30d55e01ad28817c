// The ELP codec's block level: the encoder state of one entry, candidate
// pricing, block coding and pricing, and the decoder's residual reader.
//
// Channel buffers are kElpBuffer values: kElpHistory history values, then up to
// kElpBlockFrames block values. A block pointer x points at index kElpHistory,
// so x[-1] is the latest history value and x[-70] the oldest.
#pragma once

#include <cstdint>

#include "stream/stream.h"
#include "toolkit/lpc.h"

namespace zr {

constexpr int kElpHistory = 70;
constexpr int kElpBlockFrames = 570;
constexpr int kElpBuffer = kElpHistory + kElpBlockFrames;
constexpr int kElpCandidates = 8;

// Item types of the ELP stream. Predicted types 0..7 have arithmetic-coded
// twins at type + 13 (13..20).
enum ElpType : int {
    kElpLpc = 0,     // linear predictor on the samples
    kElpLpcD1 = 1,   // ... on the first differences
    kElpLpcD2 = 2,   // ... on the second differences
    kElpFixed1 = 3,  // first differences
    kElpFixed0 = 4,  // the samples as they are
    kElpFixed2 = 5,  // second differences
    kElpLpcD3 = 6,   // linear predictor on the third differences
    kElpFixed3 = 7,  // third differences
    kElpZero = 8,
    kElpConstant = 9,
    kElpShift = 10,
    kElpLength = 11,
    kElpEnd = 12,
    kElpByteCoded = 13,  // offset of the arithmetic-coded twins
    kElpLastType = 20,
};

// The decision for one channel block, kept by pricing so that coding the same
// block in the same state writes it without pricing it again.
struct ElpPlan {
    bool valid = false;
    int shift = 0;  // wastedBits of the block (32: zero block)
    int type = 0;   // predicted type 0..7
    int32_t k = 0;
    bool useByteCoding = false;
    int coefCount = -1;
    uint32_t bits = 0;         // the block's price (elpBlockBits)
    uint32_t payloadBits = 0;  // useByteCoding: the coded payload's length
    int32_t coefs[kMaxLpcOrder];
    int32_t residuals[kElpBlockFrames];
    uint8_t payload[kElpBlockFrames];  // useByteCoding: the coded payload
};

// Scratch of one block's pricing: the pricing copy (with history), the
// difference signals, the four linear-prediction residuals and analyses.
struct ElpScratch {
    int32_t copy[kElpBuffer];
    // First, second and third differences; their history stays zero, so the
    // linear predictors on them see zeros before the block.
    int32_t diff[3][kElpBuffer] = {};
    int32_t lpcRes[4][kElpBlockFrames];
    LpcResult lpc[4];
    // The candidates' arithmetic-coded payloads, left by their pricing.
    uint8_t payload[kElpCandidates][kElpBlockFrames];
};

// Working state of one entry's encoder. Large: allocate it on the heap.
struct ElpEncoder {
    LpcPrecision precision = LpcPrecision::Extended;  // the analysis's arithmetic
    uint16_t currentShift = 0;
    int frameCount = kElpBlockFrames;
    int32_t left[kElpBuffer] = {};
    int32_t right[kElpBuffer] = {};
    int32_t side[kElpBuffer] = {};
    // Two sets, so that the two trial pricings of a stereo pair can have
    // their analyses run together.
    ElpScratch scratch[2];
    ElpPlan plans[2];  // trial pricings of the second channel: right, side
};

// Prices one candidate with the residual code at k - 1, k, k + 1 (k raised to 1
// first) and, when every residual fits in a byte, as an arithmetic-coded block
// of type + 13. k is updated by the one refinement step; useByteCoding tells
// which form the returned cost belongs to. s supplies the sample width.
uint32_t candidateCost(const Stream& s, const int32_t* residuals, int n, int type, int32_t& k,
                       bool& useByteCoding, const int32_t* coefficients, int coefCount);

// Codes one channel block x[0..n-1] (1 <= n <= 570) with x[-70..-1] readable.
// Shifts x right in place by its wasted bits and may write a shift item and
// change currentShift. A plan from elpBlockBits of the same block in the same
// state is used instead of pricing again. A failed write throws CodecError.
void elpEncodeBlock(ElpEncoder& e, Stream& target, int32_t* x, int n, const ElpPlan* plan = nullptr);

// The bits elpEncodeBlock would write for x now, without changing x, its
// history or currentShift. Fills plan (if given) with the decision.
uint32_t elpBlockBits(ElpEncoder& e, const Stream& target, const int32_t* x, int n,
                      ElpPlan* plan = nullptr);

// elpBlockBits of the right block and of the side block of a stereo pair
// (bits[0], bits[1]; plans e.plans[0], e.plans[1]), as two calls would give
// them; their analyses run together.
void elpPairBits(ElpEncoder& e, const Stream& target, const int32_t* right, const int32_t* side, int n,
                 uint32_t bits[2]);

// Result of reading a block's residuals.
enum class ElpRead { Ok, TooManyCoefficients, BadPayload };

// Reads the rest of a predicted block after its type and k: the coefficient
// list for the linear-prediction types (count into order, at most 70), then n
// residuals, Rice-coded (types 0..7, parameter k + 1) or arithmetic-coded
// (types 13..20).
ElpRead elpReadResiduals(Stream& archive, int type, int32_t* residuals, int n, uint32_t k, int* order,
                         int32_t* coefficients);

}  // namespace zr
