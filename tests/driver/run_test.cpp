// runProgram in-process, many times in one process: every run starts from a
// fresh state and prints what the program prints; a file that changes size
// while a codec reads it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "driver/pool.h"
#include "stream/stream.h"
#include "stream/progress_marks.h"
#include "support/run.h"
#include "support/wav.h"

namespace zr {
namespace {

using Captured = zrtest::RunResult;

// One command line in this process with its standard streams on files.
Captured runHere(const std::string& dir, const std::vector<std::string>& args,
                 const std::string& input = "", Build build = Build::Zr32) {
    return zrtest::runHere(dir, args, build, input);
}

TEST(RunProgram, EveryRunStartsAfresh) {
    zrtest::TempDir dir;
    zrtest::writeFile(dir.file("a.bin"), {1, 2, 3});
    zrtest::writeFile(dir.file("b.bin"), {4, 5});

    Captured c = runHere(dir.path, {"a", "-c0", "ARC", "*.BIN"});
    EXPECT_EQ(c.status, 0);
    EXPECT_NE(c.out.find("Creating Archive: ARC.ZR\n"), std::string::npos);
    EXPECT_TRUE(c.err.ends_with("\n2 files processed.\n"));
    // The level, the selection and the verb are the new run's own.
    c = runHere(dir.path, {"a", "ARC", "a.bin"});
    EXPECT_NE(c.out.find("Using compression level 1\nUpdating Archive: ARC.ZR\n"), std::string::npos);
    EXPECT_TRUE(c.err.ends_with("\n1 file processed.\n"));

    // The answer a holds for one run only.
    c = runHere(dir.path, {"x", "ARC"}, "a");
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.err.find("Warning: 'A.BIN' already exists.  Overwrite? (y/n/a/q)\n"), 0u) << c.err;
    c = runHere(dir.path, {"x", "ARC"});
    EXPECT_EQ(c.status, 1);
    EXPECT_TRUE(c.err.ends_with("\nExtraction aborted.\n"));

    // A failed run leaves nothing that the next one sees.
    c = runHere(dir.path, {"l", "NOPE"});
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(c.err, "Error: Archive not found.\n");
    c = runHere(dir.path, {"l", "ARC"}, "", Build::Zr16);
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.out.find("\nZR version 1.1 (16-bit)"), 0u);
    EXPECT_TRUE(c.out.ends_with("     2 files        5        5  100%\n")) << c.out;
}

// At the first progress mark the source file is cut or grown, while the
// codec is still reading it.
struct Change {
    std::string path;
    uint64_t newSize = 0;
    bool done = false;
};

void changeAtFirstMark(void* context, char) {
    Change& c = *static_cast<Change*>(context);
    if (c.done) return;
    c.done = true;
    std::error_code ec;
    std::filesystem::resize_file(c.path, c.newSize, ec);
    if (ec) ADD_FAILURE() << ec.message();
}

uint32_t le32(const zrtest::Bytes& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

// The entry is stored as read instead, so its sizes agree with its data and
// it tests good; the run warns and ends with status 2.
TEST(RunProgram, AFileThatChangesSizeWhileCodedIsStoredAsRead) {
    zrtest::WavShape shape;
    std::vector<int32_t> samples(2 * 60000);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = (int32_t)((i * 7919) % 2000) - 1000;
    const zrtest::Bytes wav = zrtest::makeWav(shape, samples);
    for (uint64_t newSize : {(uint64_t)wav.size() / 2, (uint64_t)wav.size() + 100000}) {
        zrtest::TempDir dir;
        zrtest::writeFile(dir.file("song.wav"), wav);
        Change change{dir.file("song.wav"), newSize};
        setProgressSink(changeAtFirstMark, &change);
        // One worker: the codec runs on this thread, past the sink.
        Captured c = zrtest::runHere(dir.path, {"a", "-c2", "ARC", "song.wav"}, Build::Zr32, "", 1);
        setProgressSink(nullptr, nullptr);
        ASSERT_TRUE(change.done);
        EXPECT_EQ(c.status, 2) << newSize << c.err;
        EXPECT_NE(c.err.find("Warning: File changed while being read 'SONG.WAV'\n"), std::string::npos)
            << c.err;
        const zrtest::Bytes arc = zrtest::readFile(dir.file("ARC.ZR"));
        ASSERT_GT(arc.size(), 31u);
        const size_t name = arc[0];
        EXPECT_EQ(std::string(arc.begin() + 2 + name, arc.begin() + 6 + name), "0CPY");
        EXPECT_EQ(le32(arc, 6 + name), (uint32_t)newSize);   // originalSize
        EXPECT_EQ(le32(arc, 10 + name), (uint32_t)newSize);  // packedSize
        c = runHere(dir.path, {"t", "ARC"});
        EXPECT_EQ(c.status, 0) << c.err;
    }
}

}  // namespace
}  // namespace zr
