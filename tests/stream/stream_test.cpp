// The buffered stream: buffer rounding, the null sink, short reads, the
// running CRC across refills, write-outs and seeks, logical positions with
// pending bits, and the latched write error.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include "platform/cpu.h"
#include "stream/bits.h"
#include "stream/stream.h"
#include "stream/progress_marks.h"
#include "stream/faults.h"
#include "stream_support.h"
#include "support/wav.h"

namespace {

using zr::Stream;
using zrtest::Bytes;
using zrtest::readFile;
using zrtest::TempDir;
using zrtest::writeFile;

using streamtest::StreamPtr;

// Short names for the two open modes, used by each test below.
constexpr zr::StreamMode kRead = zr::StreamMode::read, kWrite = zr::StreamMode::write;

// Opens a stream that closes and frees itself when the pointer goes out of scope. A refused open
// comes back as an empty pointer, so tests check the result before they use it.
StreamPtr open(const std::string& name, zr::StreamMode mode, zr::Crc crc = zr::Crc::on,
               uint32_t size = zr::kStreamBufferSize, zr::OpenFlags flags = {}) {
    return StreamPtr(zr::openStream(name.c_str(), mode, crc, size, flags));
}

// Bit-at-a-time CRC-32, the definition the table-driven one must meet.
uint32_t referenceCrc(const uint8_t* p, size_t n) {
    // The register starts as all ones and the result is its complement. crc32Update takes and
    // returns the raw register, which is why the tests below write ~ around it before comparing
    // with this function.
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        // The reflected form: the low bit leaves first, and when it is 1 the polynomial is folded
        // into the shifted register.
        for (int j = 0; j < 8; ++j) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    return ~c;
}

// A fixed seed gives the same bytes on each run, so a failure can be repeated.
Bytes randomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = (uint8_t)rng();
    return b;
}

// The offset of the descriptor itself. On a read stream it runs ahead of tellStream by whatever is
// buffered but not yet consumed.
off_t filePosition(const Stream& s) { return lseek((int)s.file.value, 0, SEEK_CUR); }
// Gives -1 for a file that does not exist, which keeps a missing file apart from an empty one.
off_t fileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Each kernel with versions for processor extensions runs both ways.
class BothKernels : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { zr::usePortableKernels(GetParam()); }
    // Switches back, so that tests which run after this one do not inherit the portable choice.
    void TearDown() override { zr::usePortableKernels(false); }
};
INSTANTIATE_TEST_SUITE_P(Kernels, BothKernels, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Portable" : "Native"; });

TEST_P(BothKernels, Crc32MatchesTheBitwiseDefinitionAtEveryLengthAndAlignment) {
    const uint8_t check[] = "123456789";
    // 0xCBF43926 is the published check value of CRC-32 for these nine digits; the length 9 leaves
    // out the terminating null.
    EXPECT_EQ(~zr::crc32Update(0xFFFFFFFFu, 9, check), 0xCBF43926u);
    // Lengths around the 16- and 64-byte steps of the folding path, a whole
    // stream buffer, and starts at every offset in a vector.
    Bytes data = randomBytes(64100, 1);
    // The furthest read ends at 16 + 64000 = 64016, inside the 64100 bytes made above.
    for (size_t off = 0; off < 17; ++off)
        for (size_t n : {0,  1,  7,   8,   9,   15,  16,  17,  63,  64,   65,   79,
                         80, 92, 127, 128, 129, 143, 191, 192, 255, 1000, 4096, 64000})
            EXPECT_EQ(~zr::crc32Update(0xFFFFFFFFu, n, data.data() + off),
                      referenceCrc(data.data() + off, n))
                << off << " " << n;
    // A register carried across calls of any split equals one call.
    uint32_t whole = zr::crc32Update(0x12345678u, 5000, data.data());
    // The raw register is passed from one call to the next without inverting it in between. A cut
    // of 4999 leaves a single byte for the second call.
    for (size_t cut : {1, 63, 64, 100, 4999})
        EXPECT_EQ(zr::crc32Update(zr::crc32Update(0x12345678u, cut, data.data()), 5000 - cut,
                                  data.data() + cut),
                  whole)
            << cut;
}

TEST(OpenStream, BufferSizeRoundsUpToAMultipleOfFour) {
    TempDir d;
    struct Case {
        // 10 is not a multiple of 4 and becomes 12, while 64000 already is one and stays.
        uint32_t asked, got;
    } cases[] = {{10, 12}, {64000, 64000}, {1, 4}, {4, 4}, {13, 16}, {0, 4}};  // 0: never empty
    for (const Case& c : cases) {
        StreamPtr s = open(d.file("f"), kWrite, zr::Crc::on, c.asked);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->bufferSize, c.got) << c.asked;
    }
}

TEST(OpenStream, RefusesMissingFilesAndDirectories) {
    TempDir d;
    EXPECT_FALSE(open(d.file("missing"), kRead));
    EXPECT_FALSE(open(d.path, kRead));  // a directory is not a file
    EXPECT_FALSE(open(d.path, kWrite));
    writeFile(d.file("there"), {1});
    // With exclusive set, an existing name is refused instead of being truncated.
    EXPECT_FALSE(open(d.file("there"), kWrite, zr::Crc::on, 64000, {.exclusive = true}));
    EXPECT_FALSE(open(d.path + "/THERE", kWrite, zr::Crc::on, 64000, {.exclusive = true}));  // any case
    // The byte is still there, so neither refused open touched the file.
    EXPECT_EQ(readFile(d.file("there")), Bytes{1});
}

TEST(OpenStream, NamesAreFoundCaseInsensitivelyAndNewOnesKeptAsGiven) {
    TempDir d;
    writeFile(d.file("data.bin"), {9, 8, 7});
    StreamPtr r = open(d.path + "/DATA.BIN", kRead);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->path, d.path + "/DATA.BIN");  // the name as opened, for removing
    uint8_t b[3];
    EXPECT_EQ(zr::readBytes(*r, b, 3), 3);
    EXPECT_EQ(b[0], 9);
    { StreamPtr w = open(d.path + "/DATA.BIN", kWrite); }  // truncates the existing file
    // The size is asked for under the lower-case name, so a 0 shows that the upper-case open
    // reached this very file and emptied it.
    EXPECT_EQ(fileSize(d.file("data.bin")), 0);
    { StreamPtr w = open(d.path + "/New.Bin", kWrite); }
    EXPECT_EQ(fileSize(d.file("New.Bin")), 0);
}

TEST(NullSink, CountsBytesAndPendingBitsAndKeepsItsCrc) {
    TempDir d;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The names below are relative, so the test works in an empty directory of its own, where no
    // file called NULL can be found first. The old directory is restored at the end.
    ASSERT_EQ(chdir(d.path.c_str()), 0);
    StreamPtr s = open("NULL", kWrite);
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->nullSink);
    Bytes data = randomBytes(70000, 2);
    ASSERT_EQ(zr::writeBytes(*s, data.data(), 5), 1);
    zr::writeBits(*s, 5, 3);
    // Five bytes plus three bits: the started byte counts as a whole one, which gives 6.
    EXPECT_EQ(zr::tellStream(*s), 6u);  // buffered bytes and a started byte of bits
    ASSERT_EQ(zr::flushStream(*s), 1);
    // The return value is -1 and the position stays at 6, yet the call still matters: the CRC
    // checked below covers only the 70000 bytes written after it.
    ASSERT_EQ(zr::seekStream(*s, 0, 0), -1);  // nothing to reposition; the CRC restarts
    ASSERT_EQ(zr::writeBytes(*s, data.data(), data.size()), 1);
    // The flush has completed the started byte, so the count goes on from 6 to 70006.
    EXPECT_EQ(zr::tellStream(*s), 6u + data.size());
    EXPECT_EQ(zr::finishCrc(*s), referenceCrc(data.data(), data.size()));
    EXPECT_EQ(zr::closeStream(*s), 1);
    // "null", "NULL.WAV" and a literal "NULL" are ordinary files.
    {
        StreamPtr f = open("null", kWrite);
        ASSERT_TRUE(f);
        EXPECT_FALSE(f->nullSink);
    }
    {
        StreamPtr f = open("NULL.WAV", kWrite);
        ASSERT_TRUE(f);
        EXPECT_FALSE(f->nullSink);
    }
    EXPECT_EQ(fileSize("null"), 0);
    EXPECT_EQ(fileSize("NULL.WAV"), 0);
    EXPECT_EQ(fileSize("NULL"), -1);  // the sink made no file
    unlink("null");                   // else "NULL" would find it
    {
        // literalName turns the special meaning of the name off, and a real, empty file appears.
        StreamPtr f = open("NULL", kWrite, zr::Crc::on, 64000, {.literalName = true});
        ASSERT_TRUE(f);
    }
    EXPECT_EQ(fileSize("NULL"), 0);
    ASSERT_EQ(chdir(cwd), 0);
}

TEST(ReadBytes, ShortReadThenZero) {
    TempDir d;
    writeFile(d.file("f"), {1, 2, 3, 4});
    StreamPtr s = open(d.file("f"), kRead);
    uint8_t b[10];
    // A request for nothing returns 0 as well, so 0 means the end of the data only when bytes were
    // asked for.
    EXPECT_EQ(zr::readBytes(*s, b, 0), 0);
    EXPECT_EQ(zr::readBytes(*s, b, 10), 4);
    EXPECT_EQ(b[3], 4);
    EXPECT_EQ(zr::readBytes(*s, b, 10), 0);
    EXPECT_TRUE(zr::atEndOfData(*s));
}

TEST(ReadBytes, PiecesAcrossRefillsOfASmallBuffer) {
    TempDir d;
    Bytes data = randomBytes(1000, 3);
    writeFile(d.file("f"), data);
    // Requests of 29 bytes are larger than the 12-byte buffer, so each full one needs several
    // refills. The 1000 bytes arrive as 34 pieces of 29 and a last one of 14.
    StreamPtr s = open(d.file("f"), kRead, zr::Crc::on, 10);  // 12-byte buffer
    Bytes got;
    uint8_t b[29];
    int64_t n;
    while ((n = zr::readBytes(*s, b, sizeof b)) > 0) got.insert(got.end(), b, b + n);
    // The loop stops on 0 and on -1 alike; this tells the end of the file from a read error.
    EXPECT_EQ(n, 0);
    EXPECT_EQ(got, data);
    EXPECT_EQ(zr::finishCrc(*s), referenceCrc(data.data(), data.size()));
}

TEST(ReadStream, FlushGivesUnconsumedBytesBackButTheCrcKeepsWhatWasFetched) {
    TempDir d;
    Bytes data = randomBytes(100000, 4);
    writeFile(d.file("f"), data);
    StreamPtr s = open(d.file("f"), kRead);
    uint8_t b[10];
    ASSERT_EQ(zr::readBytes(*s, b, 10), 10);
    EXPECT_EQ(zr::tellStream(*s), 10u);
    ASSERT_EQ(zr::flushStream(*s), 1);
    // The first read fetched a whole buffer of 64000 bytes and consumed 10, so the flush has to
    // move the descriptor back from 64000 to 10.
    EXPECT_EQ(filePosition(*s), 10);
    // s->crc is the raw register, hence the complement. It covers all 64000 bytes fetched,
    // including the 63990 that were handed back.
    EXPECT_EQ(~s->crc, referenceCrc(data.data(), 64000));
    ASSERT_EQ(zr::readBytes(*s, b, 1), 1);
    EXPECT_EQ(b[0], data[10]);
}

TEST(ReadStream, FlushGivesBackWholeBytesOfTheBitAccumulator) {
    TempDir d;
    Bytes data = randomBytes(100, 5);
    writeFile(d.file("f"), data);
    StreamPtr s = open(d.file("f"), kRead);
    uint32_t v;
    // Twelve bits use up the first byte and half of the second, so the position is 2. The flush
    // drops the other four bits, and the next byte read is data[2].
    ASSERT_EQ(zr::readBits(*s, &v, 12), 12);
    EXPECT_EQ(zr::tellStream(*s), 2u);  // a partly consumed byte counts as consumed
    ASSERT_EQ(zr::flushStream(*s), 1);
    EXPECT_EQ(s->bitCount, 0);
    uint8_t b;
    ASSERT_EQ(zr::readBytes(*s, &b, 1), 1);
    EXPECT_EQ(b, data[2]);
}

TEST(ReadStream, SeekRestartsTheCrcAndEveryOriginWorks) {
    TempDir d;
    Bytes data = randomBytes(150000, 6);
    writeFile(d.file("f"), data);
    StreamPtr s = open(d.file("f"), kRead);
    uint8_t b[100];
    ASSERT_EQ(zr::readBytes(*s, b, 100), 100);
    // The last argument picks the origin: 0 is the start, 1 the current position and 2 the end. A
    // seek that works returns 0.
    ASSERT_EQ(zr::seekStream(*s, 0, 2), 0);  // to the end, as the driver measures
    EXPECT_EQ(zr::tellStream(*s), data.size());
    EXPECT_EQ(zr::readBytes(*s, b, 1), 0);
    ASSERT_EQ(zr::seekStream(*s, 0, 0), 0);  // clears the end and the CRC
    EXPECT_FALSE(s->atEnd);
    // Ten bytes more than the file holds, so the read runs into the end and returns the short
    // count of 150000.
    Bytes all(data.size() + 10);
    EXPECT_EQ(zr::readBytes(*s, all.data(), all.size()), (int64_t)data.size());
    EXPECT_EQ(zr::finishCrc(*s), referenceCrc(data.data(), data.size()));
    // From the current logical position, not the file's read-ahead position.
    ASSERT_EQ(zr::seekStream(*s, 5, 0), 0);
    ASSERT_EQ(zr::readBytes(*s, b, 3), 3);
    // The position is 5 + 3 = 8, and 100 further is 108. Counting from the descriptor would land
    // far beyond that, because the buffer has read ahead.
    ASSERT_EQ(zr::seekStream(*s, 100, 1), 0);
    EXPECT_EQ(zr::tellStream(*s), 108u);
    ASSERT_EQ(zr::readBytes(*s, b, 1), 1);
    EXPECT_EQ(b[0], data[108]);
    // From 109 this would lead to -891, before the start of the file, and is refused.
    EXPECT_NE(zr::seekStream(*s, -1000, 1), 0);
    // A failed seek leaves the stream at its logical position.
    EXPECT_EQ(zr::tellStream(*s), 109u);
    ASSERT_EQ(zr::readBytes(*s, b, 1), 1);
    EXPECT_EQ(b[0], data[109]);
}

// Marks and text wait while buffering is on and come out in order: at a line
// end, when the buffer fills, and at the flush.
TEST(Progress, BufferedMarksWaitForTheFlush) {
    TempDir d;
    // Empties what stdio still holds, so that earlier output does not end up in the captured file.
    std::fflush(stderr);
    // Keeps the real standard error under another number, to be put back once the marks are
    // written.
    int saved = dup(2);
    int fd = ::open(d.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    dup2(fd, 2);
    zr::bufferProgressMarks(true);
    zr::emitErrorText("Adding ", 7);
    zr::emitProgress('o');
    zr::emitProgress('c');
    // fd and descriptor 2 share one file offset after dup2. Moving it to the end is harmless here,
    // since that is where the next write goes anyway, and the result is the file's size.
    const off_t before = lseek(fd, 0, SEEK_END);
    zr::emitErrorText("=>\n", 3);  // a line end writes the line
    const off_t atLineEnd = lseek(fd, 0, SEEK_END);
    for (int i = 0; i < 5000; ++i) zr::emitProgress('x');  // more than the buffer holds
    zr::bufferProgressMarks(false);                        // flushes what waits
    zr::emitProgress('!');                                 // written at once again
    zr::emitErrorText("?", 1);
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    close(fd);
    EXPECT_EQ(before, 0);
    // "Adding " is 7 bytes, "oc" is 2 and "=>" with its line end is 3. Nothing had reached the
    // file before the line end.
    EXPECT_EQ(atLineEnd, 12);
    Bytes got = zrtest::readFile(d.file("err"));
    std::string text(got.begin(), got.end());
    EXPECT_EQ(text, "Adding oc=>\n" + std::string(5000, 'x') + "!?");
}

TEST(ReadStream, ReadErrorIsMinusOne) {
    TempDir d;
    writeFile(d.file("f"), Bytes(10, 1));
    StreamPtr s = open(d.file("f"), kRead);
    int wfd = ::open(d.file("f").c_str(), O_WRONLY);
    ASSERT_GE(wfd, 0);
    // The stream keeps its descriptor number, but that number now stands for the write-only
    // opening, so the next refill fails.
    dup2(wfd, (int)s->file.value);  // reads on a write-only descriptor fail
    close(wfd);
    uint8_t b[4];
    uint32_t v;
    EXPECT_EQ(zr::readBytes(*s, b, 4), -1);
    EXPECT_EQ(zr::readBits(*s, &v, 8), -1);
    // Set by hand, since no header has been read that would describe the samples.
    s->sampleWidth = 2;
    s->channels = 2;
    int32_t x[8], y[8];
    int32_t* const ch[2] = {x, y};
    EXPECT_EQ(zr::readFrames(*s, ch, 8), -1);
}

TEST(WriteStream, PositionCountsBufferedBytesAndStartedBytesOfBits) {
    TempDir d;
    StreamPtr s = open(d.file("f"), kWrite);
    Bytes data = randomBytes(64000, 7);
    ASSERT_EQ(zr::writeBytes(*s, data.data(), data.size()), 1);  // exactly one buffer
    // A buffer that is filled exactly is written out at once and does not wait for the next byte.
    EXPECT_EQ(s->bufferCount, 0u);
    EXPECT_EQ(fileSize(d.file("f")), 64000);
    ASSERT_EQ(zr::writeBytes(*s, data.data(), 5), 1);
    zr::writeBits(*s, 5, 3);
    // 64000 bytes in the file, 5 in the buffer and 1 started by three bits.
    EXPECT_EQ(zr::tellStream(*s), 64006u);
    // Five more bits complete that byte as 10100000, or 0xA0, so the position does not move. The
    // single bit after it starts a new byte, which the close pads with zeros to 0x80.
    zr::writeBits(*s, 0, 5);
    EXPECT_EQ(zr::tellStream(*s), 64006u);
    zr::writeBits(*s, 1, 1);
    EXPECT_EQ(zr::tellStream(*s), 64007u);
    EXPECT_EQ(zr::closeStream(*s), 1);
    Bytes f = readFile(d.file("f"));
    ASSERT_EQ(f.size(), 64007u);
    EXPECT_EQ(f[64005], 0xA0);
    EXPECT_EQ(f[64006], 0x80);
}

TEST(WriteStream, RewritingAHeaderInPlace) {
    TempDir d;
    StreamPtr s = open(d.file("f"), kWrite, zr::Crc::off);
    Bytes data = randomBytes(70000, 8);
    // Holds the place of a four-byte header that is overwritten further down.
    ASSERT_EQ(zr::writeInt32(*s, 0), 1);
    ASSERT_EQ(zr::writeBytes(*s, data.data(), data.size()), 1);
    zr::writeBits(*s, 1, 1);
    // 4 + 70000 + 1 = 70005: the pending bit counts as a byte, so the later seek to this position
    // lands behind it.
    uint64_t end = zr::tellStream(*s);
    // The pending bit has to be written out as a padded byte before the position moves; the 0x80
    // checked at the end shows that it was.
    ASSERT_EQ(zr::seekStream(*s, 0, 0), 0);
    ASSERT_EQ(zr::writeInt32(*s, 0x04030201), 1);
    ASSERT_EQ(zr::seekStream(*s, (int64_t)end, 0), 0);
    ASSERT_EQ(zr::writeBytes(*s, "\0", 1), 1);
    EXPECT_EQ(zr::closeStream(*s), 1);
    Bytes f = readFile(d.file("f"));
    ASSERT_EQ(f.size(), 4 + data.size() + 2);
    // The integer is stored with its low byte first, so 0x04030201 reads back as 1, 2, 3, 4.
    EXPECT_EQ((Bytes{f[0], f[1], f[2], f[3]}), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(f[4 + data.size()], 0x80);
}

TEST(WriteStream, CrcCoversWhatLeftTheBufferSinceTheLastSeek) {
    TempDir d;
    StreamPtr s = open(d.file("f"), kWrite);
    Bytes data = randomBytes(200000, 9);
    // 777 does not divide 64000, so some pieces straddle a write-out. The last piece is 311 bytes
    // long.
    for (size_t i = 0; i < data.size(); i += 777)
        ASSERT_EQ(zr::writeBytes(*s, data.data() + i, std::min<size_t>(777, data.size() - i)), 1);
    // Three write-outs cover 192000 bytes; the CRC must also take in the 8000 that are still
    // buffered.
    EXPECT_EQ(zr::finishCrc(*s), referenceCrc(data.data(), data.size()));
    EXPECT_EQ(zr::closeStream(*s), 1);
    EXPECT_EQ(readFile(d.file("f")), data);
}

TEST(FinishCrc, UntouchedStreamGivesZero) {
    TempDir d;
    writeFile(d.file("f"), {1, 2});
    // The register is still all ones, and its complement is 0. The temporary pointer lives until
    // the end of the full expression, so the stream is open while finishCrc runs.
    EXPECT_EQ(zr::finishCrc(*open(d.file("f"), kRead)), 0u);
    EXPECT_EQ(zr::finishCrc(*open(d.file("g"), kWrite)), 0u);
    EXPECT_EQ(zr::finishCrc(*open("NULL", kWrite)), 0u);
}

// Fault injection and a full device: the error latches, every later
// write-out and flush fails, close fails but still closes.
TEST(WriteError, LatchesAndCloseReportsIt) {
    TempDir d;
    Bytes data = randomBytes(64000, 10);
    // Arms the injected fault so that the second write-out fails. Each block of 64000 bytes fills
    // the buffer exactly and forces one write-out.
    zr::failWritesAfter(2);
    StreamPtr s = open(d.file("f"), kWrite);
    EXPECT_EQ(zr::writeBytes(*s, data.data(), data.size()), 1);  // first write-out passes
    EXPECT_EQ(zr::writeBytes(*s, data.data(), data.size()), 0);  // second fails
    // The injection is off from here on, so the failures below come from the latched error alone.
    zr::failWritesAfter(0);
    EXPECT_EQ(s->ioError, 1);
    EXPECT_EQ(zr::writeBytes(*s, data.data(), 10), 1);  // only buffered
    EXPECT_EQ(zr::flushStream(*s), 0);
    EXPECT_EQ(zr::writeBytes(*s, data.data(), data.size()), 0);
    EXPECT_EQ(zr::writeRice(*s, 3, 1), 0);
    EXPECT_EQ(zr::closeStream(*s), 0);
    EXPECT_FALSE(s->file.valid());
    EXPECT_EQ(zr::closeStream(*s), 0);  // again: harmless
    // Only the first write-out reached the file; nothing was added after the error.
    EXPECT_EQ(fileSize(d.file("f")), 64000);
}

TEST(WriteError, FullDeviceFailsAtClose) {
    // On Linux this device can be opened for writing, but each write to it fails as if the disk
    // were full.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    StreamPtr s = open("/dev/full", kWrite);
    ASSERT_TRUE(s);
    // Three bytes fit in the buffer, so this succeeds and the error shows only when the close
    // writes them out.
    EXPECT_EQ(zr::writeBytes(*s, "abc", 3), 1);
    zr::writeBits(*s, 1, 1);
    EXPECT_EQ(zr::closeStream(*s), 0);
    EXPECT_EQ(s->ioError, 1);
    EXPECT_FALSE(s->file.valid());
}

TEST(WriteError, FlushOfPendingBitsIntoAFullBufferWritesOutFirst) {
    TempDir d;
    StreamPtr s = open(d.file("f"), kWrite, zr::Crc::on, 8);
    ASSERT_EQ(zr::writeBytes(*s, "1234567", 7), 1);  // one byte of room
    zr::writeBits(*s, 0xABCDE, 20);                  // three pending bytes
    // Seven buffered bytes and three pending ones make 10, more than the 8 the buffer holds. The
    // flush must therefore write out part of them before it can store the rest.
    ASSERT_EQ(zr::flushStream(*s), 1);
    EXPECT_EQ(zr::closeStream(*s), 1);
    // The 20 bits give 0xAB, 0xCD and the half byte 0xE, which is padded with zeros to 0xE0.
    EXPECT_EQ(readFile(d.file("f")), (Bytes{'1', '2', '3', '4', '5', '6', '7', 0xAB, 0xCD, 0xE0}));
}

}  // namespace
