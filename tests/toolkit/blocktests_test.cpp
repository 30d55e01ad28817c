// Block tests: wasted bits, constant blocks and argMin on the format's examples.
#include "toolkit/blocktests.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Runs small blocks with known answers through wastedBits, isConstantBlock and argMin. The case
// tables pair an input with its expected result. Since wastedBits shifts the samples in place, its
// test works on a copy and checks both the returned shift and the changed values.
struct WastedCase {
    std::vector<int32_t> in;
    int shift;
    std::vector<int32_t> out;
};

TEST(BlockTests, WastedBitsExamples) {
    const WastedCase cases[] = {
        {{4, 8, -12}, 2, {1, 2, -3}},
        {{6, 3}, 0, {6, 3}},
        {{0, 0, 0, 0}, 32, {0, 0, 0, 0}},
        {{}, 32, {}},
        {{-8}, 3, {-1}},
        {{0, 0, 1024}, 10, {0, 0, 1}},
        {{INT32_MIN}, 31, {-1}},
        {{INT32_MIN, 0}, 31, {-1, 0}},
    };
    for (const auto& c : cases) {
        std::vector<int32_t> v = c.in;
        EXPECT_EQ(zr::wastedBits(v.data(), (int)v.size()), c.shift);
        EXPECT_EQ(v, c.out);
    }
}

// A shift is allowed only if every sample permits it, so one odd value at index 299 forces 0 and
// leaves the block as it was.
TEST(BlockTests, WastedBitsLooksPastTheFirstRun) {
    // The only odd value sits far behind the early-exit runs.
    std::vector<int32_t> v(300, 8);
    v[299] = 1;
    EXPECT_EQ(zr::wastedBits(v.data(), 300), 0);
    EXPECT_EQ(v[0], 8);
    v[299] = 16;
    v[17] = -4;
    EXPECT_EQ(zr::wastedBits(v.data(), 300), 2);
    EXPECT_EQ(v[0], 2);
    EXPECT_EQ(v[17], -1);
    EXPECT_EQ(v[299], 4);
}

TEST(BlockTests, ConstantBlocks) {
    const std::vector<int32_t> five{5, 5, 5}, notConst{5, 5, 6}, single{-7};
    EXPECT_EQ(zr::isConstantBlock(five.data(), 3), 1);
    EXPECT_EQ(zr::isConstantBlock(notConst.data(), 3), 0);
    EXPECT_EQ(zr::isConstantBlock(single.data(), 1), 1);
    // An empty block counts as constant, and a null pointer is accepted with length 0.
    EXPECT_EQ(zr::isConstantBlock(nullptr, 0), 1);
}

// Ties go to the lowest index. Comparison is unsigned: 0x7FFFFFFF beats 0x80000000, which a signed
// comparison would reverse.
TEST(BlockTests, ArgMinTakesTheFirstSmallestUnsigned) {
    const struct {
        std::vector<uint32_t> v;
        int index;
    } cases[] = {
        {{7, 3, 3, 9}, 1},
        {{2, 2, 2, 2}, 0},
        {{5}, 0},
        {{0x80000000u, 0x7FFFFFFFu}, 1},
        {{0xFFFFFFFFu, 0x80000000u, 1u}, 2},
        {{1u, 0x80000000u}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(zr::argMin(c.v.data(), (int)c.v.size()), c.index);
}

}  // namespace
