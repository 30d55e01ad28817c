// A stored file above 2 GiB makes the round trip: sizes stay unsigned 32-bit
// from adding through listing to extracting. Needs room for two copies.
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "e2e/e2e_support.h"

namespace zre2e {
namespace {

// 2147483648 + 536870912 + 12345 = 2684366905. That is past the signed 32-bit maximum but below
// 4294967296, so the casts to uint32_t below lose nothing.
constexpr uint64_t kSize = (1ull << 31) + (1ull << 29) + 12345;  // 2.5 GiB and a bit

// A failed ASSERT leaves only this helper: the test is marked as failed but its next steps still
// run.
void putAt(int fd, uint64_t offset, const Bytes& b) {
    ASSERT_EQ(pwrite(fd, b.data(), b.size(), (off_t)offset), (ssize_t)b.size());
}

// Reads both files in step, 1 MiB at a time, so neither is held in memory. Unequal read counts
// mean different lengths, two zero counts mean both ended together, and a file that can't be
// opened counts as different.
bool sameContents(const std::string& a, const std::string& b) {
    int fa = open(a.c_str(), O_RDONLY), fb = open(b.c_str(), O_RDONLY);
    bool same = fa >= 0 && fb >= 0;
    std::vector<char> ba(1 << 20), bb(1 << 20);
    while (same) {
        ssize_t na = read(fa, ba.data(), ba.size());
        ssize_t nb = read(fb, bb.data(), bb.size());
        if (na != nb || na < 0)
            same = false;
        else if (na == 0)
            break;
        else
            same = std::equal(ba.begin(), ba.begin() + na, bb.begin());
    }
    if (fa >= 0) close(fa);
    if (fb >= 0) close(fb);
    return same;
}

TEST(Large, StoredFileAboveTwoGigabytesRoundTrips) {
    zrtest::TempDir src, dst;
    struct statvfs fs;
    ASSERT_EQ(statvfs(src.path.c_str(), &fs), 0);
    uint64_t room = (uint64_t)fs.f_bavail * fs.f_frsize;
    // Asks for the archive, the extracted copy and 1 GiB to spare, 6442475634 bytes in all. The
    // source is left out because it is mostly a hole.
    if (room < 2 * kSize + (1ull << 30))
        GTEST_SKIP() << "needs " << (2 * kSize >> 20) << " MiB free for the archive and the copy";

    const std::string source = src.file("huge.bin");
    int fd = open(source.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Sets the full length without writing it; the gaps between the three written pieces read as
    // zeros.
    ASSERT_EQ(ftruncate(fd, (off_t)kSize), 0);
    putAt(fd, 0, randomBytes(70000, 1));
    putAt(fd, (1ull << 31) - 5000, randomBytes(10000, 2));  // across the signed 32-bit limit
    // These bytes end exactly at kSize, so a lost or shifted tail shows in the comparison.
    putAt(fd, kSize - 3000, randomBytes(3000, 3));
    close(fd);
    setMtime(source, 1000000000);

    Result r = run(Program::Zr32, src.path, {"a", "-c0", "ARC", "huge.bin"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, storedAddLine("HUGE.BIN", (uint32_t)kSize) + summary(1));
    // Zr32 wrote the archive and Zr16 lists and extracts it, so the large sizes also have to pass
    // between the two programs.
    r = run(Program::Zr16, src.path, {"l", "ARC"});
    EXPECT_NE(
        r.out.find("HUGE.BIN     2684366905 2684366905  100% 09-09-01 01:46:40 0CPY Not available\n"),
        std::string::npos)
        << r.out;
    std::rename(src.file("ARC.ZR").c_str(), dst.file("ARC.ZR").c_str());

    r = run(Program::Zr16, dst.path, {"x", "ARC"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, storedExtractLine("HUGE.BIN", (uint32_t)kSize, false) + summary(1));
    std::remove(dst.file("ARC.ZR").c_str());
    EXPECT_TRUE(sameContents(source, dst.file("HUGE.BIN")));
    EXPECT_EQ(mtimeOf(dst.file("HUGE.BIN")), 1000000000);
}

}  // namespace
}  // namespace zre2e
