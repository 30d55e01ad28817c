// Levels 2, 3 and 4 through the real programs: pack, test, extract and
// compare in both builds and across them; each build writes the golden
// stream of its own analysis precision; a damaged entry leaves no file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lp_golden_inputs.h"
#include "lp_harness.h"

namespace {

using namespace lptest;

struct Input {
    std::string name;
    Bytes wav;
};

std::vector<Input> inputs() {
    std::vector<Input> in;
    int i = 0;
    for (const zrtest::Signal& s : zrtest::syntheticSet()) {
        char name[16];
        std::snprintf(name, sizeof name, "S%03d.WAV", i++);
        in.push_back({name, zrtest::makeWav(spec(s.bits, s.channels), s.samples)});
    }
    zrtest::WavSpec v = spec(16, 2);
    v.before.push_back({"LIST", Bytes(30, 'i')});
    v.after.push_back({"id3 ", Bytes(9, 3)});
    in.push_back({"CHUNKS.WAV", zrtest::makeWav(v, resonant(3000, 2, 16, 1))});
    Bytes raw;
    for (int j = 0; j < 2001; ++j) raw.push_back((uint8_t)(j * 13 + (j >> 4)));
    in.push_back({"ODD.WAV", zrtest::makeWavRaw(spec(16, 2), raw)});
    return in;
}

const char* const kTags[] = {"2SLP", "3NLP", "4ALP"};

// Packs every input at one level with one program, tests the archive with
// both programs and extracts it with the other one.
void roundTrip(const char* packer, const char* other, int level) {
    SCOPED_TRACE(std::string(packer) + " -c" + std::to_string(level));
    zrtest::TempDir dir;
    std::vector<Input> in = inputs();
    for (const Input& f : in) zrtest::writeFile(dir.file(f.name), f.wav);

    const std::string option = "-c" + std::to_string(level);
    zrtest::RunResult r = zrtest::runIn(dir.path, {packer, "a", option, "ARC", "*.WAV"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(kTags[level - 2]), std::string::npos) << r.err;

    for (const char* tester : {packer, other}) {
        r = zrtest::runIn(dir.path, {tester, "t", "ARC"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("CRC ERR"), std::string::npos) << r.err;
    }
    std::filesystem::create_directory(dir.file("out"));
    r = zrtest::runIn(dir.file("out"), {other, "x", "../ARC.ZR"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const Input& f : in) EXPECT_EQ(zrtest::readFile(dir.file("out/" + f.name)), f.wav) << f.name;
}

TEST(LpPrograms, RoundTrip32) {
    for (int level : {2, 3, 4}) roundTrip(ZR32_PATH, ZR16_PATH, level);
}
TEST(LpPrograms, RoundTrip16) {
    for (int level : {2, 3, 4}) roundTrip(ZR16_PATH, ZR32_PATH, level);
}

// The packed data of the only entry of an archive: behind its L + 22 byte
// header, packedSize bytes.
Bytes onlyEntryData(const Bytes& arc) {
    if (arc.empty()) return {};
    const size_t nameLength = arc[0];
    const size_t at = nameLength + 22;
    if (arc.size() < at) return {};
    const size_t sizeAt = 1 + nameLength + 1 + 4 + 4;
    const uint32_t packed = (uint32_t)arc[sizeAt] | (uint32_t)arc[sizeAt + 1] << 8 |
                            (uint32_t)arc[sizeAt + 2] << 16 | (uint32_t)arc[sizeAt + 3] << 24;
    if (arc.size() < at + packed) return {};
    return Bytes(arc.begin() + (long)at, arc.begin() + (long)(at + packed));
}

TEST(LpPrograms, EachBuildWritesTheStreamOfItsPrecision) {
    // zr32 analyses in extended precision, zr16 in single: on the chords the
    // two archives differ, and each matches the reference fixture.
    for (const auto& [name, wav] : goldenInputs()) {
        if (name.rfind("chord", 0) != 0) continue;
        for (int level : {2, 3, 4}) {
            const int maxOrder = level == 2 ? 2 : level == 3 ? 4 : 10;
            zrtest::TempDir dir;
            zrtest::writeFile(dir.file("G.WAV"), wav);
            const std::string option = "-c" + std::to_string(level);
            ASSERT_EQ(zrtest::runIn(dir.path, {ZR32_PATH, "a", option, "A32", "G.WAV"}).status, 0);
            ASSERT_EQ(zrtest::runIn(dir.path, {ZR16_PATH, "a", option, "A16", "G.WAV"}).status, 0);
            const std::string base = std::string(ZR_LP_GOLDEN_DIR) + "/" + name + "_" + std::to_string(maxOrder);
            EXPECT_EQ(onlyEntryData(zrtest::readFile(dir.file("A32.ZR"))),
                      zrtest::readFile(base + "_extended.lp"))
                << name << " " << option;
            EXPECT_EQ(onlyEntryData(zrtest::readFile(dir.file("A16.ZR"))),
                      zrtest::readFile(base + "_single.lp"))
                << name << " " << option;
        }
    }
}

TEST(LpPrograms, UnknownBlockTypeRemovesTheOutputFile) {
    zrtest::TempDir dir;
    zrtest::writeFile(dir.file("Z.WAV"), zrtest::makeWav(spec(16, 1), std::vector<int32_t>(570, 0)));
    ASSERT_EQ(zrtest::runIn(dir.path, {ZR32_PATH, "a", "-c4", "ARC", "Z.WAV"}).status, 0);
    Bytes arc = zrtest::readFile(dir.file("ARC.ZR"));
    // The entry's bits are a zero block and the end item (0x30 0xC0), then
    // the archive's end marker; type 10 (000001 0) in their place.
    ASSERT_GE(arc.size(), 3u);
    ASSERT_EQ(arc[arc.size() - 3], 0x30);
    ASSERT_EQ(arc[arc.size() - 2], 0xC0);
    arc[arc.size() - 3] = 0x04;
    arc[arc.size() - 2] = 0x00;
    zrtest::writeFile(dir.file("ARC.ZR"), arc);
    std::filesystem::remove(dir.file("Z.WAV"));

    for (const char* program : {ZR32_PATH, ZR16_PATH}) {
        zrtest::RunResult r = zrtest::runIn(dir.path, {program, "x", "ARC"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("\nError: Unknown block type encountered -- Corrupt ZR archive.\n"),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir.file("Z.WAV")));
        r = zrtest::runIn(dir.path, {program, "t", "ARC"});
        EXPECT_EQ(r.status, 1);
    }
}

}  // namespace
