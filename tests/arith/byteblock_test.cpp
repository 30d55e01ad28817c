// Byte-range blocks: the qualifying test, exact costs, the written layout and
// write/read round trips, and the rejection of impossible payload lengths.
#include "arith/byteblock.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "arith/arith.h"
#include "stream/bits.h"
#include "support/wav.h"
#include "toolkit/residual.h"

namespace {

using zrtest::Bytes;

// Runs write against a fresh file stream and returns the flushed bytes.
Bytes written(const std::function<void(zr::Stream&)>& write) {
    zrtest::TempDir dir;
    std::string path = dir.file("bits");
    zr::Stream* s = zr::openStream(path.c_str(), zr::StreamMode::write, zr::Crc::off,
                                   zr::kStreamBufferSize);
    write(*s);
    EXPECT_EQ(zr::closeStream(*s), 1);
    zr::freeStream(s);
    return zrtest::readFile(path);
}

// Opens a read stream over bytes; the caller frees it.
struct Reader {
    zrtest::TempDir dir;
    zr::Stream* s;
    explicit Reader(const Bytes& bytes) {
        zrtest::writeFile(dir.file("in"), bytes);
        s = zr::openStream(dir.file("in").c_str(), zr::StreamMode::read, zr::Crc::off,
                           zr::kStreamBufferSize);
    }
    ~Reader() { zr::freeStream(s); }
};

uint64_t bitPosition(const zr::Stream& s) {
    return (s.filePos + s.bufferCount) * 8 + (uint64_t)s.bitCount;
}

TEST(ByteBlock, FitsInByteLimits) {
    const int32_t edges[] = {-128, 127, 0};
    EXPECT_TRUE(zr::fitsInByte(edges, 3));
    EXPECT_TRUE(zr::fitsInByte(nullptr, 0));
    for (int32_t bad : {-129, 128, INT32_MIN, INT32_MAX}) {
        std::vector<int32_t> v(570, 3);
        v[300] = bad;
        EXPECT_FALSE(zr::fitsInByte(v.data(), 570)) << bad;
        EXPECT_EQ(zr::byteBlockCost(v.data(), 570, 17, nullptr, -1), 8u * 570u) << bad;
    }
}

TEST(ByteBlock, ZeroBlockExactBits) {
    std::vector<int32_t> zeros(570, 0);
    EXPECT_EQ(zr::byteBlockCost(zeros.data(), 570, 17, nullptr, -1), 56u);
    // An empty and a two-entry coefficient list add their Rice codes.
    const int32_t coefs[] = {16, -3};  // folded 32 (11 bits), 5 (4 bits)
    EXPECT_EQ(zr::byteBlockCost(zeros.data(), 570, 13, coefs, 0), 8u + 3u + 34u + 12u);
    EXPECT_EQ(zr::byteBlockCost(zeros.data(), 570, 13, coefs, 2), 8u + 3u + 15u + 34u + 12u);

    // type 17: 0000000011; L = 34: 000000100010; payload 0x80 0x80 0xBE 0x00, then 01.
    Bytes b = written(
        [&](zr::Stream& s) { EXPECT_TRUE(zr::writeByteBlock(s, zeros.data(), 570, 17, nullptr, -1)); });
    // 56 bits: 00000000 11000000 10001010 00000010 00000010 11111000 00000001
    EXPECT_EQ(b, (Bytes{0x00, 0xC0, 0x8A, 0x02, 0x02, 0xF8, 0x01}));
}

// Blocks of residuals of several shapes, mostly within a byte.
std::vector<int32_t> residuals(int shape, int n, std::mt19937& rng) {
    std::vector<int32_t> r((size_t)n);
    std::geometric_distribution<int> geo(shape == 0 ? 0.5 : 0.08);
    for (auto& x : r) {
        int m = std::min(geo(rng), 127);
        x = (rng() & 1) ? m : -m - 1;
        if (shape == 2) x = (int32_t)(rng() % 3) - 1;
        if (shape == 3) x = (rng() % 50 == 0) ? -128 : 127;
    }
    return r;
}

TEST(ByteBlock, WriteReadRoundTripEveryCount) {
    std::mt19937 rng(5);
    struct Block {
        std::vector<int32_t> res;
        int type, coefCount;
        std::vector<int32_t> coefs;
        uint32_t cost;
    };
    std::vector<Block> blocks;
    bool sawWholeBytes = false;
    for (int n = 1; n <= 570; ++n) {
        Block blk{residuals(n % 4, n, rng), 13 + n % 8, n % 3 == 0 ? -1 : (int)(rng() % 71), {}, 0};
        for (int j = 0; j < std::max(blk.coefCount, 0); ++j)
            blk.coefs.push_back((int32_t)(rng() % 41) - 20);
        blk.cost = zr::byteBlockCost(blk.res.data(), n, blk.type, blk.coefs.data(), blk.coefCount);
        if (blk.cost <= 4095 && blk.cost < 8u * (uint32_t)n) blocks.push_back(std::move(blk));
    }
    ASSERT_GT(blocks.size(), 400u);
    std::vector<uint64_t> ends;
    Bytes b = written([&](zr::Stream& s) {
        for (const Block& blk : blocks) {
            uint64_t start = bitPosition(s);
            ASSERT_TRUE(zr::writeByteBlock(s, blk.res.data(), (int)blk.res.size(), blk.type,
                                           blk.coefs.data(), blk.coefCount));
            EXPECT_EQ(bitPosition(s) - start, blk.cost);  // the cost is exact
        }
    });
    Reader r(b);
    for (const Block& blk : blocks) {
        int n = (int)blk.res.size();
        ASSERT_EQ(zr::readRice(*r.s, 0, 1), (uint32_t)blk.type);
        if (blk.coefCount >= 0) {
            ASSERT_EQ(zr::readRice(*r.s, 0, 2), (uint32_t)blk.coefCount);
            for (int32_t c : blk.coefs) ASSERT_EQ(zr::readSignedRice(*r.s, 2), c);
        }
        std::vector<int32_t> back((size_t)n, 999);
        ASSERT_TRUE(zr::readByteBlock(*r.s, back.data(), n));
        ASSERT_EQ(back, blk.res) << "count " << n;
    }
    for (const Block& blk : blocks) {
        std::vector<uint8_t> in(blk.res.size()), out(blk.res.size());
        for (size_t i = 0; i < in.size(); ++i) in[i] = (uint8_t)(blk.res[i] + 128);
        if (zr::encodeBytes(in.data(), out.data(), (int)in.size()) % 8 == 0) sawWholeBytes = true;
    }
    EXPECT_TRUE(sawWholeBytes);  // a payload of whole bytes writes no partial byte
}

// Writes a 12-bit length and `bytes` payload bytes.
Bytes lengthAndPayload(uint32_t length, int bytes) {
    return written([&](zr::Stream& s) {
        zr::writeBits(s, length, 12);
        for (int i = 0; i < bytes; ++i) zr::writeBits(s, 0x5A, 8);
    });
}

TEST(ByteBlock, RejectsLengthBeyondTheBuffer) {
    for (int count : {0, 1, 10, 300}) {
        uint32_t limit = 8u * ((uint32_t)count + 2);
        if (limit > 4095) continue;
        {
            Reader r(lengthAndPayload(limit + 1, count + 3));
            std::vector<int32_t> res((size_t)count + 1);
            EXPECT_FALSE(zr::readByteBlock(*r.s, res.data(), count)) << count;
        }
        {
            // As long as the buffer: read, decoded (to whatever), accepted.
            Reader r(lengthAndPayload(limit, count + 2));
            std::vector<int32_t> res((size_t)count + 1);
            EXPECT_TRUE(zr::readByteBlock(*r.s, res.data(), count)) << count;
            for (int i = 0; i < count; ++i) EXPECT_TRUE(res[(size_t)i] >= -128 && res[(size_t)i] <= 127);
        }
    }
    // 570 residuals: every 12-bit length fits the 572-byte buffer.
    Reader r(lengthAndPayload(4095, 520));
    std::vector<int32_t> res(570);
    EXPECT_TRUE(zr::readByteBlock(*r.s, res.data(), 570));
}

}  // namespace
