// The LP encoder's per-entry state and its block coder: the decisions for one
// channel block (zero, constant, fixed or linear predictor), their exact
// price, and the items they write.
#pragma once

#include <cstdint>

#include "stream/bits.h"
#include "stream/stream.h"
#include "stream/bit_recorder.h"
#include "toolkit/lpc.h"

namespace zr {

constexpr int kLpBlockFrames = 570;  // frames per block at the start of a stream

// Item types of the LP stream (each written as a Rice code with parameter 1).
// Fixed predictors are numbered oddly: order 1 is type 1, order 0 type 2,
// order 2 type 3, order 3 type 4.
enum LpItem : int {
    kLpLinear = 0,
    kLpFixed1 = 1,
    kLpFixed0 = 2,
    kLpFixed2 = 3,
    kLpFixed3 = 4,
    kLpZero = 5,
    kLpConstant = 6,
    kLpShift = 7,
    kLpLength = 8,
    kLpEnd = 9,
};

// Scratch of one block decision: the residuals of every candidate, and a
// copy of the block with its history for pricing without touching it.
struct LpBlockWork {
    static constexpr int kHistory = kMaxLpcOrder + 4;  // enough for any maxOrder
    int32_t e1[kLpBlockFrames], e2[kLpBlockFrames], e3[kLpBlockFrames];
    int32_t lp[kLpBlockFrames];
    int32_t copy[kHistory + kLpBlockFrames];
};

// The outcome of the decisions for one channel block, ready to be written.
struct LpBlockPlan {
    enum Kind { Zero, Constant, Predicted } kind = Zero;
    int shift = 32;     // wasted low bits, 32 for a zero block
    int32_t value = 0;  // Constant: the (shifted) value
    int type = 0;       // Predicted: item type 0..4
    int k = 0;
    int coefCount = -1;  // -1: no coefficient list (fixed predictors)
    int32_t coefs[kMaxLpcOrder];
    const int32_t* data = nullptr;  // Predicted: the n residuals to write
    uint32_t bits = 0;              // exact bit count of the block's items but a shift item
};

// State of one entry's encoding; nothing here outlives the entry.
struct LpEncoder {
    Stream* archive = nullptr;
    int maxOrder = 0;                                 // 2, 4 or 10 by method (0..70 accepted)
    LpcPrecision precision = LpcPrecision::Extended;  // the analysis's arithmetic
    int frameCount = kLpBlockFrames;
    int currentShift = 0;
    LpBlockWork work[2];  // the two second-channel candidates of a pair
};

// Decides how x[0..n-1] (n <= 570) is coded and prices it exactly, all but
// a shift item (plan.bits; lpPlanBits adds it). Reads the history x[-1] ..
// x[-(maxOrder+3)], maxOrder, precision and the archive's sample width, nothing that
// coding changes, so blocks can be planned ahead on any thread. Shifts the
// block right by its wasted bits in place (x may be a copy). The plan's data
// point into work (or into x).
void lpPlanBlock(const LpEncoder& enc, LpBlockWork& work, int32_t* x, int n, LpBlockPlan& plan);

// The bits a plan writes now: plan.bits, and a shift item's when the plan's
// shift differs from the one in force (never for a zero block).
uint32_t lpPlanBits(const LpEncoder& enc, const LpBlockPlan& plan);

// Writes the items of a plan (a shift item first when its shift differs from
// currentShift, which then follows it); a predicted block's items come from
// body (recorded from this plan) when it is valid. Throws CodecError
// (diskWrite) when a residual write fails.
void lpWritePlan(LpEncoder& enc, const LpBlockPlan& plan, int n, const RecordedBits* body = nullptr,
                 const uint8_t* bodyBytes = nullptr);

// Writes the items of one channel block x[0..n-1], whose array holds its
// history before it. Shifts the block in place; may change currentShift.
void lpEncodeBlock(LpEncoder& enc, int32_t* x, int n);

// The number of bits lpEncodeBlock would write for x[0..n-1] now. Works on a
// copy preceded by the same history; changes neither the block nor the state.
uint32_t lpBlockBits(LpEncoder& enc, const int32_t* x, int n);

}  // namespace zr
