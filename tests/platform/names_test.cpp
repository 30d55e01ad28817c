// Name resolution and directory search on real directories: separators,
// case-insensitive lookup, exact spellings first, hidden files, order.
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/wav.h"

namespace {

using zr::platform::findFiles;
using zr::platform::hostPath;
using zrtest::TempDir;

// Runs the test inside a fresh temporary directory, so relative names work.
class InTempDir : public ::testing::Test {
protected:
    TempDir dir;
    std::string oldCwd;
    void SetUp() override {
        char buf[4096];
        ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
        oldCwd = buf;
        ASSERT_EQ(chdir(dir.path.c_str()), 0);
    }
    void TearDown() override { ASSERT_EQ(chdir(oldCwd.c_str()), 0); }
    static void touch(const std::string& name) { zrtest::writeFile(name, {1, 2, 3}); }
    static void mkdirs(const std::string& name) { ASSERT_EQ(mkdir(name.c_str(), 0755), 0) << name; }
};

std::string toBackslashes(std::string s) {
    for (char& c : s)
        if (c == '/') c = '\\';
    return s;
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = (char)(c - 32);
    return s;
}

using Names = InTempDir;

TEST_F(Names, ResolvesEveryComponentCaseInsensitively) {
    touch("piano.wav");
    mkdirs("Songs");
    mkdirs("Songs/sub");
    touch("Songs/sub/X.wav");
    touch("songs.zr");
    struct Case {
        const char* given;
        const char* expected;
    } cases[] = {
        {"PIANO.WAV", "piano.wav"},
        {"piano.wav", "piano.wav"},
        {"SONGS.ZR", "songs.zr"},
        {"SONGS", "Songs"},
        {"SONGS\\SUB\\X.WAV", "Songs/sub/X.wav"},
        {"songs/SUB/x.WAV", "Songs/sub/X.wav"},
        {"SONGS\\sub/X.WAV", "Songs/sub/X.wav"},  // mixed separators
        {".\\PIANO.WAV", "./piano.wav"},
        {"SONGS\\..\\PIANO.WAV", "Songs/../piano.wav"},
        {"SONGS\\\\SUB\\\\X.WAV", "Songs/sub/X.wav"},  // empty components vanish
        {"SONGS\\SUB\\", "Songs/sub/"},
        {"C:PIANO.WAV", "piano.wav"},  // a drive names nothing here
        {"c:songs\\sub\\x.wav", "Songs/sub/X.wav"},
        {"C:", "."},
        {"", ""},
        // New names are kept as written, under the existing directories.
        {"NEW.WAV", "NEW.WAV"},
        {"songs\\SUB\\New.Wav", "Songs/sub/New.Wav"},
        {"NEWDIR\\A.WAV", "NEWDIR/A.WAV"},
        {"SONGS\\NEWDIR\\A.WAV", "Songs/NEWDIR/A.WAV"},
    };
    for (const Case& c : cases) EXPECT_EQ(hostPath(c.given), c.expected) << c.given;
}

TEST_F(Names, AbsoluteNamesStayAbsolute) {
    touch("piano.wav");
    std::string up = toBackslashes(upper(dir.path));
    EXPECT_EQ(hostPath((up + "\\PIANO.WAV").c_str()), dir.path + "/piano.wav");
    EXPECT_EQ(hostPath(("C:" + up + "\\PIANO.WAV").c_str()), dir.path + "/piano.wav");
    EXPECT_EQ(hostPath((dir.path + "/NEW.WAV").c_str()), dir.path + "/NEW.WAV");
    EXPECT_EQ(hostPath("/"), "/");
    EXPECT_EQ(hostPath("\\"), "/");
}

TEST_F(Names, ExactSpellingIsPreferredThenByteOrder) {
    touch("A.WAV");
    touch("A.wav");
    touch("a.wav");
    EXPECT_EQ(hostPath("a.wav"), "a.wav");
    EXPECT_EQ(hostPath("A.wav"), "A.wav");
    EXPECT_EQ(hostPath("A.WAV"), "A.WAV");
    EXPECT_EQ(hostPath("a.WAV"), "A.WAV");  // no exact one: the first in byte order
}

TEST_F(Names, FindsTheFileUnderWhicheverDirectorySpellingHoldsIt) {
    mkdirs("DIR");
    mkdirs("Dir");
    touch("Dir/x.wav");
    EXPECT_EQ(hostPath("dir\\X.WAV"), "Dir/x.wav");
    EXPECT_EQ(hostPath("DIR\\X.WAV"), "Dir/x.wav");  // DIR exists but holds no X.WAV
    EXPECT_EQ(hostPath("dir\\NEW.WAV"), "DIR/NEW.WAV");
}

TEST_F(Names, ANameWithAColonThatExistsIsKept) {
    touch("c:odd.wav");
    EXPECT_EQ(hostPath("C:ODD.WAV"), "c:odd.wav");
    mkdirs("d:");
    touch("d:/inner.wav");
    EXPECT_EQ(hostPath("D:INNER.WAV"), "d:/inner.wav");
}

// The snapshot gives what hostPath gives, before and after files appear,
// whether this run made them (and said so) or someone else did.
TEST_F(Names, PlainNamesThroughASnapshotResolveAsHostPathDoes) {
    touch("piano.wav");
    touch("Drum.WAV");
    touch("drum.wav");
    mkdirs("Songs");
    zr::platform::NameSnapshot snap;
    const char* names[] = {"PIANO.WAV", "piano.wav", "DRUM.WAV", "drum.wav", "NEW.WAV",
                           "SONGS",     "x:y",       "A\\B",     ""};
    for (const char* n : names) EXPECT_EQ(zr::platform::hostPathOfPlainName(n, snap), hostPath(n)) << n;
    // Made by this run and noted: found without reading the directory again.
    touch("NEW.WAV");
    zr::platform::noteCreated(snap, "NEW.WAV");
    EXPECT_EQ(zr::platform::hostPathOfPlainName("new.wav", snap), "NEW.WAV");
    // A temporary file made and removed again, and said so: nothing to add.
    touch("rqtmp0.OOO");
    ASSERT_EQ(unlink("rqtmp0.OOO"), 0);
    zr::platform::noteOwnChange(snap);
    EXPECT_EQ(zr::platform::hostPathOfPlainName("RQTMP0.OOO", snap), "RQTMP0.OOO");
    EXPECT_EQ(zr::platform::hostPathOfPlainName("New.Wav", snap), "NEW.WAV");
    // Made by someone else: the directory's status changed, so it is read again.
    touch("other.wav");
    EXPECT_EQ(zr::platform::hostPathOfPlainName("OTHER.WAV", snap), "other.wav");
    ASSERT_EQ(unlink("piano.wav"), 0);
    EXPECT_EQ(zr::platform::hostPathOfPlainName("PIANO.WAV", snap), "PIANO.WAV");
    for (const char* n : names) EXPECT_EQ(zr::platform::hostPathOfPlainName(n, snap), hostPath(n)) << n;
}

TEST_F(Names, FileExistsMeansReadableFileNotDirectory) {
    touch("piano.wav");
    mkdirs("songs.zr");
    EXPECT_TRUE(zr::platform::fileExists("PIANO.WAV"));
    EXPECT_FALSE(zr::platform::fileExists("SONGS.ZR"));
    EXPECT_FALSE(zr::platform::fileExists("MISSING.WAV"));
    EXPECT_FALSE(zr::platform::fileExists(""));
}

// Inputs are judged by their status: a FIFO or a device is never opened.
TEST_F(Names, FileKindFromTheStatusAlone) {
    using zr::platform::FileKind;
    using zr::platform::fileKind;
    touch("plain.wav");
    mkdirs("dir.wav");
    ASSERT_EQ(mkfifo("pipe.wav", 0666), 0);
    ASSERT_EQ(symlink("plain.wav", "link.wav"), 0);
    ASSERT_EQ(symlink("missing", "dangling.wav"), 0);
    EXPECT_EQ(fileKind("plain.wav"), FileKind::Regular);
    EXPECT_EQ(fileKind("link.wav"), FileKind::Regular);
    EXPECT_EQ(fileKind("dir.wav"), FileKind::Directory);
    EXPECT_EQ(fileKind("pipe.wav"), FileKind::Other);
    EXPECT_EQ(fileKind("/dev/null"), FileKind::Other);
    EXPECT_EQ(fileKind("dangling.wav"), FileKind::Missing);
    EXPECT_EQ(fileKind("none.wav"), FileKind::Missing);
    EXPECT_EQ(fileKind(""), FileKind::Missing);
    EXPECT_TRUE(zr::platform::sameFile("plain.wav", "link.wav"));
    EXPECT_TRUE(zr::platform::sameFile("plain.wav", "./plain.wav"));
    EXPECT_FALSE(zr::platform::sameFile("plain.wav", "dir.wav"));
    EXPECT_FALSE(zr::platform::sameFile("plain.wav", "none.wav"));
}

// The program's own matcher is case-sensitive on upper-cased names; fnmatch
// stands in for it and records what it was given.
std::vector<std::string> seenNames, seenPatterns;
bool recordingMatch(const char* name, const char* pattern) {
    seenNames.push_back(name);
    seenPatterns.push_back(pattern);
    return fnmatch(pattern, name, 0) == 0;
}

using Search = InTempDir;

TEST_F(Search, RegularVisibleFilesInByteOrderThroughTheFilter) {
    touch("b.WAV");
    touch("a.wav");
    touch("B.WAV");
    touch("c.txt");
    touch(".hidden.wav");
    mkdirs("dir.wav");
    ASSERT_EQ(symlink("a.wav", "link.wav"), 0);
    ASSERT_EQ(symlink("missing", "dangling.wav"), 0);
    ASSERT_EQ(symlink("dir.wav", "dirlink.wav"), 0);
    seenNames.clear();
    seenPatterns.clear();
    EXPECT_EQ(findFiles("*.wav", recordingMatch),
              (std::vector<std::string>{"B.WAV", "a.wav", "b.WAV", "link.wav"}));
    for (const std::string& p : seenPatterns) EXPECT_EQ(p, "*.WAV");
    for (const std::string& n : seenNames) EXPECT_EQ(n, upper(n));
    EXPECT_EQ(findFiles("*", nullptr),
              (std::vector<std::string>{"B.WAV", "a.wav", "b.WAV", "c.txt", "link.wav"}));
    EXPECT_EQ(findFiles("C:*.TXT", recordingMatch), (std::vector<std::string>{"c.txt"}));
}

TEST_F(Search, DirectoryPartResolvedCaseInsensitively) {
    mkdirs("Songs");
    mkdirs("Songs/Sub");
    touch("Songs/Sub/Deep.wav");
    touch("Songs/top.wav");
    EXPECT_EQ(findFiles("SONGS\\SUB\\*.WAV", recordingMatch), (std::vector<std::string>{"Deep.wav"}));
    EXPECT_EQ(findFiles("songs/*.*", recordingMatch), (std::vector<std::string>{"top.wav"}));
    EXPECT_EQ(findFiles((toBackslashes(upper(dir.path)) + "\\SONGS\\*").c_str(), nullptr),
              (std::vector<std::string>{"top.wav"}));
    EXPECT_TRUE(findFiles("NOWHERE\\*.WAV", nullptr).empty());
    EXPECT_TRUE(findFiles("*.FLAC", recordingMatch).empty());
}

// The patterns of one command line share one reading of each directory and
// find exactly what separate searches find.
TEST_F(Search, SharedListingsGiveTheSameFilesAsFreshSearches) {
    touch("a.wav");
    touch("B.WAV");
    touch("c.txt");
    mkdirs("dir.wav");
    mkdirs("Songs");
    touch("Songs/x.wav");
    ASSERT_EQ(symlink("a.wav", "link.wav"), 0);
    ASSERT_EQ(symlink("missing", "dangling.wav"), 0);
    const char* patterns[] = {"*.wav",        "A.WAV",   "songs\\*.WAV", "c.txt", "LINK.WAV",
                              "DANGLING.WAV", "dir.wav", "SONGS/X.WAV",  "*.*"};
    zr::platform::DirectoryListings listings;
    for (const char* p : patterns)
        EXPECT_EQ(findFiles(p, recordingMatch, &listings), findFiles(p, recordingMatch)) << p;
    EXPECT_EQ(listings.dirs.size(), 2u);  // "." and Songs, each read once
    // Later searches see the snapshot: a file made since is not found.
    touch("new.wav");
    EXPECT_TRUE(findFiles("NEW.WAV", recordingMatch, &listings).empty());
    EXPECT_EQ(findFiles("NEW.WAV", recordingMatch), (std::vector<std::string>{"new.wav"}));
}

}  // namespace
