// Golden LP archives: for every level (maxOrder 2, 4, 10) and both analysis
// precisions, the encoder's bytes equal fixtures written by an independent
// reference encoder (golden/reference_encoder.py, exact rational arithmetic),
// and the fixtures decode back to their files; zr32 and zr16 write the
// fixture of their own precision.
#include <gtest/gtest.h>

#include "lp_golden_inputs.h"
#include "lp_harness.h"
#include "support/run.h"

namespace {

using namespace lptest;
using zr::LpcPrecision;

TEST(LpGolden, ArchivesMatchTheReferenceEncoder) {
    for (const auto& [name, wav] : goldenInputs()) {
        const int bits = wav[34], channels = wav[22];
        for (int maxOrder : {2, 4, 10}) {
            for (LpcPrecision precision : {LpcPrecision::Extended, LpcPrecision::Single}) {
                const std::string file = name + "_" + std::to_string(maxOrder) +
                                         (precision == LpcPrecision::Single ? "_single" : "_extended") +
                                         ".lp";
                SCOPED_TRACE(file);
                Bytes expect = zrtest::readFile(std::string(ZR_LP_GOLDEN_DIR) + "/" + file);
                ASSERT_FALSE(expect.empty());
                Packed p = pack(wav, bits, channels, maxOrder, precision);
                EXPECT_TRUE(p.data == expect) << "packed bytes differ from the fixture";
                Unpacked u = unpack(expect, (uint32_t)wav.size());
                EXPECT_EQ(u.error, "");
                EXPECT_TRUE(u.data == wav) << "the fixture does not restore its file";
            }
        }
    }
}

TEST(LpGolden, ThePrecisionsPartOnTheChords) {
    const std::string dir = ZR_LP_GOLDEN_DIR;
    for (const char* name : {"chord1163_4", "chord1588_10"})
        EXPECT_NE(zrtest::readFile(dir + "/" + name + "_extended.lp"),
                  zrtest::readFile(dir + "/" + name + "_single.lp"))
            << name;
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

TEST(LpGolden, EachProgramWritesTheStreamOfItsPrecision) {
    // zr32 analyses in extended precision, zr16 in single: on the chords the
    // two archives differ, and each matches the reference fixture.
    for (const auto& [name, wav] : goldenInputs()) {
        if (name.rfind("chord", 0) != 0) continue;
        for (int level : {2, 3, 4}) {
            const int maxOrder = level == 2 ? 2 : level == 3 ? 4 : 10;
            zrtest::TempDir dir;
            zrtest::writeFile(dir.file("G.WAV"), wav);
            const std::string option = "-c" + std::to_string(level);
            ASSERT_EQ(zrtest::run(dir.path, {ZR32_PATH, "a", option, "A32", "G.WAV"}).status, 0);
            ASSERT_EQ(zrtest::run(dir.path, {ZR16_PATH, "a", option, "A16", "G.WAV"}).status, 0);
            const std::string base = std::string(ZR_LP_GOLDEN_DIR) + "/" + name + "_" +
                                     std::to_string(maxOrder);
            EXPECT_EQ(onlyEntryData(zrtest::readFile(dir.file("A32.ZR"))),
                      zrtest::readFile(base + "_extended.lp"))
                << name << " " << option;
            EXPECT_EQ(onlyEntryData(zrtest::readFile(dir.file("A16.ZR"))),
                      zrtest::readFile(base + "_single.lp"))
                << name << " " << option;
        }
    }
}

}  // namespace
