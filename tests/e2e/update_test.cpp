// Commands a and d end to end: archive bytes, progress lines, replacing and
// keeping entries, duplicates, the temporary names, and the failures of
// updating (write errors, no free name, short archives).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "e2e/e2e_support.h"

namespace zre2e {
namespace {

constexpr uint32_t kT1 = 1000000000;  // 2001-09-09 01:46:40 UTC
constexpr uint32_t kT2 = 1200000000;

class Update : public ::testing::TestWithParam<Program> {
protected:
    Program p() const { return GetParam(); }
    zrtest::TempDir dir;
    Result zr(const std::vector<std::string>& args, const Options& o = {}) {
        return run(p(), dir.path, args, o);
    }
    void file(const std::string& name, const Bytes& data, uint32_t time = kT1) {
        writeFile(dir.file(name), data);
        setMtime(dir.file(name), time);
    }
    Bytes archive() { return readFile(dir.file("ARC.ZR")); }
    std::string addOut(const std::string& verb, int level = 0) {
        return banner(p()) + "Using compression level " + std::to_string(level) + "\n" +
               archiveLine(verb, "ARC.ZR");
    }
    // Every name in the directory that a run may have left behind.
    bool noTempFiles() {
        for (const std::string& n : listDir(dir.path))
            if (n.rfind("rqtmp", 0) == 0) return false;
        return true;
    }
};

TEST_P(Update, AddCreatesTheArchiveInSearchOrder) {
    const Bytes a = randomBytes(200000, 1), b = randomBytes(5000, 2);
    file("b.bin", b, kT2);
    file("A.BIN", a);
    file("c", {});
    Result r = zr({"a", "-c0", "ARC", "*.*"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, addOut("Creating"));
    EXPECT_EQ(r.err, storedAddLine("A.BIN", 200000) + storedAddLine("B.BIN", 5000) +
                         storedAddLine("C", 0) + summary(3));
    EXPECT_EQ(archive(), archiveBytes({storedEntry("A.BIN", a, kT1), storedEntry("B.BIN", b, kT2),
                                       storedEntry("C", {}, kT1)}));
    EXPECT_TRUE(noTempFiles());
}

TEST_P(Update, FilesThatAreNotEightOrSixteenBitPcmAreStoredAtEveryLevel) {
    zrtest::WavSpec spec;
    spec.bitsPerSample = 24;
    file("deep.wav", zrtest::makeWavRaw(spec, randomBytes(3000, 3)));
    spec.bitsPerSample = 16;
    spec.formatTag = 3;
    file("float.wav", zrtest::makeWavRaw(spec, randomBytes(3000, 4)));
    file("text.wav", {'n', 'o', 't', ' ', 'a', ' ', 'w', 'a', 'v'});
    ASSERT_EQ(zr({"a", "-c0", "ZERO", "*.WAV"}).status, 0);
    const Bytes stored = readFile(dir.file("ZERO.ZR"));
    for (int level = 1; level <= 5; ++level) {
        std::remove(dir.file("ARC.ZR").c_str());
        Result r = zr({"a", "-c" + std::to_string(level), "ARC", "*.WAV"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, addOut("Creating", level));
        EXPECT_EQ(archive(), stored) << level;
        EXPECT_EQ(r.err.find("Adding     DEEP.WAV     0CPY "), 29 + dots(3044) + 1u) << r.err;
    }
}

TEST_P(Update, EmptyFileHasOneDotOneMarkAndCrcZero) {
    file("E", {});
    Result r = zr({"a", "-c0", "ARC", "E"});
    EXPECT_EQ(r.err, std::string(29, ' ') + ".\rAdding     E            0CPY c\r=> (\?\?\?\?)\n" +
                         summary(1));
    Entry e = storedEntry("E", {}, kT1);
    e.crc = 0;
    EXPECT_EQ(archive(), archiveBytes({e}));
}

TEST_P(Update, NameOfTwoHundredFiftyFiveCharacters) {
    const std::string name(255, 'n'), upper(255, 'N');
    file(name, {1, 2});
    Result r = zr({"a", "-c0", "ARC", name});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, storedAddLine(upper, 2) + summary(1));
    const Bytes bytes = archive();
    EXPECT_EQ(bytes, archiveBytes({storedEntry(upper, {1, 2}, kT1)}));
    EXPECT_EQ(bytes[0], 255);
    std::remove(dir.file(name).c_str());
    r = zr({"x", "ARC"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readFile(dir.file(upper)), (Bytes{1, 2}));
}

TEST_P(Update, RulerHasAtMostFortyDots) {
    EXPECT_EQ(dots(163839), 40);
    EXPECT_EQ(dots(163840), 21);
    file("F40", Bytes(163839, 7));
    file("F21", Bytes(163840, 8));
    Result r = zr({"a", "-c0", "ARC", "F40", "F21"});
    EXPECT_EQ(r.err, storedAddLine("F40", 163839) + storedAddLine("F21", 163840) + summary(2));
}

TEST_P(Update, AddingReplacesEntriesOfTheSameNameAndKeepsTheOthersBehind) {
    const Bytes oldX = randomBytes(100, 5), oldY = randomBytes(70000, 6);
    writeFile(dir.file("ARC.ZR"),
              archiveBytes({storedEntry("X", oldX, kT2), storedEntry("Y.WAV", oldY, kT2)}));
    const Bytes newY = randomBytes(300, 7), z = randomBytes(10, 8);
    file("y.wav", newY);
    file("z", z);
    Result r = zr({"a", "-c0", "ARC", "y.wav", "z"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, addOut("Updating"));
    EXPECT_EQ(r.err, storedAddLine("Y.WAV", 300) + storedAddLine("Z", 10) + summary(2));
    EXPECT_EQ(archive(), archiveBytes({storedEntry("Y.WAV", newY, kT1), storedEntry("Z", z, kT1),
                                       storedEntry("X", oldX, kT2)}));
    EXPECT_TRUE(noTempFiles());
}

TEST_P(Update, DuplicateBaseNamesAreSkippedWithAWarning) {
    mkdir(dir.file("sub").c_str(), 0777);
    file("x.bin", {1});
    file("sub/x.bin", {2});
    Result r = zr({"a", "-c0", "ARC", "x.bin", "sub/x.bin", "sub\\X.BIN"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, storedAddLine("X.BIN", 1) +
                         "Warning: Duplicate filename 'SUB\\X.BIN' (skipping)\n"
                         "Warning: Duplicate filename 'SUB\\X.BIN' (skipping)\n" +
                         summary(1));
    EXPECT_EQ(archive(), archiveBytes({storedEntry("X.BIN", {1}, kT1)}));
}

TEST_P(Update, AddingNothingLeavesTheArchiveAsItWas) {
    const Bytes old = archiveBytes({storedEntry("X", {1, 2}, kT2)});
    writeFile(dir.file("ARC.ZR"), old);
    setMtime(dir.file("ARC.ZR"), 123456789);
    Result r = zr({"a", "ARC", "*.XYZ"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, addOut("Updating", 1));
    EXPECT_EQ(r.err, summary(0));
    EXPECT_EQ(archive(), old);
    EXPECT_EQ(mtimeOf(dir.file("ARC.ZR")), 123456789);
    EXPECT_TRUE(noTempFiles());
}

TEST_P(Update, DeleteNamesEachEntryAndKeepsTheRest) {
    const Entry a = storedEntry("A", {1}, kT1), b = storedEntry("B.WAV", {2}, kT1),
                c = storedEntry("C", {3}, kT1);
    writeFile(dir.file("ARC.ZR"), archiveBytes({a, b, c}));
    Result r = zr({"d", "arc", "b.wav."});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, banner(p()) + archiveLine("Deleting from", "ARC.ZR") + "Deleting   B.WAV\n");
    EXPECT_EQ(r.err, summary(1));
    EXPECT_EQ(archive(), archiveBytes({a, c}));

    setMtime(dir.file("ARC.ZR"), 123456789);
    r = zr({"d", "ARC", "NONE"});
    EXPECT_EQ(r.err, summary(0));
    EXPECT_EQ(archive(), archiveBytes({a, c}));
    EXPECT_EQ(mtimeOf(dir.file("ARC.ZR")), 123456789);

    r = zr({"d", "ARC", "*"});
    EXPECT_EQ(r.out, banner(p()) + archiveLine("Deleting from", "ARC.ZR") + "Deleting   A\n" +
                         "Deleting   C\n");
    EXPECT_EQ(r.err, summary(2));
    EXPECT_FALSE(exists(dir.file("ARC.ZR")));  // no entries left: no archive
    EXPECT_TRUE(listDir(dir.path).empty());
}

TEST_P(Update, CopiedEntriesAreNormalised) {
    Entry odd = storedEntry("lower.x", {9, 9}, kT1);
    odd.tag = "7XYZ";
    odd.version = 0x80;
    writeFile(dir.file("ARC.ZR"), archiveBytes({odd, storedEntry("GONE", {1}, kT1)}));
    ASSERT_EQ(zr({"d", "ARC", "GONE"}).status, 0);
    Entry normal = odd;
    normal.name = "LOWER.X";
    normal.tag = "7___";
    normal.version = 0;
    EXPECT_EQ(archive(), archiveBytes({normal}));
}

TEST_P(Update, TemporaryNamesNeverReplaceExistingFiles) {
    const Bytes precious = randomBytes(50, 9);
    writeFile(dir.file("rqtmp0.OOO"), precious);
    chmod(dir.file("rqtmp0.OOO").c_str(), 0);
    writeFile(dir.file("RQTMP1.ooo"), precious);  // taken too: names are found case-insensitively
    writeFile(dir.file("ARC.ZR"), archiveBytes({storedEntry("OLD", {1}, kT2)}));
    file("new", {2});
    Result r = zr({"a", "-c0", "ARC", "NEW"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(archive(), archiveBytes({storedEntry("NEW", {2}, kT1), storedEntry("OLD", {1}, kT2)}));
    EXPECT_EQ(readFile(dir.file("rqtmp0.OOO")), precious);
    EXPECT_EQ(readFile(dir.file("RQTMP1.ooo")), precious);
    EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{"ARC.ZR", "RQTMP1.ooo", "new", "rqtmp0.OOO"}));
}

TEST_P(Update, NoFreeTemporaryName) {
    const Bytes old = archiveBytes({storedEntry("OLD", {1}, kT2)});
    writeFile(dir.file("ARC.ZR"), old);
    file("new", {2});
    for (int i = 1; i < 1000; ++i) writeFile(dir.file("rqtmp" + std::to_string(i) + ".OOO"), {});
    // The temporary archive takes rqtmp0; nothing is left to move the old one to.
    Result r = zr({"a", "-c0", "ARC", "NEW"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, addOut("Updating"));
    EXPECT_EQ(r.err, "Error: Cannot rename file.\n");
    EXPECT_EQ(archive(), old);
    EXPECT_FALSE(exists(dir.file("rqtmp0.OOO")));

    writeFile(dir.file("rqtmp0.OOO"), {});
    for (const auto& args : std::vector<std::vector<std::string>>{{"a", "-c0", "ARC", "NEW"},
                                                                 {"d", "ARC", "OLD"}}) {
        r = zr(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Error: Cannot open temp file.\n");
        EXPECT_EQ(archive(), old);
    }
}

TEST_P(Update, WriteErrorsLeaveTheOldArchiveWithItsTime) {
    const Bytes big = randomBytes(1000000, 10);
    const Bytes old = archiveBytes({storedEntry("OLD", {1}, kT2)});
    auto reset = [&] {
        writeFile(dir.file("ARC.ZR"), old);
        setMtime(dir.file("ARC.ZR"), 123456789);
    };
    Options limited;
    limited.fileSizeLimit = 300000;

    // While the stored data are written.
    reset();
    file("big", big);
    Result r = zr({"a", "-c0", "ARC", "BIG"}, limited);
    EXPECT_EQ(r.status, 1);
    const std::string tail = "\nError: Disk write error.\n";
    ASSERT_GE(r.err.size(), tail.size());
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
    EXPECT_EQ(r.err.find(ruler(1000000) + "Adding     BIG          0CPY "), 0u);
    EXPECT_EQ(archive(), old);
    EXPECT_EQ(mtimeOf(dir.file("ARC.ZR")), 123456789);
    EXPECT_TRUE(noTempFiles());

    // When the small temporary archive is written out at the end.
    reset();
    std::remove(dir.file("big").c_str());
    file("small", randomBytes(10000, 11));
    limited.fileSizeLimit = 5000;
    r = zr({"a", "-c0", "ARC", "SMALL"}, limited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, storedAddLine("SMALL", 10000) + tail);
    EXPECT_EQ(archive(), old);
    EXPECT_EQ(mtimeOf(dir.file("ARC.ZR")), 123456789);
    EXPECT_TRUE(noTempFiles());

    // While an old entry is copied (d reads the archive in place).
    const Bytes two = archiveBytes({storedEntry("BIG", big, kT2), storedEntry("SMALL", {3}, kT2)});
    writeFile(dir.file("ARC.ZR"), two);
    limited.fileSizeLimit = 300000;
    r = zr({"d", "ARC", "SMALL"}, limited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, banner(p()) + archiveLine("Deleting from", "ARC.ZR"));
    EXPECT_EQ(r.err, tail);
    EXPECT_EQ(archive(), two);
    EXPECT_TRUE(noTempFiles());
}

TEST_P(Update, ArchiveNameThatCannotBeTakenLeavesTheNewArchiveInItsTemporaryFile) {
    mkdir(dir.file("ARC.ZR").c_str(), 0777);  // a directory holds the name
    file("new", {2});
    Result r = zr({"a", "-c0", "ARC", "NEW"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, addOut("Creating"));
    EXPECT_EQ(r.err, storedAddLine("NEW", 1) +
                         "\nError: Cannot rename temp file to archive.\n"
                         "Archive left in 'rqtmp0.OOO'.\n");
    EXPECT_EQ(readFile(dir.file("rqtmp0.OOO")), archiveBytes({storedEntry("NEW", {2}, kT1)}));
    EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{"ARC.ZR", "new", "rqtmp0.OOO"}));
    EXPECT_TRUE(listDir(dir.file("ARC.ZR")).empty());
}

TEST_P(Update, ShortOrCorruptOldArchivesEndTheRunAndStayUnchanged) {
    file("new", {2});
    struct Case {
        Bytes archive;
        std::vector<std::string> args;
        std::string err;
    };
    Entry cut = storedEntry("CUT", randomBytes(100, 12), kT2);
    cut.packedSize = 5000;  // more than the archive holds
    Entry newer = storedEntry("NEWER", {1}, kT2);
    newer.version = 3;
    Entry badTag = storedEntry("BAD", {1}, kT2);
    badTag.tag = "2SLQ";
    const Bytes header = entryBytes(storedEntry("HALF", {1}, kT2));
    const std::vector<Case> cases = {
        {archiveBytes({cut}), {"d", "ARC", "OTHER"}, "\nError: Disk read error.\n"},
        {archiveBytes({cut}), {"a", "-c0", "ARC", "NEW"}, storedAddLine("NEW", 1) + "\nError: Disk read error.\n"},
        {archiveBytes({newer}), {"d", "ARC", "X"}, "Error: Unsupported ZR archive.  Try a newer version of ZR.\n"},
        {archiveBytes({badTag}), {"d", "ARC", "X"}, "Error: Corrupt ZR archive.\n"},
        {Bytes(header.begin(), header.begin() + 10), {"d", "ARC", "X"}, "Error: Corrupt ZR archive.\n"},
    };
    for (const Case& c : cases) {
        writeFile(dir.file("ARC.ZR"), c.archive);
        setMtime(dir.file("ARC.ZR"), 123456789);
        Result r = zr(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(archive(), c.archive);
        EXPECT_EQ(mtimeOf(dir.file("ARC.ZR")), 123456789);
        EXPECT_TRUE(noTempFiles());
    }
}

TEST_P(Update, MissingEndMarkerEndsTheArchive) {
    const Entry a = storedEntry("A", {1, 2, 3}, kT1);
    writeFile(dir.file("ARC.ZR"), archiveBytes({a, storedEntry("B", {4}, kT1)}, false));
    Result r = zr({"d", "ARC", "B"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(archive(), archiveBytes({a}));  // rewritten with its end marker
}

TEST_P(Update, FilesOfFourGigabytesAreSkippedAndTheOldEntryStays) {
    const Bytes old = archiveBytes({storedEntry("BIG.BIN", {1, 2}, kT2)});
    writeFile(dir.file("ARC.ZR"), old);
    int fd = open(dir.file("big.bin").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, (off_t)1 << 32), 0);  // sparse: takes no room
    close(fd);
    Result r = zr({"a", "-c0", "ARC", "big.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Warning: File too large 'BIG.BIN' (skipping)\n" + summary(0));
    EXPECT_EQ(archive(), old);
    file("small", {5});
    r = zr({"a", "-c0", "ARC", "big.bin", "small"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Warning: File too large 'BIG.BIN' (skipping)\n" + storedAddLine("SMALL", 1) +
                         summary(1));
    EXPECT_EQ(archive(), archiveBytes({storedEntry("SMALL", {5}, kT1), storedEntry("BIG.BIN", {1, 2}, kT2)}));
}

TEST_P(Update, StoredArchivesAreTheSameFromBothPrograms) {
    file("a.bin", randomBytes(12345, 13));
    file("b.bin", randomBytes(1, 14));
    ASSERT_EQ(run(Program::Zr32, dir.path, {"a", "-c0", "A32", "*.BIN"}).status, 0);
    ASSERT_EQ(run(Program::Zr16, dir.path, {"a", "-c0", "A16", "*.BIN"}).status, 0);
    EXPECT_EQ(readFile(dir.file("A32.ZR")), readFile(dir.file("A16.ZR")));
}

INSTANTIATE_TEST_SUITE_P(Programs, Update, ::testing::Values(Program::Zr32, Program::Zr16),
                         [](const auto& info) { return std::string(programName(info.param)); });

}  // namespace
}  // namespace zre2e
