// The memory-only bit writer: the same bits as a stream's writer for the same
// calls, and copied into a stream as if written there.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "stream/bit_recorder.h"
#include "stream/bits.h"
#include "stream/stream.h"
#include "stream_support.h"
#include "support/wav.h"

namespace {

using zr::Stream;
using zrtest::Bytes;
using zrtest::TempDir;

using streamtest::StreamPtr;
using streamtest::written;

// A recording's bits as a flushed stream holds them: the tail padded with
// zeros to whole bytes.
Bytes flushedRecording(const uint8_t* bytes, const zr::RecordedBits& r) {
    Bytes out(bytes, bytes + r.byteCount);
    int bits = r.tailBits;
    uint32_t tail = r.tail;
    const int pending = (bits + 7) / 8;
    tail <<= pending * 8 - bits;
    for (int i = pending - 1; i >= 0; --i) out.push_back((uint8_t)(tail >> (8 * i)));
    return out;
}

// Every write operation, with random arguments: fields of 0 to 32 bits, Rice
// codes (some longer than 32 bits) and blocks of signed Rice codes (some
// with codes the block writer hands to the single-code path).
void randomWrites(zr::BitSink& s, uint32_t seed) {
    std::mt19937 rng(seed);
    for (int op = 0; op < 300; ++op) {
        switch (rng() % 3) {
            case 0: zr::writeBits(s, (uint32_t)rng(), (int)(rng() % 33)); break;
            case 1: {
                // Quotients up to 99: codes of up to 131 bits.
                const int k = (int)(rng() % 32);
                const uint32_t q = rng() % 4 == 0 ? rng() % 100 : rng() % 4;
                const uint32_t low = k == 0 ? 0 : (uint32_t)rng() & ((1u << k) - 1);
                zr::writeRice(s, (q << k) | low, k);
                break;
            }
            default: {
                const int k = (int)(rng() % 20);
                std::vector<int32_t> res(1 + rng() % 40);
                // Now and then a value 20 to 40 times the usual size: a code
                // longer than 32 bits.
                for (int32_t& r : res)
                    r = (int32_t)(rng() % (rng() % 8 == 0 ? (40u << k) : (2u << k))) - (1 << k);
                zr::writeSignedRiceBlock(s, res.data(), (int)res.size(), k);
                break;
            }
        }
    }
}

TEST(BitRecorder, RecordsTheBitsAStreamWrites) {
    for (uint32_t seed = 1; seed <= 16; ++seed) {
        std::vector<uint8_t> room(1 << 16);
        zr::BitRecorder recorder;
        zr::openBitRecorder(recorder, room.data(), (uint32_t)room.size());
        randomWrites(recorder, seed);
        const zr::RecordedBits r = zr::recordedBits(recorder);
        ASSERT_TRUE(r.valid);
        // Through a small buffer too: the stream writes out, the recorder never.
        for (uint32_t buffer : {20u, zr::kStreamBufferSize}) {
            const Bytes direct = written([&](Stream& s) { randomWrites(s, seed); }, buffer);
            ASSERT_EQ(flushedRecording(room.data(), r), direct)
                << "seed " << seed << " buffer " << buffer;
        }
    }
}

// Bits recorded in memory and written later are the bits written directly,
// behind any pending bit count, through a small and the full buffer; a
// recording that outgrows its room says so.
TEST(RecordedBits, WriteTheBitsTheyRecorded) {
    std::mt19937 rng(91);
    for (int trial = 0; trial < 300; ++trial) {
        struct Field {
            uint32_t value;
            int bits;
        };
        std::vector<Field> fields(1 + rng() % 400);
        for (Field& f : fields) f = {(uint32_t)rng(), 1 + (int)(rng() % 32)};
        const uint32_t buffer = trial % 3 == 0 ? 12 : trial % 3 == 1 ? 100 : zr::kStreamBufferSize;
        const int lead = (int)(rng() % 32);
        const uint32_t leadBits = (uint32_t)rng();
        std::vector<uint8_t> room(2048);
        zr::BitRecorder recorder;
        zr::openBitRecorder(recorder, room.data(), (uint32_t)room.size());
        for (const Field& f : fields) zr::writeBits(recorder, f.value, f.bits);
        const zr::RecordedBits r = zr::recordedBits(recorder);
        ASSERT_TRUE(r.valid);
        auto write = [&](bool recorded) {
            return written(
                [&](Stream& s) {
                    zr::writeBits(s, leadBits, lead);
                    for (int rep = 0; rep < 2; ++rep) {
                        if (recorded) {
                            ASSERT_EQ(zr::writeRecordedBits(s, room.data(), r), 1);
                        } else {
                            for (const Field& f : fields) zr::writeBits(s, f.value, f.bits);
                        }
                        zr::writeBits(s, 5, 3);
                    }
                },
                buffer);
        };
        ASSERT_EQ(write(true), write(false)) << trial;
    }
    std::vector<uint8_t> small(16);
    zr::BitRecorder recorder;
    zr::openBitRecorder(recorder, small.data(), (uint32_t)small.size());
    for (int i = 0; i < 5; ++i) zr::writeBits(recorder, 0xABCDEF01u, 32);
    EXPECT_FALSE(zr::recordedBits(recorder).valid);
}

}  // namespace
