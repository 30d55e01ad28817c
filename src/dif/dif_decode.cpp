// DIF decoder: items back into channel blocks, the side signal added back,
// frames written up to the entry's original size.
#include <cstring>

#include "dif/dif.h"
#include "format/codec_error.h"
#include "format/wav.h"
#include "stream/bits.h"
#include "stream/progress_marks.h"
#include "toolkit/residual.h"

namespace zr {

namespace {

// Rebuilds one entry's samples from its items. difDecode copies the WAV header, then loops: shift
// and block-size items set state for later blocks, block items fill one channel, and frames are
// written once all their channels are present. After each block the history in front of the next
// is restored in the scale and signal the encoder predicted from; keepTail does this for the first
// channel, the saved arrays for the second. Only an end item returns normally.
inline void keepTail(int32_t* hist, const int32_t* blockEnd, int shift) {
    // For blocks shorter than four values the source overlaps hist; ascending order reads each old
    // value before it is overwritten.
    for (int j = 0; j < kDifHistory; ++j) hist[j] = blockEnd[j - kDifHistory] >> shift;
}

}  // namespace

void difDecode(Stream& archive, Stream& output) {
    if (!copyWavHeader(archive, output)) codecFail(CodecFault::corruptData);

    const int width = output.sampleWidth;
    const int channels = output.channels;
    int frameCount = kDifBlock;
    int64_t bytesPerBlock = (int64_t)width * frameCount * channels;
    int currentShift = 0;
    const uint64_t headerEnd = tellStream(output);
    // Signed, because a header longer than originalSize makes it negative; the clamp before
    // writing then yields zero bytes.
    int64_t remaining = (int64_t)archive.originalSize - (int64_t)headerEnd;
    uint64_t progress = headerEnd;
    int channel = 0;
    int sideFlag = 0;
    bool corrupt = false;

    // History in front of each block (index kDifHistory is the block start).
    int32_t first[kDifArray] = {}, second[kDifArray] = {};
    int32_t* const blocks[2] = {first + kDifHistory, second + kDifHistory};
    int32_t savedRight[kDifHistory] = {}, savedSide[kDifHistory] = {};
    int savedFlag = 0, savedShift = 0;

    for (;;) {
        uint32_t type = readRice(archive, 0, 1);
        if (type == 8) {
            emitProgress('o');
            return;
        }
        if (atEndOfData(archive) || corrupt || type > 8) codecFail(CodecFault::unknownBlock);
        if (type == 6) {
            uint32_t shift = readRice(archive, 0, 2);
            // A larger shift would reach the width of the 32-bit samples, so it is never stored in
            // currentShift.
            if (shift > 31)
                corrupt = true;  // the next item fails
            else
                currentShift = (int)shift;
            continue;
        }
        if (type == 7) {
            uint32_t v = 0;
            readBits(archive, &v, 8);
            frameCount = (int)(v & 0xFFu);  // 0..255: always inside the arrays
            // Must follow each change of frameCount, since it decides how much is written: 100
            // frames of 16-bit stereo make 400 bytes.
            bytesPerBlock = (int64_t)width * frameCount * channels;
            continue;
        }

        // Types 0..5: one channel block.
        int32_t* x = blocks[channel];
        const int n = frameCount;
        if (type == 4) {
            std::memset(x, 0, (size_t)n * sizeof(int32_t));
        } else if (type == 5) {
            uint32_t v = 0;
            int32_t value;
            if (width == 1) {
                readBits(archive, &v, 8);
                value = (int32_t)v - 128;
            } else {
                readBits(archive, &v, 16);
                value = (int32_t)v - 32768;
            }
            // The value is in the shifted-down scale: a constant 12 is coded as shift 2 and value
            // 3, and the shift below restores it.
            for (int i = 0; i < n; ++i) x[i] = value;
        } else {
            uint32_t k = readRice(archive, 0, width == 1 ? 1 : 2);
            int rk = k >= 31 ? 32 : (int)k + 1;  // damaged k: no shift beyond the word
            // The fixed predictor of order type, in 32-bit wrap-around arithmetic.
            readFixedBlock(archive, x, n, rk, (int)type);
        }
        // Runs after prediction, which works on shifted-down values and history. The unsigned cast
        // lets negative samples shift as plain bit patterns.
        if (currentShift != 0)
            for (int i = 0; i < n; ++i) x[i] = (int32_t)((uint32_t)x[i] << currentShift);

        if (channels == 1 || channel == 1) {
            int32_t* a = blocks[0];
            int32_t* b = blocks[1];
            if (channels == 2 && sideFlag)
                for (int i = 0; i < n; ++i) b[i] = (int32_t)((uint32_t)b[i] + (uint32_t)a[i]);
            // The last block is cut to the bytes still owed: with 300 remaining, a 400-byte block
            // writes 300.
            int64_t m = bytesPerBlock < remaining ? bytesPerBlock : remaining;
            if (m < 0) m = 0;
            if (!writeFrames(output, blocks, n, (int)m)) codecFail(CodecFault::diskWrite);
            remaining -= m;
            progress += (uint64_t)m;
            // At most one mark is emitted per block; any excess carries over to later blocks.
            if (progress >= archive.progressStep) {
                progress -= archive.progressStep;
                emitProgress('o');
            }
        }

        // History: what the encoder's arrays held (see the format notes in dif.h).
        if (channels == 1) {
            keepTail(first, x + n, currentShift);
        } else if (channel == 0) {
            // Changes only the history slots, so the left block stays whole for the side addition
            // and output that follow the second channel.
            keepTail(first, x + n, currentShift);
            uint32_t flag = 0;
            // The flag bit lies directly after the left block and is needed now, because it
            // selects the history the second block predicts from.
            readBits(archive, &flag, 1);
            sideFlag = (int)flag;
            const int32_t* tail = sideFlag ? savedSide : savedRight;
            // The encoder shifts only the signal it codes. If the last second-channel block was
            // side with shift 2, a side block now needs its history shifted right by 2, while a
            // right block takes the raw values. The shift saved with that block counts, not
            // currentShift, which may have changed since.
            int shift = sideFlag == savedFlag ? savedShift : 0;
            for (int j = 0; j < kDifHistory; ++j) second[j] = tail[j] >> shift;
        } else {
            const int32_t* a = blocks[0] + n - kDifHistory;
            const int32_t* b = blocks[1] + n - kDifHistory;
            for (int j = 0; j < kDifHistory; ++j) {
                // Both forms are kept at full scale, as the next frame block's flag is not known
                // yet.
                savedRight[j] = b[j];
                savedSide[j] = (int32_t)((uint32_t)b[j] - (uint32_t)a[j]);
            }
            savedFlag = sideFlag;
            savedShift = currentShift;
        }
        if (channels == 2) channel ^= 1;
    }
}

}  // namespace zr
