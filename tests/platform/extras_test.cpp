// The Linux extras and their POSIX fallbacks (whichever the build chose;
// the ZR_POSIX_ONLY build runs the fallbacks), and the processor features.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/cpu.h"
#include "platform/platform.h"
#include "support/wav.h"

namespace {

namespace p = zr::platform;
using zrtest::readFile;
using zrtest::TempDir;
using zrtest::writeFile;

TEST(Extras, AtomicNoReplaceRenameOrAPlainFallback) {
    TempDir d;
    writeFile(d.file("a"), {1, 2});
    writeFile(d.file("b"), {3});
    // The target b exists. The results told apart here are 1 for renamed, 0 for refused because
    // the target exists, and -1 for no atomic call available; only 1 would mean b was replaced.
    const int refused = p::renameNoReplaceAtomic(d.file("a").c_str(), d.file("b").c_str());
    EXPECT_NE(refused, 1);
    EXPECT_EQ(readFile(d.file("b")), (zrtest::Bytes{3}));
    const int done = p::renameNoReplaceAtomic(d.file("a").c_str(), d.file("c").c_str());
#if defined(__linux__) && !defined(ZR_POSIX_ONLY)
    // Skipping leaves the test at once, so the checks of renameNoReplace below don't run on such a
    // file system.
    if (refused == -1) GTEST_SKIP() << "this file system has no RENAME_NOREPLACE";
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(readFile(d.file("c")), (zrtest::Bytes{1, 2}));
#else
    // No atomic call: nothing happens, the caller links and unlinks.
    EXPECT_EQ(refused, -1);
    EXPECT_EQ(done, -1);
    // After -1 the source must still be in place for the caller's own link and unlink.
    EXPECT_EQ(readFile(d.file("a")), (zrtest::Bytes{1, 2}));
#endif
    // The public routine refuses and renames alike with either.
    writeFile(d.file("x"), {7});
    // The refusal must leave x where it is, because the next call renames it to the free name y.
    EXPECT_FALSE(p::renameNoReplace(d.file("x").c_str(), d.file("b").c_str()));
    EXPECT_TRUE(p::renameNoReplace(d.file("x").c_str(), d.file("y").c_str()));
    EXPECT_EQ(readFile(d.file("y")), (zrtest::Bytes{7}));
}

TEST(Extras, UnnamedFileLeavesNoNameOrIsRefused) {
    TempDir d;
    const int fd = p::openUnnamedFile(d.path.c_str());
#if defined(__linux__) && !defined(ZR_POSIX_ONLY)
    if (fd < 0) GTEST_SKIP() << "this file system has no O_TMPFILE";
#else
    // This build ends here; the rest of the test needs a real descriptor.
    ASSERT_EQ(fd, -1);
    return;
#endif
    // The file takes data like any other although no directory entry leads to it.
    ASSERT_EQ(::write(fd, "abc", 3), 3);
    ::close(fd);
    DIR* dir = ::opendir(d.path.c_str());
    ASSERT_NE(dir, nullptr);
    // Counts entries that don't start with a dot, which passes over "." and "..". The directory is
    // empty otherwise, so a single name would come from the unnamed file.
    int names = 0;
    while (const dirent* e = ::readdir(dir)) names += e->d_name[0] != '.';
    ::closedir(dir);
    EXPECT_EQ(names, 0);
}

TEST(Extras, CpuCountAndWritebackHint) {
    EXPECT_GE(p::usableCpuCount(), 1);
    TempDir d;
    const int fd = ::open(d.file("w").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "abcd", 4), 4);
    p::writebackHint(fd, 0, 4);  // a hint: nothing to see, nothing may break
    // The handle wraps the same descriptor, so the sync has to come before the close.
    EXPECT_TRUE(p::syncFile(p::FileHandle{fd}));
    ::close(fd);
    EXPECT_EQ(readFile(d.file("w")).size(), 4u);
}

TEST(Cpu, PortableSwitchClearsEveryFeature) {
    // A copy taken before the switch, to compare with once it is turned back.
    const zr::CpuFeatures probed = zr::probeCpu();
    zr::usePortableKernels(true);
    const zr::CpuFeatures& none = zr::cpuFeatures();
    // These are EXPECT checks, not ASSERT, so a failure still reaches the call that turns the
    // switch off again for later tests in this process.
    EXPECT_FALSE(none.avx2 || none.fma || none.bmi2 || none.lzcnt || none.pclmul || none.sse41 ||
                 none.vpclmulqdq || none.crc32 || none.pmull);
    zr::usePortableKernels(false);
    EXPECT_EQ(zr::cpuFeatures().avx2, probed.avx2);
    EXPECT_EQ(zr::cpuFeatures().crc32, probed.crc32);
}

}  // namespace
