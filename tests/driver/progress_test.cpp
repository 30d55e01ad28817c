// Progress steps, rulers and ratios.
#include "driver/progress.h"

#include <gtest/gtest.h>

namespace zr {
namespace {

// Checks the arithmetic behind the progress display with sizes on both sides of each change, up to
// the largest 32-bit value. The step grows with the file so that the ruler never passes 40 dots.
TEST(Progress, StepAndRuler) {
    struct Case {
        uint32_t size, step;
        int dots;
    };
    // The rows fit a step of 4096 * (size / 163840 + 1) and size / step + 1 dots. Size 163839
    // gives 39 + 1 = 40 dots; one byte more doubles the step and gives 20 + 1 = 21.
    for (const Case& c : std::vector<Case>{{0, 4096, 1},
                                           {4095, 4096, 1},
                                           {4096, 4096, 2},
                                           {163839, 4096, 40},
                                           {163840, 8192, 21},
                                           {327679, 8192, 40},
                                           {327680, 12288, 27},
                                           {4294967295u, 107376640u, 40}}) {
        EXPECT_EQ(progressStepFor(c.size), c.step) << c.size;
        EXPECT_EQ(rulerDots(c.size), c.dots) << c.size;
    }
    for (uint32_t size = 0; size < 50000000; size += 77777) ASSERT_LE(rulerDots(size), 40) << size;
}

TEST(Progress, PercentOf) {
    struct Case {
        uint32_t packed, original;
        int percent;
    };
    // Fractions are cut off, so 2 of 3 gives 66. An original size of zero gives 0 instead of
    // dividing, and growth is not capped at 100. The largest rows need a product wider than 32
    // bits.
    for (const Case& c : std::vector<Case>{{0, 0, 0},
                                           {5, 0, 0},
                                           {57, 100, 57},
                                           {1, 3, 33},
                                           {2, 3, 66},
                                           {100, 100, 100},
                                           {4294967295u, 4294967295u, 100},
                                           {4294967294u, 4294967295u, 99},
                                           {2147483648u, 4294967295u, 50},
                                           {150, 100, 150}}) {
        EXPECT_EQ(percentOf(c.packed, c.original), c.percent) << c.packed << "/" << c.original;
    }
}

}  // namespace
}  // namespace zr
