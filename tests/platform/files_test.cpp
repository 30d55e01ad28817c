// File status, times, rename (replacing and not), remove and sync, by
// DOS-style names on real files; links followed to the archive they end at,
// and the update lock.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "support/wav.h"

namespace {

namespace p = zr::platform;
using zrtest::Bytes;
using zrtest::readFile;
using zrtest::TempDir;
using zrtest::writeFile;

TEST(Files, StatusAndTimesRoundTrip) {
    TempDir d;
    writeFile(d.file("piano.wav"), Bytes(1234, 7));
    // The file was made in lower case and is asked for in upper case, so each call below has to
    // find it without regard to case.
    std::string name = d.path + "/PIANO.WAV";
    // Before 2038, after it (the archive keeps 32-bit unsigned times), and 0.
    for (int64_t t : {int64_t(1000000000), int64_t(4000000000), int64_t(0)}) {
        // 4000000000 is above 2147483647, the largest signed 32-bit value, so a signed 32-bit step
        // anywhere on the way would bring back a different time.
        ASSERT_TRUE(p::setFileTimes(name.c_str(), t, t));
        p::FileStatus st;
        ASSERT_TRUE(p::fileStatus(name.c_str(), &st));
        EXPECT_EQ(st.size, 1234u);
        EXPECT_EQ(st.modified, t);
    }
    p::FileStatus st;
    EXPECT_FALSE(p::fileStatus((d.path + "/MISSING.WAV").c_str(), &st));
    EXPECT_FALSE(p::setFileTimes((d.path + "/MISSING.WAV").c_str(), 1, 1));
}

TEST(Files, RenameReplacesTheExistingSpelling) {
    TempDir d;
    writeFile(d.file("rqtmp0.ooo"), {1});
    writeFile(d.file("songs.zr"), {2});
    // Taken literally on a case-sensitive system, the new name would make a second file, SONGS.ZR,
    // and leave songs.zr holding 2.
    ASSERT_TRUE(p::renameFile((d.path + "/RQTMP0.OOO").c_str(), (d.path + "/SONGS.ZR").c_str()));
    EXPECT_EQ(readFile(d.file("songs.zr")), Bytes{1});  // the on-disk name is kept
    EXPECT_FALSE(p::fileExists((d.path + "/RQTMP0.OOO").c_str()));
    // X is free, so only the missing source can make this fail.
    EXPECT_FALSE(p::renameFile((d.path + "/RQTMP0.OOO").c_str(), (d.path + "/X").c_str()));
}

TEST(Files, RenameNoReplaceRefusesAnExistingDestination) {
    TempDir d;
    writeFile(d.file("a"), {1});
    writeFile(d.file("b"), {2});
    EXPECT_FALSE(p::renameNoReplace(d.file("a").c_str(), d.file("b").c_str()));
    EXPECT_FALSE(p::renameNoReplace(d.file("a").c_str(), (d.path + "/B").c_str()));  // any case
    // A refusal must leave both files as they were: nothing moved, nothing emptied.
    EXPECT_EQ(readFile(d.file("a")), Bytes{1});
    EXPECT_EQ(readFile(d.file("b")), Bytes{2});
    ASSERT_TRUE(p::renameNoReplace(d.file("a").c_str(), d.file("c").c_str()));
    EXPECT_EQ(readFile(d.file("c")), Bytes{1});
    EXPECT_FALSE(p::fileExists(d.file("a").c_str()));
    // "a" has become "c" and "e" is free, so the refusal comes from the source alone.
    EXPECT_FALSE(p::renameNoReplace(d.file("a").c_str(), d.file("e").c_str()));  // no source
}

TEST(Files, RemoveAndSync) {
    TempDir d;
    writeFile(d.file("x.wav"), {1});
    EXPECT_TRUE(p::removeFile((d.path + "/X.WAV").c_str()));
    EXPECT_FALSE(p::fileExists(d.file("x.wav").c_str()));
    EXPECT_FALSE(p::removeFile((d.path + "/X.WAV").c_str()));
    int fd = ::open(d.file("y").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(p::syncFile(p::FileHandle{fd}));
    ::close(fd);
    EXPECT_FALSE(p::syncFile(p::FileHandle{}));
}

TEST(Files, LinksAreFollowedToTheirEndAlsoWhenItDoesNotExist) {
    TempDir d;
    ASSERT_EQ(::mkdir(d.file("sub").c_str(), 0777), 0);
    ASSERT_EQ(::symlink("sub/step", d.file("a").c_str()), 0);
    ASSERT_EQ(::symlink("../end.zr", d.file("sub/step").c_str()), 0);
    // Each relative link counts from the directory that holds it: "a" leads to sub/step, whose
    // "../end.zr" is joined to sub/, giving sub/../end.zr. The ".." stays in the text, and end.zr
    // is never created.
    EXPECT_EQ(p::resolveLinks(d.file("a")), d.path + "/sub/../end.zr");
    ASSERT_EQ(::symlink(d.file("abs").c_str(), d.file("b").c_str()), 0);
    // An absolute target replaces the whole path instead of being joined to the link's directory.
    EXPECT_EQ(p::resolveLinks(d.file("b")), d.file("abs"));
    EXPECT_EQ(p::resolveLinks("plain"), "plain");
    EXPECT_EQ(p::hostDirectory("plain"), "");
    // The final slash is kept, so a file name can be appended directly; a bare name gives an empty
    // string, and appending to that stays relative.
    EXPECT_EQ(p::hostDirectory("/x/y.zr"), "/x/");
}

// A second update waits for the first; when the first replaced the archive
// meanwhile, the second ends up holding the new file, and when it removed
// it, the directory.
TEST(Files, TheUpdateLockFollowsTheFileAtTheName) {
    using namespace std::chrono_literals;
    TempDir d;
    const std::string arc = d.file("arc.zr");
    writeFile(arc, {1});
    p::UpdateLock first, second, third;
    std::string target;
    ASSERT_EQ(p::lockForUpdate(arc, first, &target, nullptr), p::LockResult::locked);
    EXPECT_EQ(target, arc);
    ASSERT_TRUE(first.archive.valid());
    EXPECT_FALSE(first.directory.valid());

    // Atomic because the waiter sets it while this thread reads it.
    std::atomic<bool> got{false};
    std::string secondTarget;
    std::thread waiter([&] {
        p::lockForUpdate(arc, second, &secondTarget, nullptr);
        got = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(got);
    writeFile(d.file("new"), {2});
    // The rename must come before the release: the first lock is on the old file, so the waiter
    // wakes when that file is no longer the one at the name.
    ASSERT_EQ(::rename(d.file("new").c_str(), arc.c_str()), 0);
    first.release();
    // The join comes before second is read, since the waiter's call fills it in.
    waiter.join();
    struct stat held, now;
    ASSERT_EQ(::fstat((int)second.archive.value, &held), 0);
    ASSERT_EQ(::stat(arc.c_str(), &now), 0);
    // Equal inodes show that the lock is held on the file now at the name, not on the replaced
    // one.
    EXPECT_EQ(held.st_ino, now.st_ino);

    // This call writes target from the other thread, so target is left alone here until the join.
    std::thread creator([&] { p::lockForUpdate(arc, third, &target, nullptr); });
    std::this_thread::sleep_for(20ms);
    // Removed while second still holds the lock, so that the creator finds no file to lock and
    // takes the directory instead.
    ASSERT_EQ(::unlink(arc.c_str()), 0);
    second.release();
    creator.join();
    EXPECT_FALSE(third.archive.valid());
    EXPECT_TRUE(third.directory.valid());

    // Here the directory is missing too, so there is nothing to hold in the file's place. The
    // first lock was released above and can be passed again.
    EXPECT_EQ(p::lockForUpdate(d.file("none/arc.zr"), first, &target, nullptr),
              p::LockResult::noDirectory);
}

}  // namespace
