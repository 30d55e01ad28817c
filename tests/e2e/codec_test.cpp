// WAV files through the coding levels end to end, one table for every codec:
// every level restores the files in both programs and across them, damaged
// entries of every method end the run with their message and leave no file,
// a file that does not pay is stored (and the archive cut to its logical
// end), and levels 0 and 1 agree across builds.
#include <gtest/gtest.h>

#include "e2e/e2e_support.h"
#include "support/signals.h"

namespace zre2e {
namespace {

// Packs generated WAV files, unpacks them again and compares the bytes, so the coded form itself
// is not checked against fixed data. Only the stored fallback is compared with a hand-made
// archive, which is why that file gets this fixed time: the time is part of the entry. The Codec
// tests run once per program, while CodecBuilds runs both programs on one file and compares their
// archives.
constexpr uint32_t kT1 = 1000000000;

zrtest::WavShape shape(int bits, int channels, int rate) {
    zrtest::WavShape s;
    s.bitsPerSample = bits;
    s.channels = channels;
    s.sampleRate = rate;
    return s;
}

class Codec : public ::testing::TestWithParam<Program> {
protected:
    Program p() const { return GetParam(); }
    zrtest::TempDir dir;
    Result zr(const std::vector<std::string>& args) { return run(p(), dir.path, args); }
};

const char* const kTags[6] = {"0CPY", "1DIF", "2SLP", "3NLP", "4ALP", "5ELP"};

Program otherThan(Program p) { return p == Program::Zr32 ? Program::Zr16 : Program::Zr32; }

struct File {
    std::string name;
    Bytes bytes;
};

// Chunks before and after the data, an 18-byte format chunk, a partial last
// frame, a one-frame file, quiet noise and the synthetic set of every format.
std::vector<File> codecInputs() {
    zrtest::WavShape withList = shape(16, 2, 44100);
    withList.before = {{"LIST", Bytes(14, 'i')}};
    withList.after = {{"id3 ", Bytes(5, 'x')}};
    zrtest::WavShape longFmt = shape(16, 1, 22050);
    longFmt.fmtExtra = 2;
    Bytes ramp;
    for (int j = 0; j < 2001; ++j) ramp.push_back((uint8_t)(j * 13 + (j >> 4)));
    std::vector<File> files = {
        {"S16.WAV", zrtest::makeWav(withList, zrtest::music(6000, 2, 16, 1))},
        {"M8.WAV", zrtest::makeWav(shape(8, 1, 8000), zrtest::music(5001, 1, 8, 2))},
        {"ODD.WAV", zrtest::makeWavRaw(shape(16, 2, 22050), randomBytes(1023, 3))},
        {"RAMP.WAV", zrtest::makeWavRaw(longFmt, ramp)},
        {"SHORT.WAV", zrtest::makeWav(shape(16, 1, 11025), zrtest::music(1, 1, 16, 4))},
        {"QUIET.WAV", zrtest::makeWav(shape(16, 2, 44100), zrtest::noise(5000, 2, 16, 6, 3))},
    };
    int i = 0;
    for (const zrtest::Signal& s : zrtest::syntheticSet()) {
        char name[16];
        std::snprintf(name, sizeof name, "S%03d.WAV", i++);
        files.push_back({name, zrtest::makeWav(shape(s.bits, s.channels, 44100), s.samples)});
    }
    return files;
}

TEST_P(Codec, EveryLevelRestoresTheFilesInBothPrograms) {
    zrtest::TempDir src;
    const std::vector<File> files = codecInputs();
    const int count = (int)files.size();
    for (const File& f : files) {
        writeFile(src.file(f.name), f.bytes);
        setMtime(src.file(f.name), kT1);
    }
    for (int level = 1; level <= 5; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        std::remove(src.file("ARC.ZR").c_str());
        Result r = run(p(), src.path, {"a", "-c" + std::to_string(level), "ARC", "*.WAV"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(kTags[level]), std::string::npos) << r.err;
        // Each program tests the archive; the other one extracts it.
        for (Program tester : {p(), otherThan(p())}) {
            r = run(tester, src.path, {"t", "ARC"});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(r.err.ends_with(summary(count))) << r.err;
        }
        r = run(p(), src.path, {"l", "ARC", "S16.WAV"});
        EXPECT_NE(r.out.find("16-bit Stereo 44100\n"), std::string::npos) << r.out;
        for (const std::string& n : listDir(dir.path)) std::remove(dir.file(n).c_str());
        writeFile(dir.file("ARC.ZR"), readFile(src.file("ARC.ZR")));
        r = run(otherThan(p()), dir.path, {"x", "ARC"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.err.ends_with(summary(count))) << r.err;
        for (const File& f : files) {
            EXPECT_EQ(readFile(dir.file(f.name)), f.bytes) << f.name;
            EXPECT_EQ(mtimeOf(dir.file(f.name)), kT1);
        }
    }
}

// The packed data of an archive's first entry begin behind its L + 22 byte
// header.
size_t dataStart(const Bytes& arc) { return arc.empty() ? 0 : (size_t)arc[0] + 22; }

// One damaged entry per row: the file Z.WAV packed at a level, its archive
// changed, then x (and t) run on it.
struct Damage {
    const char* what;
    int level;
    int bits, channels, frames;  // Z.WAV: silence, or music with frames < 0
    // The entry's last two data bytes (before the archive's end marker) and
    // what replaces them; {0, 0} with a header byte instead (see below).
    uint8_t was[2], now[2];
    int headerByte;       // >= 0: the byte of the copied WAV header set to 3
    uint64_t sizeLimit;   // > 0: extraction under this file size limit
    std::string message;  // how the error stream ends
    bool alsoTest;        // t ends the same way
};

TEST_P(Codec, DamagedEntriesEndTheRunAndLeaveNoFile) {
    const std::string unknown = "\nError: Unknown block type encountered -- Corrupt ZR archive.\n";
    const std::string corrupt = "\nError: Corrupt ZR archive.\n";
    const std::string diskWrite = "\nError: Disk write error.\n";
    const Damage rows[] = {
        // A zero block and the end item; type 9 (000011) in their place.
        {"1DIF type 9", 1, 16, 1, 256, {0x20, 0x80}, {0x0C, 0x80}, -1, 0, unknown, true},
        // A zero block and the end item; type 10 (000001 0) in their place.
        {"4ALP type 10", 4, 16, 1, 570, {0x30, 0xC0}, {0x04, 0x00}, -1, 0, unknown, true},
        // The length item and a zero block; type 21 (00000000001 1).
        {"5ELP type 21", 5, 8, 1, 570, {0x08, 0x08}, {0x00, 0x30}, -1, 0, unknown, true},
        // A shift item (0000010) whose value runs on to the end of the data.
        {"5ELP shift to the end", 5, 8, 1, 570, {0x08, 0x08}, {0x04, 0x00}, -1, 0, unknown, false},
        // Three channels in the copied header: the decoder cannot copy it back.
        {"1DIF header", 1, 16, 2, -3000, {}, {}, 22, 0, corrupt, true},
        {"2SLP header", 2, 16, 2, -3000, {}, {}, 22, 0, corrupt, true},
        {"5ELP header", 5, 16, 2, -3000, {}, {}, 22, 0, corrupt, true},
        // The restored file may not grow past 50000 bytes.
        {"1DIF full disk", 1, 16, 2, -40000, {}, {}, -1, 50000, diskWrite, false},
        {"3NLP full disk", 3, 16, 2, -40000, {}, {}, -1, 50000, diskWrite, false},
        {"5ELP full disk", 5, 16, 2, -40000, {}, {}, -1, 50000, diskWrite, false},
    };
    for (const Damage& d : rows) {
        SCOPED_TRACE(d.what);
#ifdef _WIN32
        if (d.sizeLimit) continue;  // a file size limit is a POSIX resource limit
#endif
        zrtest::TempDir work;
        const int frames = d.frames < 0 ? -d.frames : d.frames;
        const std::vector<int32_t> samples = d.frames < 0 ? zrtest::music(frames, d.channels, d.bits, 9)
                                                          : std::vector<int32_t>(
                                                                (size_t)frames * (size_t)d.channels, 0);
        writeFile(work.file("Z.WAV"), zrtest::makeWav(shape(d.bits, d.channels, 44100), samples));
        Result r = run(p(), work.path, {"a", "-c" + std::to_string(d.level), "ARC", "Z.WAV"});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_NE(r.err.find(kTags[d.level]), std::string::npos) << r.err;
        Bytes arc = readFile(work.file("ARC.ZR"));
        ASSERT_GE(arc.size(), dataStart(arc) + 47);  // header, two data bytes, end marker
        if (d.headerByte >= 0) {
            arc[dataStart(arc) + (size_t)d.headerByte] = 3;
        } else if (d.sizeLimit == 0) {
            ASSERT_EQ(arc[arc.size() - 3], d.was[0]);
            ASSERT_EQ(arc[arc.size() - 2], d.was[1]);
            arc[arc.size() - 3] = d.now[0];
            arc[arc.size() - 2] = d.now[1];
        }
        writeFile(work.file("ARC.ZR"), arc);
        std::remove(work.file("Z.WAV").c_str());

        Options options;
        options.fileSizeLimit = d.sizeLimit;
        r = run(p(), work.path, {"x", "ARC"}, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.err.ends_with(d.message)) << r.err;
        // Neither the entry's file nor the temporary file it was written to.
        EXPECT_EQ(listDir(work.path), std::vector<std::string>{"ARC.ZR"});
        if (d.alsoTest) {
            r = run(p(), work.path, {"t", "ARC"});
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(r.err.ends_with(d.message)) << r.err;
        }
    }
}

TEST_P(Codec, FileThatDoesNotPayIsStoredAndTheArchiveCut) {
    const Bytes noise = zrtest::makeWav(shape(8, 1, 8000), zrtest::noise(6000, 1, 8, 127, 5));
    writeFile(dir.file("NOISE.WAV"), noise);
    setMtime(dir.file("NOISE.WAV"), kT1);
    Result r = zr({"a", "-c1", "ARC", "NOISE.WAV"});
    EXPECT_EQ(r.status, 0);
    const uint32_t size = (uint32_t)noise.size();
    const std::string coded = ruler(size) + "Adding     NOISE.WAV    1DIF ";
    const std::string stored = "\rAdding     NOISE.WAV    0CPY " + std::string(dots(size), 'c') +
                               "\r=> (100%)  \n" + summary(1);
    EXPECT_EQ(r.err.substr(0, coded.size()), coded);
    EXPECT_TRUE(r.err.ends_with(stored)) << r.err;
    // The stored form is shorter than the coded one it replaced: nothing of
    // that stays behind the end marker.
    EXPECT_EQ(readFile(dir.file("ARC.ZR")), archiveBytes({storedEntry("NOISE.WAV", noise, kT1)}));
}

TEST_P(Codec, CodedEntriesAreCopiedAndDeletedLikeAnyOther) {
    const Bytes song = zrtest::makeWav(shape(16, 2, 44100), zrtest::music(4000, 2, 16, 6));
    writeFile(dir.file("SONG.WAV"), song);
    writeFile(dir.file("OTHER"), {1, 2});
    ASSERT_EQ(zr({"a", "-c3", "ARC", "SONG.WAV"}).status, 0);
    const Bytes first = readFile(dir.file("ARC.ZR"));
    ASSERT_EQ(zr({"a", "-c0", "ARC", "OTHER"}).status, 0);
    ASSERT_EQ(zr({"d", "ARC", "OTHER"}).status, 0);
    EXPECT_EQ(readFile(dir.file("ARC.ZR")), first);
}

TEST(CodecBuilds, LevelsZeroAndOneAgreeAcrossProgramsAndOneIsTheDefault) {
    zrtest::TempDir dir;
    writeFile(dir.file("S.WAV"), zrtest::makeWav(shape(16, 2, 44100), zrtest::music(5000, 2, 16, 7)));
    for (const char* level : {"-c0", "-c1"}) {
        ASSERT_EQ(run(Program::Zr32, dir.path, {"a", level, "A32", "S.WAV"}).status, 0);
        ASSERT_EQ(run(Program::Zr16, dir.path, {"a", level, "A16", "S.WAV"}).status, 0);
        EXPECT_EQ(readFile(dir.file("A32.ZR")), readFile(dir.file("A16.ZR"))) << level;
        std::remove(dir.file("A32.ZR").c_str());
        std::remove(dir.file("A16.ZR").c_str());
    }
    // Level 1 is the default.
    ASSERT_EQ(run(Program::Zr32, dir.path, {"a", "-c1", "ONE", "S.WAV"}).status, 0);
    ASSERT_EQ(run(Program::Zr32, dir.path, {"a", "DEF", "S.WAV"}).status, 0);
    EXPECT_EQ(readFile(dir.file("DEF.ZR")), readFile(dir.file("ONE.ZR")));
}

INSTANTIATE_TEST_SUITE_P(Programs, Codec, ::testing::Values(Program::Zr32, Program::Zr16),
                         [](const auto& info) { return std::string(programName(info.param)); });

}  // namespace
}  // namespace zre2e
