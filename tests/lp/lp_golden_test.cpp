// Golden LP archives: for every level (maxOrder 2, 4, 10) and both analysis
// precisions, the encoder's bytes equal fixtures written by an independent
// reference encoder (golden/reference_encoder.py, exact rational arithmetic),
// and the fixtures decode back to their files.
#include <gtest/gtest.h>

#include "lp_golden_inputs.h"
#include "lp_harness.h"

namespace {

using namespace lptest;
using zr::LpcPrecision;

TEST(LpGolden, ArchivesMatchTheReferenceEncoder) {
    for (const auto& [name, wav] : goldenInputs()) {
        const int bits = wav[34], channels = wav[22];
        for (int maxOrder : {2, 4, 10}) {
            for (LpcPrecision precision : {LpcPrecision::Extended, LpcPrecision::Single}) {
                const std::string file = name + "_" + std::to_string(maxOrder) +
                                         (precision == LpcPrecision::Single ? "_single" : "_extended") + ".lp";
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

}  // namespace
