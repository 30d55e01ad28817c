// The command line end to end: usage text, options, commands, the archive
// name's default extension, the selection limit, the summary line and the
// exit status of every way a run ends.
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <functional>

#include "e2e/e2e_support.h"

namespace zre2e {
namespace {

// Each test body runs once per Program, and googletest builds a new fixture for every run, so dir
// starts as a new temporary directory each time. Within one test the calls of zr share dir, and a
// later command sees the files an earlier one left.
class Cli : public ::testing::TestWithParam<Program> {
protected:
    Program p() const { return GetParam(); }
    zrtest::TempDir dir;
    Result zr(const std::vector<std::string>& args, const Options& o = {}) {
        return run(p(), dir.path, args, o);
    }
};

// The verb has to be exactly one character: "ad" and the empty string get the same usage text as a
// missing archive name. The output stream stays empty, so these command lines are refused before
// the banner is printed.
TEST_P(Cli, UsageTextForShortOrBadCommandLines) {
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"a"}, {"ad", "X"}, {"", "X"}}) {
        Result r = zr(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, usageText(p()));
    }
}

// Options are handled before the archive name is missed: the banner and the level line are already
// out when the usage text goes to the error stream. That order is what tells this case from a
// plain "a", which prints no banner.
TEST_P(Cli, OptionWithoutArchivePrintsUsageAfterTheLevel) {
    Result r = zr({"a", "-c3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, banner(p()) + "Using compression level 3\n");
    EXPECT_EQ(r.err, usageText(p()));
}

// --help, -h and /? alone print the usage text on the output stream and end
// with 0, --version the version line; anything near them stays a usage error.
TEST_P(Cli, HelpAndVersionAloneOnTheOutputStream) {
    const std::string version = p() == Program::Zr16 ? "ZR version 1.1 (16-bit)\n"
                                                     : "ZR version 1.1 (32-bit)\n";
    for (const char* arg : {"--help", "-h", "/?"}) {
        Result r = zr({arg});
        EXPECT_EQ(r.status, 0) << arg;
        EXPECT_EQ(r.out, usageText(p())) << arg;
        EXPECT_EQ(r.err, "") << arg;
    }
    Result r = zr({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, version);
    EXPECT_EQ(r.err, "");
    // "--help", "-h" and "--version" count only as the sole argument, and unlike the command
    // letters they are not folded: "-H" and "--HELP" are refused. Every row holds at least one
    // argument, which the failure messages rely on when they index args[0].
    for (const auto& args : std::vector<std::vector<std::string>>{{"--help", "X"},
                                                                  {"-h", "X"},
                                                                  {"--version", "X"},
                                                                  {"-H"},
                                                                  {"--HELP"},
                                                                  {"-help"},
                                                                  {"/"},
                                                                  {"?"}}) {
        r = zr(args);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.out, "") << args[0];
        EXPECT_EQ(r.err, usageText(p())) << args[0];
    }
    // X could be taken for an archive name, so this checks that none of the runs above left a file
    // behind.
    EXPECT_TRUE(listDir(dir.path).empty());
}

TEST_P(Cli, FatalMessagesAfterTheBanner) {
    struct Case {
        std::vector<std::string> args;
        std::string out, err;
    };
    const std::string b = banner(p());
    // The level must be one character and a known digit. '/' is the character just before '0' and
    // 'A' lies after '9', so both sides of the digit range are tried. With no character or two
    // ("-c", "-c33") the option itself is unknown, not its level. ARC does not exist here, yet "d"
    // and "q" complain of the missing names and the unknown verb: those checks come before the
    // archive is looked for.
    const std::vector<Case> cases = {
        {{"a", "-c6", "ARC"}, b, "Error: Unknown compression level (exiting)\n"},
        {{"a", "-cA", "ARC"}, b, "Error: Unknown compression level (exiting)\n"},
        {{"a", "-c/", "ARC"}, b, "Error: Unknown compression level (exiting)\n"},
        {{"a", "-c", "ARC"}, b, "Error: Unknown option specified.\n"},
        {{"a", "-x3", "ARC"}, b, "Error: Unknown option specified.\n"},
        {{"a", "-c33", "ARC"}, b, "Error: Unknown option specified.\n"},
        {{"d", "ARC"}, b, "No files specified to delete.\n"},
        {{"q", "ARC"}, b, "Error: Unknown command specified.\n"},
        {{"l", "NOPE"}, b, "Error: Archive not found.\n"},
        {{"x", "NOPE", "A.WAV"}, b, "Error: Archive not found.\n"},
        {{"t", "NOPE"}, b, "Error: Archive not found.\n"},
        {{"d", "NOPE", "X"}, b, "Error: Archive not found.\n"},
    };
    for (const Case& c : cases) {
        Result r = zr(c.args);
        EXPECT_EQ(r.status, 1) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(r.out, c.out) << c.args[1];
        EXPECT_EQ(r.err, c.err) << c.args[1];
    }
    // A fatal end leaves nothing on disk, not even for the "a" rows, which name an archive that
    // could have been created.
    EXPECT_TRUE(listDir(dir.path).empty());
}

TEST_P(Cli, CommandAndOptionLettersFoldToLowerCase) {
    writeFile(dir.file("x.bin"), {1, 2, 3});
    // Besides the letters, the names are folded too, but upwards: "arc" becomes ARC.ZR and x.bin
    // is listed as X.BIN.
    Result r = zr({"A", "-C0", "arc", "x.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, banner(p()) + "Using compression level 0\n" + archiveLine("Creating", "ARC.ZR"));
    EXPECT_TRUE(exists(dir.file("ARC.ZR")));
    r = zr({"L", "ARC"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("X.BIN"), std::string::npos);
    // e is the undocumented synonym of x.
    std::remove(dir.file("x.bin").c_str());
    r = zr({"E", "arc"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, banner(p()) + archiveLine("Extracting from", "ARC.ZR"));
    EXPECT_EQ(readFile(dir.file("X.BIN")), (Bytes{1, 2, 3}));
}

TEST_P(Cli, DefaultLevelIsOne) {
    // A wildcard without a match is no error and gives no warning. The "Creating" line is still
    // printed, although no archive remains afterwards.
    Result r = zr({"a", "ARC", "*.XYZ"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, banner(p()) + "Using compression level 1\n" + archiveLine("Creating", "ARC.ZR"));
    EXPECT_EQ(r.err, "\n0 files processed.\n");
    EXPECT_TRUE(listDir(dir.path).empty());  // nothing added: no archive, no temporary file
}

TEST_P(Cli, ArchiveNameGetsItsExtensionOnlyWithoutADot) {
    // Archives without entries are enough here, since only the name shown in the "Listing" line
    // matters.
    const Bytes empty = archiveBytes({});
    writeFile(dir.file("ARC.ZR"), empty);
    writeFile(dir.file("ARC.OLD"), empty);
    makeDir(dir.file("dir.x"));
    writeFile(dir.file("dir.x/ARC.ZR"), empty);
    struct Case {
        std::string arg, shown;
    };
    // Only a dot in the last path component counts. ARC.OLD keeps its extension, while DIR.X\ARC
    // has its dot in the directory part and still gets .ZR. That row also shows a backslash path
    // in upper case reaching dir.x/ARC.ZR on disk.
    for (const Case& c : std::vector<Case>{{"arc", "ARC.ZR"},
                                           {"ARC.OLD", "ARC.OLD"},
                                           {"arc.old", "ARC.OLD"},
                                           {"DIR.X\\ARC", "DIR.X\\ARC.ZR"}}) {
        Result r = zr({"l", c.arg});
        EXPECT_EQ(r.status, 0) << c.arg << r.err;
        const std::string line = archiveLine("Listing", c.shown);
        // Only the stretch right after the banner is compared, because the listing itself follows
        // it.
        EXPECT_EQ(r.out.substr(banner(p()).size(), line.size()), line) << c.arg;
    }
}

TEST_P(Cli, SummaryCountsInSingularAndPlural) {
    writeFile(dir.file("A"), {1});
    writeFile(dir.file("B"), {2});
    writeFile(dir.file("ARC.ZR"), archiveBytes({{"A", {1}}, {"B", {2}}}));
    // Other text comes before the summary, so the comparison starts at the last blank line. The
    // command runs twice in this expression, once for the text and once for the position in it;
    // testing leaves the archive as it was, so both print the same.
    EXPECT_EQ(zr({"t", "ARC", "A"}).err.substr(zr({"t", "ARC", "A"}).err.rfind("\n\n")),
              "\n\n1 file processed.\n");
    Result r = zr({"t", "ARC"});
    EXPECT_EQ(r.err.substr(r.err.rfind("\n\n")), "\n\n2 files processed.\n");
    r = zr({"t", "ARC", "*.NONE"});
    // Here the whole error stream is compared: with no entry selected, nothing comes before the
    // summary.
    EXPECT_EQ(r.err, "\n0 files processed.\n");
}

TEST_P(Cli, NineteenNinetyNineNamesAreAcceptedTwoThousandAreNot) {
    writeFile(dir.file("ARC.ZR"), archiveBytes({{"N7.BIN", {7}}}));
    std::vector<std::string> args = {"t", "ARC"};
    // The names run from N0.BIN to N1998.BIN, 1999 in all. Only N7.BIN is in the archive, which
    // leaves 1998 literal names that each count as not found.
    for (int i = 0; i < 1999; ++i) args.push_back("N" + std::to_string(i) + ".BIN");
    Result r = zr(args);
    EXPECT_EQ(r.status, 2);  // 1998 of the names select nothing
    EXPECT_NE(r.err.find("Warning: 'N1998.BIN' not found in the archive.\n\n1 file processed."),
              std::string::npos);
    // This is the 2000th name. The output then holds the banner alone, so the run ends before it
    // announces the archive.
    args.push_back("MORE");
    r = zr(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, banner(p()));
    EXPECT_EQ(r.err, "\nError: Too many files to process.\n");
}

// The limit applies to the files found, not to the arguments: two patterns give 1000 + 999 = 1999
// files, which is accepted, and one more file makes 2000.
TEST_P(Cli, AddCountsEveryFileFoundByAllPatterns) {
    for (int i = 0; i < 1000; ++i) writeFile(dir.file("A" + std::to_string(i)), {});
    for (int i = 0; i < 999; ++i) writeFile(dir.file("B" + std::to_string(i)), {});
    Result r = zr({"a", "-c0", "ARC", "A*", "B*"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("\n1999 files processed.\n"), std::string::npos);
    writeFile(dir.file("B999"), {});
    // The archive of the first run has to go: its name fits A* itself, and the last check needs to
    // see that the refused run created none.
    std::remove(dir.file("ARC.ZR").c_str());
    r = zr({"a", "-c0", "ARC", "A*", "B*"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "\nError: Too many files to process.\n");
    EXPECT_FALSE(exists(dir.file("ARC.ZR")));
}

// 0: every selected file was done (a wildcard that matches nothing, and the
// answer n, are no fault); 1: a fatal end; 2: the command ran to its end but
// skipped or failed a file, or found the archive cut short. Each row names
// the warning that says why.
TEST_P(Cli, ExitStatusTable) {
    struct Row {
        std::string what;
        // May be null for rows that need no files; the loop below tests it before the call.
        std::function<void(const std::string& dir)> setUp;
        std::vector<std::string> args;
        int status;
        std::string says;  // found on the error stream
        std::string input = {};
    };
    const Bytes arc = archiveBytes({{"A.WAV", {1}}, {"B.BIN", {2, 3}}});
    Entry unknown{"U", {4}};
    // The 7 in this tag is the level that the "Unknown compression level 7" warnings below report.
    unknown.tag = "7___";
    const Bytes withUnknown = archiveBytes({{"A.WAV", {1}}, unknown});
    const Bytes unsafeName = archiveBytes({{"../UP", {1}}, {"A.WAV", {1}}});
    const Bytes cut = archiveBytes({{"A.WAV", {1}}}, false);
    auto archive = [](const Bytes& b) {
        // The bytes are captured by value because the returned function is called long after the
        // parameter b has gone.
        return [b](const std::string& d) { writeFile(d + "/ARC.ZR", b); };
    };
    // The files on disk have the names of both entries but other contents, so "x" has to ask
    // before overwriting, and the rows supply the answers as input.
    auto files = [arc](const std::string& d) {
        writeFile(d + "/ARC.ZR", arc);
        writeFile(d + "/a.wav", {5});
        writeFile(d + "/b.bin", {6});
    };
    // The same duplicate warning ends in two ways. Naming a.wav twice loses nothing and gives 0;
    // sub/a.wav is another file that was left out, so that run gives 2. Likewise a wildcard
    // without a match gives 0, where a literal name without one gives 2.
    const std::vector<Row> rows = {
        {"a, clean", files, {"a", "ARC", "a.wav", "*.BIN"}, 0, "2 files processed."},
        {"a, wildcard without a match", files, {"a", "ARC", "*.XYZ"}, 0, "\n0 files processed."},
        {"x, clean", files, {"x", "ARC"}, 0, "2 files processed.", "aa"},
        {"x, answer n", files, {"x", "ARC"}, 0, "0 files processed.", "nn"},
        {"t, clean", archive(arc), {"t", "ARC", "*.WAV"}, 0, "1 file processed."},
        {"l, clean", archive(arc), {"l", "ARC"}, 0, ""},
        {"d, clean", archive(arc), {"d", "ARC", "B.BIN"}, 0, "1 file processed."},
        {"d, wildcard without a match", archive(arc), {"d", "ARC", "*.XYZ"}, 0, "0 files processed."},
        {"usage", nullptr, {"a"}, 1, "Usage: "},
        {"no archive", nullptr, {"t", "ARC"}, 1, "Error: Archive not found.\n"},
        {"answer q", files, {"x", "ARC"}, 1, "\nExtraction aborted.\n", "q"},
        {"a, one file named twice",
         files,
         {"a", "ARC", "a.wav", "A.WAV"},
         0,
         "Warning: Duplicate filename 'A.WAV' (skipping)\n"},
        {"a, two files of one base name",
         [files](const std::string& d) {
             files(d);
             makeDir(d + "/sub");
             writeFile(d + "/sub/a.wav", {8});
         },
         {"a", "ARC", "a.wav", "sub/a.wav"},
         2,
         "Warning: Duplicate filename 'SUB\\A.WAV' (skipping)\n"},
        {"a, literal name of no file",
         files,
         {"a", "ARC", "a.wav", "none.wav"},
         2,
         "Warning: No such file 'NONE.WAV' (skipping)\n"},
        {"a, a directory",
         [files](const std::string& d) {
             files(d);
             makeDir(d + "/dir.wav");
         },
         {"a", "ARC", "dir.wav"},
         2,
         "Warning: 'DIR.WAV' is a directory (skipping)\n"},
        {"x, literal name of no entry",
         archive(arc),
         {"x", "ARC", "A.WAV", "NONE.WAV"},
         2,
         "Warning: 'NONE.WAV' not found in the archive.\n"},
        {"t, literal name of no entry",
         archive(arc),
         {"t", "ARC", "SUB\\NONE"},
         2,
         "Warning: 'SUB\\NONE' not found in the archive.\n"},
        {"d, literal name of no entry",
         archive(arc),
         {"d", "ARC", "B.BIN", "NONE"},
         2,
         "Warning: 'NONE' not found in the archive.\n\n1 file processed."},
        {"x, unknown method",
         archive(withUnknown),
         {"x", "ARC"},
         2,
         "Unknown compression level 7 (skipping)\n"},
        {"t, unknown method",
         archive(withUnknown),
         {"t", "ARC"},
         2,
         "Unknown compression level 7 (skipping)\n"},
        {"x, unsafe name",
         archive(unsafeName),
         {"x", "ARC"},
         2,
         "Warning: Unsafe file name '../UP' (skipping)\n"},
        {"x, output cannot be opened",
         [archive, arc](const std::string& d) {
             archive(arc)(d);
             // A directory in the place of the output file makes the open fail for every user,
             // root included, which permission bits would not.
             makeDir(d + "/A.WAV");
         },
         {"x", "ARC"},
         2,
         "Error: Problem opening 'A.WAV' (skipping)\n"},
        {"l, no end marker",
         archive(cut),
         {"l", "ARC"},
         2,
         "Warning: Archive has no end marker; it may be cut short.\n"},
        {"t, no end marker",
         archive(cut),
         {"t", "ARC"},
         2,
         "Warning: Archive has no end marker; it may be cut short.\n"},
        {"x, no end marker",
         archive(cut),
         {"x", "ARC"},
         2,
         "Warning: Archive has no end marker; it may be cut short.\n"},
        {"d, no end marker: the new archive has one",
         archive(cut),
         {"d", "ARC", "NONE.*"},
         0,
         "0 files processed."},
    };
    std::vector<Row> all = rows;
#ifndef _WIN32
    // Windows has no FIFOs, no "|" in a file name and no permission bits
    // that keep the owner from reading.
    all.push_back({"a, a FIFO never hangs the run",
                   [files](const std::string& d) {
                       files(d);
                       // Opening a FIFO for reading normally blocks until a writer appears, and
                       // none does here, so the type has to be checked before the open.
                       mkfifo((d + "/pipe.wav").c_str(), 0666);
                   },
                   {"a", "ARC", "pipe.wav", "a.wav"},
                   2,
                   "Warning: Not a regular file 'PIPE.WAV' (skipping)\n"});
    all.push_back({"a, a name that cannot come back out",
                   [files](const std::string& d) {
                       files(d);
                       writeFile(d + "/a|b.wav", {7});
                   },
                   {"a", "ARC", "*.wav"},
                   2,
                   "Warning: File name 'A|B.WAV' holds a character that cannot be extracted"});
    if (geteuid() != 0) {  // root reads any file
        all.push_back({"a, unreadable file",
                       [files](const std::string& d) {
                           files(d);
                           writeFile(d + "/secret.wav", {9});
                           chmod((d + "/secret.wav").c_str(), 0);
                       },
                       {"a", "ARC", "secret.wav"},
                       2,
                       "Warning: Cannot open 'SECRET.WAV' (skipping)\n"});
    }
#endif
    for (const Row& row : all) {
        // Each row gets its own directory instead of the fixture's, so no ARC.ZR or extracted file
        // carries over to the next row.
        zrtest::TempDir d;
        if (row.setUp) row.setUp(d.path);
        Result r = run(p(), d.path, row.args, Options{row.input});
        EXPECT_EQ(r.status, row.status) << row.what << "\n" << r.err;
        // The text may stand anywhere in the error stream, since progress and the summary are
        // printed around it.
        EXPECT_NE(r.err.find(row.says), std::string::npos) << row.what << "\n" << r.err;
    }
}

// The program's name becomes the last part of each test name, so a failure shows which of the two
// programs it belongs to. Googletest requires these names to be unique and free of special
// characters.
INSTANTIATE_TEST_SUITE_P(Programs, Cli, ::testing::Values(Program::Zr32, Program::Zr16),
                         [](const auto& info) { return std::string(programName(info.param)); });

}  // namespace
}  // namespace zre2e
