// Arbitrary bytes as an arithmetic-coded payload, decoded from a buffer of
// exactly its own size; and the same bytes as coder input, which must come
// back unchanged whenever the payload fits.
//
// Input: bytes 0-1 give the byte count n (1..570, little-endian, modulo 570);
// the rest is the payload (for decoding) and its first n bytes the input (for
// the round trip).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "arith/arith.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int n = 1 + (int)(((uint32_t)data[0] | ((uint32_t)data[1] << 8)) % 570);
    const size_t payloadSize = size - 2;
    // An exact-size copy, so that a read beyond inputSize is caught.
    std::unique_ptr<uint8_t[]> payload(new uint8_t[payloadSize ? payloadSize : 1]);
    if (payloadSize) std::memcpy(payload.get(), data + 2, payloadSize);
    std::unique_ptr<uint8_t[]> out(new uint8_t[(size_t)n]);
    zr::decodeBytes(payload.get(), (int)payloadSize, out.get(), n);

    if (payloadSize < (size_t)n) return 0;
    const uint8_t* input = data + 2;
    std::unique_ptr<uint8_t[]> coded(new uint8_t[(size_t)n]);
    const uint32_t bits = zr::encodeBytes(input, coded.get(), n);
    if (zr::encodedBits(input, n) != bits) std::abort();
    if (bits >= 8u * (uint32_t)n) return 0;  // a caller would not use it
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[(size_t)n + 2]());
    std::memcpy(buffer.get(), coded.get(), (bits + 7) / 8);
    if (bits % 8) buffer[bits / 8] &= (uint8_t)(0xFF00u >> (bits % 8));
    std::unique_ptr<uint8_t[]> back(new uint8_t[(size_t)n]);
    if (!zr::decodeBytes(buffer.get(), n + 2, back.get(), n)) std::abort();
    if (std::memcmp(back.get(), input, (size_t)n) != 0) std::abort();
    return 0;
}
