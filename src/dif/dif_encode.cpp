// DIF encoder: one pass per block, the fixed predictor with the smallest
// magnitude sum, the Rice parameter from a closed formula.
#include <cstring>

#include "dif/dif.h"
#include "format/codec_error.h"
#include "format/wav.h"
#include "stream/bits.h"
#include "stream/progress_marks.h"
#include "toolkit/blocktests.h"
#include "toolkit/residual.h"

namespace zr {

void difEncodeBlock(DifEncoder& state, Stream& archive, int32_t* x, int n) {
    int t = wastedBits(x, n);
    if (t == 32) {
        writeRice(archive, 4, 1);  // zero block; the shift in force stays
        return;
    }
    if (t != state.currentShift) {
        state.currentShift = t;
        writeRice(archive, 6, 1);
        writeRice(archive, (uint32_t)t, 2);
    }
    if (isConstantBlock(x, n)) {
        writeRice(archive, 5, 1);
        if (archive.sampleWidth == 1)
            writeBits(archive, (uint32_t)x[0] + 128u, 8);
        else
            writeBits(archive, (uint32_t)x[0] + 32768u, 16);
        return;
    }
    uint32_t sums[4];
    fixedResiduals(x, n, state.e1, state.e2, state.e3, sums);
    int p = argMin(sums, 4);
    int32_t k = estimateParameter(sums[p], n);
    const int32_t* res = p == 0 ? x : p == 1 ? state.e1 : p == 2 ? state.e2 : state.e3;
    if (!writePredictedBlock(archive, archive.sampleWidth, res, n, p, k, nullptr, -1))
        codecFail(CodecFault::diskWrite);
}

void difEncode(Stream& source, Stream& archive) {
    if (!copyWavHeader(source, archive)) codecFail(CodecFault::invalidData);

    DifEncoder state;
    // History in front of each block; side = second - first.
    int32_t first[kDifArray] = {}, second[kDifArray] = {}, side[kDifArray] = {};
    int32_t* a = first + kDifHistory;
    int32_t* b = second + kDifHistory;
    int32_t* d = side + kDifHistory;
    int32_t* const ch[2] = {a, b};
    const uint64_t frameSize = (uint64_t)source.sampleWidth * (uint64_t)source.channels;
    uint64_t progress = tellStream(source);

    int n;
    while ((n = readFrames(source, ch, state.frameCount)) > 0) {
        if (n != state.frameCount) {  // only a short last block
            writeRice(archive, 7, 1);
            writeBits(archive, (uint32_t)n, 8);
            state.frameCount = n;
        }
        if (source.channels == 1) {
            difEncodeBlock(state, archive, a, n);
        } else if (source.channels == 2) {
            for (int i = 0; i < n; ++i) d[i] = (int32_t)((uint32_t)b[i] - (uint32_t)a[i]);
            difEncodeBlock(state, archive, a, n);
            writeBits(archive, 1, 1);  // side flag: right minus left
            difEncodeBlock(state, archive, d, n);
        } else {
            codecFail(CodecFault::invalidData);
        }
        // The last 4 values as the block encoder left them (shifted); the
        // second channel keeps its raw values and is never coded itself.
        std::memmove(first, first + n, kDifHistory * sizeof(int32_t));
        std::memmove(second, second + n, kDifHistory * sizeof(int32_t));
        std::memmove(side, side + n, kDifHistory * sizeof(int32_t));

        progress += (uint64_t)n * frameSize;
        if (progress >= source.progressStep) {
            emitProgress('o');
            progress -= source.progressStep;
        }
    }
    emitProgress('o');
    writeRice(archive, 8, 1);
    flushStream(archive);  // pads the end item to a whole byte; failures stay latched
}

}  // namespace zr
