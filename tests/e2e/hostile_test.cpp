// Entry names come from the archive: extraction never creates, removes or
// overwrites a file outside the current directory, whatever the name holds.
#include <gtest/gtest.h>

#include "e2e/e2e_support.h"

namespace zre2e {
namespace {

constexpr uint32_t kT1 = 1000000000;

// Each test runs once for Zr32 and once for Zr16. The archives are built in memory instead of
// being made by an add, so an entry can carry a name that no real file could have.
class Hostile : public ::testing::TestWithParam<Program> {};

TEST_P(Hostile, UnsafeNamesAreSkippedAndTheRunGoesOn) {
    zrtest::TempDir root;
    // The program runs one level below the TempDir, so "../VICTIM" leads to a file the test owns
    // and can check afterwards.
    const std::string work = root.file("work");
    makeDir(work);
    makeDir(root.file("work/sub"));
    writeFile(root.file("VICTIM"), {1, 2, 3});  // one level up
    // `shown` is the name as the warning prints it: in upper case, with control bytes as '?', and
    // ended at the first NUL. "/tmp/ZRABS" becomes "/TMP/ZRABS", and the three bytes A, NUL, B
    // become "A".
    struct Case {
        std::string name, shown;
    };
    const std::vector<Case> cases = {
        {"../VICTIM", "../VICTIM"},
        {"..\\VICTIM", "..\\VICTIM"},
        {"/tmp/ZRABS", "/TMP/ZRABS"},
        {"SUB/X", "SUB/X"},
        {"SUB\\X", "SUB\\X"},
        {"..", ".."},
        {".", "."},
        {std::string("A\0B", 3), "A"},
        {std::string("\0", 1), ""},
        {"A\x01Z", "A?Z"},
        {"ESC\x1b[2J", "ESC?[2J"},
        {"C:VICTIM", "C:VICTIM"},
        {"A\x7f", "A?"},
    };
    std::vector<Entry> entries;
    std::string expected;
    for (const Case& c : cases) {
        entries.push_back(storedEntry(c.name, {6, 6}, kT1));
        expected += "Warning: Unsafe file name '" + c.shown + "' (skipping)\n";
    }
    // SAFE comes after all the refused names, so its extraction proves that the skips did not end
    // the run. The summary counts it alone, and the skips show in the exit status of 2.
    entries.push_back(storedEntry("SAFE", {4}, kT1));
    expected += storedExtractLine("SAFE", 1, false) + summary(1);
    writeFile(work + "/ARC.ZR", archiveBytes(entries));

    Result r = run(GetParam(), work, {"x", "ARC"}, Options{"aaaa"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, expected);
    EXPECT_EQ(listDir(work), (std::vector<std::string>{"ARC.ZR", "SAFE", "sub"}));
    EXPECT_TRUE(listDir(work + "/sub").empty());
    EXPECT_EQ(listDir(root.path), (std::vector<std::string>{"VICTIM", "work"}));
    EXPECT_EQ(readFile(root.file("VICTIM")), (Bytes{1, 2, 3}));
    EXPECT_FALSE(exists("/tmp/ZRABS"));

    // Testing and listing still show every entry.
    r = run(GetParam(), work, {"t", "ARC"});
    EXPECT_EQ(r.status, 0);
    // The 13 refused names and SAFE make 14 entries, because t and l write no files and so refuse
    // no name.
    EXPECT_TRUE(r.err.ends_with(summary((int)cases.size() + 1))) << r.err;
    r = run(GetParam(), work, {"l", "ARC"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("../VICTIM"), std::string::npos);
    EXPECT_NE(r.out.find(std::to_string(cases.size() + 1) + " files"), std::string::npos);
}

TEST_P(Hostile, AnEntryNamedLikeTheArchiveNeverOverwritesIt) {
    zrtest::TempDir work;
    const Bytes arc = archiveBytes(
        {storedEntry("A", {1}, kT1), storedEntry("ARC.ZR", {6, 6}, kT1), storedEntry("B", {2}, kT1)});
    // The archive is arc.zr on disk but the entry is ARC.ZR, so the clash must be found even where
    // the file system tells case apart.
    writeFile(work.file("arc.zr"), arc);
    Result r = run(GetParam(), work.path, {"x", "ARC"}, Options{"aaaa"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, storedExtractLine("A", 1, false) + "Error: Problem opening 'ARC.ZR' (skipping)\n" +
                         storedExtractLine("B", 1, false) + summary(2));
    EXPECT_EQ(readFile(work.file("arc.zr")), arc);
}

TEST_P(Hostile, LowerCaseNamesAreReadInUpperCase) {
    zrtest::TempDir work;
    writeFile(work.file("ARC.ZR"), archiveBytes({storedEntry("song.wav", {1}, kT1)}));
    // The argument matches the name after its conversion to upper case, and the file is created
    // under that converted name.
    Result r = run(GetParam(), work.path, {"x", "ARC", "SONG.WAV"});
    EXPECT_EQ(r.err, storedExtractLine("SONG.WAV", 1, false) + summary(1));
    EXPECT_EQ(listDir(work.path), (std::vector<std::string>{"ARC.ZR", "SONG.WAV"}));
}

INSTANTIATE_TEST_SUITE_P(Programs, Hostile, ::testing::Values(Program::Zr32, Program::Zr16),
                         [](const auto& info) { return std::string(programName(info.param)); });

}  // namespace
}  // namespace zre2e
