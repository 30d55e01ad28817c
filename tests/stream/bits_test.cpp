// Bit fields, Rice codes, sign folding, little-endian integers and sample
// frames: fixed byte patterns that pin the format, the end of the data, and a
// seeded round trip of random fields and codes across buffer boundaries.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "platform/cpu.h"
#include "stream/bits.h"
#include "stream/stream.h"
#include "stream/faults.h"
#include "stream_support.h"
#include "support/wav.h"

namespace {

using zr::Stream;
using zrtest::Bytes;
using zrtest::TempDir;

using streamtest::StreamPtr;
using streamtest::written;

// A read stream over bytes; the directory lives as long as the stream.
struct Reader {
    // Declared before s because members are destroyed in reverse order: the stream goes first,
    // then the directory that holds its file.
    TempDir dir;
    StreamPtr s;
    explicit Reader(const Bytes& bytes, uint32_t bufferSize = zr::kStreamBufferSize) {
        zrtest::writeFile(dir.file("in"), bytes);
        s.reset(zr::openStream(dir.file("in").c_str(), zr::StreamMode::read, zr::Crc::off, bufferSize));
        // EXPECT rather than ASSERT, as a failing ASSERT returns from the function in a way a
        // constructor does not allow.
        EXPECT_TRUE(s);
    }
    Stream& operator*() { return *s; }
};

// Fields go out with their highest bit first, and the last byte is filled up with zeros when the
// stream ends.
TEST(WriteBits, FixedPatterns) {
    // 5 in three bits is 101; five zeros of padding make 1010 0000, which is 0xA0.
    EXPECT_EQ(written([](Stream& s) { zr::writeBits(s, 5, 3); }), (Bytes{0xA0}));
    EXPECT_EQ(written([](Stream& s) { zr::writeBits(s, 0x12345678, 32); }),
              (Bytes{0x12, 0x34, 0x56, 0x78}));
    // 33 bits in all: the leading 1 shifts the 32-bit field by one place, so its final 1 becomes
    // the top bit of a fifth byte.
    EXPECT_EQ(written([](Stream& s) {
                  zr::writeBits(s, 1, 1);
                  zr::writeBits(s, 0x80000001u, 32);
              }),
              (Bytes{0xC0, 0x00, 0x00, 0x00, 0x80}));
    // Only the low n bits count; n = 0 writes nothing.
    EXPECT_EQ(written([](Stream& s) {
                  // The low four bits here are zero. If the ones above them leaked into the
                  // output, the first half of the byte would not be 0.
                  zr::writeBits(s, 0xFFFFFFF0u, 4);
                  zr::writeBits(s, 0xFFFFFFFFu, 0);
                  zr::writeBits(s, 0x1Fu, 4);
              }),
              (Bytes{0x0F}));
    EXPECT_EQ(written([](Stream&) {}), Bytes{});
}

// A Rice code of v with parameter k is v >> k zeros, a 1, then the low k bits of v. For 5 with k =
// 1 that is two zeros, the 1 and the low bit 1.
TEST(WriteRice, ExamplesAndLongZeroRuns) {
    EXPECT_EQ(written([](Stream& s) { zr::writeRice(s, 5, 1); }), (Bytes{0x30}));  // 0011
    EXPECT_EQ(written([](Stream& s) { zr::writeRice(s, 0, 0); }), (Bytes{0x80}));  // 1
    Bytes hundred(13, 0);
    hundred[12] = 0x08;  // 100 zeros, then the 1 at bit 100
    EXPECT_EQ(written([](Stream& s) { zr::writeRice(s, 100, 0); }), hundred);
    EXPECT_EQ(written([](Stream& s) {
                  zr::writeBits(s, 1, 3);  // off the word boundary
                  zr::writeRice(s, 64, 0);
              }),
              (Bytes{0x20, 0, 0, 0, 0, 0, 0, 0, 0x10}));  // 001, 64 zeros, 1
    // The writer limits k to 0..31: 40 must give the bytes of 31, and -3 those of 0.
    for (uint32_t v : {5u, 0xFFFFFFFFu, 0x80000000u}) {
        Bytes k31 = written([v](Stream& s) { zr::writeRice(s, v, 31); });
        EXPECT_EQ(written([v](Stream& s) { zr::writeRice(s, v, 40); }), k31) << v;
        // With k = 0 the code has one zero for each unit of the value, so the mask keeps the run
        // at 255 zeros or fewer instead of billions.
        Bytes k0 = written([v](Stream& s) { zr::writeRice(s, v & 0xFF, 0); });
        EXPECT_EQ(written([v](Stream& s) { zr::writeRice(s, v & 0xFF, -3); }), k0) << v;
    }
    // k = 31 of the largest value: one zero, the 1, 31 ones.
    EXPECT_EQ(written([](Stream& s) { zr::writeRice(s, 0xFFFFFFFFu, 31); }),
              (Bytes{0x7F, 0xFF, 0xFF, 0xFF, 0x80}));
}

// A value v >= 0 maps to 2v and a negative one to -2v - 1, so numbers near zero get short codes.
// INT_MIN and INT_MAX take the two largest codes, which leaves no spare bit in 32.
TEST(SignFolding, MapAndInverse) {
    struct Case {
        int32_t v;
        uint32_t c;
    } cases[] = {{0, 0},
                 {-1, 1},
                 {1, 2},
                 {-2, 3},
                 {2, 4},
                 {-3, 5},
                 {3, 6},
                 {INT_MAX, 0xFFFFFFFEu},
                 {INT_MIN, 0xFFFFFFFFu},
                 {-32768, 65535},
                 {32767, 65534}};
    for (const Case& c : cases) {
        EXPECT_EQ(zr::foldSigned(c.v), c.c) << c.v;
        EXPECT_EQ(zr::unfoldSigned(c.c), c.v) << c.c;
    }
    // Written as plain codes 5 and 6, then read as signed: 5 unfolds to -3 and 6 to 3.
    Bytes b = written([](Stream& s) {
        zr::writeRice(s, 5, 2);
        zr::writeRice(s, 6, 2);
    });
    Reader r(b);
    EXPECT_EQ(zr::readSignedRice(*r, 2), -3);
    // The middle argument 1 asks readRice for the signed value. It still comes back as unsigned,
    // hence the cast.
    EXPECT_EQ((int32_t)zr::readRice(*r, 1, 2), 3);
}

// readBits returns how many bits it got, and the value is right-aligned to that count. A caller
// must look at the count to tell a short read from a small number.
TEST(ReadBits, AtTheEndOfTheData) {
    {
        Reader r(Bytes{0xAB});
        uint32_t v = 99;
        // Sixteen bits asked for, eight there: the value is 0xAB, not 0xAB00.
        EXPECT_EQ(zr::readBits(*r, &v, 16), 8);
        EXPECT_EQ(v, 0xABu);
        // With nothing left the old value must be overwritten with 0, not kept.
        EXPECT_EQ(zr::readBits(*r, &v, 16), 0);
        EXPECT_EQ(v, 0u);
        EXPECT_TRUE(zr::atEndOfData(*r));
    }
    {
        // 56 bits: 4 and then 32 are read, which leaves 20 for the last read.
        Reader r(Bytes{0x12, 0x34, 0x56, 0x78, 0xAB, 0xCD, 0xEF});
        uint32_t v;
        EXPECT_EQ(zr::readBits(*r, &v, 4), 4);
        EXPECT_EQ(v, 0x1u);
        EXPECT_EQ(zr::readBits(*r, &v, 40), 32);  // more than 32 reads 32
        EXPECT_EQ(v, 0x2345678Au);
        EXPECT_FALSE(zr::atEndOfData(*r));
        EXPECT_EQ(zr::readBits(*r, &v, 32), 20);  // the last 20 bits, right-aligned
        EXPECT_EQ(v, 0xBCDEFu);
        EXPECT_EQ(zr::readBits(*r, &v, 32), 0);
        EXPECT_EQ(v, 0u);
    }
    {
        Reader r(Bytes{});
        uint32_t v = 1;
        EXPECT_EQ(zr::readBits(*r, &v, 32), 0);
        EXPECT_EQ(v, 0u);
        EXPECT_EQ(zr::readBits(*r, &v, 0), 0);
    }
}

TEST(ReadRice, AtTheEndReturnsTheZerosShiftedByK) {
    {
        Reader r(Bytes{0x00});
        // Eight zeros and no 1 before the end: the run counts as quotient 8, so the result is 8 <<
        // 2 = 32.
        EXPECT_EQ(zr::readRice(*r, 0, 2), 8u << 2);
        EXPECT_TRUE(zr::atEndOfData(*r));
        EXPECT_EQ(zr::readRice(*r, 0, 2), 0u);
    }
    {
        Reader r(Bytes{0x01});  // seven zeros, the 1, then the low bits are missing
        EXPECT_EQ(zr::readRice(*r, 0, 3), 7u << 3);
    }
    {
        // A parameter read from a corrupt stream: still defined, no failure.
        Reader r(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x80});
        // Unlike the writer, the reader takes k = 32 as it is: the first 1 ends an empty zero run,
        // and the other 32 ones are the low bits. With k held to 31 the result would be
        // 0x7FFFFFFF.
        EXPECT_EQ(zr::readRice(*r, 0, 32), 0xFFFFFFFFu);
        Reader r2(Bytes{0x80});
        // A negative k reads as 0, so the single 1 is a complete code of value 0.
        EXPECT_EQ(zr::readRice(*r2, 0, -5), 0u);
    }
}

TEST(Integers, LittleEndianAndMissingBytesReadAsZero) {
    EXPECT_EQ(written([](Stream& s) { zr::writeInt32(s, 0x12345678); }),
              (Bytes{0x78, 0x56, 0x34, 0x12}));
    // Nine bytes: two 16-bit values and one 32-bit value use eight, and the last 0x34 stands alone
    // for the next 32-bit read.
    Reader r(Bytes{0xFF, 0xFF, 0x01, 0x80, 0x78, 0x56, 0x34, 0x12, 0x34});
    uint8_t scratch[4];
    EXPECT_EQ(zr::readInt16(*r, scratch), -1);
    // The bytes 01 80 are 0x8001, which is 32769 - 65536 = -32767 as a signed 16-bit number.
    EXPECT_EQ(zr::readInt16(*r, scratch), -32767);
    // The caller's buffer keeps the raw bytes in file order.
    EXPECT_EQ(scratch[0], 0x01);
    EXPECT_EQ(scratch[1], 0x80);
    EXPECT_EQ(zr::readInt32(*r, scratch), 0x12345678);
    EXPECT_EQ(zr::readInt32(*r, scratch), 0x34);
    EXPECT_EQ(zr::readInt16(*r, scratch), 0);
}

// 8-bit samples are stored with 128 added and 16-bit ones as little-endian two's complement.
// Values out of range wrap and are not clamped: at 8 bits, 128 becomes 256 and is stored as 0x00,
// and -129 becomes -1 and is stored as 0xFF.
TEST(Frames, WriteWrapsAndInterleaves) {
    int32_t a[] = {-128, 127, 128, 0, -129};
    int32_t b[] = {1, -1, 255, 256, 0};
    const int32_t* const ch[2] = {a, b};
    // n is the number of frames offered and m the limit in bytes. Width and channel count are
    // fields of the stream and must be set before the call.
    auto frames = [&](int width, int channels, int n, int m) {
        return written([&](Stream& s) {
            s.sampleWidth = width;
            s.channels = channels;
            EXPECT_EQ(zr::writeFrames(s, ch, n, m), 1);
        });
    };
    EXPECT_EQ(frames(1, 1, 5, 5), (Bytes{0x00, 0xFF, 0x00, 0x80, 0xFF}));
    EXPECT_EQ(frames(1, 2, 2, 4), (Bytes{0x00, 0x81, 0xFF, 0x7F}));
    EXPECT_EQ(frames(2, 1, 3, 6), (Bytes{0x80, 0xFF, 0x7F, 0x00, 0x80, 0x00}));
    EXPECT_EQ(frames(2, 2, 2, 8), (Bytes{0x80, 0xFF, 0x01, 0x00, 0x7F, 0x00, 0xFF, 0xFF}));
    // Two frames would take 8 bytes; the limit of 5 stops inside the second frame, after the low
    // byte of its first sample.
    EXPECT_EQ(frames(2, 2, 2, 5), (Bytes{0x80, 0xFF, 0x01, 0x00, 0x7F}));  // only m bytes
    EXPECT_EQ(frames(2, 2, 2, 0), Bytes{});
}

TEST(Frames, ReadConvertsAndCountsAPartialFrame) {
    // 1021 bytes are 255 whole frames of four bytes and one byte more, so the read must report 256
    // frames.
    Bytes data(1021);
    // Neighbouring bytes differ, so swapped bytes or channels would show in the values.
    for (size_t i = 0; i < data.size(); ++i) data[i] = (uint8_t)(i * 37 + 11);
    Reader r(data);
    (*r).sampleWidth = 2;
    (*r).channels = 2;
    std::vector<int32_t> a(256), b(256);
    int32_t* const ch[2] = {a.data(), b.data()};
    // Were the missing bytes of the last frame not cleared, 0xEE would turn up in a[255] and
    // b[255].
    std::memset(zr::ioBuffer, 0xEE, zr::kIoBufferSize);  // what an earlier block left
    EXPECT_EQ(zr::readFrames(*r, ch, 256), 256);
    EXPECT_EQ(a[0], (int16_t)(data[0] | data[1] << 8));
    EXPECT_EQ(b[0], (int16_t)(data[2] | data[3] << 8));
    EXPECT_EQ(b[254], (int16_t)(data[1018] | data[1019] << 8));
    EXPECT_EQ(a[255], (int32_t)data[1020]);  // completed with zeros
    EXPECT_EQ(b[255], 0);
    EXPECT_EQ(zr::readFrames(*r, ch, 256), 0);

    Reader r8(Bytes{0x00, 0x7F, 0x80, 0xFF, 0x01});
    (*r8).sampleWidth = 1;
    (*r8).channels = 1;
    EXPECT_EQ(zr::readFrames(*r8, ch, 4), 4);
    EXPECT_EQ((std::vector<int32_t>(a.begin(), a.begin() + 4)),
              (std::vector<int32_t>{-128, -1, 0, 127}));
    // Four of the five bytes are gone, so a request for four frames gives one: 1 - 128 = -127.
    EXPECT_EQ(zr::readFrames(*r8, ch, 4), 1);
    EXPECT_EQ(a[0], -127);

    Reader rs(Bytes{0x00, 0xFF, 0x80});
    (*rs).sampleWidth = 1;
    (*rs).channels = 2;
    // Three bytes are one and a half stereo frames and count as two. The zero byte filled in
    // converts to -128, since the middle level of 8-bit samples is the byte 0x80.
    EXPECT_EQ(zr::readFrames(*rs, ch, 4), 2);
    EXPECT_EQ(a[0], -128);
    EXPECT_EQ(b[0], 127);
    EXPECT_EQ(a[1], 0);
    EXPECT_EQ(b[1], -128);  // the missing byte is a zero byte
}

// Random sequences of bit fields (0..32 bits), Rice codes (k 0..31, values
// up to 32 bits, unsigned and signed) and occasional flushes, written and read
// back exactly; positions are checked after every item on both sides.
struct Item {
    // Rice and SignedRice are written alike and differ only in how they are read back. A Flush
    // uses neither value nor n.
    enum Kind { Field, Rice, SignedRice, Flush } kind;
    // For SignedRice this is the folded code, not the signed number.
    uint32_t value;
    int n;  // field width or Rice parameter
};

// The items depend only on the seed and the count, so a failing run can be repeated.
std::vector<Item> randomItems(uint32_t seed, int count) {
    std::mt19937 rng(seed);
    std::vector<Item> items;
    for (int i = 0; i < count; ++i) {
        // Out of 100: 40 fields, 30 unsigned codes, 29 signed codes and 1 flush.
        uint32_t pick = rng() % 100;
        Item it{};
        if (pick < 40) {
            it.kind = Item::Field;
            it.n = (int)(rng() % 33);
            // Cut to the field's width, because the reader can only give back the bits that were
            // written.
            it.value = rng() & zr::bitMask(it.n);
        } else if (pick < 99) {
            it.kind = pick < 70 ? Item::Rice : Item::SignedRice;
            it.n = (int)(rng() % 32);
            // Quotients mostly small, sometimes long runs past several words.
            uint32_t q = rng() % 8 == 0 ? rng() % 200 : rng() % 4;
            // Keeps q << n within 32 bits: for n = 30 the quotient is at most 3.
            q = std::min<uint32_t>(q, 0xFFFFFFFFu >> it.n);
            uint32_t low = it.n ? (uint32_t)rng() & zr::bitMask(it.n) : 0;
            it.value = (it.n >= 32 ? 0 : q << it.n) | low;
        } else {
            it.kind = Item::Flush;
        }
        items.push_back(it);
    }
    return items;
}

// Writes the items, then reads them back, keeping its own bit count on each side to check the
// stream's position. It hands the size out through a pointer because a function that uses ASSERT
// must return void.
void roundTrip(uint32_t seed, int count, uint32_t bufferSize, size_t* size) {
    std::vector<Item> items = randomItems(seed, count);
    uint64_t bits = 0;
    Bytes data = written(
        [&](Stream& s) {
            for (const Item& it : items) {
                switch (it.kind) {
                    case Item::Field:
                        ASSERT_EQ(zr::writeBits(s, it.value, it.n), 1);
                        bits += (uint64_t)it.n;
                        break;
                    case Item::Rice:
                    case Item::SignedRice:
                        ASSERT_EQ(zr::writeRice(s, it.value, it.n), 1);
                        // Length of a Rice code: the zeros, the 1 and the n low bits. Value 5 with
                        // n = 1 takes 2 + 1 + 1 = 4 bits.
                        bits += (it.value >> it.n) + (uint64_t)it.n + 1;
                        break;
                    case Item::Flush:
                        ASSERT_EQ(zr::flushStream(s), 1);
                        // A flush fills the byte begun: 13 bits become 16, and 16 stay 16.
                        bits = (bits + 7) / 8 * 8;
                        break;
                }
                // The position counts a begun byte as a whole one, so 9 bits give 2. The reader is
                // held to the same rule below.
                ASSERT_EQ(zr::tellStream(s), (bits + 7) / 8);
            }
        },
        bufferSize);
    ASSERT_EQ(data.size(), (bits + 7) / 8);
    *size = data.size();

    Reader r(data, bufferSize);
    uint64_t consumed = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        const Item& it = items[i];
        switch (it.kind) {
            case Item::Field: {
                // Starts as all ones so that a field of width 0 passes only if the read sets the
                // value to 0.
                uint32_t v = ~0u;
                ASSERT_EQ(zr::readBits(*r, &v, it.n), it.n) << i;
                ASSERT_EQ(v, it.value) << i;
                consumed += (uint64_t)it.n;
                break;
            }
            case Item::Rice:
                ASSERT_EQ(zr::readRice(*r, 0, it.n), it.value) << i;
                consumed += (it.value >> it.n) + (uint64_t)it.n + 1;
                break;
            case Item::SignedRice:
                ASSERT_EQ(zr::readSignedRice(*r, it.n), zr::unfoldSigned(it.value)) << i;
                consumed += (it.value >> it.n) + (uint64_t)it.n + 1;
                break;
            case Item::Flush:
                // On a read stream the flush skips the rest of the byte, which is the padding the
                // writer put there. Without it the next item would be read from the wrong bit.
                ASSERT_EQ(zr::flushStream(*r), 1);
                consumed = (consumed + 7) / 8 * 8;
                break;
        }
        ASSERT_EQ(zr::tellStream(*r), (consumed + 7) / 8) << i;
    }
    uint32_t rest;
    // What remains is the padding of the last byte: at most seven bits, all zero.
    int padding = zr::readBits(*r, &rest, 32);
    EXPECT_LT(padding, 8);
    EXPECT_EQ(rest, 0u);
    EXPECT_TRUE(zr::atEndOfData(*r));
}

TEST(BitRoundTrip, AcrossTheFullBufferBoundary) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        size_t size = 0;
        roundTrip(seed, 60000, zr::kStreamBufferSize, &size);
        // Makes sure the data really crosses the buffer's edge more than once. If randomItems is
        // changed to give shorter items, the count may have to grow.
        EXPECT_GT(size, 2u * zr::kStreamBufferSize);
    }
}

// The block reader against one readSignedRice per code: the same values, and
// the stream left in the same state (what follows reads the same), over Rice
// data, random bytes, long zero runs and the end of the data, with every
// parameter, from any bit position, through a small and the full buffer.
// Each kernel with versions for processor extensions runs both ways.
class RiceBlockKernels : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { zr::usePortableKernels(GetParam()); }
    // The choice of kernels outlasts a test, so it is put back for those that follow.
    void TearDown() override { zr::usePortableKernels(false); }
};
INSTANTIATE_TEST_SUITE_P(Kernels, RiceBlockKernels, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Portable" : "Native"; });

TEST_P(RiceBlockKernels, SameValuesAndStateAsSingleCodes) {
    std::mt19937 rng(77);
    for (int trial = 0; trial < 400; ++trial) {
        // 1 to 32, one more than the writer's largest parameter, as a reader may be handed such a
        // value.
        const int k = 1 + (int)(rng() % 32);
        const int kind = (int)(rng() % 4);
        Bytes data;
        if (kind == 0) {  // Rice codes of that parameter, mostly short
            data = written([&](Stream& s) {
                for (int i = 0; i < 3000; ++i) {
                    uint32_t q = rng() % 16 == 0 ? rng() % 90 : rng() % 3;
                    uint32_t low = (uint32_t)rng() & zr::bitMask(k);
                    // A shift by 32 is undefined, so the quotient is dropped for k = 32. The
                    // values need not come back as written here; the two readers only have to
                    // agree.
                    zr::writeRice(s, (k >= 32 ? 0 : q << k) | low, k);
                }
            });
            data.resize(data.size() - rng() % 3);  // often cut inside a code
        } else {
            data.resize(200 + rng() % 9000);
            for (auto& b : data) {
                uint32_t r = rng();
                // Kind 1 is plain random bytes. Kind 2 is about four zero bytes in five, for long
                // runs. Kind 3 joins three random bytes with AND, so about one bit in eight is
                // set.
                b = kind == 1   ? (uint8_t)r
                    : kind == 2 ? (r % 5 == 0 ? (uint8_t)(r >> 8) : 0)
                                : (uint8_t)(r & r >> 8 & r >> 16);
            }
        }
        // With the small buffer, refills fall in the middle of codes and not only between them.
        const uint32_t buffer = trial % 3 == 0 ? 12 : zr::kStreamBufferSize;
        Reader a(data, buffer), b(data, buffer);
        // Skips above 32 move by 32, the most one readBits call takes.
        const int skip = (int)(rng() % 41);
        uint32_t v;
        zr::readBits(*a, &v, skip);
        zr::readBits(*b, &v, skip);
        const int n = 1 + (int)(rng() % 600);
        // The two start with different contents, so an element the block reader fails to fill
        // shows up as a difference.
        std::vector<int32_t> got(n, 7), want(n);
        // Six rounds of up to 600 codes can ask for more than the 3000 written, so some blocks run
        // over the end of the data or start there.
        for (int round = 0; round < 6; ++round) {
            zr::readSignedRiceBlock(*a, got.data(), n, k);
            for (int i = 0; i < n; ++i) want[i] = zr::readSignedRice(*b, k);
            ASSERT_EQ(got, want) << trial << " " << round;
            ASSERT_EQ(zr::tellStream(*a), zr::tellStream(*b)) << trial;
            ASSERT_EQ(zr::atEndOfData(*a), zr::atEndOfData(*b)) << trial;
            uint32_t fa = 0, fb = 0;
            // Reading a field of random width compares the bits that follow the block and also
            // moves the starting bit of the next round.
            const int width = (int)(rng() % 33);
            ASSERT_EQ(zr::readBits(*a, &fa, width), zr::readBits(*b, &fb, width)) << trial;
            ASSERT_EQ(fa, fb) << trial;
        }
    }
}

// The block writer against one writeRice per value: the same bytes, from
// any pending bit count, with long codes, through a small and the full
// buffer, and a block that ends with bits still pending.
TEST_P(RiceBlockKernels, WriterGivesTheBitsOfSingleCodes) {
    std::mt19937 rng(78);
    for (int trial = 0; trial < 300; ++trial) {
        const int k = (int)(rng() % 32);
        const int n = 1 + (int)(rng() % 3000);
        std::vector<int32_t> values(n);
        for (auto& v : values) {
            // Now and then a quotient of a few hundred: a code past 32 bits.
            const int width = k + 1 + (rng() % 50 == 0 ? 9 : (int)(rng() % 4));
            // For k near 31 the width passes 32, so it is capped there. Folding doubles the value:
            // with a usual width of at most k + 4, the quotient stays below 32.
            v = (int32_t)(rng() & zr::bitMask(width > 32 ? 32 : width));
            if (rng() & 1) v = -v - 1;
        }
        const uint32_t buffer = trial % 3 == 0 ? 12 : trial % 3 == 1 ? 100 : zr::kStreamBufferSize;
        const int lead = (int)(rng() % 32);
        const uint32_t leadBits = (uint32_t)rng();
        // Both runs make the same calls around the values, so the outputs can differ only through
        // the block writer.
        auto write = [&](bool block) {
            return written(
                [&](Stream& s) {
                    zr::writeBits(s, leadBits, lead);
                    // The second pass starts at whatever bit the first block and the 3-bit field
                    // left.
                    for (int rep = 0; rep < 2; ++rep) {
                        if (block) {
                            ASSERT_EQ(zr::writeSignedRiceBlock(s, values.data(), n, k), 1);
                        } else {
                            for (int32_t v : values) zr::writeRice(s, zr::foldSigned(v), k);
                        }
                        // This field lands in the wrong place if the block leaves a wrong count of
                        // pending bits.
                        zr::writeBits(s, 5, 3);
                    }
                },
                buffer);
        };
        ASSERT_EQ(write(true), write(false)) << trial << " k " << k;
    }
}

TEST(RiceBlock, WriterReportsALatchedError) {
    TempDir d;
    StreamPtr s(zr::openStream(d.file("out").c_str(), zr::StreamMode::write, zr::Crc::off, 64));
    ASSERT_TRUE(s);
    // 12345 folds to 24690; with k = 3 that is 3086 zeros and 4 more bits, about 386 bytes a code.
    // The block overruns the 64-byte buffer many times, so the failure must appear inside the call
    // and not first at closing.
    std::vector<int32_t> values(1000, 12345);
    zr::failWritesAfter(1);
    EXPECT_EQ(zr::writeSignedRiceBlock(*s, values.data(), 1000, 3), 0);
    // The error stays recorded in the stream besides being returned as 0.
    EXPECT_EQ(s->ioError, 1);
    // Reset before s is closed at the end of the scope, and before other tests write.
    zr::failWritesAfter(0);
}

TEST(BitRoundTrip, ThroughATwelveByteBuffer) {
    size_t size = 0;
    // The size passed is 10 bytes. A run of 199 zeros fills almost 25, so a single code can need
    // several refills.
    for (uint32_t seed : {4u, 5u}) roundTrip(seed, 5000, 10, &size);
}

}  // namespace
