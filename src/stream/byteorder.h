// The one place where multi-byte words meet memory: loads and stores of
// little-endian and big-endian integers, correct on a processor of either
// byte order. (The archive's integers are little-endian; the bit string is
// read and written as big-endian words, most significant byte first.)
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "platform/compiler.h"

namespace zr {

constexpr bool kBigEndianHost = std::endian::native == std::endian::big;

inline uint16_t loadLe16(const void* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return kBigEndianHost ? byteSwap16(v) : v;
}
inline uint32_t loadLe32(const void* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return kBigEndianHost ? byteSwap32(v) : v;
}
inline uint64_t loadLe64(const void* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return kBigEndianHost ? byteSwap64(v) : v;
}
inline void storeLe16(void* p, uint16_t v) {
    if (kBigEndianHost) v = byteSwap16(v);
    std::memcpy(p, &v, 2);
}
inline void storeLe32(void* p, uint32_t v) {
    if (kBigEndianHost) v = byteSwap32(v);
    std::memcpy(p, &v, 4);
}
inline uint64_t loadBe64(const void* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return kBigEndianHost ? v : byteSwap64(v);
}
inline void storeBe64(void* p, uint64_t v) {
    if (!kBigEndianHost) v = byteSwap64(v);
    std::memcpy(p, &v, 8);
}

}  // namespace zr
