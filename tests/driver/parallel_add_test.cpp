// The parallel add run in-process with one worker and with many: the same
// archive and the same bytes printed.
#include "driver/parallel_add.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "driver/pool.h"
#include "stream/stream.h"
#include "stream/faults.h"
#include "support/run.h"
#include "support/signals.h"
#include "support/wav.h"

namespace zr {
namespace {

using Captured = zrtest::RunResult;
using zrtest::runHere;

// Changes ASCII letters only, whatever the locale. The patterns used below are in upper case and
// matching depends on case.
std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    return s;
}

// The synthetic set as WAV files, a longer file with many marks, files that
// are stored (text, random bytes, 24-bit, empty), one of 4 GiB (skipped),
// and arguments that repeat a name or name nothing.
std::vector<std::string> writeMixedSet(const std::string& dir) {
    std::vector<std::string> args;
    for (const zrtest::Signal& s : zrtest::syntheticSet()) {
        zrtest::WavShape shape;
        shape.bitsPerSample = s.bits;
        shape.channels = s.channels;
        zrtest::writeFile(dir + "/" + upper(s.name) + ".WAV", zrtest::makeWav(shape, s.samples));
    }
    zrtest::WavShape stereo;
    zrtest::writeFile(dir + "/LONGER.WAV", zrtest::makeWav(stereo, zrtest::music(90000, 2, 16, 21)));
    zrtest::WavShape deep;
    deep.bitsPerSample = 24;
    zrtest::writeFile(dir + "/DEEP.WAV", zrtest::makeWav(deep, zrtest::music(2000, 2, 16, 4)));
    std::string text = "Not a WAV file at all.\n";
    zrtest::writeFile(dir + "/NOTES.TXT", zrtest::Bytes(text.begin(), text.end()));
    zrtest::Bytes random(70000);
    uint32_t x = 12345;
    // A generator with a fixed seed makes the same bytes in every run. The top byte is taken
    // because the low bits of such a generator repeat after short periods.
    for (uint8_t& b : random) b = (uint8_t)((x = x * 1103515245u + 12345u) >> 24);
    zrtest::writeFile(dir + "/RANDOM.BIN", random);
    zrtest::writeFile(dir + "/EMPTY.DAT", {});
    zrtest::writeFile(dir + "/LOCKED.BIN", {1, 2, 3});
    chmod((dir + "/LOCKED.BIN").c_str(), 0);  // skipped silently unless run as root
    int fd = open((dir + "/HUGE.BIN").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    // 1 << 32 is 4294967296, one more than the 32-bit size field of an entry can hold. The cast
    // must come before the shift, which would be undefined on a 32-bit int. A failed open shows up
    // here too, as ftruncate refuses the descriptor -1.
    EXPECT_EQ(ftruncate(fd, (off_t)1 << 32), 0);  // sparse: takes no room
    close(fd);
    mkdir((dir + "/sub").c_str(), 0755);
    // It has the base name of a file already written above but other contents, so taking the wrong
    // one would change the archive.
    zrtest::writeFile(dir + "/sub/SINE_16S.WAV", random);
    // Order matters: "*.WAV" comes first, so the SINE_16S.WAV beside it takes the name and the one
    // in sub is the duplicate that gets the warning.
    for (const char* pattern : {"*.WAV", "NOTES.TXT", "RANDOM.BIN", "EMPTY.DAT", "LOCKED.BIN",
                                "HUGE.BIN", "EMPTY.DAT", "sub/SINE_16S.WAV", "NOSUCH.WAV"})
        args.push_back(pattern);
    return args;
}

// The archive stays empty when the run leaves no ARC.ZR behind.
struct Outcome {
    Captured run;
    zrtest::Bytes archive;
};

Outcome addWith(int workers, const std::string& dir, const std::vector<std::string>& args, Build build,
                const zrtest::Bytes* oldArchive = nullptr) {
    const std::string arc = dir + "/ARC.ZR";
    // Each run starts from no archive or from exactly the bytes of oldArchive. Without this, the
    // second run of a pair would update the result of the first and the comparison would mean
    // nothing.
    unlink(arc.c_str());
    if (oldArchive) zrtest::writeFile(arc, *oldArchive);
    Outcome o{runHere(dir, args, build, "", workers), {}};
    struct stat st;
    if (stat(arc.c_str(), &st) == 0) o.archive = zrtest::readFile(arc);
    return o;
}

class ParallelAdd : public ::testing::TestWithParam<Build> {};

TEST_P(ParallelAdd, EveryLevelGivesTheOneWorkerArchiveAndOutput) {
    zrtest::TempDir dir;
    const std::vector<std::string> files = writeMixedSet(dir.path);
    // The one-worker run is the reference at each level. Both runs use the same directory, so the
    // paths they print are the same.
    for (int level = 0; level <= 5; ++level) {
        std::vector<std::string> args = {"a", "-c" + std::to_string(level), "ARC"};
        args.insert(args.end(), files.begin(), files.end());
        const Outcome one = addWith(1, dir.path, args, GetParam());
        const Outcome many = addWith(7, dir.path, args, GetParam());
        // The set skips files (too large, a second file of one name, a name
        // that names nothing): status 2 either way.
        ASSERT_EQ(one.run.status, 2) << one.run.err;
        EXPECT_EQ(many.run.status, 2);
        EXPECT_EQ(many.run.out, one.run.out) << "level " << level;
        EXPECT_EQ(many.run.err, one.run.err) << "level " << level;
        EXPECT_TRUE(many.archive == one.archive) << "level " << level;
        // The set has what it is meant to have.
        EXPECT_NE(one.run.err.find("Warning: Duplicate filename 'SUB\\SINE_16S.WAV' (skipping)\n"),
                  std::string::npos);
        EXPECT_NE(one.run.err.find("Warning: File too large 'HUGE.BIN' (skipping)\n"),
                  std::string::npos);
        EXPECT_NE(one.run.err.find("=> (\?\?\?\?)\n"), std::string::npos);
        // A file that does not pack is announced again as stored, on the same line after a
        // carriage return. Level 0 stores from the start, so the check begins at level 1.
        if (level > 0) {
            EXPECT_NE(one.run.err.find("\rAdding "), std::string::npos) << "no fall-back to stored";
        }
    }
}

TEST_P(ParallelAdd, UpdatingAnArchiveKeepsItsOtherEntriesBehindTheNewOnes) {
    zrtest::TempDir dir;
    const std::vector<std::string> files = writeMixedSet(dir.path);
    // An archive of some of the files, then the whole set added to it.
    const Outcome first = addWith(1, dir.path, {"a", "-c2", "ARC", "S*.WAV", "EMPTY.DAT"}, GetParam());
    ASSERT_EQ(first.run.status, 0);
    zrtest::writeFile(dir.file("ONLYOLD.TXT"), {7, 7, 7});
    const Outcome withOld = addWith(1, dir.path, {"a", "-c2", "ARC", "ONLYOLD.TXT"}, GetParam(),
                                    &first.archive);
    ASSERT_EQ(withOld.run.status, 0);
    // With the file gone, its name in the final archive can come only from the old one.
    unlink(dir.file("ONLYOLD.TXT").c_str());
    std::vector<std::string> args = {"a", "-c4", "ARC"};
    args.insert(args.end(), files.begin(), files.end());
    // Both runs get withOld.archive afresh, made at level 2, while the new entries are made at
    // level 4.
    const Outcome one = addWith(1, dir.path, args, GetParam(), &withOld.archive);
    const Outcome many = addWith(4, dir.path, args, GetParam(), &withOld.archive);
    ASSERT_EQ(one.run.status, 2) << one.run.err;  // the set skips files
    EXPECT_EQ(many.run.status, 2);
    EXPECT_EQ(many.run.out, one.run.out);
    EXPECT_EQ(many.run.err, one.run.err);
    EXPECT_TRUE(many.archive == one.archive);
    const std::string tail = "ONLYOLD.TXT";
    // A plain byte search is enough, since entry names stand unpacked in their headers.
    EXPECT_TRUE(std::search(one.archive.begin(), one.archive.end(), tail.begin(), tail.end()) !=
                one.archive.end());
}

// One file alone: the other cores help its codec, block by block. Long
// files, and every file of the synthetic set.
TEST_P(ParallelAdd, OneLongFileGivesTheOneWorkerArchiveAndOutput) {
    zrtest::TempDir dir;
    zrtest::WavShape stereo, mono8;
    mono8.bitsPerSample = 8;
    mono8.channels = 1;
    // 570 * 120 + 77 is 68477 frames, which is no multiple of 570, while the mono file has 570 *
    // 90 = 51300, an exact one.
    zrtest::writeFile(dir.file("LONG.WAV"),
                      zrtest::makeWav(stereo, zrtest::music(570 * 120 + 77, 2, 16, 31)));
    zrtest::writeFile(dir.file("FLIP.WAV"), zrtest::makeWav(stereo, zrtest::flippingStereo(80)));
    zrtest::writeFile(dir.file("MONO8.WAV"), zrtest::makeWav(mono8, zrtest::music(570 * 90, 1, 8, 32)));
    std::vector<std::string> names = {"LONG.WAV", "FLIP.WAV", "MONO8.WAV"};
    // And every file of the synthetic set alone.
    for (const zrtest::Signal& s : zrtest::syntheticSet()) {
        zrtest::WavShape shape;
        shape.bitsPerSample = s.bits;
        shape.channels = s.channels;
        names.push_back(upper(s.name) + ".WAV");
        zrtest::writeFile(dir.file(names.back()), zrtest::makeWav(shape, s.samples));
    }
    for (const std::string& name : names) {
        for (int level = 1; level <= 5; ++level) {
            const std::vector<std::string> args = {"a", "-c" + std::to_string(level), "ARC", name};
            const Outcome one = addWith(1, dir.path, args, GetParam());
            const Outcome many = addWith(7, dir.path, args, GetParam());
            // Each run names one file that exists, so nothing is skipped and the status is 0, not
            // the 2 of the mixed set.
            ASSERT_EQ(one.run.status, 0) << one.run.err;
            EXPECT_EQ(many.run.status, 0);
            EXPECT_EQ(many.run.out, one.run.out) << name << " level " << level;
            EXPECT_EQ(many.run.err, one.run.err) << name << " level " << level;
            EXPECT_TRUE(many.archive == one.archive) << name << " level " << level;
        }
    }
}

// The names in a directory, sorted.
std::vector<std::string> listing(const std::string& dir) {
    // A directory that cannot be opened gives an empty list. The names are sorted because readdir
    // promises no order, and the lists are compared as they stand.
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST_P(ParallelAdd, AWriteFailureWhileHelpersRunEndsTheRunAsOnOneWorker) {
    zrtest::TempDir dir;
    zrtest::WavShape stereo;
    zrtest::writeFile(dir.file("LONG.WAV"),
                      zrtest::makeWav(stereo, zrtest::music(570 * 400, 2, 16, 33)));
    // An older archive that a failed run must leave as it was.
    const Outcome old = addWith(1, dir.path, {"a", "-c1", "ARC", "LONG.WAV"}, GetParam());
    ASSERT_EQ(old.run.status, 0);
    for (int level : {3, 5}) {
        // The three counts make the failure strike at different points of the run, so the helpers
        // may be at different stages when it ends.
        for (uint64_t failAfter : {1, 4, 9}) {
            Outcome result[2];
            std::vector<std::string> left[2];
            for (int k = 0; k < 2; ++k) {
                // The fault is set anew for each run, so that both fail at the same count, and is
                // taken back with 0 straight after, before the next run begins.
                failWritesAfter(failAfter);
                result[k] = addWith(k == 0 ? 1 : 7, dir.path,
                                    {"a", "-c" + std::to_string(level), "ARC", "LONG.WAV"}, GetParam(),
                                    &old.archive);
                failWritesAfter(0);
                // Temporary files left by one run and not by the other would show up as a
                // difference between these lists.
                left[k] = listing(dir.path);
            }
            const std::string where = "level " + std::to_string(level) + ", failing after " +
                                      std::to_string(failAfter);
            // Status 1 is a run ended by a fatal error, unlike the 2 for files skipped on the way.
            EXPECT_EQ(result[0].run.status, 1) << where;
            EXPECT_NE(result[0].run.err.find("Error: Disk write error."), std::string::npos) << where;
            EXPECT_EQ(result[1].run.status, result[0].run.status) << where;
            EXPECT_EQ(result[1].run.out, result[0].run.out) << where;
            EXPECT_EQ(result[1].run.err, result[0].run.err) << where;
            EXPECT_TRUE(result[1].archive == old.archive) << where;
            EXPECT_EQ(left[1], left[0]) << where;
        }
    }
}

// Every test runs once for each build. The names from the lambda become part of the test names, so
// they must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Builds, ParallelAdd, ::testing::Values(Build::Zr32, Build::Zr16),
                         [](const auto& info) { return info.param == Build::Zr32 ? "zr32" : "zr16"; });

}  // namespace
}  // namespace zr
