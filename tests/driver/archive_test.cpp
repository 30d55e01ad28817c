// Entry headers: the reading checks as a table, the bytes written, and the
// copy (normalising for known methods, byte for byte for others).
#include "driver/archive.h"

#include <gtest/gtest.h>

#include <string>

#include "driver/driver.h"
#include "driver/fatal.h"
#include "support/wav.h"

namespace zr {
namespace {

using zrtest::Bytes;

// Builds a header without checking the values, so a test can also make ones the reader must
// refuse. With a four-character tag it takes 22 bytes plus the name: "X.WAV" gives 27.
Bytes header(const std::string& name, uint8_t version, const std::string& tag, uint32_t original,
             uint32_t packed, uint32_t time, uint32_t crc) {
    Bytes b;
    // The length has one byte: 255 is the longest name, and 256 would be stored as 0, which reads
    // as the end marker.
    b.push_back((uint8_t)name.size());
    for (char ch : name + (char)version + tag) b.push_back((uint8_t)ch);
    // Each field goes out lowest byte first, so 0x01234567 becomes 67 45 23 01.
    for (uint32_t v : {original, packed, time, crc})
        for (int i = 0; i < 4; ++i) b.push_back((uint8_t)(v >> (8 * i)));
    return b;
}

class ArchiveFile : public ::testing::Test {
protected:
    zrtest::TempDir dir;
    // Every call rewrites the same A.ZR, so finish with one stream before opening the next.
    StreamPtr open(const Bytes& bytes) {
        zrtest::writeFile(dir.file("A.ZR"), bytes);
        return StreamPtr(openStream(dir.file("A.ZR").c_str(), StreamMode::read, Crc::off, kBufferSize));
    }
    // The message readEntryHeader ends the run with, or "" when it returns.
    std::string readOutcome(Stream& s, int* result) {
        // When readEntryHeader throws, *result keeps the value the caller gave it.
        try {
            *result = readEntryHeader(s);
            return "";
        } catch (const FatalError& e) {
            return e.message;
        }
    }
};

TEST_F(ArchiveFile, ReadingChecksTheHeader) {
    const std::string corrupt = "Error: Corrupt ZR archive.\n";
    const std::string newer = "Error: Unsupported ZR archive.  Try a newer version of ZR.\n";
    // Byte 0 is the length, 1 to 5 the name, 6 the version, 7 to 10 the tag and 11 to 26 the
    // fields. The cuts at 3, 6 and 9 bytes thus end after "X.", before the version and after two
    // characters of the tag.
    const Bytes good = header("X.WAV", 0, "0CPY", 1, 1, 2, 3);
    struct Case {
        const char* what;
        Bytes bytes;
        int result;
        std::string message;
    };
    // Versions 1 and 4 count as newer, 5 and 127 as corrupt, while 0x80 and 0xFF are accepted. For
    // tags 7 and 9 the digit is enough, but 2 needs its exact letters. A bad tag outweighs a newer
    // version, as the row with version 2 and "2SLQ" shows. The \xB0 literal is split because the
    // escape would otherwise take the C as another hex digit.
    const std::vector<Case> cases = {
        {"end marker", {0}, 0, ""},
        {"no end marker", {}, 0, ""},
        {"plain", good, 1, ""},
        {"version 0x80", header("X", 0x80, "0CPY", 0, 0, 0, 0), 1, ""},
        {"version 0xFF", header("X", 0xFF, "0CPY", 0, 0, 0, 0), 1, ""},
        {"version 1", header("X", 1, "0CPY", 0, 0, 0, 0), 0, newer},
        {"version 4", header("X", 4, "5ELP", 0, 0, 0, 0), 0, newer},
        {"version 5", header("X", 5, "0CPY", 0, 0, 0, 0), 0, corrupt},
        {"version 127", header("X", 127, "0CPY", 0, 0, 0, 0), 0, corrupt},
        {"tag 7XYZ", header("X", 0, "7XYZ", 0, 0, 0, 0), 1, ""},
        {"tag 9___", header("X", 0, "9___", 0, 0, 0, 0), 1, ""},
        {"tag 2SLQ", header("X", 0, "2SLQ", 0, 0, 0, 0), 0, corrupt},
        {"tag 0cpy", header("X", 0, "0cpy", 0, 0, 0, 0), 0, corrupt},
        {"tag XCPY", header("X", 0, "XCPY", 0, 0, 0, 0), 0, corrupt},
        {"tag /CPY", header("X", 0, "/CPY", 0, 0, 0, 0), 0, corrupt},
        {"tag \\xB0CPY",
         header("X", 0,
                "\xB0"
                "CPY",
                0, 0, 0, 0),
         0, corrupt},
        {"newer and corrupt tag", header("X", 2, "2SLQ", 0, 0, 0, 0), 0, corrupt},
        {"cut in the name", Bytes(good.begin(), good.begin() + 3), 0, corrupt},
        {"cut after the name", Bytes(good.begin(), good.begin() + 6), 0, corrupt},
        {"cut in the tag", Bytes(good.begin(), good.begin() + 9), 0, corrupt},
        {"cut in the fields", Bytes(good.end() - 1 - 16, good.end() - 1), 0, corrupt},
        {"cut in the crc", Bytes(good.begin(), good.end() - 1), 0, corrupt},
    };
    for (const Case& c : cases) {
        StreamPtr s = open(c.bytes);
        ASSERT_TRUE(s);
        int result = -1;
        EXPECT_EQ(readOutcome(*s, &result), c.message) << c.what;
        if (c.message.empty()) {
            EXPECT_EQ(result, c.result) << c.what;
        }
    }
}

// Three headers are read in a row although the first claims 0x01234567 packed bytes:
// readEntryHeader does not pass over the data, so callers must copy or skip it first.
TEST_F(ArchiveFile, ReadingFillsTheEntryFields) {
    Bytes b = header("lower.wav", 0, "3NLP", 0x89ABCDEF, 0x01234567, 0xFEDCBA98, 0x76543210);
    std::string longName(255, 'n');
    Bytes l = header(longName, 0, "7___", 0, 0, 0, 0);
    b.insert(b.end(), l.begin(), l.end());
    // The explicit length 4 keeps the part behind the NUL. The reader then reports length 4 for a
    // name that ends after "AB" as a C string.
    Bytes withNul = header(std::string("AB\0C", 4), 0, "0CPY", 0, 0, 0, 0);
    b.insert(b.end(), withNul.begin(), withNul.end());
    StreamPtr s = open(b);
    ASSERT_EQ(readEntryHeader(*s), 1);
    EXPECT_STREQ(s->name, "LOWER.WAV");
    EXPECT_EQ(s->method, 3);
    EXPECT_EQ(s->originalSize, 0x89ABCDEFu);
    EXPECT_EQ(s->packedSize, 0x01234567u);
    EXPECT_EQ(s->dateTime, 0xFEDCBA98u);
    EXPECT_EQ(s->crc, 0x76543210u);
    int length = 0;
    ASSERT_EQ(readEntryHeader(*s, &length), 1);
    EXPECT_EQ(std::string(s->name), std::string(255, 'N'));
    EXPECT_EQ(length, 255);
    EXPECT_EQ(s->method, 7);
    ASSERT_EQ(readEntryHeader(*s, &length), 1);
    EXPECT_STREQ(s->name, "AB");
    EXPECT_EQ(length, 4);
    EXPECT_EQ(readEntryHeader(*s), 0);
}

TEST_F(ArchiveFile, CopyNormalisesKnownMethodsAndKeepsOthersByteForByte) {
    struct Case {
        Bytes in, out;
    };
    // Original size 3 and packed size 5 differ, so a copy that counted by the wrong field would
    // not move the five data bytes appended below.
    const std::vector<Case> cases = {
        {header("lower", 0x80, "3NLP", 3, 5, 77, 99), header("LOWER", 0, "3NLP", 3, 5, 77, 99)},
        {header("seven", 0x80, "7XYZ", 3, 5, 77, 99), header("seven", 0x80, "7XYZ", 3, 5, 77, 99)},
        {header("Fut.wav", 0, "9\x01\xff ", 3, 5, 77, 99),
         header("Fut.wav", 0, "9\x01\xff ", 3, 5, 77, 99)},
    };
    for (const Case& c : cases) {
        Bytes b = c.in;
        for (uint8_t v : {1, 2, 3, 4, 5}) b.push_back(v);
        b.push_back(0);
        StreamPtr in = open(b);
        StreamPtr out(openStream(dir.file("B.ZR").c_str(), StreamMode::write, Crc::off, kBufferSize));
        ASSERT_TRUE(in && out);
        ASSERT_EQ(readEntryHeader(*in), 1);
        copyEntry(*in, *out);
        EXPECT_EQ(readEntryHeader(*in), 0);  // the copy left the reader at the next header
        writeEndMarker(*out);
        // The output must be closed before the file is read back, or bytes still in its buffer
        // could be missing.
        ASSERT_EQ(closeStream(*out), 1);
        Bytes expected = c.out;
        for (uint8_t v : {1, 2, 3, 4, 5, 0}) expected.push_back(v);
        EXPECT_EQ(zrtest::readFile(dir.file("B.ZR")), expected);
    }
}

TEST_F(ArchiveFile, CopyOfDataThatEndEarlyIsAReadError) {
    // The header promises ten packed bytes and one follows. The output is a null sink, so the
    // error comes from the reading side.
    Bytes b = header("X", 0, "0CPY", 10, 10, 0, 0);
    b.push_back(1);
    StreamPtr in = open(b);
    StreamPtr out(openNullSink(Crc::off, kBufferSize));
    ASSERT_EQ(readEntryHeader(*in), 1);
    try {
        copyEntry(*in, *out);
        FAIL() << "no error";
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.message, "\nError: Disk read error.\n");
    }
}

TEST_F(ArchiveFile, SkipMovesPastThePackedData) {
    Bytes b = header("A", 0, "0CPY", 3, 3, 0, 0);
    // If the skip fell short, a 9 would be taken for the length of the next name.
    b.insert(b.end(), {9, 9, 9});
    Bytes second = header("B", 0, "1DIF", 0, 0, 0, 0);
    b.insert(b.end(), second.begin(), second.end());
    b.push_back(0);
    StreamPtr s = open(b);
    ASSERT_EQ(readEntryHeader(*s), 1);
    skipEntry(*s);
    ASSERT_EQ(readEntryHeader(*s), 1);
    EXPECT_STREQ(s->name, "B");
    EXPECT_EQ(readEntryHeader(*s), 0);
}

TEST(MethodTag, TheTenTags) {
    const char* expected[10] = {"0CPY", "1DIF", "2SLP", "3NLP", "4ALP",
                                "5ELP", "6___", "7___", "8___", "9___"};
    // The index is the method number, which is also the first character of its tag.
    for (int m = 0; m < 10; ++m) EXPECT_STREQ(methodTag[m], expected[m]);
}

}  // namespace
}  // namespace zr
