// Output files made beside their name, and reading a name that may hold a
// FIFO, a device or a directory, on real files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "support/wav.h"

namespace {

namespace p = zr::platform;
using zrtest::Bytes;
using zrtest::readFile;
using zrtest::TempDir;
using zrtest::writeFile;

TEST(Output, TheTemporaryFileIsNewOwnerOnlyAndFollowsNoLink) {
    TempDir d;
    writeFile(d.file("rqtmp0.OOO"), {1});
    ASSERT_EQ(symlink("elsewhere", d.file("rqtmp1.OOO").c_str()), 0);  // dangling: O_EXCL skips it too
    std::string temp;
    const p::FileHandle f = p::createTempBeside(d.file("OUT"), &temp);
    ASSERT_TRUE(f.valid());
    const int fd = (int)f.value;
    EXPECT_EQ(temp, d.file("rqtmp2.OOO"));
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(readFile(d.file("rqtmp0.OOO")), Bytes{1});
    EXPECT_TRUE(readFile(d.file("rqtmp2.OOO")).empty());

    const mode_t mask = umask(027);
    ASSERT_TRUE(p::giveCreationMode(f));
    umask(mask);
    ASSERT_TRUE(p::setOpenFileTimes(f, 1000000000, 1000000000));
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(st.st_mtime, 1000000000);
    close(fd);

    // The rename replaces a link at the name, not what it points to.
    writeFile(d.file("target"), {7});
    ASSERT_EQ(symlink("target", d.file("OUT").c_str()), 0);
    ASSERT_TRUE(p::renameHostFile(temp.c_str(), d.file("OUT").c_str()));
    EXPECT_EQ(p::nameKind(d.file("OUT")), p::NameKind::File);
    EXPECT_EQ(readFile(d.file("target")), Bytes{7});
    EXPECT_EQ(p::nameKind(temp), p::NameKind::Missing);
    EXPECT_FALSE(p::createTempBeside(d.file("NO/SUCH/OUT"), &temp).valid());
}

TEST(Output, NothingAtANameIsOpenedToTellWhatItIs) {
    TempDir d;
    writeFile(d.file("file"), {1});
    ASSERT_EQ(mkfifo(d.file("fifo").c_str(), 0644), 0);
    ASSERT_EQ(mkdir(d.file("dir").c_str(), 0755), 0);
    ASSERT_EQ(symlink("fifo", d.file("link").c_str()), 0);
    EXPECT_EQ(p::nameKind(d.file("file")), p::NameKind::File);
    EXPECT_EQ(p::nameKind(d.file("fifo")), p::NameKind::Other);
    EXPECT_EQ(p::nameKind(d.file("dir")), p::NameKind::Directory);
    EXPECT_EQ(p::nameKind(d.file("link")), p::NameKind::Link);
    EXPECT_EQ(p::nameKind(d.file("none")), p::NameKind::Missing);
    EXPECT_EQ(p::nameKind(d.file("file/below")), p::NameKind::Missing);

    // Reading: a regular file opens; a FIFO (also through a link) and a
    // device are refused at once, without waiting for a writer.
    struct Case {
        std::string path;
        bool opens, special;
    };
    for (const Case& c : {Case{d.file("file"), true, false}, Case{d.file("fifo"), false, true},
                          Case{d.file("link"), false, true}, Case{"/dev/null", false, true},
                          Case{d.file("dir"), false, false}, Case{d.file("none"), false, false}}) {
        bool special = !c.special;
        const int fd = (int)p::openRegularForReading(c.path, &special).value;
        EXPECT_EQ(fd >= 0, c.opens) << c.path;
        EXPECT_EQ(special, c.special) << c.path;
        EXPECT_EQ(p::isSpecialFile(c.path), c.special) << c.path;
        if (fd >= 0) {
            EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << c.path;
            close(fd);
        }
    }
    // Whether a FIFO exists as a file is told without a hang as well.
    EXPECT_TRUE(p::isOpenableFile(d.file("fifo")));
}

}  // namespace
