// LP encoder (methods 2, 3 and 4): per block and channel the cheaper of the
// best fixed polynomial predictor and a quantised linear predictor, with
// zero, constant and wasted-bits shortcuts; stereo as left plus the cheaper
// of right and right minus left.
#include <cstring>
#include <memory>
#include <new>

#include "format/codec_error.h"
#include "format/wav.h"
#include "lp/lp.h"
#include "lp/lp_block.h"
#include "stream/bits.h"
#include "stream/progress_marks.h"
#include "stream/bit_recorder.h"
#include "toolkit/blockahead.h"
#include "toolkit/blocktests.h"
#include "toolkit/residual.h"
#include "platform/compiler.h"

namespace zr {

namespace {

// Values a constant-block item can carry: its field is 8 or 16 bits wide. A
// side block can be constant outside this range (8-bit: right - left = 201);
// written as a constant it would come back off by a multiple of 256 or 65536,
// and so would the history of the later side blocks. Such a block is coded as
// a predicted block instead, which restores any value exactly.
bool constantFits(const Stream& s, int32_t v) {
    if (s.sampleWidth == 1) return v >= -128 && v <= 127;
    if (s.sampleWidth == 2) return v >= -32768 && v <= 32767;
    return false;
}

uint32_t constantBits(const Stream& s, int32_t v) {
    uint32_t bits = codeLength(kLpConstant, 1);
    if (s.sampleWidth == 1) return bits + codeLength((uint32_t)(v + 128), 8);
    return bits + codeLength((uint32_t)(v + 32768), 16);
}

}  // namespace

void lpPlanBlock(const LpEncoder& enc, LpBlockWork& work, int32_t* x, int n, LpBlockPlan& plan) {
    const Stream& s = *enc.archive;
    plan.shift = wastedBits(x, n);
    if (plan.shift == 32) {
        plan.kind = LpBlockPlan::Zero;
        plan.bits = codeLength(kLpZero, 1);
        return;
    }
    if (isConstantBlock(x, n) && constantFits(s, x[0])) {
        plan.kind = LpBlockPlan::Constant;
        plan.value = x[0];
        plan.bits = constantBits(s, x[0]);
        return;
    }

    // Fixed polynomial predictor: the lowest order among the smallest sums.
    static constexpr int kFixedType[4] = {kLpFixed0, kLpFixed1, kLpFixed2, kLpFixed3};
    uint32_t sums[4];
    fixedResiduals(x, n, work.e1, work.e2, work.e3, sums);
    const int p = argMin(sums, 4);
    const int32_t* fixedData = p == 0 ? x : p == 1 ? work.e1 : p == 2 ? work.e2 : work.e3;
    const int32_t kF = estimateParameter(sums[p], n);
    const uint32_t bitsF = predictedBlockBits(s.sampleWidth, fixedData, n, kFixedType[p], kF, nullptr,
                                              -1);

    // Linear predictor of order 0 .. maxOrder.
    int32_t kL = 0;
    const int order = lpcAnalysis(x, n, plan.coefs, &kL, enc.maxOrder, enc.precision);
    lpcResidual(x, n, plan.coefs, order, work.lp);
    const uint32_t bitsL = predictedBlockBits(s.sampleWidth, work.lp, n, kLpLinear, kL, plan.coefs,
                                              order);

    plan.kind = LpBlockPlan::Predicted;
    if (bitsL < bitsF) {  // a tie goes to the fixed predictor
        plan.type = kLpLinear;
        plan.k = kL;
        plan.coefCount = order;
        plan.data = work.lp;
        plan.bits = bitsL;
    } else {
        plan.type = kFixedType[p];
        plan.k = kF;
        plan.coefCount = -1;
        plan.data = fixedData;
        plan.bits = bitsF;
    }
}

uint32_t lpPlanBits(const LpEncoder& enc, const LpBlockPlan& plan) {
    if (plan.kind == LpBlockPlan::Zero || plan.shift == enc.currentShift) return plan.bits;
    return plan.bits + codeLength(kLpShift, 1) + codeLength((uint32_t)plan.shift, 2);
}

void lpWritePlan(LpEncoder& enc, const LpBlockPlan& plan, int n, const RecordedBits* body,
                 const uint8_t* bodyBytes) {
    Stream& s = *enc.archive;
    // Only residual writes are checked; other write failures latch ioError,
    // which the driver finds when it closes the archive.
    if (plan.kind == LpBlockPlan::Zero) {
        writeRice(s, kLpZero, 1);
        return;
    }
    if (plan.shift != enc.currentShift) {
        enc.currentShift = plan.shift;
        writeRice(s, kLpShift, 1);
        writeRice(s, (uint32_t)plan.shift, 2);
    }
    if (plan.kind == LpBlockPlan::Constant) {
        writeRice(s, kLpConstant, 1);
        if (s.sampleWidth == 1)
            writeBits(s, (uint32_t)(plan.value + 128), 8);
        else
            writeBits(s, (uint32_t)(plan.value + 32768), 16);
        return;
    }
    const bool ok = body && body->valid ? writeRecordedBits(s, bodyBytes, *body)
                                        : writePredictedBlock(s, s.sampleWidth, plan.data, n, plan.type,
                                                              plan.k, plan.coefs, plan.coefCount);
    if (!ok) codecFail(CodecFault::diskWrite);
}

void lpEncodeBlock(LpEncoder& enc, int32_t* x, int n) {
    LpBlockPlan plan;
    lpPlanBlock(enc, enc.work[0], x, n, plan);
    lpWritePlan(enc, plan, n);
}

namespace {

// Copies x[-history .. n-1] into the work copy and plans the copy.
int32_t* planCopy(const LpEncoder& enc, LpBlockWork& work, const int32_t* x, int n, LpBlockPlan& plan) {
    const int history = enc.maxOrder + 4;
    std::memcpy(work.copy, x - history, sizeof(int32_t) * (size_t)(history + n));
    int32_t* copy = work.copy + history;
    lpPlanBlock(enc, work, copy, n, plan);
    return copy;
}

}  // namespace

uint32_t lpBlockBits(LpEncoder& enc, const int32_t* x, int n) {
    LpBlockPlan plan;
    planCopy(enc, enc.work[1], x, n, plan);
    return lpPlanBits(enc, plan);
}

namespace {

// Room for a predicted block's items recorded ahead: 32 bits a frame. A
// block that needs more is written when its turn comes.
constexpr uint32_t kBodyBytes = 4 * kLpBlockFrames;

// A block's plans for the three signals, each with its own residuals and,
// when planned ahead, the items of a predicted block already recorded.
struct LpAheadPlans {
    LpBlockPlan plan[3];
    RecordedBits body[3];
    int32_t residuals[3][kLpBlockFrames];
    uint8_t bodyBytes[3][kBodyBytes];
};

void planAhead(const void* settings, const AheadBlock& block, unsigned mask, void* plans) {
    const LpEncoder& enc = *static_cast<const LpEncoder*>(settings);
    LpAheadPlans& out = *static_cast<LpAheadPlans*>(plans);
    LpBlockWork work;
    const int n = block.n;
    for (int s = 0; s < 3; ++s) {
        if (!(mask & (1u << s))) continue;
        LpBlockPlan& plan = out.plan[s];
        out.body[s].valid = false;
        planCopy(enc, work, block.signal[s], n, plan);
        if (plan.kind != LpBlockPlan::Predicted) continue;
        std::memcpy(out.residuals[s], plan.data, sizeof(int32_t) * (size_t)n);
        plan.data = out.residuals[s];
        if (block.record) {
            BitRecorder recorder;
            openBitRecorder(recorder, out.bodyBytes[s], kBodyBytes);
            writePredictedBlock(recorder, enc.archive->sampleWidth, plan.data, n, plan.type, plan.k,
                                plan.coefs, plan.coefCount);
            out.body[s] = recordedBits(recorder);
        }
    }
}

void prefetchAhead(const void* plans) {
    const LpAheadPlans& p = *static_cast<const LpAheadPlans*>(plans);
    for (int s = 0; s < 3; ++s) {
        ZR_PREFETCH(&p.plan[s]);
        ZR_PREFETCH(&p.body[s]);
    }
}

// Writes a block: a length item when it is shorter than the one before,
// the first channel, then in stereo the side flag and the cheaper of the
// right channel and the side signal (the right channel on a tie), priced
// with the shift in force after the first channel.
int writeAhead(void* state, const AheadBlock& block, const void* plans) {
    LpEncoder& enc = *static_cast<LpEncoder*>(state);
    const LpAheadPlans& in = *static_cast<const LpAheadPlans*>(plans);
    Stream& archive = *enc.archive;
    const int n = block.n;
    if (n != enc.frameCount) {
        writeRice(archive, kLpLength, 1);
        writeRice(archive, (uint32_t)n, 8);
        enc.frameCount = n;
    }
    lpWritePlan(enc, in.plan[0], n, &in.body[0], in.bodyBytes[0]);
    if (block.channels == 1) return 0;
    const bool useSide = lpPlanBits(enc, in.plan[1]) > lpPlanBits(enc, in.plan[2]);
    writeBits(archive, useSide ? 1u : 0u, 1);
    const int s = useSide ? 2 : 1;
    lpWritePlan(enc, in.plan[s], n, &in.body[s], in.bodyBytes[s]);
    return useSide ? 2 : 1;
}

}  // namespace

void lpEncode(Stream& source, Stream& archive, int maxOrder, const EncodeOptions& options) {
    if (!copyWavHeader(source, archive)) codecFail(CodecFault::invalidData);
    const int channels = source.channels;
    if (channels != 1 && channels != 2) codecFail(CodecFault::invalidData);

    std::unique_ptr<LpEncoder> enc(new (std::nothrow) LpEncoder);
    if (!enc) codecFail(CodecFault::outOfMemory);
    enc->archive = &archive;
    enc->maxOrder = maxOrder < 0 ? 0 : maxOrder > kMaxLpcOrder ? kMaxLpcOrder : maxOrder;
    enc->precision = options.precision;

    AheadCodec codec;
    codec.history = enc->maxOrder + 4;
    codec.planBytes = sizeof(LpAheadPlans);
    codec.blocksPerPiece = 8;
    codec.settings = enc.get();
    codec.plan = planAhead;
    codec.write = writeAhead;
    codec.prefetch = prefetchAhead;
    if (!encodeAhead(source, codec, enc.get(), options.helpers)) codecFail(CodecFault::outOfMemory);
    emitProgress('o');
    writeRice(archive, kLpEnd, 1);
}

}  // namespace zr
