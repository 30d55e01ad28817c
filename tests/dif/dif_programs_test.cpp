// Level 1 through the real programs: pack, test, extract and compare, in both
// builds, and a damaged entry that must leave no file behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/signals.h"
#include "support/wav.h"

namespace {

using zrtest::Bytes;

// One file to pack: its name in the temporary directory and the exact bytes that extraction has to
// give back.
struct Input {
    std::string name;
    Bytes wav;
};

// The names are upper case because reading an entry header converts the stored name to upper case;
// on a case-sensitive file system a lower-case input would not be found under its own name after
// extraction.
std::vector<Input> inputs() {
    std::vector<Input> in;
    int i = 0;
    for (const zrtest::Signal& s : zrtest::syntheticSet()) {
        zrtest::WavSpec spec;
        spec.bitsPerSample = s.bits;
        spec.channels = s.channels;
        char name[16];
        std::snprintf(name, sizeof name, "S%03d.WAV", i++);
        in.push_back({name, zrtest::makeWav(spec, s.samples)});
    }
    // Header variants and a partial last frame.
    zrtest::WavSpec v;
    v.before.push_back({"LIST", Bytes(30, 'i')});
    v.after.push_back({"id3 ", Bytes(9, 3)});
    in.push_back({"CHUNKS.WAV", zrtest::makeWav(v, zrtest::music(3000, 2, 16, 1))});
    zrtest::WavSpec odd;
    odd.fmtExtra = 2;
    odd.channels = 1;
    Bytes raw;
    // 2001 bytes of 16-bit mono are 1000 whole frames and one byte left over.
    for (int j = 0; j < 2001; ++j) raw.push_back((uint8_t)(j * 13));
    in.push_back({"ODD.WAV", zrtest::makeWavRaw(odd, raw)});
    return in;
}

// A failed ASSERT returns from this helper, so later steps do not run on an archive that was not
// made.
void roundTrip(const char* program) {
    zrtest::TempDir dir;
    std::vector<Input> in = inputs();
    for (const Input& f : in) zrtest::writeFile(dir.file(f.name), f.wav);

    zrtest::RunResult r = zrtest::runIn(dir.path, {program, "a", "-c1", "ARC", "*.WAV"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("1DIF"), std::string::npos);

    r = zrtest::runIn(dir.path, {program, "t", "ARC"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("CRC ERR"), std::string::npos) << r.err;

    // Extracting into an empty directory makes the final comparison read the program's output; the
    // inputs are still in the parent directory.
    std::filesystem::create_directory(dir.file("out"));
    r = zrtest::runIn(dir.file("out"), {program, "x", "../ARC.ZR"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const Input& f : in) EXPECT_EQ(zrtest::readFile(dir.file("out/" + f.name)), f.wav) << f.name;
}

TEST(DifPrograms, RoundTrip32) { roundTrip(ZR32_PATH); }
TEST(DifPrograms, RoundTrip16) { roundTrip(ZR16_PATH); }

// The archives have different names but must match byte for byte: DEF shows that the default level
// is 1, SIXTEEN that the other build packs alike.
TEST(DifPrograms, DefaultLevelAndBothBuildsWriteTheSameArchive) {
    zrtest::TempDir dir;
    zrtest::WavSpec spec;
    zrtest::writeFile(dir.file("A.WAV"), zrtest::makeWav(spec, zrtest::music(5000, 2, 16, 3)));
    ASSERT_EQ(zrtest::runIn(dir.path, {ZR32_PATH, "a", "-c1", "ONE", "A.WAV"}).status, 0);
    ASSERT_EQ(zrtest::runIn(dir.path, {ZR32_PATH, "a", "DEF", "A.WAV"}).status, 0);
    ASSERT_EQ(zrtest::runIn(dir.path, {ZR16_PATH, "a", "-c1", "SIXTEEN", "A.WAV"}).status, 0);
    Bytes one = zrtest::readFile(dir.file("ONE.ZR"));
    // Empty results would also compare equal, so this check gives the next two their meaning.
    EXPECT_FALSE(one.empty());
    EXPECT_EQ(zrtest::readFile(dir.file("DEF.ZR")), one);
    EXPECT_EQ(zrtest::readFile(dir.file("SIXTEEN.ZR")), one);
}

TEST(DifPrograms, UnknownBlockTypeRemovesTheOutputFile) {
    zrtest::TempDir dir;
    zrtest::WavSpec spec;
    spec.channels = 1;
    // 256 mono zeros fill exactly one block, which gives the known two bytes checked below.
    zrtest::writeFile(dir.file("Z.WAV"), zrtest::makeWav(spec, std::vector<int32_t>(256, 0)));
    ASSERT_EQ(zrtest::runIn(dir.path, {ZR32_PATH, "a", "-c1", "ARC", "Z.WAV"}).status, 0);
    Bytes arc = zrtest::readFile(dir.file("ARC.ZR"));
    // The entry's bits are a zero block and the end item (0x20 0x80), then the
    // archive's end marker; type 9 (000011) in their place.
    ASSERT_GE(arc.size(), 3u);
    ASSERT_EQ(arc[arc.size() - 3], 0x20);
    ASSERT_EQ(arc[arc.size() - 2], 0x80);
    // 0x0C starts with 000011: four zeros, the stop bit and a low bit of 1 give 4 * 2 + 1 = 9,
    // where the end item 000010 gives 8.
    arc[arc.size() - 3] = 0x0C;
    zrtest::writeFile(dir.file("ARC.ZR"), arc);
    // With the input gone, a Z.WAV found after the run can only be a leftover of the extraction.
    std::filesystem::remove(dir.file("Z.WAV"));

    zrtest::RunResult r = zrtest::runIn(dir.path, {ZR32_PATH, "x", "ARC"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("\nError: Unknown block type encountered -- Corrupt ZR archive.\n"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("Z.WAV")));

    r = zrtest::runIn(dir.path, {ZR32_PATH, "t", "ARC"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Unknown block type encountered -- Corrupt ZR archive."),
              std::string::npos);
}

}  // namespace
