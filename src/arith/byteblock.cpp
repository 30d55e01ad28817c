// Byte-range blocks: the bridge between a codec's residuals and the
// arithmetic coder (qualifying test, exact cost, writing, reading).
#include "arith/byteblock.h"

#include <cstring>
#include <vector>

#include "arith/arith.h"
#include "stream/bits.h"
#include "toolkit/residual.h"

namespace zr {

namespace {

// Prices, writes and reads blocks whose residuals each fit in one byte. A caller asks for a cost
// first; a result below 8 * count makes it worth calling writeByteBlock, or writeByteBlockPayload
// with a payload kept from pricing. The cost functions and the writer account for the same fields,
// so a change to one layout step belongs in both. Reading starts at the length field, after the
// caller has taken the type and coefficients. No state is kept between calls.
constexpr int kStackBytes = 576;  // covers every block of the codec (570 frames)

// Byte scratch on the stack for codec-sized blocks, on the heap beyond.
struct ByteScratch {
    // Stays uninitialised, so a user that reads bytes it has not set must clear them first, as
    // readByteBlock does.
    uint8_t local[kStackBytes];
    std::vector<uint8_t> heap;
    uint8_t* data;
    explicit ByteScratch(size_t n) {
        if (n <= sizeof local) {
            // data points into the object itself here, so a scratch has to stay where it was built
            // and not be copied.
            data = local;
        } else {
            heap.resize(n);
            data = heap.data();
        }
    }
};

void mapToBytes(const int32_t* residuals, int count, uint8_t* bytes) {
    // The unsigned addition wraps instead of overflowing: -128 becomes 0, 0 becomes 128 and 127
    // becomes 255.
    for (int i = 0; i < count; ++i) bytes[i] = (uint8_t)((uint32_t)residuals[i] + 128u);
}

// Mirrors the Rice writes of writeByteBlockPayload, parameter for parameter. A coefCount of 0
// still costs its count code; a negative one costs nothing.
uint32_t headerBits(int type, const int32_t* coefs, int coefCount) {
    uint32_t bits = codeLength((uint32_t)type, 1);
    if (coefCount >= 0) {
        bits += codeLength((uint32_t)coefCount, 2);
        for (int j = 0; j < coefCount; ++j) bits += codeLength(foldSigned(coefs[j]), 2);
    }
    return bits;
}

}  // namespace

bool fitsInByte(const int32_t* values, int count) {
    for (int i = 0; i < count; ++i)
        if ((uint32_t)values[i] + 128u > 255u) return false;
    return true;
}

uint32_t byteBlockCost(const int32_t* residuals, int count, int type, const int32_t* coefs,
                       int coefCount) {
    if (count < 0) count = 0;
    if (!fitsInByte(residuals, count)) return 8u * (uint32_t)count;
    ByteScratch input((size_t)count);
    mapToBytes(residuals, count, input.data);
    // The 12 is the plain length field in front of the payload.
    return encodedBits(input.data, count) + headerBits(type, coefs, coefCount) + 12u;
}

uint32_t byteBlockCostBelow(const int32_t* residuals, int count, int type, const int32_t* coefs,
                            int coefCount, uint32_t limit) {
    if (count < 0) count = 0;
    ByteScratch input((size_t)count);
    // The range test and the mapping in one pass.
    uint32_t outside = 0;
    for (int i = 0; i < count; ++i) {
        const uint32_t v = (uint32_t)residuals[i] + 128u;
        // Collects bits above the low eight from every value, so one test after the loop replaces
        // a branch per residual.
        outside |= v & ~255u;
        input.data[i] = (uint8_t)v;
    }
    if (outside) return 8u * (uint32_t)count;
    const uint32_t fixed = headerBits(type, coefs, coefCount) + 12u;
    // Also keeps limit - fixed from wrapping below zero. With limit 100 and fixed 30 the payload
    // gets a budget of 70.
    if (fixed >= limit) return limit;
    return encodedBitsBelow(input.data, count, limit - fixed) + fixed;
}

uint32_t byteBlockCostBelowInRange(const int32_t* residuals, int count, int type, const int32_t* coefs,
                                   int coefCount, uint32_t limit, int32_t lowest, int32_t highest,
                                   uint8_t* payload, uint32_t* payloadBits) {
    if (count <= 0) return byteBlockCostBelow(residuals, count, type, coefs, coefCount, limit);
    const uint32_t fixed = headerBits(type, coefs, coefCount) + 12u;
    // On this path neither payload nor payloadBits is written, so they mean something only when
    // the returned cost is below limit.
    if (fixed >= limit) return limit;
    const uint32_t bits = residualBitsBelow(residuals, count, limit - fixed, lowest, highest, payload);
    if (payloadBits) *payloadBits = bits;
    return bits + fixed;
}

bool writeByteBlock(BitSink& s, const int32_t* residuals, int count, int type, const int32_t* coefs,
                    int coefCount) {
    if (count < 0) count = 0;
    ByteScratch input((size_t)count);
    ByteScratch output((size_t)count);
    mapToBytes(residuals, count, input.data);
    uint32_t length = encodeBytes(input.data, output.data, count);
    return writeByteBlockPayload(s, count, type, coefs, coefCount, output.data, length);
}

bool writeByteBlockPayload(BitSink& s, int count, int type, const int32_t* coefs, int coefCount,
                           const uint8_t* payload, uint32_t length) {
    if (count < 0) count = 0;
    // Header failures latch ioError and show in the writes below.
    writeRice(s, (uint32_t)type, 1);
    if (coefCount >= 0) {
        writeRice(s, (uint32_t)coefCount, 2);
        for (int j = 0; j < coefCount; ++j) writeRice(s, foldSigned(coefs[j]), 2);
    }
    // Beyond the stored output (a caller that broke the limits) zeros are
    // written rather than memory outside the buffer.
    auto payloadByte = [&](uint32_t i) -> uint32_t { return i < (uint32_t)count ? payload[i] : 0u; };
    if (!writeBits(s, length, 12)) return false;
    uint32_t whole = length / 8;
    for (uint32_t i = 0; i < whole; ++i)
        if (!writeBits(s, payloadByte(i), 8)) return false;
    int rest = (int)(length % 8);
    // The last bits sit at the top of their byte. Length 21 gives whole = 2 and rest = 5, so byte
    // 2 is shifted right by 3. With rest 0 the shift by 8 leaves zero and the width is 0.
    if (!writeBits(s, payloadByte(whole) >> (8 - rest), rest)) return false;
    return s.ioError == 0;
}

bool readByteBlock(Stream& s, int32_t* residuals, int count) {
    if (count < 0) return false;
    uint32_t length = 0;
    readBits(s, &length, 12);
    // The payload buffer holds count + 2 bytes; a longer payload is damage.
    size_t payloadSize = (size_t)count + 2;
    // For count 10 the buffer has 12 bytes, so 96 bits is the longest length accepted. This bound
    // keeps both payload stores below inside the buffer.
    if (length > 8u * payloadSize) return false;
    ByteScratch payload(payloadSize);
    ByteScratch output((size_t)count);
    std::memset(payload.data, 0, payloadSize);
    std::memset(output.data, 0, (size_t)count);
    uint32_t whole = length / 8;
    for (uint32_t i = 0; i < whole; ++i) {
        uint32_t b = 0;
        readBits(s, &b, 8);
        payload.data[i] = (uint8_t)b;
    }
    int rest = (int)(length % 8);
    // At the full length whole equals payloadSize, so the store must be skipped when no bits are
    // left over.
    if (rest) {
        uint32_t b = 0;
        readBits(s, &b, rest);
        payload.data[whole] = (uint8_t)(b << (8 - rest));
    }
    // A damaged payload decodes to wrong residuals; the entry's CRC reports it.
    decodeBytes(payload.data, (int)payloadSize, output.data, count);
    for (int i = 0; i < count; ++i) residuals[i] = (int32_t)output.data[i] - 128;
    return true;
}

}  // namespace zr
