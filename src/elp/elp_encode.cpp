// ELP encoder (method 5): every channel block priced in eight ways (fixed
// predictors of order 0..3, linear predictors up to order 70 on the samples
// and on their differences), each Rice-coded or arithmetic-coded, and written
// in the cheapest; stereo as left plus the cheaper of right and right - left.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "arith/byteblock.h"
#include "format/codec_error.h"
#include "format/wav.h"
#include "elp/elp.h"
#include "elp/elp_block.h"
#include "platform/cpu.h"
#include "stream/bits.h"
#include "stream/progress_marks.h"
#include "stream/bit_recorder.h"
#include "toolkit/blockahead.h"
#include "toolkit/blocktests.h"
#include "toolkit/lpc.h"
#include "toolkit/residual.h"
#include "platform/compiler.h"

namespace zr {

namespace {

// Values a constant item can carry in its 8- or 16-bit field. A side block can
// be constant outside this range (8-bit: right - left = 201 throughout); as a
// constant it would restore off by a multiple of 256 or 65536, and so would the
// history that later blocks predict from. Such a block goes to the predictors.
bool constantFits(const Stream& s, int32_t v) {
    if (s.sampleWidth == 1) return v >= -128 && v <= 127;
    return v >= -32768 && v <= 32767;
}

// Price of a constant item as the format's encoder counts it: the raw value
// field is counted as a Rice code of the width (9 or 17 bits, one more than
// written). Kept, since it steers the stereo choice.
uint32_t constantBits(const Stream& s, int32_t v) {
    uint32_t bits = codeLength(kElpConstant, 1);
    if (s.sampleWidth == 1) return bits + codeLength((uint32_t)v + 128u, 8);
    return bits + codeLength((uint32_t)v + 32768u, 16);
}

// One of the eight candidates, in the order that decides ties.
struct Candidate {
    const int32_t* residuals;
    int type;
    int32_t k;
    const int32_t* coefs;
    int coefCount;
    bool useByteCoding;
    uint32_t cost;
    // useByteCoding: the payload its pricing coded, and its length.
    const uint8_t* payload = nullptr;
    uint32_t payloadBits = 0;
};

// The Rice-coded price of one candidate: the residual-code prices at k - 1,
// k and k + 1 (k raised to 1 first) taken in one pass over the residuals,
// and the one refinement step to the cheapest neighbour. Returns the price of the refined k. The sums wrap in
// 32 bits exactly as residualBits does.
// The residuals' smallest and largest values come along (for the byte-coded
// form).
// The quotient sums at k - 1, k, k + 1 and the range, in one pass.
struct RicePass {
    uint32_t q[3];
    int32_t lo, hi;
};

ZR_ALWAYS_INLINE RicePass ricePassKernel(const int32_t* residuals, int n, int k) {
    uint32_t q0 = 0, q1 = 0, q2 = 0;
    int32_t lo = INT32_MAX, hi = INT32_MIN;
    for (int i = 0; i < n; ++i) {
        const int32_t r = residuals[i];
        const uint32_t m = (uint32_t)r ^ (uint32_t)(r >> 31);
        q0 += m >> (k - 1);
        q1 += m >> k;
        q2 += m >> (k + 1);
        lo = std::min(lo, r);
        hi = std::max(hi, r);
    }
    return {{q0, q1, q2}, lo, hi};
}

RicePass ricePassPlain(const int32_t* residuals, int n, int k) {
    return ricePassKernel(residuals, n, k);
}

#if ZR_X86_64
ZR_TARGET("avx2") RicePass ricePassAvx2(const int32_t* residuals, int n, int k) {
    return ricePassKernel(residuals, n, k);
}
bool haveAvx2() { return cpuFeatures().avx2; }
#else
RicePass ricePassAvx2(const int32_t* residuals, int n, int k) { return ricePassKernel(residuals, n, k); }
bool haveAvx2() { return false; }
#endif

uint32_t refineRice(const Stream& s, const int32_t* residuals, int n, int type, int32_t& k,
                    const int32_t* coefficients, int coefCount, int32_t* lowest = nullptr,
                    int32_t* highest = nullptr) {
    if (k <= 0) k = 1;
    uint32_t price[3];
    int32_t lo = INT32_MAX, hi = INT32_MIN;
    if (k + 1 <= 30) {
        const RicePass pass = haveAvx2() ? ricePassAvx2(residuals, n, k)
                                         : ricePassPlain(residuals, n, k);
        const uint32_t* q = pass.q;
        lo = pass.lo;
        hi = pass.hi;
        // The header alone: predictedBlockBits of no residuals. Its
        // coefficient list is the same at every k, so it is summed once.
        const uint32_t list = predictedBlockBits(s.sampleWidth, residuals, 0, type, k, coefficients,
                                                 coefCount) -
                              predictedBlockBits(s.sampleWidth, residuals, 0, type, k, nullptr, -1);
        for (int t = 0; t < 3; ++t) {
            const int kt = k - 1 + t;
            price[t] = list + predictedBlockBits(s.sampleWidth, residuals, 0, type, kt, nullptr, -1) +
                       q[t] + (uint32_t)n * (uint32_t)(kt + 2);
        }
    } else {
        for (int t = 0; t < 3; ++t)
            price[t] = predictedBlockBits(s.sampleWidth, residuals, n, type, k - 1 + t, coefficients,
                                          coefCount);
        for (int i = 0; i < n; ++i) {
            lo = std::min(lo, residuals[i]);
            hi = std::max(hi, residuals[i]);
        }
    }
    if (lowest) *lowest = lo;
    if (highest) *highest = hi;
    const uint32_t below = price[0], at = price[1], above = price[2];
    if (below < std::min(at, above)) {
        k = k - 1;
        return below;
    }
    if (above < at) {
        k = k + 1;
        return above;
    }
    return at;
}

// The byte-coded price of one candidate against a limit (its Rice-coded
// price, 8 bits a value, and the 12-bit length field): it counts only below
// the limit.
uint32_t byteForm(const int32_t* residuals, int n, int type, bool& useByteCoding,
                  const int32_t* coefficients, int coefCount, uint32_t rice, uint32_t limit) {
    uint32_t a = byteBlockCostBelow(residuals, n, type + kElpByteCoded, coefficients, coefCount, limit);
    useByteCoding = a < limit;
    return useByteCoding ? a : rice;
}

// For x[0..n-1] (already shifted, history readable): the fixed candidates
// and their residuals, and the signals the linear candidates analyse.
void prepareCandidates(ElpScratch& w, const int32_t* x, int n, Candidate cand[kElpCandidates],
                       LpcSignals& signals) {
    int32_t* d1 = w.diff[0] + kElpHistory;
    int32_t* d2 = w.diff[1] + kElpHistory;
    int32_t* d3 = w.diff[2] + kElpHistory;
    uint32_t sums[4];
    fixedResiduals(x, n, d1, d2, d3, sums);
    const int32_t* signal[4] = {x, d1, d2, d3};
    static constexpr int kFixedType[4] = {kElpFixed0, kElpFixed1, kElpFixed2, kElpFixed3};
    for (int p = 0; p < 4; ++p)
        cand[p] = {signal[p], kFixedType[p], estimateParameter(sums[p], n), nullptr, -1, false, 0};
    signals = {x, {d1, d2, d3}};
}

// The linear residuals, the pricing and the choice, once w.lpc holds the
// analyses of the signals:
// prices the candidates and returns the index of the cheapest. The
// candidates' data live in w and x until w is used again.
//
// The residual-code prices of all eight come first. A byte-coded form then
// matters only where it could win: below every earlier candidate's price and
// not above any later one's. Prices that are at least that bound may be
// priced as the residual code alone: the winner's own form is always below
// its bound, so it is priced exactly, and every other candidate still costs
// at least as much as the winner (more than it, if earlier), so the choice,
// its cost and its k stay those of pricing every form in full.
//
// Any price known to be at least a candidate's cost serves in those bounds,
// so a byte-coded form found below its bound (then the candidate's exact
// cost) tightens the bounds of the candidates priced after it. The byte forms
// are therefore priced cheapest residual code first (the likeliest winner),
// which spares most of the full runs of the coder for the others.
int finishCandidates(ElpScratch& w, const Stream& s, const LpcSignals& signals, int n,
                     Candidate cand[kElpCandidates]) {
    static constexpr int kLpcType[4] = {kElpLpc, kElpLpcD1, kElpLpcD2, kElpLpcD3};
    const int32_t* signal[4] = {signals.x, signals.d[0], signals.d[1], signals.d[2]};
    for (int j = 0; j < 4; ++j) {
        const LpcResult& a = w.lpc[j];
        lpcResidual(signal[j], n, a.coefs, a.order, w.lpcRes[j]);
        cand[4 + j] = {w.lpcRes[j], kLpcType[j], a.k, a.coefs, a.order, false, 0};
    }
    uint64_t rice[kElpCandidates];
    int32_t lowest[kElpCandidates], highest[kElpCandidates];
    for (int i = 0; i < kElpCandidates; ++i) {
        Candidate& c = cand[i];
        rice[i] = refineRice(s, c.residuals, n, c.type, c.k, c.coefs, c.coefCount, &lowest[i],
                             &highest[i]);
    }
    // atMost[j] >= candidate j's cost: its residual-code price, or the exact
    // byte-coded price once that was found below it.
    uint64_t atMost[kElpCandidates];
    int order[kElpCandidates];
    for (int i = 0; i < kElpCandidates; ++i) {
        atMost[i] = rice[i];
        order[i] = i;
        cand[i].useByteCoding = false;
        cand[i].cost = (uint32_t)rice[i];
    }
    for (int i = 1; i < kElpCandidates; ++i)  // stable: equal prices keep their order
        for (int j = i; j > 0 && rice[order[j]] < rice[order[j - 1]]; --j)
            std::swap(order[j], order[j - 1]);
    const uint64_t common = std::min<uint64_t>(8u * (uint64_t)n, 4096u);
    for (int i : order) {
        // Residuals outside -128 .. 127 have no byte-coded form.
        if (n <= 0 || lowest[i] < -128 || highest[i] > 127) continue;
        Candidate& c = cand[i];
        uint64_t limit = std::min(rice[i], common);
        for (int j = 0; j < kElpCandidates; ++j)
            if (j != i) limit = std::min(limit, j < i ? atMost[j] : atMost[j] + 1);
        uint32_t payloadBits = 0;
        const uint32_t a = byteBlockCostBelowInRange(c.residuals, n, c.type + kElpByteCoded, c.coefs,
                                                     c.coefCount, (uint32_t)limit, lowest[i], highest[i],
                                                     w.payload[i], &payloadBits);
        if (a < limit) {  // below 8 n: the payload is complete
            c.useByteCoding = true;
            c.cost = a;
            c.payload = w.payload[i];
            c.payloadBits = payloadBits;
            atMost[i] = a;
        }
    }
    uint32_t costs[kElpCandidates];
    for (int i = 0; i < kElpCandidates; ++i) costs[i] = cand[i].cost;
    return argMin(costs, kElpCandidates);
}

// The candidates of one block that is neither zero nor constant: built,
// priced, and the cheapest chosen (the first on a tie).
int chooseCandidate(ElpScratch& w, const Stream& s, LpcPrecision precision, const int32_t* x, int n,
                    Candidate cand[kElpCandidates]) {
    LpcSignals signals;
    prepareCandidates(w, x, n, cand, signals);
    lpcAnalysisWithDifferences(&signals, 1, n, kMaxLpcOrder, precision, w.lpc);
    return finishCandidates(w, s, signals, n, cand);
}

// A candidate's items: the predicted block, or the arithmetic-coded block
// with the payload its pricing coded.
bool writeChosen(BitSink& target, int sampleWidth, const int32_t* residuals, int n, int type, int32_t k,
                 bool useByteCoding, const int32_t* coefs, int coefCount, const uint8_t* payload,
                 uint32_t payloadBits) {
    if (!useByteCoding)
        return writePredictedBlock(target, sampleWidth, residuals, n, type, k, coefs, coefCount) != 0;
    if (!payload) return writeByteBlock(target, residuals, n, type + kElpByteCoded, coefs, coefCount);
    return writeByteBlockPayload(target, n, type + kElpByteCoded, coefs, coefCount, payload,
                                 payloadBits);
}

void writeCandidate(Stream& target, const Candidate& c, int n) {
    if (!writeChosen(target, target.sampleWidth, c.residuals, n, c.type, c.k, c.useByteCoding, c.coefs,
                     c.coefCount, c.payload, c.payloadBits))
        codecFail(CodecFault::diskWrite);
}

bool writePlanned(BitSink& target, int sampleWidth, const ElpPlan& p, int n) {
    return writeChosen(target, sampleWidth, p.residuals, n, p.type, p.k, p.useByteCoding, p.coefs,
                       p.coefCount, p.payload, p.payloadBits);
}

void writeShiftItem(ElpEncoder& e, Stream& target, int t) {
    if (t == e.currentShift) return;
    e.currentShift = (uint16_t)t;
    writeRice(target, kElpShift, 1);
    writeRice(target, (uint32_t)t, 2);
}

}  // namespace

uint32_t candidateCost(const Stream& s, const int32_t* residuals, int n, int type, int32_t& k,
                       bool& useByteCoding, const int32_t* coefficients, int coefCount) {
    const uint32_t best = refineRice(s, residuals, n, type, k, coefficients, coefCount);
    // The byte-coded form counts only below all three bounds; a price known
    // to reach them need not be exact.
    const uint32_t limit = std::min({best, 8u * (uint32_t)n, 4096u});
    return byteForm(residuals, n, type, useByteCoding, coefficients, coefCount, best, limit);
}

namespace {

enum class BlockKind { Zero, Constant, Predicted };

// The head of a block's price on w's copy of x, with no shift item counted:
// the wasted bits, and the zero and constant blocks. *bits holds the bits of a
// zero or constant block, 0 for one whose candidates are to be priced; *copy
// the shifted copy.
BlockKind blockHead(const Stream& target, ElpScratch& w, const int32_t* x, int n, uint32_t* bits,
                    int* shift, int32_t** copy) {
    *copy = w.copy + kElpHistory;
    std::memcpy(w.copy, x - kElpHistory, sizeof(int32_t) * (size_t)(kElpHistory + n));
    const int t = wastedBits(*copy, n);
    *shift = t;
    *bits = 0;
    if (t == 32) {
        *bits = codeLength(kElpZero, 1);
        return BlockKind::Zero;
    }
    if (isConstantBlock(*copy, n) && constantFits(target, (*copy)[0])) {
        *bits = constantBits(target, (*copy)[0]);
        return BlockKind::Constant;
    }
    return BlockKind::Predicted;
}

void fillPlan(ElpPlan* plan, int shift, const Candidate& c, uint32_t bits, int n) {
    if (!plan) return;
    plan->valid = true;
    plan->shift = shift;
    plan->type = c.type;
    plan->k = c.k;
    plan->useByteCoding = c.useByteCoding;
    plan->coefCount = c.coefCount;
    plan->bits = bits;
    if (c.coefCount > 0) std::memcpy(plan->coefs, c.coefs, sizeof(int32_t) * (size_t)c.coefCount);
    std::memcpy(plan->residuals, c.residuals, sizeof(int32_t) * (size_t)n);
    plan->payloadBits = c.payloadBits;
    if (c.useByteCoding) std::memcpy(plan->payload, c.payload, (c.payloadBits + 7) / 8);
}

// The most blocks decided together: a stereo block's three signals.
constexpr int kTogether = 3;

// Decides count (1 to 3) blocks of n frames, each with its history, the
// analyses of those with candidates run together: kind[i], and in plan[i]
// the shift and the bits without a shift item, and (valid) the candidate
// of a predicted block; value[i] is a constant block's shifted value. Works
// in scratch[0 .. count-1]; changes none of the blocks.
void decideTogether(const Stream& target, LpcPrecision precision, ElpScratch* scratch,
                    const int32_t* const* blocks, int count, int n, BlockKind* kind, int32_t* value,
                    ElpPlan* const* plan) {
    Candidate cand[kTogether][kElpCandidates];
    LpcSignals signals[kTogether];
    int priced[kTogether];
    int pricedCount = 0;
    for (int b = 0; b < count; ++b) {
        ElpScratch& w = scratch[pricedCount];
        int32_t* copy;
        plan[b]->valid = false;
        kind[b] = blockHead(target, w, blocks[b], n, &plan[b]->bits, &plan[b]->shift, &copy);
        if (kind[b] == BlockKind::Constant) value[b] = copy[0];
        if (kind[b] != BlockKind::Predicted) continue;
        prepareCandidates(w, copy, n, cand[pricedCount], signals[pricedCount]);
        priced[pricedCount++] = b;
    }
    if (pricedCount == 0) return;
    LpcResult lpc[4 * kTogether];
    lpcAnalysisWithDifferences(signals, pricedCount, n, kMaxLpcOrder, precision, lpc);
    for (int q = 0; q < pricedCount; ++q) {
        ElpPlan& p = *plan[priced[q]];
        ElpScratch& w = scratch[q];
        std::memcpy(w.lpc, lpc + 4 * q, sizeof w.lpc);
        const Candidate& c = cand[q][finishCandidates(w, target, signals[q], n, cand[q])];
        fillPlan(&p, p.shift, c, p.bits + c.cost, n);
    }
}

// The price of a decided block now: a shift item's bits added when its shift
// differs from the one in force (never for a zero block).
uint32_t withShiftItem(BlockKind kind, const ElpPlan& plan, int currentShift) {
    if (kind == BlockKind::Zero || plan.shift == currentShift) return plan.bits;
    return plan.bits + codeLength(kElpShift, 1) + codeLength((uint32_t)plan.shift, 2);
}

}  // namespace

uint32_t elpBlockBits(ElpEncoder& e, const Stream& target, const int32_t* x, int n, ElpPlan* plan) {
    ElpPlan local;
    ElpPlan* const p = plan ? plan : &local;
    BlockKind kind;
    int32_t value = 0;
    decideTogether(target, e.precision, e.scratch, &x, 1, n, &kind, &value, &p);
    p->bits = withShiftItem(kind, *p, e.currentShift);
    return p->bits;
}

void elpPairBits(ElpEncoder& e, const Stream& target, const int32_t* right, const int32_t* side, int n,
                 uint32_t bits[2]) {
    const int32_t* const block[2] = {right, side};
    BlockKind kind[2];
    int32_t value[2] = {0, 0};
    ElpPlan* const plans[2] = {&e.plans[0], &e.plans[1]};
    decideTogether(target, e.precision, e.scratch, block, 2, n, kind, value, plans);
    for (int b = 0; b < 2; ++b)
        bits[b] = e.plans[b].bits = withShiftItem(kind[b], e.plans[b], e.currentShift);
}

void elpEncodeBlock(ElpEncoder& e, Stream& target, int32_t* x, int n, const ElpPlan* plan) {
    int t = wastedBits(x, n);
    if (t == 32) {
        writeRice(target, kElpZero, 1);  // currentShift stays as it is
        return;
    }
    writeShiftItem(e, target, t);
    if (isConstantBlock(x, n) && constantFits(target, x[0])) {
        writeRice(target, kElpConstant, 1);
        if (target.sampleWidth == 1)
            writeBits(target, (uint32_t)x[0] + 128u, 8);
        else
            writeBits(target, (uint32_t)x[0] + 32768u, 16);
        return;
    }
    // The plan was priced on a copy of this very block with the same history
    // and the same stream state, and every step of the choice is a function
    // of those alone, so its decision is the one pricing again would make.
    if (plan && plan->valid && plan->shift == t) {
        if (!writePlanned(target, target.sampleWidth, *plan, n)) codecFail(CodecFault::diskWrite);
        return;
    }
    Candidate cand[kElpCandidates];
    const Candidate& c = cand[chooseCandidate(e.scratch[0], target, e.precision, x, n, cand)];
    writeCandidate(target, c, n);
}

namespace {

// A channel block's complete decision, priced without a shift item.
struct AheadPlan {
    BlockKind kind = BlockKind::Zero;
    int32_t value = 0;  // Constant: the shifted value
    ElpPlan body;       // shift and bits always; the candidate when Predicted
};

// Room for a predicted block's items recorded ahead: 32 bits a frame. A
// block that needs more is written when its turn comes.
constexpr uint32_t kBodyBytes = 4 * kElpBlockFrames;

struct AheadPlans {
    AheadPlan plan[3];  // left (or mono), right, side
    RecordedBits body[3];
    uint8_t bodyBytes[3][kBodyBytes];
};

// The items of a predicted block, recorded to be copied when it is written.
void recordBody(const Stream& target, const ElpPlan& b, int n, AheadPlans& out, int s) {
    BitRecorder recorder;
    openBitRecorder(recorder, out.bodyBytes[s], kBodyBytes);
    writePlanned(recorder, target.sampleWidth, b, n);
    out.body[s] = recordedBits(recorder);
}

bool allZero(const int32_t* v, int n) {
    uint32_t any = 0;
    for (int i = 0; i < n; ++i) any |= (uint32_t)v[i];
    return any == 0;
}

// What every plan reads: the target's sample width and the analysis's
// arithmetic.
struct AheadSettings {
    const Stream* target = nullptr;
    LpcPrecision precision = LpcPrecision::Extended;
};

// The price of a right block that cannot be chosen: above any side block's.
constexpr uint32_t kNeverChosen = 1u << 30;

// Plans the signals of mask with their analyses run together (the more
// blocks the analysis gets at once, the better its vector lanes are used).
//
// Where the channels are equal, the side block is all zero: a 6-bit zero
// item, the cheapest item there is, while any right block that is not all
// zero costs at least 7 bits (in 8- and 16-bit audio). The right block then
// loses whatever its analysis finds, so it gets none: a price above every
// side block's stands for it.
void planAhead(const void* settings, const AheadBlock& block, unsigned mask, void* plans) {
    const AheadSettings& set = *static_cast<const AheadSettings*>(settings);
    const Stream& target = *set.target;
    AheadPlans& out = *static_cast<AheadPlans*>(plans);
    const int n = block.n;
    const bool widthWithK = target.sampleWidth == 1 || target.sampleWidth == 2;
    if ((mask & 2u) && widthWithK && allZero(block.signal[2], n) && !allZero(block.signal[1], n)) {
        AheadPlan& right = out.plan[1];
        right.kind = BlockKind::Predicted;
        right.body.valid = false;
        right.body.shift = 0;
        right.body.bits = kNeverChosen;
        out.body[1].valid = false;
        mask &= ~2u;
    }
    ElpScratch scratch[kTogether];
    const int32_t* blocks[kTogether];
    int which[kTogether];
    int count = 0;
    for (int s = 0; s < kTogether; ++s)
        if (mask & (1u << s)) {
            blocks[count] = block.signal[s];
            which[count++] = s;
        }
    if (count == 0) return;
    BlockKind kind[kTogether];
    int32_t value[kTogether] = {};
    ElpPlan* plan[kTogether];
    for (int i = 0; i < count; ++i) plan[i] = &out.plan[which[i]].body;
    decideTogether(target, set.precision, scratch, blocks, count, n, kind, value, plan);
    for (int i = 0; i < count; ++i) {
        AheadPlan& p = out.plan[which[i]];
        p.kind = kind[i];
        p.value = value[i];
        out.body[which[i]].valid = false;
        if (block.record && p.kind == BlockKind::Predicted) recordBody(target, p.body, n, out, which[i]);
    }
}

void prefetchAhead(const void* plans) {
    const AheadPlans& p = *static_cast<const AheadPlans*>(plans);
    for (int s = 0; s < 3; ++s) {
        ZR_PREFETCH(&p.plan[s]);
        ZR_PREFETCH(&p.body[s]);
    }
}

// The coding state of the entry: what the items written so far left.
struct AheadState {
    Stream* target = nullptr;
    int currentShift = 0;
    int frameCount = kElpBlockFrames;
};

uint32_t planBits(const AheadState& st, const AheadPlan& p) {
    return withShiftItem(p.kind, p.body, st.currentShift);
}

void writePlan(AheadState& st, const AheadPlans& plans, int s, int n) {
    const AheadPlan& p = plans.plan[s];
    Stream& target = *st.target;
    if (p.kind == BlockKind::Zero) {
        writeRice(target, kElpZero, 1);  // the shift in force stays
        return;
    }
    if (p.body.shift != st.currentShift) {
        st.currentShift = p.body.shift;
        writeRice(target, kElpShift, 1);
        writeRice(target, (uint32_t)p.body.shift, 2);
    }
    if (p.kind == BlockKind::Constant) {
        writeRice(target, kElpConstant, 1);
        if (target.sampleWidth == 1)
            writeBits(target, (uint32_t)p.value + 128u, 8);
        else
            writeBits(target, (uint32_t)p.value + 32768u, 16);
        return;
    }
    const ElpPlan& b = p.body;
    if (plans.body[s].valid) {
        if (!writeRecordedBits(target, plans.bodyBytes[s], plans.body[s]))
            codecFail(CodecFault::diskWrite);
        return;
    }
    if (!writePlanned(target, target.sampleWidth, b, n)) codecFail(CodecFault::diskWrite);
}

// A length item when the block is shorter than the one before, the left
// channel, then in stereo the side flag and the cheaper of the right block
// and the side block (the right one on a tie), priced with the shift in
// force after the left channel.
int writeAhead(void* state, const AheadBlock& block, const void* plans) {
    AheadState& st = *static_cast<AheadState*>(state);
    const AheadPlans& in = *static_cast<const AheadPlans*>(plans);
    Stream& target = *st.target;
    const int n = block.n;
    if (n != st.frameCount) {
        writeRice(target, kElpLength, 1);
        writeRice(target, (uint32_t)n, 8);
        st.frameCount = n;
    }
    writePlan(st, in, 0, n);
    if (block.channels == 1) return 0;
    const bool useSide = planBits(st, in.plan[1]) > planBits(st, in.plan[2]);
    writeBits(target, useSide ? 1u : 0u, 1);
    writePlan(st, in, useSide ? 2 : 1, n);
    return useSide ? 2 : 1;
}

}  // namespace

void elpEncode(Stream& source, Stream& target, const EncodeOptions& options) {
    if (!copyWavHeader(source, target)) codecFail(CodecFault::invalidData);
    const int channels = source.channels;
    if (channels != 1 && channels != 2) codecFail(CodecFault::invalidData);
    AheadState state;
    state.target = &target;
    AheadSettings settings;
    settings.target = &target;
    settings.precision = options.precision;
    AheadCodec codec;
    codec.history = kElpHistory;
    codec.planBytes = sizeof(AheadPlans);
    codec.blocksPerPiece = 2;
    codec.settings = &settings;
    codec.plan = planAhead;
    codec.write = writeAhead;
    codec.prefetch = prefetchAhead;
    if (!encodeAhead(source, codec, &state, options.helpers)) codecFail(CodecFault::outOfMemory);
    emitProgress('o');
    writeRice(target, kElpEnd, 1);
}

}  // namespace zr
