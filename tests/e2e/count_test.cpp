// The run's count: 32 bits in zr32, 16 bits in zr16, where the shown number
// wraps; whether an updated archive is kept depends on the true count.
#include <gtest/gtest.h>

#include "e2e/e2e_support.h"

namespace zre2e {
namespace {

TEST(Count, SixteenBitCounterWrapsOnlyInWhatIsShown) {
    zrtest::TempDir dir;
    std::vector<Entry> entries;
    for (int i = 0; i < 65537; ++i) entries.push_back(storedEntry("E" + std::to_string(i), {}, 0));
    const Bytes all = archiveBytes(entries);
    writeFile(dir.file("ARC.ZR"), all);

    Result r = run(Program::Zr32, dir.path, {"l", "ARC"});
    EXPECT_TRUE(r.out.ends_with(" 65537 files        0        0  Hmmm\n"))
        << r.out.substr(r.out.size() - 80);
    r = run(Program::Zr16, dir.path, {"l", "ARC"});
    EXPECT_TRUE(r.out.ends_with("     1 file         0        0  Hmmm\n"))
        << r.out.substr(r.out.size() - 80);

    r = run(Program::Zr16, dir.path, {"d", "ARC", "E*"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.err.ends_with(summary(1))) << r.err;  // 65537 deleted, shown as 1
    EXPECT_FALSE(exists(dir.file("ARC.ZR")));

    // 65536 deletions show as 0 in zr16, and still happen.
    const Entry kept = storedEntry("KEEP", {1}, 0);
    entries.resize(65536);
    entries.push_back(kept);
    writeFile(dir.file("ARC.ZR"), archiveBytes(entries));
    r = run(Program::Zr16, dir.path, {"d", "ARC", "E*"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.err.ends_with(summary(0))) << r.err;
    EXPECT_EQ(readFile(dir.file("ARC.ZR")), archiveBytes({kept}));
}

}  // namespace
}  // namespace zre2e
