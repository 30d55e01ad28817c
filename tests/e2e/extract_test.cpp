// Commands x, e and t end to end: round trips of stored files, the overwrite
// question answered through standard input, CRC verdicts, file times,
// unknown methods, and the failures of restoring.
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "e2e/e2e_support.h"

namespace zre2e {
namespace {

// Runs the extract and test commands on real files and checks the exit status, the printed text
// and what the directory holds afterwards. Most archives are made by hand from Entry values, so
// that one field can be wrong while the rest stays valid. The expected statuses fall into three
// groups: 0 when the run succeeds, 2 when an entry fails or is skipped and the run goes on to its
// summary, 1 when the run ends early without one. The later tests put links, FIFOs and protected
// files at the output name and compare its state before and after. Every test runs once for each
// program.
constexpr uint32_t kT1 = 1000000000;

// The framework builds a new fixture for each test and program, so each starts in its own scratch
// directory.
class Extract : public ::testing::TestWithParam<Program> {
protected:
    Program p() const { return GetParam(); }
    zrtest::TempDir dir;
    Result zr(const std::vector<std::string>& args, const Options& o = {}) {
        return run(p(), dir.path, args, o);
    }
    // The whole expected output stream. Progress, questions, errors and the summary go to the
    // error stream and are checked separately.
    std::string out(const std::string& verb = "Extracting from") {
        return banner(p()) + archiveLine(verb, "ARC.ZR");
    }
    // Replaces the archive of an earlier call, so one test can go through several.
    void archive(const std::vector<Entry>& entries) {
        writeFile(dir.file("ARC.ZR"), archiveBytes(entries));
    }
    // The final newline belongs to the finished text; code that waits for the question while the
    // program runs must not count on it.
    static std::string question(const std::string& name) {
        return "Warning: '" + name + "' already exists.  Overwrite? (y/n/a/q)\n";
    }
};

TEST_P(Extract, StoredFilesOfAnyContentMakeTheRoundTrip) {
    zrtest::TempDir src;
    std::vector<std::string> names;
    std::vector<Bytes> contents;
    // The sizes sit on both sides of the steps in dots: 4095 has 1 dot and 4096 has 2, while
    // 163840 is the first with the doubled step and has 21. 0 covers the entry without data.
    const std::vector<size_t> sizes = {0, 1, 4095, 4096, 4097, 64000, 64001, 163840, 200001};
    for (size_t i = 0; i < sizes.size(); ++i) {
        names.push_back("F" + std::to_string(i) + ".DAT");
        // A seed for each file makes the contents differ, so bytes restored under the wrong name
        // would show. The times are a second apart for the same reason.
        contents.push_back(randomBytes(sizes[i], 100 + (uint32_t)i));
        writeFile(src.file(names[i]), contents[i]);
        setMtime(src.file(names[i]), kT1 + (int64_t)i);
    }
    zrtest::WavShape shape;  // a WAV file stored at level 0 comes back too
    names.push_back("SONG.WAV");
    contents.push_back(zrtest::makeWavRaw(shape, randomBytes(10001, 99)));
    writeFile(src.file("SONG.WAV"), contents.back());
    setMtime(src.file("SONG.WAV"), kT1);
    // The expected text below follows the order of names, so the entries must come in that order:
    // F0 to F8, then SONG.WAV, which is also sorted order. ARC.ZR fits the pattern but is not
    // expected as an entry.
    ASSERT_EQ(run(p(), src.path, {"a", "-c0", "ARC", "*.*"}).status, 0);
    // A directory with nothing but the archive means that extraction meets no existing file and
    // asks nothing, while src keeps the originals for comparison.
    writeFile(dir.file("ARC.ZR"), readFile(src.file("ARC.ZR")));

    Result r = zr({"t", "ARC"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, out("Testing"));
    std::string expected;
    for (size_t i = 0; i < names.size(); ++i)
        expected += storedExtractLine(names[i], (uint32_t)contents[i].size(), true);
    // The comparison covers the whole stream, so an extra message or another order of entries
    // fails too.
    EXPECT_EQ(r.err, expected + summary((int)names.size()));
    EXPECT_EQ(listDir(dir.path), std::vector<std::string>{"ARC.ZR"});  // testing writes nothing

    r = zr({"x", "ARC"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, out());
    expected.clear();
    for (size_t i = 0; i < names.size(); ++i)
        expected += storedExtractLine(names[i], (uint32_t)contents[i].size(), false);
    EXPECT_EQ(r.err, expected + summary((int)names.size()));
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(readFile(dir.file(names[i])), contents[i]) << names[i];
        EXPECT_EQ(mtimeOf(dir.file(names[i])), mtimeOf(src.file(names[i]))) << names[i];
    }
}

TEST_P(Extract, NamesSelectEntriesByBaseNameAndCase) {
    archive({storedEntry("X.WAV", {1}, kT1), storedEntry("Y.WAV", {2}, kT1)});
    struct Case {
        std::string name;
        int count;
    };
    // The directory part is dropped with either separator, case does not count, and a dot at the
    // end of the name makes no difference. The wildcards must find both entries.
    for (const Case& c : std::vector<Case>{{"sub\\x.wav", 1},
                                           {"X.WAV.", 1},
                                           {"x.*", 1},
                                           {"*.wav", 2},
                                           {"sub/x.wav", 1},
                                           {"?.WAV", 2}}) {
        Result r = zr({"t", "ARC", c.name});
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.err.ends_with(summary(c.count))) << c.name << r.err;
        // The first empty line must be the one made by the last verdict's newline and the newline
        // that opens the summary. Any earlier one would mean extra output between the entries.
        EXPECT_EQ(r.err.find("\n\n"), r.err.size() - summary(c.count).size() - 1) << c.name;
    }
}

TEST_P(Extract, OverwriteQuestionThroughStandardInput) {
    const Entry a = storedEntry("A", {1}, kT1), b = storedEntry("B", {2}, kT1),
                c = storedEntry("C", {3}, kT1);
    // err is the complete error stream; a, b and c hold {9} where the old file must have stayed.
    struct Case {
        std::string input;
        int status;
        std::string err;
        Bytes a, b, c;  // file contents afterwards
    };
    const std::string la = storedExtractLine("A", 1, false), lb = storedExtractLine("B", 1, false),
                      lc = storedExtractLine("C", 1, false);
    const std::string aborted = "\nExtraction aborted.\n";
    // In "ynq" A is replaced, B is kept and q ends the run at C, with A staying replaced. "a"
    // answers for all the entries that follow. In "xzYN1.A" x, z, 1 and the dot are passed over
    // without asking again, and capitals count as answers; B was declined, so the summary says 2
    // and the status is still 0. Input that runs out acts like q, as the last two rows show.
    const std::vector<Case> cases = {
        {"ynq", 1, question("A") + la + question("B") + question("C") + aborted, {1}, {9}, {9}},
        {"a", 0, question("A") + la + lb + lc + summary(3), {1}, {2}, {3}},
        {"xzYN1.A",
         0,
         question("A") + la + question("B") + question("C") + lc + summary(2),
         {1},
         {9},
         {3}},
        {"", 1, question("A") + aborted, {9}, {9}, {9}},
        {"nn", 1, question("A") + question("B") + question("C") + aborted, {9}, {9}, {9}},
    };
    for (const Case& k : cases) {
        archive({a, b, c});
        // Earlier rows have replaced some of the files, so each row puts the old content back.
        for (const char* n : {"A", "B", "C"}) writeFile(dir.file(n), {9});
        Options o;
        o.input = k.input;
        Result r = zr({"x", "ARC"}, o);
        EXPECT_EQ(r.status, k.status) << k.input;
        EXPECT_EQ(r.err, k.err) << k.input;
        EXPECT_EQ(readFile(dir.file("A")), k.a) << k.input;
        EXPECT_EQ(readFile(dir.file("B")), k.b) << k.input;
        EXPECT_EQ(readFile(dir.file("C")), k.c) << k.input;
    }
}

TEST_P(Extract, AlteredDataFailTheCrcAndLeaveNoFile) {
    Entry bad = storedEntry("BAD", randomBytes(1000, 1), kT1);
    // The data stay intact and one bit of the recorded CRC is flipped, which gives the same
    // mismatch as altered data.
    bad.crc = crc32(bad.data) ^ 1;
    const Entry good = storedEntry("GOOD", {4, 5}, kT1);
    archive({bad, good});
    Result r = zr({"x", "ARC"});
    // The run goes on after a bad CRC: GOOD is still restored, the summary counts it alone, and
    // the status tells of the failure.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, storedExtractLine("BAD", 1000, false, false) + storedExtractLine("GOOD", 2, false) +
                         summary(1));
    EXPECT_FALSE(exists(dir.file("BAD")));
    EXPECT_EQ(readFile(dir.file("GOOD")), (Bytes{4, 5}));
    r = zr({"t", "ARC"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, storedExtractLine("BAD", 1000, true, false) + storedExtractLine("GOOD", 2, true) +
                         summary(1));
}

TEST_P(Extract, UnknownMethodsAreSkippedWithoutTouchingAnExistingFile) {
    Entry six = storedEntry("SIX", {1, 2, 3}, kT1);
    // The first character of the tag selects the method. The message shows that digit followed by
    // three underscores, so 7XYZ is printed as 7___.
    six.tag = "6___";
    Entry seven = storedEntry("SEVEN", {4}, kT1);
    seven.tag = "7XYZ";
    archive({six, seven, storedEntry("OK", {5}, kT1)});
    writeFile(dir.file("SIX"), {7, 7});
    Result r = zr({"x", "ARC"});
    EXPECT_EQ(r.status, 2);
    // SIX exists already, yet no question appears: the method is rejected before the output name
    // matters. The ruler is printed all the same, one dot for 3 bytes.
    EXPECT_EQ(r.err, ruler(3) + "Extracting SIX          6___ Unknown compression level 6 (skipping)\n" +
                         ruler(1) +
                         "Extracting SEVEN        7___ Unknown compression level 7 (skipping)\n" +
                         storedExtractLine("OK", 1, false) + summary(1));
    EXPECT_EQ(readFile(dir.file("SIX")), (Bytes{7, 7}));
    EXPECT_FALSE(exists(dir.file("SEVEN")));
    r = zr({"t", "ARC", "SIX"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, ruler(3) + "   Testing SIX          6___ Unknown compression level 6 (skipping)\n" +
                         summary(0));
}

TEST_P(Extract, AnEntryNamedNullBecomesARealFile) {
    archive({storedEntry("NULL", {1, 2, 3}, kT1)});
    Result r = zr({"x", "ARC"});
    EXPECT_EQ(r.status, 0);
    // No question and no skipping: the entry is handled like one of any other name, file time
    // included.
    EXPECT_EQ(r.err, storedExtractLine("NULL", 3, false) + summary(1));
    EXPECT_EQ(readFile(dir.file("NULL")), (Bytes{1, 2, 3}));
    EXPECT_EQ(mtimeOf(dir.file("NULL")), kT1);
}

TEST_P(Extract, OutputThatCannotBeCreatedIsSkipped) {
    // A directory holds the entry's name, so no file can take its place. The entry is skipped
    // without a ruler or a question, and E still follows.
    makeDir(dir.file("D"));
    archive({storedEntry("D", {1}, kT1), storedEntry("E", {2}, kT1)});
    Result r = zr({"x", "ARC"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "Error: Problem opening 'D' (skipping)\n" + storedExtractLine("E", 1, false) + summary(1));
}

TEST_P(Extract, StoredDataThatEndEarlyAreCorrupt) {
    Entry cut = storedEntry("CUT", randomBytes(100, 2), kT1);
    // The header promises 5000 bytes while the packed size, left at -1, says 100. The ruler
    // follows the promised size and has two dots.
    cut.originalSize = 5000;
    archive({storedEntry("FIRST", {1}, kT1), cut});
    // x goes first, while FIRST does not exist yet, so it asks nothing; t writes no files and is
    // not disturbed by the one left behind.
    for (const char* command : {"x", "t"}) {
        Result r = zr({command, "ARC"});
        EXPECT_EQ(r.status, 1);
        std::string verb = command[0] == 'x' ? "Extracting" : "   Testing";
        // The error follows the prefix without a single c, and there is no summary because the run
        // ends here.
        EXPECT_EQ(r.err, storedExtractLine("FIRST", 1, command[0] == 't') + ruler(5000) + verb +
                             " CUT          0CPY \nError: Corrupt ZR archive.\n");
        EXPECT_FALSE(exists(dir.file("CUT")));
    }
    EXPECT_TRUE(exists(dir.file("FIRST")));  // files extracted before stay
}

#ifndef _WIN32
// A file size limit is a POSIX resource limit; Windows has none.
TEST_P(Extract, WriteErrorRemovesTheOutputAndKeepsTheOldFile) {
    archive({storedEntry("BIG", randomBytes(1000000, 3), kT1)});
    Options limited;
    // The limit applies to the program's run, so the larger archive can still be written here
    // beforehand.
    limited.fileSizeLimit = 300000;
    Result r = zr({"x", "ARC"}, limited);
    EXPECT_EQ(r.status, 1);
    const std::string tail = "\nError: Disk write error.\n";
    // How many marks appear before the failure is left open, so only the end of the text is
    // compared. The size check keeps the subtraction from wrapping below zero.
    ASSERT_GE(r.err.size(), tail.size());
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
    EXPECT_FALSE(exists(dir.file("BIG")));
    // A file the entry was to replace stays as it was.
    writeFile(dir.file("BIG"), {'o', 'l', 'd'});
    // BIG exists now, so the question comes up and needs a yes before the write can fail.
    limited.input = "y";
    r = zr({"x", "ARC"}, limited);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.ends_with(tail)) << r.err;
    EXPECT_EQ(readFile(dir.file("BIG")), (Bytes{'o', 'l', 'd'}));
    // The listing shows that no partly written file is left under another name either.
    EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{"ARC.ZR", "BIG"}));
    std::remove(dir.file("BIG").c_str());
    // SMALL is a new name, so no question will read an answer.
    limited.input.clear();

    // A small file fails only when it is closed.
    archive({storedEntry("SMALL", randomBytes(10000, 4), kT1)});
    limited.fileSizeLimit = 5000;
    r = zr({"x", "ARC"}, limited);
    EXPECT_EQ(r.status, 1);
    // Three marks are the full ruler for 10000 bytes, 10000 / 4096 + 1, so the error comes only
    // after all the data have been taken in.
    EXPECT_EQ(r.err, ruler(10000) + "Extracting SMALL        0CPY ccc" + tail);
    EXPECT_FALSE(exists(dir.file("SMALL")));
}
#endif

TEST_P(Extract, VerdictsLineUpWhateverTheRuler) {
    // The shortest and the longest ruler, 1 and 40 dots: 29 + 1 + 46 and 29 + 40 + 7 both make 76.
    archive({storedEntry("ONE", {1}, kT1), storedEntry("FORTY", Bytes(163839, 1), kT1)});
    Result r = zr({"t", "ARC"});
    size_t first = r.err.find('\n');
    ASSERT_NE(first, std::string::npos);
    std::string l1 = r.err.substr(0, first),
                l2 = r.err.substr(first + 1, r.err.find('\n', first + 1) - first - 1);
    // The ruler ends in a carriage return, so what follows the last one is the line as it remains
    // on the screen.
    l1 = l1.substr(l1.rfind('\r') + 1);
    l2 = l2.substr(l2.rfind('\r') + 1);
    EXPECT_EQ(l1.size(), 76u);  // "CRC OK" ends in column 76
    EXPECT_EQ(l2.size(), 76u);
}

// What a name holds, links not followed: its kind, and its bytes or target
// (and on POSIX its mode).
std::string stateOf(const std::string& path) {
#ifdef _WIN32
    if (!exists(path)) return "absent";
    if (!std::filesystem::is_regular_file(path)) return "other";
    const Bytes b = readFile(path);
    return std::string(isReadOnly(path) ? "read-only " : "") + "file " + std::string(b.begin(), b.end());
#else
    // lstat describes a link itself, so a link replaced by a file with the same bytes still counts
    // as a change.
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return "absent";
    if (S_ISLNK(st.st_mode)) {
        char target[256] = {};
        // readlink returns -1 on failure, which becomes an empty target instead of a huge length.
        return "link to " +
               std::string(target, (size_t)std::max<ssize_t>(0, readlink(path.c_str(), target, 255)));
    }
    // This must come before the read: opening a FIFO for reading would wait for a writer.
    if (S_ISFIFO(st.st_mode)) return "fifo";
    if (!S_ISREG(st.st_mode)) return "other";
    const Bytes b = readFile(path);
    // The mode is printed in decimal, so 0644 appears as 420. The expected text for a new file is
    // built the same way.
    return "file " + std::to_string(st.st_mode & 07777) + " " + std::string(b.begin(), b.end());
#endif
}

// A coded entry whose data are only the WAV header of an empty file: extra
// bytes make the decoder end (the end item) or fail (nothing more to read).
Entry headerOnlyEntry(bool endItem, uint32_t originalSize) {
    zrtest::WavShape shape;
    shape.channels = 1;
    Entry e = storedEntry("OUT", zrtest::makeWav(shape, {}), kT1);
    // Only the tag makes this a coded entry. Packed size and CRC are still derived from the data,
    // including an end item added below.
    e.tag = "1DIF";
    if (endItem) e.data.push_back(0x08);  // type 8 as Rice(1): 00001 0
    e.originalSize = originalSize;
    return e;
}

// Whatever holds the entry's name, a restored file replaces the name itself
// (nothing is written through a link, the other name of a hard link keeps
// its bytes) and an entry that fails leaves the name exactly as it was, with
// no temporary file behind, also for a new name.
TEST_P(Extract, TheNameIsReplacedOnlyByAGoodFileAndNeverWrittenThrough) {
    // make puts something at OUT in the work directory. It runs after OUTSIDE has been written
    // next to that directory, which the hard link needs.
    struct Holder {
        std::string what;
        std::function<void(const std::string& work)> make;
    };
    std::vector<Holder> holders = {
        {"nothing", [](const std::string&) {}},
        {"a file",
         [](const std::string& w) {
             writeFile(w + "/OUT", {'o', 'l', 'd'});
         }},
        {"a hard link",
         [](const std::string& w) { std::filesystem::create_hard_link(w + "/../OUTSIDE", w + "/OUT"); }},
        {"a read-only file",
         [](const std::string& w) {
             writeFile(w + "/OUT", {'o', 'l', 'd'});
             // Protection comes last, since the file could not be written afterwards.
             makeReadOnly(w + "/OUT");
         }},
    };
#ifndef _WIN32
    // Windows has no FIFOs and no mode bits; its symbolic links need a
    // privilege that a test cannot count on.
    holders.insert(
        holders.end(),
        {
            {"a write-only file",
             [](const std::string& w) {
                 writeFile(w + "/OUT", {'o', 'l', 'd'});
                 // The owner may write this file but not read it, so replacing it must not depend
                 // on reading the old content.
                 chmod((w + "/OUT").c_str(), 0200);
             }},
            {"a link outside",
             [](const std::string& w) { symlink("../OUTSIDE", (w + "/OUT").c_str()); }},
            {"a dangling link", [](const std::string& w) { symlink("../NEW", (w + "/OUT").c_str()); }},
            {"a FIFO", [](const std::string& w) { mkfifo((w + "/OUT").c_str(), 0644); }},
        });
#endif
    Entry good = storedEntry("OUT", {'n', 'e', 'w'}, kT1);
    Entry badCrc = good;
    badCrc.crc = crc32(good.data) ^ 1;
    // verdict is a piece of the error stream that must appear; status 0 also means that OUT has to
    // be the new file.
    struct Outcome {
        std::string what;
        Entry entry;
        int status;
        std::string verdict;
    };
    const std::vector<Outcome> outcomes = {
        {"good", good, 0, "CRC OK\n"},
        {"CRC failure", badCrc, 2, "CRC FAIL!\n"},
        // The CRC of what the decoder wrote matches, the length does not.
        {"size mismatch",
         [] {
             Entry e = headerOnlyEntry(true, 900000);
             // The end item is no part of the restored file, so its byte is left out of the CRC.
             // With the CRC right, only the length is wrong: the bare header against 900000.
             e.crc = crc32(Bytes(e.data.begin(), e.data.end() - 1));
             return e;
         }(),
         2, "SIZE FAIL!\n"},
        {"damaged entry", headerOnlyEntry(false, 44), 1, "Corrupt ZR archive.\n"},
    };
#ifdef _WIN32
    const std::string created = "file new";
#else
    // The mask can be read only by setting it, so it is put back at once.
    const mode_t mask = umask(022);
    umask(mask);
    // A restored file has the mode of a newly created one, not that of the file it replaces: with
    // mask 022 it is 0644 even where a write-only file stood.
    const std::string created = "file " + std::to_string(0666 & ~mask) + " new";
#endif
    for (const Holder& h : holders) {
        for (const Outcome& o : outcomes) {
            SCOPED_TRACE(h.what + ", " + o.what);
            zrtest::TempDir root;
            // Work lies one level below root so that the targets of the links, ../OUTSIDE and
            // ../NEW, can be watched as well.
            const std::string work = root.file("work");
            makeDir(work);
            writeFile(root.file("OUTSIDE"), {'k', 'e', 'e', 'p'});
            writeFile(work + "/ARC.ZR", archiveBytes({o.entry}));
            h.make(work);
            const std::string before = stateOf(work + "/OUT");
            Options options;
            // The answer is always supplied; where nothing holds the name it is simply not asked
            // for.
            options.input = "y";
            options.timeLimit = 60;  // a FIFO opened would wait for ever
            Result r = run(p(), work, {"x", "ARC"}, options);
            EXPECT_EQ(r.status, o.status) << r.err;
            // The question must come exactly when something holds the name. A dangling link
            // counts, although following it finds nothing.
            EXPECT_EQ(r.err.starts_with(question("OUT")), before != "absent") << r.err;
            EXPECT_NE(r.err.find(o.verdict), std::string::npos) << r.err;
            // For a failed entry the state must be the same text as before, so a changed kind,
            // target, mode or content would show.
            EXPECT_EQ(stateOf(work + "/OUT"), o.status == 0 ? created : before);
            if (o.status == 0) {
                EXPECT_EQ(mtimeOf(work + "/OUT"), kT1);
            }
            EXPECT_EQ(readFile(root.file("OUTSIDE")), (Bytes{'k', 'e', 'e', 'p'}));
            // A file NEW here would mean that the dangling link had been written through.
            EXPECT_EQ(listDir(root.path), (std::vector<std::string>{"OUTSIDE", "work"}));
            std::vector<std::string> names = {"ARC.ZR"};
            // A failed entry must not create the name, but one that existed has to be there still.
            // Any temporary file would make the list longer.
            if (o.status == 0 || before != "absent") names.push_back("OUT");
            EXPECT_EQ(listDir(work), names);
        }
    }
}

// A link put at the name while the question waits for its answer is
// replaced as well: the answer is given through a pipe after the swap. (On
// Windows the link is a hard link: symbolic ones need a privilege.)
TEST_P(Extract, ALinkSwappedInDuringTheQuestionIsReplaced) {
    zrtest::TempDir root;
    const std::string work = root.file("work");
    makeDir(work);
    writeFile(root.file("OUTSIDE"), {'k', 'e', 'e', 'p'});
    writeFile(work + "/ARC.ZR", archiveBytes({storedEntry("OUT", {'n', 'e', 'w'}, kT1)}));
    writeFile(work + "/OUT", {'o', 'l', 'd'});
    Options options;
    // Input that was ready from the start could be read before the swap; with the pipe the program
    // waits until sendInput.
    options.inputPipe = true;
    options.timeLimit = 60;
    Started s = start(p(), work, {"x", "ARC"}, options);
    bool asked = false;
    // The error stream can be read from its file while the program runs. The loop looks about once
    // a millisecond and gives up after 20000 tries, so a missing question cannot hang the test.
    for (int i = 0; i < 20000 && !asked; ++i) {
        // One less than the full text leaves out the newline, which need not be there before the
        // answer.
        asked = readFile(s.errName).size() >= question("OUT").size() - 1;
        if (!asked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // From here the program has already seen an ordinary file at the name, and what it saw no
    // longer holds.
    ASSERT_TRUE(std::filesystem::remove(work + "/OUT"));
#ifdef _WIN32
    std::filesystem::create_hard_link(root.file("OUTSIDE"), work + "/OUT");
#else
    ASSERT_EQ(symlink("../OUTSIDE", (work + "/OUT").c_str()), 0);
#endif
    ASSERT_TRUE(sendInput(s, "y"));
    Result r = finish(s);
    // Checked only after the program has ended, so a question that never came is reported together
    // with the run's own result.
    EXPECT_TRUE(asked);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, question("OUT") + storedExtractLine("OUT", 3, false) + summary(1));
    EXPECT_EQ(readFile(root.file("OUTSIDE")), (Bytes{'k', 'e', 'e', 'p'}));
    // Only the kind is compared, as the mode depends on the mask. A link left in place would begin
    // with "link to".
    EXPECT_EQ(stateOf(work + "/OUT").substr(0, 5), "file ");
    EXPECT_EQ(readFile(work + "/OUT"), (Bytes{'n', 'e', 'w'}));
    EXPECT_EQ(listDir(work), (std::vector<std::string>{"ARC.ZR", "OUT"}));
}

#ifndef _WIN32
// Windows has no FIFOs.
TEST_P(Extract, AnArchiveThatIsNoRegularFileEndsTheRunAtOnce) {
    ASSERT_EQ(mkfifo(dir.file("ARC.ZR").c_str(), 0644), 0);
    writeFile(dir.file("NEW.WAV"), {1});
    Options options;
    options.timeLimit = 60;  // a FIFO opened would wait for a writer
    // All five commands must refuse before they work on the archive. X need not exist in it, and
    // NEW.WAV gives the add command a real input.
    for (std::vector<std::string> args : {std::vector<std::string>{"l", "ARC"},
                                          {"t", "ARC"},
                                          {"x", "ARC"},
                                          {"d", "ARC", "X"},
                                          {"a", "ARC", "NEW.WAV"}}) {
        Result r = zr(args, options);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.err, "Error: Archive is not a regular file.\n") << args[0];
    }
    struct stat st;
    ASSERT_EQ(lstat(dir.file("ARC.ZR").c_str(), &st), 0);
    // The commands that change archives must neither replace nor remove the FIFO, nor leave a
    // temporary file beside it.
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{"ARC.ZR", "NEW.WAV"}));
}
#endif

// The program's name becomes the end of each test's name, so a failure tells which of the two it
// was.
INSTANTIATE_TEST_SUITE_P(Programs, Extract, ::testing::Values(Program::Zr32, Program::Zr16),
                         [](const auto& info) { return std::string(programName(info.param)); });

}  // namespace
}  // namespace zre2e
