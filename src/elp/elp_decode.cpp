// ELP decoder (method 5): reads the item stream, rebuilds each channel block
// from its residuals with the block's predictor, and restores the frames.
#include <cstring>
#include <memory>
#include <new>

#include "arith/byteblock.h"
#include "format/codec_error.h"
#include "format/wav.h"
#include "elp/elp.h"
#include "elp/elp_block.h"
#include "stream/bits.h"
#include "stream/progress_marks.h"
#include "toolkit/residual.h"

namespace zr {

namespace {

bool hasCoefficients(int type) {
    switch (type) {
        case 0:
        case 1:
        case 2:
        case 6:
        case 13:
        case 14:
        case 15:
        case 19: return true;
        default: return false;
    }
}

// Working state of one entry's decoder.
struct ElpDecoder {
    int32_t first[kElpBuffer] = {};
    int32_t second[kElpBuffer] = {};
    int32_t savedRight[kElpHistory] = {};
    int32_t savedSide[kElpHistory] = {};
    uint32_t savedFlag = 0;
    uint32_t savedShift = 0;
    int32_t residual[kElpBlockFrames];
    int32_t coefs[kMaxLpcOrder];
    // The difference signal of the linear predictors on differences; its
    // history stays zero, as the encoder's difference arrays have it.
    int32_t difference[kElpBuffer] = {};
};

inline int32_t add32(int32_t a, int32_t b) { return (int32_t)((uint32_t)a + (uint32_t)b); }

// Undoes the fixed predictor of order p (0..3) in place: x holds the residuals
// and becomes the samples, reading the history before it.
void integrate(int32_t* x, int n, int p) {
    for (int i = 0; i < n; ++i) {
        uint32_t a = (uint32_t)x[i - 1], b = (uint32_t)x[i - 2], c = (uint32_t)x[i - 3];
        uint32_t pred = p == 1 ? a : p == 2 ? 2 * a - b : p == 3 ? 3 * (a - b) + c : 0;
        x[i] = (int32_t)((uint32_t)x[i] + pred);
    }
}

// Order of the fixed predictor of each predicted type 0..7 (and of the
// difference signal under the linear predictors 1, 2 and 6).
int fixedOrder(int type) {
    static constexpr int kOrder[8] = {0, 1, 2, 1, 0, 2, 3, 3};
    return kOrder[type];
}

// The last 70 values up to the end of a block of n, into the history slots.
void tailToHistory(int32_t* buffer, int n, uint32_t shift) {
    std::memmove(buffer, buffer + n, sizeof(int32_t) * kElpHistory);
    for (int i = 0; i < kElpHistory; ++i) buffer[i] >>= shift;
}

}  // namespace

namespace {

// The coefficient list of the linear-prediction types (none for the others):
// false when it claims more than 70 coefficients.
bool readCoefficients(Stream& archive, int type, int* order, int32_t* coefficients) {
    *order = 0;
    if (!hasCoefficients(type)) return true;
    uint32_t count = readRice(archive, 0, 2);
    if (count > (uint32_t)kMaxLpcOrder) return false;
    *order = (int)count;
    for (uint32_t j = 0; j < count; ++j) coefficients[j] = readSignedRice(archive, 2);
    return true;
}

// Parameters of 32 and above all read a 32-bit remainder.
int riceParameter(uint32_t k) { return k >= 31 ? 32 : (int)k + 1; }

}  // namespace

ElpRead elpReadResiduals(Stream& archive, int type, int32_t* residuals, int n, uint32_t k, int* order,
                         int32_t* coefficients) {
    if (!readCoefficients(archive, type, order, coefficients)) return ElpRead::TooManyCoefficients;
    if (type <= kElpFixed3) {
        readSignedRiceBlock(archive, residuals, n, riceParameter(k));
        return ElpRead::Ok;
    }
    return readByteBlock(archive, residuals, n) ? ElpRead::Ok : ElpRead::BadPayload;
}

void elpDecode(Stream& archive, Stream& output) {
    const uint32_t originalSize = archive.originalSize;
    // A header that cannot be copied leaves no partial file behind.
    if (!copyWavHeader(archive, output)) codecFail(CodecFault::corruptData);
    std::unique_ptr<ElpDecoder> state(new (std::nothrow) ElpDecoder());
    if (!state) codecFail(CodecFault::outOfMemory);
    ElpDecoder& d = *state;

    const int64_t width = output.sampleWidth;
    const int64_t channels = output.channels;
    const bool stereo = channels == 2;
    uint32_t frameCount = kElpBlockFrames;
    int64_t bytesPerBlock = width * frameCount * channels;
    const uint64_t start = tellStream(output);
    int64_t remaining = originalSize > start ? (int64_t)(originalSize - start) : 0;
    uint64_t progress = start;
    uint32_t currentShift = 0;
    int channel = 0;
    uint32_t sideFlag = 0;
    bool corrupt = false;
    int32_t* const blocks[2] = {d.first + kElpHistory, d.second + kElpHistory};

    for (;;) {
        uint32_t type = readRice(archive, 0, 1);
        // Checked first: a corrupt mark followed by the end item ends normally.
        if (type == kElpEnd) {
            emitProgress('o');
            return;
        }
        if (atEndOfData(archive) || corrupt) codecFail(CodecFault::unknownBlock);
        if (type == kElpShift) {
            currentShift = (uint16_t)readRice(archive, 0, 2);
            if (currentShift > 31) corrupt = true;
            continue;
        }
        if (type == kElpLength) {
            uint32_t length = readRice(archive, 0, 8);
            if (length > (uint32_t)kElpBlockFrames) {
                corrupt = true;
            } else {
                frameCount = length;
                bytesPerBlock = width * frameCount * channels;
            }
            continue;
        }
        if (type > kElpLastType) codecFail(CodecFault::unknownBlock);

        // A channel block of types 0..9 or 13..20.
        int32_t* x = blocks[channel];
        const int n = (int)frameCount;
        if (type == kElpZero) {
            std::memset(x, 0, sizeof(int32_t) * (size_t)n);
        } else if (type == kElpConstant) {
            uint32_t raw = 0;
            readBits(archive, &raw, width == 1 ? 8 : 16);
            int32_t value = (int32_t)raw - (width == 1 ? 128 : 32768);
            for (int i = 0; i < n; ++i) x[i] = value;
        } else {
            // Rice-coded residuals (types 0..7) are restored as they are
            // read; arithmetic-coded ones are decoded into d.residual first.
            const bool rice = type <= kElpFixed3;
            uint32_t k = 0;
            if (rice) k = readRice(archive, 0, width == 1 ? 1 : 2);
            int order = 0;
            ElpRead r = ElpRead::Ok;
            if (rice) {
                if (!readCoefficients(archive, (int)type, &order, d.coefs))
                    r = ElpRead::TooManyCoefficients;
            } else {
                r = elpReadResiduals(archive, (int)type, d.residual, n, k, &order, d.coefs);
            }
            if (r == ElpRead::BadPayload) codecFail(CodecFault::unknownBlock);
            if (r == ElpRead::TooManyCoefficients) {
                corrupt = true;  // the block keeps its values; the next item fails
            } else {
                const int base = (int)(type >= kElpByteCoded ? type - kElpByteCoded : type);
                const int p = fixedOrder(base);
                if (hasCoefficients(base) && p == 0) {
                    if (rice) {
                        readLpcBlock(archive, x, n, riceParameter(k), d.coefs, order);
                    } else {
                        lpcRestore(x, d.residual, n, d.coefs, order);
                    }
                } else if (hasCoefficients(base)) {
                    // The linear predictor ran on a difference signal whose
                    // history is zero: that signal, and from it the samples.
                    int32_t* diff = d.difference + kElpHistory;
                    if (rice) {
                        readLpcDifferenceBlock(archive, x, diff, n, riceParameter(k), d.coefs, order, p);
                    } else {
                        lpcDifferenceRestore(x, diff, d.residual, n, d.coefs, order, p);
                    }
                } else if (rice) {
                    readFixedBlock(archive, x, n, riceParameter(k), p);
                } else {
                    std::memcpy(x, d.residual, sizeof(int32_t) * (size_t)n);
                    integrate(x, n, p);
                }
            }
        }
        if (currentShift != 0)
            for (int i = 0; i < n; ++i) x[i] = (int32_t)((uint32_t)x[i] << currentShift);

        if (!stereo || channel == 1) {
            int32_t* a = blocks[0];
            int32_t* b = blocks[1];
            if (stereo && sideFlag)
                for (int i = 0; i < n; ++i) b[i] = add32(b[i], a[i]);
            if (bytesPerBlock > remaining) bytesPerBlock = remaining;
            if (!writeFrames(output, blocks, n, (int)bytesPerBlock)) codecFail(CodecFault::diskWrite);
            remaining -= bytesPerBlock;
            progress += (uint64_t)bytesPerBlock;
            if (progress >= archive.progressStep) {
                progress -= archive.progressStep;
                emitProgress('o');
            }
        }
        if (!stereo) {
            tailToHistory(d.first, n, currentShift);
            continue;
        }
        channel ^= 1;
        if (channel == 1) {
            readBits(archive, &sideFlag, 1);
            tailToHistory(d.first, n, currentShift);
            // The second channel continues the signal it now codes: at the
            // scale it was coded in the last pair, unshifted if the other
            // signal was coded then.
            const int32_t* tail = sideFlag ? d.savedSide : d.savedRight;
            uint32_t shift = sideFlag == d.savedFlag ? d.savedShift : 0;
            for (int i = 0; i < kElpHistory; ++i) d.second[i] = tail[i] >> shift;
        } else {
            const int32_t* a = d.first + n;
            const int32_t* b = d.second + n;
            for (int i = 0; i < kElpHistory; ++i) {
                d.savedRight[i] = b[i];
                d.savedSide[i] = (int32_t)((uint32_t)b[i] - (uint32_t)a[i]);
            }
            d.savedFlag = sideFlag;
            d.savedShift = currentShift;
        }
    }
}

}  // namespace zr
