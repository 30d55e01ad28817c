// Commands a and d end to end: archive bytes, progress lines, replacing and
// keeping entries, duplicates, the temporary names, and the failures of
// updating (write errors, no free name, short archives).
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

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
    zrtest::WavShape shape;
    shape.bitsPerSample = 24;
    file("deep.wav", zrtest::makeWavRaw(shape, randomBytes(3000, 3)));
    shape.bitsPerSample = 16;
    shape.formatTag = 3;
    file("float.wav", zrtest::makeWavRaw(shape, randomBytes(3000, 4)));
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
    EXPECT_EQ(r.err,
              std::string(29, ' ') + ".\rAdding     E            0CPY c\r=> (\?\?\?\?)\n" + summary(1));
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
    std::filesystem::remove(dir.file(name));  // (a path past MAX_PATH on Windows)
    r = zr({"x", "ARC"});
    EXPECT_EQ(r.status, 0) << r.err;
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
    makeDir(dir.file("sub"));
    file("x.bin", {1});
    file("sub/x.bin", {2});
    Result r = zr({"a", "-c0", "ARC", "x.bin", "sub/x.bin", "sub\\X.BIN"});
    EXPECT_EQ(r.status, 2);  // sub/x.bin is another file, left out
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
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Warning: 'NONE' not found in the archive.\n" + summary(0));
    EXPECT_EQ(archive(), archiveBytes({a, c}));
    EXPECT_EQ(mtimeOf(dir.file("ARC.ZR")), 123456789);

    r = zr({"d", "ARC", "*"});
    EXPECT_EQ(r.out, banner(p()) + archiveLine("Deleting from", "ARC.ZR") + "Deleting   A\n" +
                         "Deleting   C\n");
    EXPECT_EQ(r.err, summary(2));
    EXPECT_FALSE(exists(dir.file("ARC.ZR")));  // no entries left: no archive
    EXPECT_TRUE(listDir(dir.path).empty());
}

TEST_P(Update, CopiedEntriesOfKnownMethodsAreNormalisedAndOthersKeptByteForByte) {
    Entry odd = storedEntry("lower.x", {9, 9}, kT1);
    odd.version = 0x80;
    // Entries of methods this version does not decode, as a newer one may write them.
    Entry future = storedEntry("fut.wav", {1, 2, 3}, kT1);
    future.tag = "7NEW";
    Entry eight = storedEntry("Eight", {4}, kT2);
    eight.tag = "8x\xff_";
    eight.version = 0xFE;
    const std::vector<Entry> kept = {odd, future, eight};
    Entry normal = odd;
    normal.name = "LOWER.X";
    normal.version = 0;
    std::vector<Entry> all = kept;
    all.push_back(storedEntry("GONE", {1}, kT1));
    writeFile(dir.file("ARC.ZR"), archiveBytes(all));
    ASSERT_EQ(zr({"d", "ARC", "GONE"}).status, 0);
    EXPECT_EQ(archive(), archiveBytes({normal, future, eight}));

    file("new", {5});
    ASSERT_EQ(zr({"a", "-c0", "ARC", "NEW"}).status, 0);
    EXPECT_EQ(archive(), archiveBytes({storedEntry("NEW", {5}, kT1), normal, future, eight}));
    // A new entry of the same name replaces one of an unknown method.
    file("fut.wav", {6});
    ASSERT_EQ(zr({"a", "-c0", "ARC", "FUT.WAV"}).status, 0);
    EXPECT_EQ(archive(), archiveBytes({storedEntry("FUT.WAV", {6}, kT1), storedEntry("NEW", {5}, kT1),
                                       normal, eight}));
}

TEST_P(Update, TemporaryNamesNeverReplaceExistingFiles) {
    const Bytes precious = randomBytes(50, 9);
    writeFile(dir.file("rqtmp0.OOO"), precious);
#ifndef _WIN32
    // (Windows has no mode bits.)
    chmod(dir.file("rqtmp0.OOO").c_str(), 0);  // no access for anybody but root
#endif
    writeFile(dir.file("RQTMP1.ooo"), precious);  // taken too: names are found case-insensitively
    writeFile(dir.file("ARC.ZR"), archiveBytes({storedEntry("OLD", {1}, kT2)}));
    file("new", {2});
    Result r = zr({"a", "-c0", "ARC", "NEW"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(archive(), archiveBytes({storedEntry("NEW", {2}, kT1), storedEntry("OLD", {1}, kT2)}));
    EXPECT_EQ(readFile(dir.file("rqtmp0.OOO")), precious);
    EXPECT_EQ(readFile(dir.file("RQTMP1.ooo")), precious);
    EXPECT_EQ(listDir(dir.path),
              (std::vector<std::string>{"ARC.ZR", "RQTMP1.ooo", "new", "rqtmp0.OOO"}));
}

TEST_P(Update, NoFreeTemporaryName) {
    const Bytes old = archiveBytes({storedEntry("OLD", {1}, kT2)});
    writeFile(dir.file("ARC.ZR"), old);
    file("new", {2});
    for (int i = 0; i < 1000; ++i) writeFile(dir.file("rqtmp" + std::to_string(i) + ".OOO"), {});
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"a", "-c0", "ARC", "NEW"}, {"d", "ARC", "OLD"}}) {
        Result r = zr(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Error: Cannot open temp file.\n");
        EXPECT_EQ(archive(), old);
    }
    // One free name is all an update needs: the old archive never moves.
    std::remove(dir.file("rqtmp999.OOO").c_str());
    Result r = zr({"a", "-c0", "ARC", "NEW"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(archive(), archiveBytes({storedEntry("NEW", {2}, kT1), storedEntry("OLD", {1}, kT2)}));
    EXPECT_FALSE(exists(dir.file("rqtmp999.OOO")));
}

#ifndef _WIN32
// A file size limit is a POSIX resource limit; Windows has none.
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
#endif

TEST_P(Update, ArchiveNameThatCannotBeTakenLeavesTheNewArchiveInItsTemporaryFile) {
    makeDir(dir.file("ARC.ZR"));  // a directory holds the name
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
        {archiveBytes({cut}),
         {"a", "-c0", "ARC", "NEW"},
         storedAddLine("NEW", 1) + "\nError: Disk read error.\n"},
        {archiveBytes({newer}),
         {"d", "ARC", "X"},
         "Error: Unsupported ZR archive.  Try a newer version of ZR.\n"},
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
    sparseFile(dir.file("big.bin"), (uint64_t)1 << 32);
    Result r = zr({"a", "-c0", "ARC", "big.bin"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Warning: File too large 'BIG.BIN' (skipping)\n" + summary(0));
    EXPECT_EQ(archive(), old);
    file("small", {5});
    r = zr({"a", "-c0", "ARC", "big.bin", "small"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "Warning: File too large 'BIG.BIN' (skipping)\n" + storedAddLine("SMALL", 1) + summary(1));
    EXPECT_EQ(archive(),
              archiveBytes({storedEntry("SMALL", {5}, kT1), storedEntry("BIG.BIN", {1, 2}, kT2)}));
}

#ifndef _WIN32
// (The file systems of Windows hold one spelling of a name only.)
// Beside each archive and input another spelling of it: the spelling typed
// is the one read and written, and no other file changes. Only a name that
// does not exist as typed falls back to the other spellings, the first in
// byte order.
TEST_P(Update, TheSpellingTypedIsTheOneReadAndWritten) {
    const Entry lower = storedEntry("LOWER.BIN", {1}, kT1), upper = storedEntry("UPPER.BIN", {2}, kT1),
                common = storedEntry("COMMON.BIN", {3}, kT1);
    const std::vector<std::pair<std::string, Bytes>> before = {
        {"mine.zr", archiveBytes({lower, common})},
        {"Mine.zr", archiveBytes({upper, common})},
        {"noise.wav", {4}},
        {"Noise.wav", {5, 5}},
        {"sub/x.bin", {6}},
        {"SUB/x.bin", {7, 7, 7}},
    };
    struct Row {
        std::vector<std::string> args;
        std::string changed;  // the one file written, "" for none
        Bytes after;
        std::string says = {};  // on the output stream
    };
    const std::vector<Row> rows = {
        {{"a", "-c0", "mine.zr", "noise.wav"},
         "mine.zr",
         archiveBytes({storedEntry("NOISE.WAV", {4}, kT1), lower, common})},
        {{"a", "-c0", "Mine.zr", "Noise.wav"},
         "Mine.zr",
         archiveBytes({storedEntry("NOISE.WAV", {5, 5}, kT1), upper, common})},
        {{"a", "-c0", "mine.zr", "sub/x.bin"},
         "mine.zr",
         archiveBytes({storedEntry("X.BIN", {6}, kT1), lower, common})},
        {{"a", "-c0", "mine.zr", "SUB\\X.BIN"},
         "mine.zr",
         archiveBytes({storedEntry("X.BIN", {7, 7, 7}, kT1), lower, common})},
        {{"a", "-c0", "mine.zr", "SUB\\*.BIN"},
         "mine.zr",
         archiveBytes({storedEntry("X.BIN", {7, 7, 7}, kT1), lower, common})},
        // Neither spelling typed: the first in byte order, Mine.zr and Noise.wav.
        {{"a", "-c0", "MINE.ZR", "NOISE.WAV"},
         "Mine.zr",
         archiveBytes({storedEntry("NOISE.WAV", {5, 5}, kT1), upper, common})},
        {{"d", "Mine.zr", "UPPER.BIN"}, "Mine.zr", archiveBytes({common})},
        {{"d", "mine.zr", "LOWER.BIN"}, "mine.zr", archiveBytes({common})},
        {{"l", "mine.zr"}, "", {}, "LOWER.BIN"},
        {{"l", "Mine.zr"}, "", {}, "UPPER.BIN"},
    };
    for (const Row& row : rows) {
        const std::string where = row.args[0] + " " +
                                  row.args[row.args.size() > 2 ? row.args.size() - 2 : 1] + " " +
                                  row.args.back();
        zrtest::TempDir d;
        makeDir(d.file("sub"));
        makeDir(d.file("SUB"));
        for (const auto& [name, bytes] : before) {
            writeFile(d.file(name), bytes);
            setMtime(d.file(name), kT1);
        }
        Result r = run(p(), d.path, row.args);
        EXPECT_EQ(r.status, 0) << where << "\n" << r.err;
        EXPECT_NE(r.out.find(row.says), std::string::npos) << where;
        for (const auto& [name, bytes] : before)
            EXPECT_EQ(readFile(d.file(name)), name == row.changed ? row.after : bytes)
                << where << ": " << name;
        EXPECT_EQ(listDir(d.path), (std::vector<std::string>{"Mine.zr", "Noise.wav", "SUB", "mine.zr",
                                                             "noise.wav", "sub"}))
            << where;
    }
}
#endif

// What a stores, x must give back: names holding a byte that no DOS or
// Windows system allows (or a control byte) are refused when added, and a
// refused or skipped file never costs an old entry, however it is spelled.
TEST_P(Update, NamesThatCannotBeExtractedAreRefusedAndNoOldEntryGoes) {
    const Bytes old = archiveBytes({storedEntry("A.WAV", {1}, kT2), storedEntry("B.WAV", {2}, kT2)});
    struct Row {
        std::string onDisk, shown;
    };
    const std::vector<Row> rows = {
        {"*.WAV", "*.WAV"},
        {"a?.wav", "A?.WAV"},
        {"q\"uote.wav", "Q\"UOTE.WAV"},
        {"lt<.wav", "LT<.WAV"},
        {"gt>.wav", "GT>.WAV"},
        {"pipe|.wav", "PIPE|.WAV"},
        {"tab\t.wav", "TAB?.WAV"},
        {"nl\n.wav", "NL?.WAV"},
        {"esc\x1b[2J.wav", "ESC?[2J.WAV"},
        {"del\x7f.wav", "DEL?.WAV"},
        {"take 1: intro.wav", "TAKE 1: INTRO.WAV"},
    };
    for (const Row& row : rows) {
#ifdef _WIN32
        // Windows holds none of these names but the one with DEL.
        if (row.onDisk.find_first_of("*?\"<>|:\t\n\x1b") != std::string::npos) continue;
#endif
        zrtest::TempDir d;
        writeFile(d.file("ARC.ZR"), old);
        writeFile(d.file(row.onDisk), {9});
        writeFile(d.file("ok.wav"), {8});
        setMtime(d.file("ok.wav"), kT1);
        Result r = run(p(), d.path, {"a", "-c0", "ARC", "*.wav"});
        EXPECT_EQ(r.status, 2) << row.shown;
        const std::string warning = "Warning: File name '" + row.shown +
                                    "' holds a character that cannot be extracted (skipping)\n";
        EXPECT_NE(r.err.find(warning), std::string::npos) << r.err;
        EXPECT_EQ(readFile(d.file("ARC.ZR")),
                  archiveBytes({storedEntry("OK.WAV", {8}, kT1), storedEntry("A.WAV", {1}, kT2),
                                storedEntry("B.WAV", {2}, kT2)}))
            << row.shown;
    }
#ifndef _WIN32
    // (Windows holds no ":" in a file name, and "C:" is a drive there.)
    // Named on its own, the colon's name is refused the same way; a drive
    // at the start is no part of the name.
    zrtest::TempDir d;
    writeFile(d.file("take 1: intro.wav"), {9});
    writeFile(d.file("ok.wav"), {8});
    setMtime(d.file("ok.wav"), kT1);
    Result r = run(p(), d.path, {"a", "-c0", "ARC", "take 1: intro.wav", "C:ok.wav"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "Warning: File name 'TAKE 1: INTRO.WAV' holds a character that cannot be extracted "
              "(skipping)\n" +
                  storedAddLine("OK.WAV", 1) + summary(1));
    EXPECT_EQ(readFile(d.file("ARC.ZR")), archiveBytes({storedEntry("OK.WAV", {8}, kT1)}));
#endif
}

#ifndef _WIN32
// (The proc file system is Linux's.)
// A file that changes size while it is read is stored as read, so its sizes
// agree with its data; the run warns and ends with status 2. (A file of the
// proc file system says it is empty and then yields bytes.)
TEST_P(Update, AFileThatChangesSizeIsStoredAsReadWithAWarning) {
    if (!exists("/proc/self/status")) GTEST_SKIP() << "no /proc";
    Result r = zr({"a", "-c1", "ARC", "/proc/self/status"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("Warning: File changed while being read '\\PROC\\SELF\\STATUS'\n"),
              std::string::npos)
        << r.err;
    const Bytes a = archive();
    ASSERT_GT(a.size(), 24u);
    auto le32 = [&a](size_t at) {
        return a[at] | a[at + 1] << 8 | a[at + 2] << 16 | (uint32_t)a[at + 3] << 24;
    };
    const size_t nameLength = a[0];
    const uint32_t original = le32(6 + nameLength), packed = le32(10 + nameLength);
    EXPECT_GT(original, 0u);
    EXPECT_EQ(original, packed);
    EXPECT_EQ(a.size(), nameLength + 22 + packed + 1);  // header, data, end marker
    r = zr({"t", "ARC"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("CRC OK"), std::string::npos);
}
#endif

TEST_P(Update, StoredArchivesAreTheSameFromBothPrograms) {
    file("a.bin", randomBytes(12345, 13));
    file("b.bin", randomBytes(1, 14));
    ASSERT_EQ(run(Program::Zr32, dir.path, {"a", "-c0", "A32", "*.BIN"}).status, 0);
    ASSERT_EQ(run(Program::Zr16, dir.path, {"a", "-c0", "A16", "*.BIN"}).status, 0);
    EXPECT_EQ(readFile(dir.file("A32.ZR")), readFile(dir.file("A16.ZR")));
}

#ifndef _WIN32
// Windows has no permission bits, owners or groups of this kind, and its
// symbolic links need a privilege that a test cannot count on.
TEST_P(Update, PermissionsOwnerAndGroupOfTheArchiveAreKept) {
    const mode_t mask = umask(0);
    umask(mask);
    file("new", {2});
    file("more", {3});
    struct Case {
        const char* what;
        std::vector<std::string> args;
        mode_t before;  // 0: no archive yet
        mode_t after;
    };
    const std::vector<Case> cases = {
        {"a, 0600", {"a", "-c0", "ARC", "NEW"}, 0600, 0600},
        {"d, 0600", {"d", "ARC", "OLD"}, 0600, 0600},
        {"a, 0640", {"a", "-c0", "ARC", "NEW"}, 0640, 0640},
        {"d, 0604", {"d", "ARC", "OLD"}, 0604, 0604},
        {"a, 0444", {"a", "-c0", "ARC", "NEW"}, 0444, 0444},
        {"a, new archive", {"a", "-c0", "ARC", "NEW"}, 0, 0666 & ~mask},
    };
    const Bytes old = archiveBytes({storedEntry("OLD", {1}, kT2), storedEntry("KEPT", {4}, kT2)});
    for (const Case& c : cases) {
        std::remove(dir.file("ARC.ZR").c_str());
        if (c.before) {
            writeFile(dir.file("ARC.ZR"), old);
            ASSERT_EQ(chmod(dir.file("ARC.ZR").c_str(), c.before), 0);
        }
        Result r = zr(c.args);
        EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
        struct stat st;
        ASSERT_EQ(stat(dir.file("ARC.ZR").c_str(), &st), 0) << c.what;
        EXPECT_EQ(st.st_mode & 07777, c.after) << c.what;
        EXPECT_TRUE(noTempFiles()) << c.what;
    }
    if (geteuid() != 0) return;  // only root may give a file away
    writeFile(dir.file("ARC.ZR"), old);
    ASSERT_EQ(chown(dir.file("ARC.ZR").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(dir.file("ARC.ZR").c_str(), 0640), 0);
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"a", "-c0", "ARC", "MORE"}, {"d", "ARC", "OLD"}}) {
        ASSERT_EQ(zr(args).status, 0);
        struct stat st;
        ASSERT_EQ(stat(dir.file("ARC.ZR").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u) << args[0];
        EXPECT_EQ(st.st_gid, 65534u) << args[0];
        EXPECT_EQ(st.st_mode & 07777, 0640u) << args[0];
    }
}

// A link at the archive's name: the file it ends at is updated, in its own
// directory, and the link stays.
TEST_P(Update, ALinkedArchiveIsUpdatedThroughTheLink) {
    mkdir(dir.file("sub").c_str(), 0777);
    mkdir(dir.file("other").c_str(), 0777);
    file("new", {2});
    const Entry oldEntry = storedEntry("OLD", {1}, kT2), newEntry = storedEntry("NEW", {2}, kT1);
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links;  // name, target
        bool exists;                                             // the target exists before the run
    };
    const std::vector<Case> cases = {
        {"relative", {{"ARC.ZR", "sub/real.zr"}}, true},
        {"absolute", {{"ARC.ZR", dir.file("sub/real.zr")}}, true},
        {"a chain", {{"ARC.ZR", "other/step"}, {"other/step", "../sub/real.zr"}}, true},
        {"dangling", {{"ARC.ZR", "sub/real.zr"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(dir.file("sub/real.zr").c_str());
        std::remove(dir.file("other/step").c_str());
        std::remove(dir.file("ARC.ZR").c_str());
        if (c.exists) writeFile(dir.file("sub/real.zr"), archiveBytes({oldEntry}));
        for (const auto& [name, target] : c.links)
            ASSERT_EQ(symlink(target.c_str(), dir.file(name).c_str()), 0);
        Result r = zr({"a", "-c0", "ARC", "NEW"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, addOut(c.exists ? "Updating" : "Creating"));
        const Bytes added = c.exists ? archiveBytes({newEntry, oldEntry}) : archiveBytes({newEntry});
        EXPECT_EQ(readFile(dir.file("sub/real.zr")), added);
        r = zr({"d", "ARC", "NEW"});
        EXPECT_EQ(r.status, 0) << r.err;
        if (c.exists) {
            EXPECT_EQ(readFile(dir.file("sub/real.zr")), archiveBytes({oldEntry}));
        } else {
            EXPECT_FALSE(exists(dir.file("sub/real.zr")));  // no entries left
        }
        for (const auto& [name, target] : c.links) {
            struct stat st;
            ASSERT_EQ(lstat(dir.file(name).c_str(), &st), 0) << name;
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << name;
        }
        const std::vector<std::string> sub = c.exists ? std::vector<std::string>{"real.zr"}
                                                      : std::vector<std::string>{};
        EXPECT_EQ(listDir(dir.file("sub")), sub);
        EXPECT_TRUE(noTempFiles());
    }
    // Links in a loop lead to no archive: none of them is replaced.
    std::remove(dir.file("ARC.ZR").c_str());
    ASSERT_EQ(symlink("LOOP.ZR", dir.file("ARC.ZR").c_str()), 0);
    ASSERT_EQ(symlink("ARC.ZR", dir.file("LOOP.ZR").c_str()), 0);
    Result r = zr({"a", "-c0", "ARC", "NEW"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: Cannot read the archive.\n");
    for (const char* name : {"ARC.ZR", "LOOP.ZR"}) {
        struct stat st;
        ASSERT_EQ(lstat(dir.file(name).c_str(), &st), 0) << name;
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << name;
    }
    EXPECT_TRUE(noTempFiles());
}

#endif

// A read-only archive (no write bits; on Windows the read-only attribute)
// is updated like any other and stays read-only; emptied, it goes.
TEST_P(Update, AReadOnlyArchiveIsUpdatedAndStaysReadOnly) {
    file("new", {2});
    const Entry oldEntry = storedEntry("OLD", {1}, kT2), newEntry = storedEntry("NEW", {2}, kT1);
    writeFile(dir.file("ARC.ZR"), archiveBytes({oldEntry}));
    makeReadOnly(dir.file("ARC.ZR"));
    Result r = zr({"a", "-c0", "ARC", "NEW"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(archive(), archiveBytes({newEntry, oldEntry}));
    EXPECT_TRUE(isReadOnly(dir.file("ARC.ZR")));
    r = zr({"d", "ARC", "OLD"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(archive(), archiveBytes({newEntry}));
    EXPECT_TRUE(isReadOnly(dir.file("ARC.ZR")));
    r = zr({"d", "ARC", "NEW"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, summary(1));
    EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{"new"}));
}

// A missing directory is found before anything is packed.
TEST_P(Update, MissingArchiveDirectoryEndsTheRunFirst) {
    file("new", {2});
    file("plain", {3});
    for (const char* name : {"NODIR/ARC", "PLAIN/ARC", "NODIR\\ARC.ZR"}) {
        Result r = zr({"a", "-c0", name, "NEW"});
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_EQ(r.err, "Error: Archive directory not found.\n") << name;
        EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{"new", "plain"})) << name;
    }
}

// A pattern that matches the archive itself does not pack it into itself.
TEST_P(Update, TheArchiveIsNeverAddedToItself) {
    const Bytes old = archiveBytes({storedEntry("OLD", {1}, kT2)});
    writeFile(dir.file("ARC.ZR"), old);
    file("x", {2});
    Result r = zr({"a", "-c0", "ARC", "*.*"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, storedAddLine("X", 1) + summary(1));
    EXPECT_EQ(archive(), archiveBytes({storedEntry("X", {2}, kT1), storedEntry("OLD", {1}, kT2)}));
}

// What a killed run left behind is no input: a pattern skips temporary
// names (a name typed in full is still packed).
TEST_P(Update, PatternsSkipTemporaryFilesOfKilledRuns) {
    file("rqtmp0.OOO", {7});
    file("RQTMP12.OOO", {8});
    file("rqtmp1.ooo.bak", {9});
    Result r = zr({"a", "-c0", "ARC", "*.*"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, storedAddLine("RQTMP1.OOO.BAK", 1) + summary(1));
    r = zr({"a", "-c0", "ARC", "rqtmp0.OOO"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, storedAddLine("RQTMP0.OOO", 1) + summary(1));
}

#ifndef _WIN32
// (Another user, sticky directories and mode bits are POSIX ones.)
// d empties an archive it may rewrite but not remove (a sticky directory,
// the archive another user's): a warning, its entries stay, status 2.
TEST_P(Update, AnEmptiedArchiveThatCannotBeRemovedIsNoSuccess) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
    const std::string shared = dir.file("shared");
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const Bytes old = archiveBytes({storedEntry("ONLY", {1}, kT2)});
    writeFile(shared + "/ARC.ZR", old);
    ASSERT_EQ(chmod((shared + "/ARC.ZR").c_str(), 0644), 0);
    ChildSetup nobody;
    nobody.uid = 65534;
    Result r = runChild(p(), shared, {"d", "ARC", "ONLY"}, nobody);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, banner(p()) + archiveLine("Deleting from", "ARC.ZR") + "Deleting   ONLY\n");
    EXPECT_EQ(r.err,
              "Warning: Cannot remove archive 'ARC.ZR'; its entries were not deleted\n" + summary(1));
    EXPECT_EQ(readFile(shared + "/ARC.ZR"), old);
    EXPECT_EQ(listDir(shared), std::vector<std::string>{"ARC.ZR"});
}

// An archive the user may replace but not read: a would make an archive of
// the new files alone in its place. It ends the run instead.
TEST_P(Update, AnArchiveThatCannotBeReadIsNeverReplaced) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
    const std::string shared = dir.file("shared");
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
    const Bytes old = archiveBytes({storedEntry("OLD", {1}, kT2)});
    writeFile(shared + "/ARC.ZR", old);
    ASSERT_EQ(chmod((shared + "/ARC.ZR").c_str(), 0600), 0);
    writeFile(shared + "/new", {2});
    ChildSetup nobody;
    nobody.uid = 65534;
    Result r = runChild(p(), shared, {"a", "-c0", "ARC", "NEW"}, nobody);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "Error: Cannot read the archive.\n");
    EXPECT_EQ(readFile(shared + "/ARC.ZR"), old);
    EXPECT_EQ(listDir(shared), (std::vector<std::string>{"ARC.ZR", "new"}));
}
#endif

// The entry names of an archive, in order.
std::vector<std::string> entryNames(const Bytes& b) {
    std::vector<std::string> names;
    size_t at = 0;
    while (at < b.size() && b[at] != 0) {
        const size_t l = b[at];
        if (at + l + 22 > b.size()) break;
        names.emplace_back(b.begin() + (long)at + 1, b.begin() + (long)(at + 1 + l));
        uint32_t packed = 0;
        for (int i = 0; i < 4; ++i) packed |= (uint32_t)b[at + l + 10 + i] << (8 * i);
        at += l + 22 + packed;
    }
    return names;
}

// Writers of one archive at the same time: the first holds it while it
// packs a long file; the others wait, say so, and then apply their change
// to what the first left. Readers meanwhile see a whole archive.
TEST(Writers, EachWaitsForTheOtherAndNoEntryIsLost) {
    for (const bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "an existing archive" : "a new archive");
        zrtest::TempDir dir;
        const Bytes old = archiveBytes({storedEntry("OLD1", {1}, kT2), storedEntry("OLD2", {2}, kT2),
                                        storedEntry("OLD3", {3}, kT2)});
        if (existing) writeFile(dir.file("ARC.ZR"), old);
        sparseFile(dir.file("big"), (uint64_t)48 << 20);  // costs no room until packed
        for (const char* name : {"x1", "x2", "x3"}) writeFile(dir.file(name), {7});
        Started first = start(Program::Zr32, dir.path, {"a", "-c0", "ARC", "big"});
        bool growing = false;
        for (int i = 0; i < 20000 && !growing; ++i) {
            growing = sizeOf(dir.file("rqtmp0.OOO")) > (1 << 20);
            if (!growing) std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        std::vector<std::vector<std::string>> later = {
            {"a", "-c0", "ARC", "x1"}, {"a", "-c0", "ARC", "x2"}, {"a", "-c0", "ARC", "x3"}};
        if (existing) later.push_back({"d", "ARC", "OLD2"});
        std::vector<Started> others;
        for (const auto& args : later) others.push_back(start(Program::Zr32, dir.path, args));
        // Readers meanwhile find a whole archive, whichever writer came last.
        std::vector<Result> readers;
        for (int i = 0; i < 3 && existing; ++i)
            readers.push_back(run(Program::Zr32, dir.path, {"t", "ARC"}));
        Result r = finish(first);
        ASSERT_TRUE(growing) << "the first writer ended before the others started";
        EXPECT_EQ(r.status, 0) << r.err;
        int waited = 0;
        for (size_t i = 0; i < others.size(); ++i) {
            Result o = finish(others[i]);
            EXPECT_EQ(o.status, 0) << later[i][3] << "\n" << o.err;
            waited += o.err.rfind("Waiting for another run to finish updating 'ARC.ZR'\n", 0) == 0;
        }
        EXPECT_GT(waited, 0) << "no writer met another";
        for (const Result& t : readers) {
            EXPECT_EQ(t.status, 0) << t.err;
            EXPECT_EQ(t.err.find("CRC FAIL"), std::string::npos) << t.err;
            EXPECT_NE(t.err.find("OLD1"), std::string::npos) << t.err;
            EXPECT_NE(t.err.find("OLD3"), std::string::npos) << t.err;
        }
        std::vector<std::string> names = entryNames(readFile(dir.file("ARC.ZR")));
        std::sort(names.begin(), names.end());
        const std::vector<std::string> expected = existing
                                                      ? std::vector<std::string>{"BIG", "OLD1", "OLD3",
                                                                                 "X1",  "X2",   "X3"}
                                                      : std::vector<std::string>{"BIG", "X1", "X2",
                                                                                 "X3"};
        EXPECT_EQ(names, expected);
        EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{"ARC.ZR", "big", "x1", "x2", "x3"}));
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, Update, ::testing::Values(Program::Zr32, Program::Zr16),
                         [](const auto& info) { return std::string(programName(info.param)); });

}  // namespace
}  // namespace zre2e
