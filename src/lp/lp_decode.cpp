// LP decoder (methods 2, 3 and 4): reads the item stream back into samples
// with integer arithmetic only, rebuilding the encoder's histories.
#include <cstring>
#include <memory>
#include <new>

#include "format/codec_error.h"
#include "format/wav.h"
#include "lp/lp.h"
#include "lp/lp_block.h"
#include "stream/bits.h"
#include "stream/progress_marks.h"
#include "toolkit/residual.h"

namespace zr {

namespace {

constexpr int kTail = kMaxLpcOrder;  // history slots and saved tails: 70 values

// One channel: 70 history values, then room for the largest block.
struct DecodeArray {
    int32_t v[kTail + kLpBlockFrames] = {};
    int32_t* block() { return v + kTail; }
};

// Decoder state of one entry.
struct LpDecoder {
    DecodeArray ch[2];
    int32_t rightTail[kTail] = {};
    int32_t sideTail[kTail] = {};
    int savedSideFlag = 0;
    int savedShift = 0;
    int32_t coefs[kMaxLpcOrder] = {};
};

// Arithmetic of the format: 32-bit two's complement, wrapping.
inline int32_t add32(int32_t a, int32_t b) { return (int32_t)((uint32_t)a + (uint32_t)b); }
inline int32_t sub32(int32_t a, int32_t b) { return (int32_t)((uint32_t)a - (uint32_t)b); }
inline int32_t shl32(int32_t a, int s) { return (int32_t)((uint32_t)a << s); }

// The last 70 values of an array up to the end of its block (history and
// block together when the block is shorter), each shifted right by shift.
void lastValues(const DecodeArray& a, int n, int shift, int32_t* out) {
    for (int m = 0; m < kTail; ++m) out[m] = a.v[n + m] >> shift;
}

}  // namespace

void lpDecode(Stream& archive, Stream& output) {
    const uint32_t originalSize = archive.originalSize;
    if (!copyWavHeader(archive, output)) codecFail(CodecFault::corruptData);

    std::unique_ptr<LpDecoder> st(new (std::nothrow) LpDecoder);
    if (!st) codecFail(CodecFault::outOfMemory);

    const int width = output.sampleWidth;
    const int channels = output.channels;
    const int kField = width == 1 ? 1 : 2;
    int frameCount = kLpBlockFrames;
    int64_t blockBytes = (int64_t)width * frameCount * channels;
    int currentShift = 0;
    const uint64_t start = tellStream(output);
    int64_t remaining = originalSize > start ? (int64_t)(originalSize - start) : 0;
    uint64_t progress = start;
    int channel = 0;
    int sideFlag = 0;
    bool corrupt = false;
    int32_t* const blocks[2] = {st->ch[0].block(), st->ch[1].block()};

    for (;;) {
        const uint32_t type = readRice(archive, 0, 1);
        if (type == kLpEnd) {
            emitProgress('o');
            return;
        }
        if (atEndOfData(archive) || corrupt || type > kLpEnd) codecFail(CodecFault::unknownBlock);
        if (type == kLpShift) {
            const uint32_t shift = readRice(archive, 0, 2);
            if (shift > 31)
                corrupt = true;
            else
                currentShift = (int)shift;
            continue;
        }
        if (type == kLpLength) {
            const uint32_t count = readRice(archive, 0, 8);
            if (count > (uint32_t)kLpBlockFrames) {
                corrupt = true;
            } else {
                frameCount = (int)count;
                blockBytes = (int64_t)width * frameCount * channels;
            }
            continue;
        }

        // A channel block, types 0 to 6.
        int32_t* x = blocks[channel];
        const int n = frameCount;
        if (type == kLpZero) {
            for (int i = 0; i < n; ++i) x[i] = 0;
        } else if (type == kLpConstant) {
            uint32_t raw = 0;
            readBits(archive, &raw, width == 1 ? 8 : 16);
            const int32_t value = width == 1 ? (int32_t)raw - 128 : (int32_t)raw - 32768;
            for (int i = 0; i < n; ++i) x[i] = value;
        } else {
            const uint32_t k = readRice(archive, 0, kField);
            const int rk = k >= 31 ? 32 : (int)k + 1;  // a valid stream has k <= 30
            if (type == kLpLinear) {
                const uint32_t count = readRice(archive, 0, 2);
                if (count > (uint32_t)kMaxLpcOrder) {
                    corrupt = true;  // the block keeps its old values
                } else {
                    const int order = (int)count;
                    int32_t* c = st->coefs;
                    for (int j = 0; j < order; ++j) c[j] = readSignedRice(archive, 2);
                    readLpcBlock(archive, x, n, rk, c, order);
                }
            } else {
                // Fixed orders 1, 0, 2, 3 by type 1 to 4.
                static constexpr int kFixedOrder[5] = {0, 1, 0, 2, 3};
                readFixedBlock(archive, x, n, rk, kFixedOrder[type]);
            }
        }
        if (currentShift != 0)
            for (int i = 0; i < n; ++i) x[i] = shl32(x[i], currentShift);

        if (channels == 1 || channel == 1) {
            if (channels == 2 && sideFlag)
                for (int i = 0; i < n; ++i) blocks[1][i] = add32(blocks[1][i], blocks[0][i]);
            if (blockBytes > remaining) blockBytes = remaining;
            if (!writeFrames(output, blocks, n, (int)blockBytes)) codecFail(CodecFault::diskWrite);
            remaining -= blockBytes;
            progress += (uint64_t)blockBytes;
            if (progress >= archive.progressStep) {
                progress -= archive.progressStep;
                emitProgress('o');
            }
        }

        int32_t tail[kTail];
        if (channels == 1) {
            lastValues(st->ch[0], n, currentShift, tail);
            std::memcpy(st->ch[0].v, tail, sizeof tail);
        } else if (channel == 0) {
            channel = 1;
            uint32_t bit = 0;
            readBits(archive, &bit, 1);
            sideFlag = (int)bit;
            lastValues(st->ch[0], n, currentShift, tail);
            std::memcpy(st->ch[0].v, tail, sizeof tail);
            // The second channel continues the signal it codes now, at the
            // scale that signal was coded at in the previous pair, or at full
            // scale when the other signal was coded there.
            const int32_t* saved = sideFlag ? st->sideTail : st->rightTail;
            const int shift = sideFlag == st->savedSideFlag ? st->savedShift : 0;
            for (int m = 0; m < kTail; ++m) st->ch[1].v[m] = saved[m] >> shift;
        } else {
            channel = 0;
            for (int m = 0; m < kTail; ++m) {
                st->rightTail[m] = st->ch[1].v[n + m];
                st->sideTail[m] = sub32(st->ch[1].v[n + m], st->ch[0].v[n + m]);
            }
            st->savedSideFlag = sideFlag;
            st->savedShift = currentShift;
        }
    }
}

}  // namespace zr
