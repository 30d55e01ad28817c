// Command l end to end: the table's exact layout, long names, zero sizes,
// the year 2001, the audio columns of every method, and the totals.
#include <gtest/gtest.h>

#include "e2e/e2e_support.h"

namespace zre2e {
namespace {

constexpr uint32_t kT1 = 1000000000;  // 2001-09-09 01:46:40 UTC

// Rows are compared as whole strings, so their spacing must follow these columns: 12 characters
// for the name and 8 for each size.
const std::string kHeading =
    "Filename     Original  Packed  Ratio   Date     Time   Type  Size   Chan   Rate\n"
    "------------ -------- -------- ----- -------- -------- ---- ------ ------ -----\n";
const std::string kRule =
    "------------ -------- -------- ----- -------- -------- ---- ------ ------ -----\n";

// GoogleTest builds a new fixture for each test and program, so `dir` starts empty. A test puts
// ARC.ZR there, calls list(), and compares the output with out().
class Listing : public ::testing::TestWithParam<Program> {
protected:
    Program p() const { return GetParam(); }
    zrtest::TempDir dir;
    // Without names every entry is listed; otherwise the names follow the archive as the
    // selection.
    Result list(const std::vector<std::string>& names = {}) {
        std::vector<std::string> args = {"l", "ARC"};
        args.insert(args.end(), names.begin(), names.end());
        return run(p(), dir.path, args);
    }
    // Adds what comes before the first row. The caller supplies the rows, and also the rule and
    // totals when the listing is expected to reach its end.
    std::string out(const std::string& table) {
        return banner(p()) + archiveLine("Listing", "ARC.ZR") + kHeading + table;
    }
};

// The header takes 44 bytes, so 10000 data bytes give a file of 10044, and zero data bytes leave
// the header alone.
Bytes wav(int bits, int channels, int rate, size_t dataBytes) {
    zrtest::WavShape shape;
    shape.bitsPerSample = bits;
    shape.channels = channels;
    shape.sampleRate = rate;
    return zrtest::makeWavRaw(shape, Bytes(dataBytes, 0));
}

TEST_P(Listing, TableOfStoredFiles) {
    zrtest::TempDir src;
    writeFile(src.file("a.wav"), wav(16, 2, 44100, 10000));
    writeFile(src.file("longname1234.wav"), wav(8, 1, 8000, 300));
    writeFile(src.file("empty"), {});
    writeFile(src.file("text"), {'h', 'e', 'l', 'l', 'o'});
    // The add stores each file's modification time, so it is fixed here to give every row the same
    // known date.
    for (const char* n : {"a.wav", "longname1234.wav", "empty", "text"}) setMtime(src.file(n), kT1);
    ASSERT_EQ(
        run(p(), src.path, {"a", "-c0", "ARC", "a.wav", "longname1234.wav", "empty", "text"}).status, 0);
    // The archive was made in `src`, while list() looks in `dir`.
    writeFile(dir.file("ARC.ZR"), readFile(src.file("ARC.ZR")));
    Result r = list();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              out("A.WAV           10044    10044  100% 09-09-01 01:46:40 0CPY 16-bit Stereo 44100\n"
                  "LONGNAME1234.WAV ======>\n"
                  "     ======>      344      344  100% 09-09-01 01:46:40 0CPY  8-bit  Mono   8000\n"
                  "EMPTY               0        0  ???? 09-09-01 01:46:40 0CPY Not available\n"
                  "TEXT                5        5  100% 09-09-01 01:46:40 0CPY Not available\n" +
                  kRule + "     4 files    10393    10393  100%\n"));
}

TEST_P(Listing, EmptyArchiveAndEmptySelection) {
    // A single zero byte is a complete archive without entries: it is the mark that ends the list
    // of entries.
    writeFile(dir.file("ARC.ZR"), {0});
    const std::string none = kRule + "     0 files        0        0  Hmmm\n";
    EXPECT_EQ(list().out, out(none));
    // The totals cover only the selected entries, so a pattern that matches nothing gives the same
    // table as an empty archive.
    writeFile(dir.file("ARC.ZR"), archiveBytes({storedEntry("X", {1}, kT1)}));
    EXPECT_EQ(list({"Y*"}).out, out(none));
}

TEST_P(Listing, OneEntryTotalsSayFile) {
    writeFile(dir.file("ARC.ZR"), archiveBytes({storedEntry("x", {1, 2}, kT1)}));
    // "file" is followed by one more space than "files", which keeps the sizes under their
    // columns.
    EXPECT_EQ(list().out,
              out("X                   2        2  100% 09-09-01 01:46:40 0CPY Not available\n" + kRule +
                  "     1 file         2        2  100%\n"));
}

TEST_P(Listing, AudioColumnsComeFromThePackedDataOfAnyMethod) {
    // A coded entry's data begin with the WAV header; the listing never decodes.
    Bytes head = wav(16, 1, 22050, 0);
    Bytes data = head;
    // 526 filler bytes after the 44-byte header make 570 packed bytes. Against the original size
    // of 1000 set below, that is 57%.
    data.resize(570, 0x55);
    Entry coded = storedEntry("CODED.WAV", data, 946684800);  // 2000-01-01 00:00:00
    coded.tag = "3NLP";
    coded.originalSize = 1000;
    Entry unknown = storedEntry("LATER", head, 978307199);  // 2000-12-31 23:59:59
    unknown.tag = "8___";
    unknown.originalSize = 0;
    writeFile(dir.file("ARC.ZR"), archiveBytes({coded, unknown}));
    EXPECT_EQ(list().out,
              out("CODED.WAV        1000      570   57% 01-01-00 00:00:00 3NLP 16-bit  Mono  22050\n"
                  "LATER               0       44  ???? 12-31-00 23:59:59 8___ 16-bit  Mono  22050\n" +
                  kRule + "     2 files     1000      614   61%\n"));
}

// Three separate causes leave the audio columns unavailable: a format tag other than 1, six
// channels, and a header that ends too early.
TEST_P(Listing, WavFilesThatAreNotRecognised) {
    zrtest::WavShape shape;
    shape.formatTag = 3;
    Bytes floating = zrtest::makeWavRaw(shape, Bytes(8, 0));
    shape.formatTag = 1;
    shape.channels = 6;
    Bytes six = zrtest::makeWavRaw(shape, Bytes(12, 0));
    Bytes cut = wav(16, 2, 44100, 0);
    // Takes the header from 44 to 40 bytes, which removes the length field of the data chunk.
    cut.resize(cut.size() - 4);  // stops right after the "data" identifier
    writeFile(dir.file("ARC.ZR"),
              archiveBytes({storedEntry("F", floating, kT1), storedEntry("S", six, kT1),
                            storedEntry("C", cut, kT1)}));
    Result r = list();
    size_t count = 0;
    // Each search starts one past the last match, so every row is counted once. Only the audio
    // columns are checked here, not the sizes or dates.
    for (size_t at = r.out.find("Not available\n"); at != std::string::npos;
         at = r.out.find("Not available\n", at + 1))
        ++count;
    EXPECT_EQ(count, 3u) << r.out;
}

// Names come from the archive: l and t never send a control byte (C0, DEL,
// 0x80-0x9F) to the terminal, so no name can clear the screen, set the title
// or forge a line.
TEST_P(Listing, ControlBytesOfNamesAreShownAsQuestionMarks) {
    // Each control byte becomes one '?', so the length is kept. 0xA0 lies just past the range and
    // passes unchanged. The CSI literal is split because a hex escape takes in every hex digit
    // that follows, and "\x9b2" would no longer fit a char.
    const std::vector<std::pair<std::string, std::string>> names = {
        {"ESC\x1b[2J", "ESC?[2J"},
        {"T\x1b]0;X\x07", "T?]0;X?"},
        {"CR\rLF\n", "CR?LF?"},
        {"DEL\x7f", "DEL?"},
        {"CSI\x9b"
         "2J",
         "CSI?2J"},
        {"C1\x80\x9f\xa0", "C1??\xa0"},
    };
    std::vector<Entry> entries;
    std::string table, tested;
    for (const auto& [name, shown] : names) {
        entries.push_back(storedEntry(name, {1}, kT1));
        char line[128];
        // All the shown names are shorter than 12 characters, so each entry takes a single row
        // padded to the column.
        std::snprintf(line, sizeof line,
                      "%-12s        1        1  100%% 09-09-01 01:46:40 0CPY Not available\n",
                      shown.c_str());
        table += line;
        tested += storedExtractLine(shown, 1, true);
    }
    writeFile(dir.file("ARC.ZR"), archiveBytes(entries));
    Result r = list();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, out(table + kRule + "     6 files        6        6  100%\n"));
    // The command t writes its lines to the error stream, so the same replacement is checked on
    // both streams.
    r = run(p(), dir.path, {"t", "ARC"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, tested + summary(6));
}

TEST_P(Listing, CorruptHeaderEndsTheListingAfterTheLinesSoFar) {
    Entry bad = storedEntry("BAD", {1}, kT1);
    // This tag makes the header corrupt, unlike the "8___" above, which is listed. The row for
    // GOOD is already out when BAD is read, so the expected table has that row but neither rule
    // nor totals.
    bad.tag = "X___";
    writeFile(dir.file("ARC.ZR"), archiveBytes({storedEntry("GOOD", {1}, kT1), bad}));
    Result r = list();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, out("GOOD                1        1  100% 09-09-01 01:46:40 0CPY Not available\n"));
    EXPECT_EQ(r.err, "Error: Corrupt ZR archive.\n");
}

// The program's name becomes part of each test's name, so a failure tells which of the two it came
// from.
INSTANTIATE_TEST_SUITE_P(Programs, Listing, ::testing::Values(Program::Zr32, Program::Zr16),
                         [](const auto& info) { return std::string(programName(info.param)); });

}  // namespace
}  // namespace zre2e
