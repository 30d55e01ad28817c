// Level 5 through the real programs: pack, test, extract and compare in both
// builds, and damaged entries that must end the run and leave no file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/signals.h"
#include "support/wav.h"

namespace {

using zrtest::Bytes;

struct Input {
    std::string name;
    Bytes wav;
};

// Each signal gets a numbered name such as S000.WAV, so the "*.WAV" pattern in roundTrip picks up
// all of them together with QUIET.WAV.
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
    zrtest::WavSpec quiet;
    in.push_back({"QUIET.WAV", zrtest::makeWav(quiet, zrtest::noise(5000, 2, 16, 6, 3))});
    return in;
}

// The ASSERT checks return from this function at the first failed step, so a later step never runs
// on an archive that an earlier one did not produce.
void roundTrip(const char* program) {
    zrtest::TempDir dir;
    std::vector<Input> in = inputs();
    for (const Input& f : in) zrtest::writeFile(dir.file(f.name), f.wav);

    zrtest::RunResult r = zrtest::runIn(dir.path, {program, "a", "-c5", "ARC", "*.WAV"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The level 5 label has to show up in the listing on stderr. One entry carrying it is enough
    // for this check, so it does not prove that every input was coded this way.
    EXPECT_NE(r.err.find("5ELP"), std::string::npos);

    r = zrtest::runIn(dir.path, {program, "t", "ARC"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("CRC ERR"), std::string::npos) << r.err;

    // Extraction goes to a directory of its own. The inputs stay untouched in the parent, and the
    // comparison below reads the files the program has just written.
    std::filesystem::create_directory(dir.file("out"));
    r = zrtest::runIn(dir.file("out"), {program, "x", "../ARC.ZR"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const Input& f : in)
        EXPECT_EQ(zrtest::readFile(dir.file("out/" + f.name)), f.wav) << f.name;
}

TEST(ElpPrograms, RoundTrip32) { roundTrip(ZR32_PATH); }
TEST(ElpPrograms, RoundTrip16) { roundTrip(ZR16_PATH); }

// The two builds may pack the same input into different bytes, so archives are not compared. Each
// build extracts the other's archive, and both results must equal the input.
TEST(ElpPrograms, EachBuildReadsTheOthersArchives) {
    zrtest::TempDir dir;
    zrtest::WavSpec spec;
    Bytes wav = zrtest::makeWav(spec, zrtest::music(6000, 2, 16, 8));
    zrtest::writeFile(dir.file("M.WAV"), wav);
    ASSERT_EQ(zrtest::runIn(dir.path, {ZR32_PATH, "a", "-c5", "A32", "M.WAV"}).status, 0);
    ASSERT_EQ(zrtest::runIn(dir.path, {ZR16_PATH, "a", "-c5", "A16", "M.WAV"}).status, 0);
    std::filesystem::create_directory(dir.file("o32"));
    std::filesystem::create_directory(dir.file("o16"));
    ASSERT_EQ(zrtest::runIn(dir.file("o32"), {ZR32_PATH, "x", "../A16.ZR"}).status, 0);
    ASSERT_EQ(zrtest::runIn(dir.file("o16"), {ZR16_PATH, "x", "../A32.ZR"}).status, 0);
    EXPECT_EQ(zrtest::readFile(dir.file("o32/M.WAV")), wav);
    EXPECT_EQ(zrtest::readFile(dir.file("o16/M.WAV")), wav);
}

// Packs Z.WAV (570 zero 8-bit mono samples: the bits 000010 00000010, the
// bytes 0x08 0x08), replaces those two bytes and runs the command.
void damagedRun(Bytes tail, const char* command) {
    zrtest::TempDir dir;
    zrtest::WavSpec spec;
    spec.bitsPerSample = 8;
    spec.channels = 1;
    zrtest::writeFile(dir.file("Z.WAV"), zrtest::makeWav(spec, std::vector<int32_t>(570, 0)));
    ASSERT_EQ(zrtest::runIn(dir.path, {ZR32_PATH, "a", "-c5", "ARC", "Z.WAV"}).status, 0);
    Bytes arc = zrtest::readFile(dir.file("ARC.ZR"));
    ASSERT_GE(arc.size(), 3u);
    // The entry's two bytes sit just before the archive's final byte. Checking their values first
    // stops the test if the layout moves, instead of overwriting some other field.
    ASSERT_EQ(arc[arc.size() - 3], 0x08);
    ASSERT_EQ(arc[arc.size() - 2], 0x08);
    arc[arc.size() - 3] = tail[0];
    arc[arc.size() - 2] = tail[1];
    zrtest::writeFile(dir.file("ARC.ZR"), arc);
    // With the input gone, a Z.WAV found at the end could only come from the damaged run.
    std::filesystem::remove(dir.file("Z.WAV"));

    zrtest::RunResult r = zrtest::runIn(dir.path, {ZR32_PATH, command, "ARC"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("\nError: Unknown block type encountered -- Corrupt ZR archive.\n"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("Z.WAV")));
}

// Byte-coded types are 13 plus a predictor type of 0 to 7, so 20 is the highest and 21 the first
// value beyond. In the shift case, 0x04 0x00 leaves nine zero bits after the seven-bit item type,
// and the value's prefix never meets the 1 bit that would end it.
TEST(ElpPrograms, DamagedEntriesEndTheRun) {
    // Type 21: 00000000001 1, then padding.
    damagedRun({0x00, 0x30}, "x");
    damagedRun({0x00, 0x30}, "t");
    // A shift item (0000010) whose value runs on to the end of the data.
    damagedRun({0x04, 0x00}, "x");
}

}  // namespace
