// One table of hostile inputs, end to end through both programs, each row
// with its exact outcome: entry names that reach outside the directory or
// hold control bytes, symbolic links where an output goes, lying sizes,
// every version byte and tag, cut and empty archives, WAV files with lying or
// unusual headers, tiny files and names with spaces and several dots.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "e2e/e2e_support.h"
#include "support/signals.h"
#include "support/wav.h"

namespace zre2e {
namespace {

// Four builder functions each return a list of Row values holding the files, links and command of
// one run and the outcome it must have. The parameterized test at the end joins the lists and, for
// each row, lays out a fresh parent directory with a work directory inside, runs the program under
// test there and compares status and error text. It then checks that the parent is untouched
// before calling the row's own callback. Archives are built in memory as Entry values whose fields
// a row can falsify before they become bytes. The callbacks run after the builders have returned,
// so what they need is captured by copy.
constexpr uint32_t kT1 = 1000000000;

// How a row's error text is compared.
enum class Match { Exact, Suffix, Contains };

// A row starts out expecting success: status 0, an exact match of the error text and no further
// check. A builder sets only what differs. files, links and dirs are made inside the work
// directory, rootFiles in its parent, where a "../" path or link target ends up.
struct Row {
    std::string what;
    std::vector<std::pair<std::string, Bytes>> files;        // in the work directory
    std::vector<std::pair<std::string, std::string>> links;  // name -> target
    std::vector<std::pair<std::string, Bytes>> rootFiles;    // beside the work directory
    std::vector<std::string> dirs;                           // besides SUB
    std::vector<std::string> args;
    std::string input;  // keys for the overwrite question
    // Across the table, 0 means the command did all it was asked, including a file the user
    // declined with n. 1 means it stopped at an error. 2 means it went on to the end but skipped
    // an entry, found a wrong size or missed the end marker.
    int status = 0;
    std::string err;
    Match match = Match::Exact;
    // Further checks on the work directory and its parent.
    std::function<void(const std::string& work, const std::string& root, Program p)> after;
};

using After = std::function<void(const std::string&, const std::string&, Program)>;

const std::string kNoEndMarker = "Warning: Archive has no end marker; it may be cut short.\n";

// The parent of the work directory holds this file; no row may touch it.
const Bytes kOutside = {'k', 'e', 'e', 'p'};

Bytes archiveOf(const Entry& e) { return archiveBytes({e}); }

// The time matches the one the test gives to files on disk, so an entry built here can equal, byte
// for byte, one the program makes by adding such a file.
Entry stored(const std::string& name, const Bytes& data) { return storedEntry(name, data, kT1); }

std::string unsafe(const std::string& shown) {
    return "Warning: Unsafe file name '" + shown + "' (skipping)\n";
}

// The work directory holds exactly these names afterwards (and SUB, the
// directory every work directory has).
After leaves(std::vector<std::string> names) {
    // Each call works on its own copy of the names. It adds SUB and sorts, because the vectors are
    // compared position by position. The comparison is for equality, so an extra file fails it
    // just as a missing one does.
    return [names](const std::string& work, const std::string&, Program) {
        std::vector<std::string> sorted = names;
        sorted.push_back("SUB");
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(listDir(work), sorted);
    };
}

// The refused names come first, one row each with the same expected result, then names that look
// odd but must work, and one that collides with a directory.
std::vector<Row> entryNameRows() {
    std::vector<Row> rows;
    // Names from the archive that would reach outside the current directory,
    // or that a terminal would act on: skipped, never created.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"../OUTSIDE", "../OUTSIDE"},
        {"../NEW", "../NEW"},
        {"..\\NEW", "..\\NEW"},
        {"/tmp/ZRHOSTILE", "/TMP/ZRHOSTILE"},
        {"SUB/NEW", "SUB/NEW"},
        {"SUB\\NEW", "SUB\\NEW"},
        {"C:NEW", "C:NEW"},
        {".", "."},
        {"..", ".."},
        {std::string("A\0B", 3), "A"},
        {std::string("\0", 1), ""},
        {"A\x01Z", "A?Z"},
        {"A\nB", "A?B"},
        {"\x1b[2J", "?[2J"},
        {"DEL\x7f", "DEL?"},
    };
    // The second string of each pair is how the warning shows the name: upper case, cut at the
    // first NUL, with control bytes as '?'. So ESC followed by "[2J" appears as "?[2J" and cannot
    // clear the screen. The two names holding a NUL are built with an explicit length, since a
    // plain literal would end at that byte.
    for (const auto& [name, shown] : refused) {
        Row r;
        r.what = "entry name " + shown;
        r.files = {{"ARC.ZR", archiveOf(stored(name, {1, 2, 3}))}};
        r.args = {"x", "ARC"};
        r.status = 2;
        r.err = unsafe(shown) + summary(0);
        r.after = leaves({"ARC.ZR"});
        rows.push_back(r);
    }
    {
        Row r;
        r.what = "entry name of 255 characters";
        // 255 is the largest length a single length byte can hold, and also the usual limit for
        // one file name on Linux, so the name must come through without being cut.
        const std::string name(255, 'N');
        r.files = {{"ARC.ZR", archiveOf(stored(name, {7}))}};
        r.args = {"x", "ARC"};
        r.err = storedExtractLine(name, 1, false) + summary(1);
        r.after = [name](const std::string& work, const std::string&, Program) {
            EXPECT_EQ(readFile(work + "/" + name), Bytes{7});
        };
        rows.push_back(r);
    }
    {
        Row r;
        r.what = "entry named NULL is a real file";
        r.files = {{"ARC.ZR", archiveOf(stored("NULL", {5, 5}))}};
        r.args = {"x", "ARC"};
        r.err = storedExtractLine("NULL", 2, false) + summary(1);
        r.after = [](const std::string& work, const std::string&, Program) {
            EXPECT_EQ(readFile(work + "/NULL"), (Bytes{5, 5}));
        };
        rows.push_back(r);
    }
    {
        Row r;
        r.what = "entry named like a directory";
        r.files = {{"ARC.ZR", archiveOf(stored("SUB", {1}))}};
        r.args = {"x", "ARC"};
        r.status = 2;
        // The name passes the check for unsafe names and fails only when the output is opened.
        // There is no overwrite question, and the run goes on to its summary with status 2.
        r.err = "Error: Problem opening 'SUB' (skipping)\n" + summary(0);
        rows.push_back(r);
    }
    {
        Row r;
        r.what = "entry name in lower case";
        r.files = {{"ARC.ZR", archiveOf(stored("low.wav", {1}))}};
        r.args = {"x", "ARC"};
        r.err = storedExtractLine("LOW.WAV", 1, false) + summary(1);
        // The full listing also proves that no second file called low.wav was made on a file
        // system that tells case apart.
        r.after = leaves({"ARC.ZR", "LOW.WAV"});
        rows.push_back(r);
    }
    return rows;
}

std::vector<Row> symlinkRows() {
    std::vector<Row> rows;
    const std::string question = "Warning: 'LINK' already exists.  Overwrite? (y/n/a/q)\n";
    // The link is replaced by the restored file; what it pointed to stays.
    auto replaced = [](const std::string& work, const std::string& root, Program) {
        struct stat st;
        // lstat looks at the link itself. With stat, a link still pointing to ../OUTSIDE would be
        // reported as a regular file and the check would pass wrongly.
        ASSERT_EQ(lstat((work + "/LINK").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << "the output went through the link";
        EXPECT_EQ(readFile(work + "/LINK"), (Bytes{1, 2, 3}));
        EXPECT_EQ(readFile(root + "/OUTSIDE"), kOutside);
        EXPECT_FALSE(exists(root + "/NEW"));
    };
    const Bytes arc = archiveOf(stored("LINK", {1, 2, 3}));
    // The four targets are an existing file outside, a missing file outside, a directory and the
    // link itself, which is a loop. The question is expected for all of them, although following
    // the link finds nothing for ../NEW and fails for the loop. The existence test must therefore
    // see the link and not its target.
    for (const char* target : {"../OUTSIDE", "../NEW", "SUB", "LINK"}) {
        Row r;
        r.what = std::string("output name is a link to ") + target;
        r.files = {{"ARC.ZR", arc}};
        r.links = {{"LINK", target}};
        r.args = {"x", "ARC"};
        r.input = "y";
        r.err = question + storedExtractLine("LINK", 3, false) + summary(1);
        r.after = replaced;
        rows.push_back(r);
    }
    {
        Row r;
        r.what = "output name is a link, answer n";
        r.files = {{"ARC.ZR", arc}};
        r.links = {{"LINK", "../OUTSIDE"}};
        r.args = {"x", "ARC"};
        r.input = "n";
        r.err = question + summary(0);
        r.after = [](const std::string& work, const std::string& root, Program) {
            // readlink adds no terminating NUL. The zeroed buffer, with one byte held back from
            // the call, supplies it for the string comparison.
            char target[64] = {};
            EXPECT_GT(readlink((work + "/LINK").c_str(), target, sizeof target - 1), 0);
            EXPECT_STREQ(target, "../OUTSIDE");
            EXPECT_EQ(readFile(root + "/OUTSIDE"), kOutside);
        };
        rows.push_back(r);
    }
    {
        // Testing opens no output at all.
        Row r;
        r.what = "testing beside a link";
        r.files = {{"ARC.ZR", arc}};
        r.links = {{"LINK", "../NEW"}};
        r.args = {"t", "ARC"};
        // The exact match also shows that t asks no overwrite question even though LINK exists.
        r.err = storedExtractLine("LINK", 3, true) + summary(1);
        r.after = [](const std::string&, const std::string& root, Program) {
            EXPECT_FALSE(exists(root + "/NEW"));
        };
        rows.push_back(r);
    }
    {
        // The archive itself a link: the file it points to is updated (its
        // new archive made beside it) and the link stays a link.
        Row r;
        r.what = "archive name is a link";
        r.files = {{"NEW.WAV", {9}}};
        r.links = {{"ARC.ZR", "../OUTSIDE.ZR"}};
        r.rootFiles = {{"OUTSIDE.ZR", archiveOf(stored("OLD", {4}))}};
        r.args = {"a", "-c0", "ARC", "NEW.WAV"};
        r.err = storedAddLine("NEW.WAV", 1) + summary(1);
        r.after = [](const std::string& work, const std::string& root, Program) {
            struct stat st;
            ASSERT_EQ(lstat((work + "/ARC.ZR").c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode));
            // The added entry is expected ahead of the old one. The bytes can be compared whole
            // because NEW.WAV was given the same time that stored() writes.
            EXPECT_EQ(readFile(root + "/OUTSIDE.ZR"),
                      archiveBytes({stored("NEW.WAV", {9}), stored("OLD", {4})}));
            EXPECT_EQ(listDir(work), (std::vector<std::string>{"ARC.ZR", "NEW.WAV", "SUB"}));
        };
        rows.push_back(r);
    }
    return rows;
}

std::vector<Row> headerRows() {
    std::vector<Row> rows;
    const char* const corrupt = "Error: Corrupt ZR archive.\n";
    const char* const newer = "Error: Unsupported ZR archive.  Try a newer version of ZR.\n";
    // Values 1 to 127 are all run, while 128, 200 and 255 stand for the upper half. 1 to 4 must
    // ask for a newer program, 5 to 127 count as corruption, and from 128 on the entry reads
    // normally: 4 gives the first message, 5 the second, 128 a good test.
    for (int v = 1; v <= 255; ++v) {
        if (v > 127 && v != 128 && v != 200 && v != 255) continue;
        Entry e = stored("V", {1});
        e.version = (uint8_t)v;
        Row r;
        r.what = "version byte " + std::to_string(v);
        r.files = {{"ARC.ZR", archiveOf(e)}};
        r.args = {"t", "ARC"};
        if (v <= 4) {
            r.status = 1;
            r.err = newer;
        } else if (v <= 127) {
            r.status = 1;
            r.err = corrupt;
        } else {
            r.err = storedExtractLine("V", 1, true) + summary(1);
        }
        rows.push_back(r);
    }
    // Tags: the six of this version, the four unknown methods (any last
    // three bytes), and every way a tag can be wrong.
    const std::vector<std::string> good = {"0CPY", "1DIF", "2SLP", "3NLP", "4ALP", "5ELP"};
    for (const char* tag : {"6___", "7___", "8___", "9___", "7XYZ", "9\0\0\0"}) {
        Entry e = stored("U", {1});
        // The length of 4 is given because one tag holds NUL bytes, at which the usual conversion
        // would stop.
        e.tag = std::string(tag, 4);
        Row r;
        r.what = "tag " + e.tag;
        r.files = {{"ARC.ZR", archiveBytes({e, stored("NEXT", {2})})}};
        r.args = {"x", "ARC"};
        char line[128];
        // The message shows only the digit of the tag followed by underscores, so "7XYZ" is
        // reported as 7___. The entry behind it must still be extracted, which shows that an
        // unknown method costs one entry and not the whole archive.
        std::snprintf(line, sizeof line, "%s %-12s %c___ Unknown compression level %c (skipping)\n",
                      "Extracting", "U", tag[0], tag[0]);
        r.status = 2;
        r.err = ruler(1) + line + storedExtractLine("NEXT", 1, false) + summary(1);
        r.after = leaves({"ARC.ZR", "NEXT"});
        rows.push_back(r);
    }
    // '/' and ':' are the characters just before '0' and just after '9', so they catch a digit
    // range that is off by one. 0xB0 is '0' with its top bit set. That literal is split in two
    // because the C of CPY is a hex digit and would be read as part of the escape.
    std::vector<std::string> wrong = {"0CPZ",
                                      "1dif",
                                      "2SLQ",
                                      "3NL",
                                      "5EL\0",
                                      "A___",
                                      "/___",
                                      ":___",
                                      " CPY",
                                      "\xb0"
                                      "CPY",
                                      "\x80___",
                                      "5ELp"};
    // For a known digit the last three letters do matter: "0XXX" is corrupt, while "6" to "9"
    // accept other letters there.
    for (const std::string& t : good) wrong.push_back(t.substr(0, 1) + "XXX");
    for (std::string tag : wrong) {
        // Brings the short strings to four bytes, so "3NL" becomes a tag ending in NUL. Without it
        // the fields behind the tag would shift.
        tag.resize(4, '\0');
        Entry e = stored("W", {1});
        e.tag = tag;
        Row r;
        r.what = "tag " + tag;
        r.files = {{"ARC.ZR", archiveOf(e)}};
        r.args = {"t", "ARC"};
        r.status = 1;
        r.err = corrupt;
        rows.push_back(r);
    }
    {
        // Stored data claimed longer than the archive holds.
        Entry e = stored("BIG", {1, 2, 3});
        // The entry has 3 data bytes but claims 4294967295, so reading runs into the end of the
        // archive. For x the listing must not show a partial BIG.
        e.originalSize = 0xFFFFFFFFu;
        for (const char* command : {"t", "x"}) {
            Row r;
            r.what = std::string("huge originalSize, ") + command;
            r.files = {{"ARC.ZR", archiveOf(e)}};
            r.args = {command, "ARC"};
            r.status = 1;
            r.err = "\nError: Corrupt ZR archive.\n";
            r.match = Match::Suffix;
            r.after = leaves({"ARC.ZR"});
            rows.push_back(r);
        }
    }
    {
        Entry e = stored("BIG", {1, 2, 3});
        e.packedSize = 0xFFFFFFFFu;
        Row t;
        t.what = "huge packedSize, t";
        t.files = {{"ARC.ZR", archiveOf(e)}};
        t.args = {"t", "ARC"};
        // The data run past the archive's end: no end marker behind them.
        t.status = 2;
        // The three bytes are restored by originalSize, which is true here, so the entry itself
        // passes. packedSize matters only for finding what follows, and that lands beyond the end
        // of the file.
        t.err = storedExtractLine("BIG", 3, true) + kNoEndMarker + summary(1);
        rows.push_back(t);
        // OTHER does not match BIG, so d has to copy BIG into the new archive and needs all the
        // bytes packedSize claims. The copy fails, and the old archive must remain unchanged with
        // nothing beside it.
        Row d = t;
        d.what = "huge packedSize, d";
        d.args = {"d", "ARC", "OTHER"};
        d.status = 1;
        d.err = "\nError: Disk read error.\n";
        d.after = [bytes = archiveOf(e)](const std::string& work, const std::string&, Program) {
            EXPECT_EQ(readFile(work + "/ARC.ZR"), bytes);
            EXPECT_EQ(listDir(work), (std::vector<std::string>{"ARC.ZR", "SUB"}));
        };
        rows.push_back(d);
        Row l = t;
        l.what = "huge packedSize, l";
        l.args = {"l", "ARC"};
        l.err = kNoEndMarker;
        rows.push_back(l);
    }
    {
        // A coded entry whose originalSize lies: the decoder stops at its end
        // item, and the CRC of what it restored matches, but the size tells.
        Entry e = stored("DIF", {});
        e.tag = "1DIF";
        zrtest::WavShape shape;
        shape.channels = 1;
        e.data = zrtest::makeWav(shape, {});
        // Worked out: 8 >> 1 = 4 zeros, then a 1, then the low bit 0, and two zero bits to fill
        // the byte, which gives 00001000 = 0x08.
        e.data.push_back(0x08);  // the end item alone: type 8 as Rice(1) is 00001 0
        e.crc = crc32(zrtest::makeWav(shape, {}));
        e.originalSize = 0x7FFFFFFF;
        // originalSize only bounds what is written: nothing is taken from the
        // heap for it, and the bytes written are the header, whose CRC it is.
        Row r;
        r.what = "coded entry with a huge originalSize";
        r.files = {{"ARC.ZR", archiveOf(e)}};
        r.args = {"t", "ARC"};
        r.status = 2;
        r.err = "SIZE FAIL!\n" + summary(0);
        r.match = Match::Suffix;
        rows.push_back(r);
    }
    // Archives cut inside a header, or empty.
    const Bytes whole = archiveOf(stored("CUT.WAV", {1, 2, 3}));
    // The tag of this entry starts at 2 + 7 = 9, as in firstTag. A cut at 9 therefore ends just
    // before the tag, a cut at 12 leaves three of its four bytes, and 20 and 28 fall in the fields
    // behind it.
    for (size_t n : {1ul, 2ul, 8ul, 9ul, 12ul, 20ul, 28ul}) {
        Row r;
        r.what = "archive cut at " + std::to_string(n);
        r.files = {{"ARC.ZR", Bytes(whole.begin(), whole.begin() + (ptrdiff_t)n)}};
        r.args = {"t", "ARC"};
        r.status = 1;
        r.err = corrupt;
        rows.push_back(r);
    }
    {
        Row r;
        r.what = "archive cut inside the stored data";
        // 31 bytes hold the complete header but not all three data bytes. That is why the
        // "Extracting" line appears before the error, and why the partial output must be gone
        // afterwards.
        r.files = {{"ARC.ZR", Bytes(whole.begin(), whole.begin() + 31)}};
        r.args = {"x", "ARC"};
        r.status = 1;
        char line[64];
        std::snprintf(line, sizeof line, "%s %-12s %s ", "Extracting", "CUT.WAV", "0CPY");
        r.err = ruler(3) + line + "\nError: Corrupt ZR archive.\n";
        r.after = leaves({"ARC.ZR"});
        rows.push_back(r);
    }
    {
        Row r;
        r.what = "archive without its end marker";
        r.files = {{"ARC.ZR", Bytes(whole.begin(), whole.end() - 1)}};
        r.args = {"t", "ARC"};
        r.status = 2;
        r.err = storedExtractLine("CUT.WAV", 3, true) + kNoEndMarker + summary(1);
        rows.push_back(r);
    }
    for (const char* command : {"t", "x", "l", "d"}) {
        Row r;
        r.what = std::string("zero-length archive, ") + command;
        r.files = {{"ARC.ZR", {}}};
        r.args = {command, "ARC", "*.*"};
        // d rewrites nothing; the readers say that no end marker is there.
        const bool d = std::string(command) == "d";
        // d finishes with status 0 and a summary of nothing deleted. t and x give the warning and
        // a summary, and l gives the warning alone.
        r.status = d ? 0 : 2;
        r.err = d ? summary(0) : std::string(command) == "l" ? kNoEndMarker : kNoEndMarker + summary(0);
        r.after = leaves({"ARC.ZR"});
        rows.push_back(r);
    }
    {
        Row r;
        r.what = "archive name is a directory";
        r.args = {"t", "SUB.ZR"};
        r.status = 1;
        r.err = "Error: Archive not found.\n";
        r.dirs = {"SUB.ZR"};
        rows.push_back(r);
    }
    return rows;
}

void put32(Bytes& b, size_t at, uint32_t v) {
    // Writes the lowest byte first, as RIFF files need: 1 << 30 becomes 00 00 00 40. The four
    // bytes from at must already exist, since the vector is not extended.
    for (int i = 0; i < 4; ++i) b[at + i] = (uint8_t)(v >> (8 * i));
}

// The offset of the "data" chunk's size field in a builder-made file.
size_t dataSizeAt(const Bytes& w) {
    // Starts behind the 12 bytes of RIFF, size and WAVE and moves on byte by byte, not chunk by
    // chunk, so the letters "data" inside an earlier chunk would match too. The bound leaves room
    // for the identifier and its size. In the plain file the identifier is at 36 and the result is
    // 40.
    for (size_t i = 12; i + 8 <= w.size(); ++i)
        if (std::memcmp(&w[i], "data", 4) == 0) return i + 4;
    return 0;
}

struct HostileWav {
    std::string what;
    Bytes bytes;
    bool coded;  // recognised as 8/16-bit mono/stereo PCM
};

std::vector<HostileWav> hostileWavs() {
    using zrtest::makeWav;
    using zrtest::WavShape;
    std::vector<HostileWav> v;
    const std::vector<int32_t> st16 = zrtest::music(700, 2, 16, 11);
    WavShape plain;
    // The offsets used below follow from this plain layout: RIFF size at 4, "fmt " at 12 with its
    // size at 16, sample rate at 24, "data" at 36 with its size at 40, samples from 44. A change
    // to the default WavShape would move them. The samples take 700 * 2 * 2 = 2800 bytes.
    const Bytes base = makeWav(plain, st16);
    auto patched = [&](size_t at, uint32_t value) {
        Bytes b = base;
        put32(b, at, value);
        return b;
    };
    const size_t dataSize = dataSizeAt(base);
    v.push_back({"data size larger than the file", patched(dataSize, 1u << 30), true});
    v.push_back({"data size smaller than the data", patched(dataSize, 10), true});
    v.push_back({"negative data size", patched(dataSize, 0xFFFFFFFFu), true});
    v.push_back({"RIFF size lies", patched(4, 3), true});
    v.push_back({"negative fmt size", patched(16, 0xFFFFFFFFu), true});
    v.push_back({"sample rate 0", patched(24, 0), true});
    {
        // A chunk of negative size before "fmt " skips nothing.
        Bytes b(base.begin(), base.begin() + 12);
        // The size bytes read as 0xFFFFFFF0, or -16 as a signed number. A reader that applied it
        // at offset 20, behind this chunk header, would go back to offset 4 and could loop.
        const char junk[] = {'j', 'u', 'n', 'k', '\xF0', '\xFF', '\xFF', '\xFF'};
        b.insert(b.end(), junk, junk + 8);
        b.insert(b.end(), base.begin() + 12, base.end());
        v.push_back({"negative chunk size before fmt", b, true});
    }
    {
        WavShape s;
        s.fmtExtra = 2;
        s.before.push_back({"LIST", {'I', 'N', 'F', 'O'}});
        s.after.push_back({"id3 ", {1, 2, 3, 4, 5}});
        v.push_back({"fmt of 18 bytes, LIST before and a chunk after data", makeWav(s, st16), true});
    }
    {
        // A chunk of odd size with the pad byte that RIFF writers add: the
        // pad is not skipped, so the next identifier is read one byte early.
        WavShape s;
        s.before.push_back({"odd ", {1, 2, 3}});
        Bytes padded = makeWav(s, st16);
        // The extra chunk starts at 36, with 8 bytes of header and 3 of data, so the pad goes in
        // at 47. The next identifier is then read as NUL, 'd', 'a', 't', and the file is stored
        // instead of coded.
        padded.insert(padded.begin() + 36 + 8 + 3, 0);
        v.push_back({"padded odd-size chunk before data", padded, false});
        v.push_back({"unpadded odd-size chunk before data", makeWav(s, st16), true});
    }
    {
        Bytes b = base;
        b.insert(b.end(), {1, 2, 3});
        v.push_back({"partial last frame", b, true});
    }
    {
        // "data" before "fmt ": not recognised.
        Bytes b(base.begin(), base.begin() + 12);
        b.insert(b.end(), base.begin() + 36, base.end());
        b.insert(b.end(), base.begin() + 12, base.begin() + 36);
        v.push_back({"data chunk before fmt", b, false});
    }
    auto shape = [&](int bits, int channels, int tag) {
        WavShape s;
        s.bitsPerSample = bits;
        s.channels = channels;
        s.formatTag = tag;
        return s;
    };
    // With 0 channels a frame has no bytes, which would break a division by the frame size. The
    // 600 bytes below are whole frames in each format, for example 100 frames of 6 bytes for 3
    // channels, so it is the format alone that rules out coding.
    v.push_back({"0 channels", zrtest::makeWavRaw(shape(16, 0, 1), Bytes(400, 3)), false});
    v.push_back({"3 channels", zrtest::makeWavRaw(shape(16, 3, 1), Bytes(600, 3)), false});
    v.push_back({"24 bits", zrtest::makeWavRaw(shape(24, 2, 1), Bytes(600, 3)), false});
    v.push_back({"32 bits", zrtest::makeWavRaw(shape(32, 1, 1), Bytes(600, 3)), false});
    v.push_back({"floating point", zrtest::makeWavRaw(shape(32, 1, 3), Bytes(600, 3)), false});
    {
        WavShape s = shape(16, 2, 0xFFFE);  // WAVE_FORMAT_EXTENSIBLE with its 22 bytes
        s.fmtExtra = 24;
        v.push_back({"WAVE_FORMAT_EXTENSIBLE", makeWav(s, st16), false});
    }
    v.push_back({"ends after the data identifier", Bytes(base.begin(), base.begin() + 40), false});
    v.push_back({"ends inside the data size", Bytes(base.begin(), base.begin() + 42), false});
    v.push_back({"RIFF only", Bytes(base.begin(), base.begin() + 4), false});
    v.push_back({"8-bit mono of one sample", makeWav(shape(8, 1, 1), {5}), true});
    v.push_back({"0-byte file", {}, false});
    v.push_back({"1-byte file", {'R'}, false});
    return v;
}

// The tag of the first entry of an archive.
std::string firstTag(const Bytes& a) {
    if (a.empty()) return "";
    // The tag follows two bytes and the name, whose length is the first byte: for IN.WAV it is at
    // 2 + 6 = 8. An archive too short to hold it gives no tag instead of reading past the end.
    size_t at = 2 + a[0];
    return at + 4 <= a.size() ? std::string(a.begin() + (ptrdiff_t)at, a.begin() + (ptrdiff_t)at + 4)
                              : "";
}

const char* const kTags[6] = {"0CPY", "1DIF", "2SLP", "3NLP", "4ALP", "5ELP"};

std::vector<Row> wavRows() {
    std::vector<Row> rows;
    std::vector<HostileWav> wavs = hostileWavs();
    for (const HostileWav& w : wavs) {
        for (int level : {1, 3, 5}) {  // each codec: DIF, LP, ELP
            Row r;
            r.what = "WAV: " + w.what + ", level " + std::to_string(level);
            r.files = {{"IN.WAV", w.bytes}};
            r.args = {"a", "-c" + std::to_string(level), "ARC", "IN.WAV"};
            r.err = summary(1);
            // Only the summary is compared, because the line before it depends on how well the
            // samples were coded.
            r.match = Match::Suffix;
            const Bytes original = w.bytes;
            // Coded where recognised, unless the coded form came out longer.
            const std::string tag = w.coded ? kTags[level] : "0CPY";
            // Of the coded inputs only the single 8-bit sample is this small, 44 + 1 = 45 bytes.
            // There either tag is accepted, while the larger ones must carry the tag of their
            // level.
            const bool mayFallBack = w.coded && original.size() < 100;
            r.after = [original, tag, mayFallBack](const std::string& work, const std::string&,
                                                   Program p) {
                const std::string got = firstTag(readFile(work + "/ARC.ZR"));
                if (!(mayFallBack && got == "0CPY")) {
                    EXPECT_EQ(got, tag);
                }
                Result t = run(p, work, {"t", "ARC"});
                EXPECT_EQ(t.status, 0);
                EXPECT_NE(t.err.find("CRC OK\n"), std::string::npos) << t.err;
                // The input has to go before extraction. Otherwise x would ask about overwriting
                // it, and the comparison below could pass on the original file.
                std::remove((work + "/IN.WAV").c_str());
                Result x = run(p, work, {"x", "ARC"});
                EXPECT_EQ(x.status, 0);
                EXPECT_EQ(readFile(work + "/IN.WAV"), original);
            };
            rows.push_back(r);
        }
    }
    {
        Row r;
        r.what = "file names with spaces and several dots";
        const Bytes wav = zrtest::makeWav(zrtest::WavShape{}, zrtest::music(300, 2, 16, 12));
        r.files = {{"MY SONG.V1.2.WAV", wav}, {"A.B.C", {1, 2}}};
        r.args = {"a", "-c2", "ARC", "MY SONG.V1.2.WAV", "a.b.c"};
        r.err = storedAddLine("A.B.C", 2) + summary(2);
        r.match = Match::Suffix;
        r.after = [wav](const std::string& work, const std::string&, Program p) {
            std::remove((work + "/MY SONG.V1.2.WAV").c_str());
            std::remove((work + "/A.B.C").c_str());
            // The names are given in lower case and with a trailing dot, and both must still find
            // their entries.
            Result x = run(p, work, {"x", "ARC", "my song.v1.2.wav", "A.B.C."});
            EXPECT_EQ(x.status, 0) << x.err;
            EXPECT_EQ(readFile(work + "/MY SONG.V1.2.WAV"), wav);
            EXPECT_EQ(readFile(work + "/A.B.C"), (Bytes{1, 2}));
        };
        rows.push_back(r);
    }
    {
        Row r;
        r.what = "a file named NULL";
        r.files = {{"NULL", {3, 1, 4}}};
        r.args = {"a", "-c1", "ARC", "NULL"};
        r.err = storedAddLine("NULL", 3) + summary(1);
        r.match = Match::Suffix;
        r.after = [](const std::string& work, const std::string&, Program p) {
            std::remove((work + "/NULL").c_str());
            Result x = run(p, work, {"x", "ARC"});
            EXPECT_EQ(x.err, storedExtractLine("NULL", 3, false) + summary(1));
            EXPECT_EQ(readFile(work + "/NULL"), (Bytes{3, 1, 4}));
        };
        rows.push_back(r);
    }
    return rows;
}

class HostileTable : public ::testing::TestWithParam<Program> {};

TEST_P(HostileTable, EveryRowHasItsOutcome) {
    std::vector<Row> rows;
    for (auto part : {entryNameRows, symlinkRows, headerRows, wavRows}) {
        std::vector<Row> more = part();
        rows.insert(rows.end(), more.begin(), more.end());
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row gets a new parent directory, so no row sees the files of another. Failed setup
        // steps use ASSERT and end the whole test, while a wrong outcome uses EXPECT and lets the
        // remaining rows run.
        zrtest::TempDir root;
        const std::string work = root.file("work");
        ASSERT_EQ(mkdir(work.c_str(), 0777), 0);
        ASSERT_EQ(mkdir((work + "/SUB").c_str(), 0777), 0);
        for (const std::string& d : row.dirs) ASSERT_EQ(mkdir((work + "/" + d).c_str(), 0777), 0);
        writeFile(root.file("OUTSIDE"), kOutside);
        std::vector<std::string> rootNames = {"OUTSIDE", "work"};
        for (const auto& [name, bytes] : row.rootFiles) {
            writeFile(root.file(name), bytes);
            rootNames.push_back(name);
        }
        std::sort(rootNames.begin(), rootNames.end());
        for (const auto& [name, bytes] : row.files) {
            writeFile(work + "/" + name, bytes);
            // A fixed time makes entries made from these files predictable, which the comparison
            // of whole archives relies on.
            setMtime(work + "/" + name, kT1);
        }
        for (const auto& [name, target] : row.links)
            ASSERT_EQ(symlink(target.c_str(), (work + "/" + name).c_str()), 0);

        Result r = run(GetParam(), work, row.args, Options{row.input});
        EXPECT_EQ(r.status, row.status) << r.err;
        switch (row.match) {
            case Match::Exact: EXPECT_EQ(r.err, row.err); break;
            case Match::Suffix: EXPECT_TRUE(r.err.ends_with(row.err)) << r.err; break;
            case Match::Contains: EXPECT_NE(r.err.find(row.err), std::string::npos) << r.err; break;
        }
        // Nothing outside the work directory changed, and nothing temporary stays.
        EXPECT_EQ(readFile(root.file("OUTSIDE")), kOutside);
        EXPECT_EQ(listDir(root.path), rootNames);
        // This absolute path from the entry name rows is the one target outside the temporary
        // directory, so the directory listings cannot reveal it. A file already there before the
        // test would fail every row.
        EXPECT_FALSE(exists("/tmp/ZRHOSTILE"));
        for (const std::string& n : listDir(work)) EXPECT_NE(n.rfind("rqtmp", 0), 0u) << n;
        // Comes last because some callbacks delete files and run the program again, which would
        // change what the general checks above look at.
        if (row.after) row.after(work, root.path, GetParam());
    }
    std::printf("%zu hostile inputs\n", rows.size());
}

// The generator gives each program's run a readable name. GoogleTest accepts only letters, digits
// and underscores there, and the names must differ.
INSTANTIATE_TEST_SUITE_P(Programs, HostileTable, ::testing::Values(Program::Zr32, Program::Zr16),
                         [](const auto& info) { return std::string(programName(info.param)); });

}  // namespace
}  // namespace zre2e
