// The command line end to end: usage text, options, commands, the archive
// name's default extension, the selection limit and the summary line.
#include <gtest/gtest.h>

#include "e2e/e2e_support.h"

namespace zre2e {
namespace {

class Cli : public ::testing::TestWithParam<Program> {
protected:
    Program p() const { return GetParam(); }
    zrtest::TempDir dir;
    Result zr(const std::vector<std::string>& args, const Options& o = {}) {
        return run(p(), dir.path, args, o);
    }
};

TEST_P(Cli, UsageTextForShortOrBadCommandLines) {
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"a"}, {"ad", "X"}, {"", "X"}}) {
        Result r = zr(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, usageText(p()));
    }
}

TEST_P(Cli, OptionWithoutArchivePrintsUsageAfterTheLevel) {
    Result r = zr({"a", "-c3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, banner(p()) + "Using compression level 3\n");
    EXPECT_EQ(r.err, usageText(p()));
}

// --help, -h and /? alone print the usage text on the output stream and end
// with 0, --version the version line; anything near them stays a usage error.
TEST_P(Cli, HelpAndVersionAloneOnTheOutputStream) {
    const std::string version = p() == Program::Zr16 ? "ZR version 1.1 (16-bit)\n" : "ZR version 1.1 (32-bit)\n";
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
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--help", "X"}, {"-h", "X"}, {"--version", "X"}, {"-H"}, {"--HELP"}, {"-help"}, {"/"}, {"?"}}) {
        r = zr(args);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.out, "") << args[0];
        EXPECT_EQ(r.err, usageText(p())) << args[0];
    }
    EXPECT_TRUE(listDir(dir.path).empty());
}

TEST_P(Cli, FatalMessagesAfterTheBanner) {
    struct Case {
        std::vector<std::string> args;
        std::string out, err;
    };
    const std::string b = banner(p());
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
    EXPECT_TRUE(listDir(dir.path).empty());
}

TEST_P(Cli, CommandAndOptionLettersFoldToLowerCase) {
    writeFile(dir.file("x.bin"), {1, 2, 3});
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
    Result r = zr({"a", "ARC", "*.XYZ"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, banner(p()) + "Using compression level 1\n" + archiveLine("Creating", "ARC.ZR"));
    EXPECT_EQ(r.err, "\n0 files processed.\n");
    EXPECT_TRUE(listDir(dir.path).empty());  // nothing added: no archive, no temporary file
}

TEST_P(Cli, ArchiveNameGetsItsExtensionOnlyWithoutADot) {
    const Bytes empty = archiveBytes({});
    writeFile(dir.file("ARC.ZR"), empty);
    writeFile(dir.file("ARC.OLD"), empty);
    mkdir(dir.file("dir.x").c_str(), 0777);
    writeFile(dir.file("dir.x/ARC.ZR"), empty);
    struct Case {
        std::string arg, shown;
    };
    for (const Case& c : std::vector<Case>{{"arc", "ARC.ZR"},
                                           {"ARC.OLD", "ARC.OLD"},
                                           {"arc.old", "ARC.OLD"},
                                           {"DIR.X\\ARC", "DIR.X\\ARC.ZR"}}) {
        Result r = zr({"l", c.arg});
        EXPECT_EQ(r.status, 0) << c.arg << r.err;
        const std::string line = archiveLine("Listing", c.shown);
        EXPECT_EQ(r.out.substr(banner(p()).size(), line.size()), line) << c.arg;
    }
}

TEST_P(Cli, SummaryCountsInSingularAndPlural) {
    writeFile(dir.file("A"), {1});
    writeFile(dir.file("B"), {2});
    writeFile(dir.file("ARC.ZR"), archiveBytes({{"A", {1}}, {"B", {2}}}));
    EXPECT_EQ(zr({"t", "ARC", "A"}).err.substr(zr({"t", "ARC", "A"}).err.rfind("\n\n")),
              "\n\n1 file processed.\n");
    Result r = zr({"t", "ARC"});
    EXPECT_EQ(r.err.substr(r.err.rfind("\n\n")), "\n\n2 files processed.\n");
    r = zr({"t", "ARC", "NONE"});
    EXPECT_EQ(r.err, "\n0 files processed.\n");
}

TEST_P(Cli, NineteenNinetyNineNamesAreAcceptedTwoThousandAreNot) {
    writeFile(dir.file("ARC.ZR"), archiveBytes({{"N7.BIN", {7}}}));
    std::vector<std::string> args = {"t", "ARC"};
    for (int i = 0; i < 1999; ++i) args.push_back("N" + std::to_string(i) + ".BIN");
    Result r = zr(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("1 file processed."), std::string::npos);
    args.push_back("MORE");
    r = zr(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, banner(p()));
    EXPECT_EQ(r.err, "\nError: Too many files to process.\n");
}

TEST_P(Cli, AddCountsEveryFileFoundByAllPatterns) {
    for (int i = 0; i < 1000; ++i) writeFile(dir.file("A" + std::to_string(i)), {});
    for (int i = 0; i < 999; ++i) writeFile(dir.file("B" + std::to_string(i)), {});
    Result r = zr({"a", "-c0", "ARC", "A*", "B*"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("\n1999 files processed.\n"), std::string::npos);
    writeFile(dir.file("B999"), {});
    std::remove(dir.file("ARC.ZR").c_str());
    r = zr({"a", "-c0", "ARC", "A*", "B*"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "\nError: Too many files to process.\n");
    EXPECT_FALSE(exists(dir.file("ARC.ZR")));
}

INSTANTIATE_TEST_SUITE_P(Programs, Cli, ::testing::Values(Program::Zr32, Program::Zr16),
                         [](const auto& info) { return std::string(programName(info.param)); });

}  // namespace
}  // namespace zre2e
