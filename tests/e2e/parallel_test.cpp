// The programs on one core (the affinity of `taskset -c 0`) and on all the
// cores the test may use: the same archive, the same bytes printed and the
// same exit status, also when a write limit ends the run midway, and the
// same files and output from x and t; and an interrupt while workers pack
// or restore leaves the old archive and no stray file.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "e2e/e2e_support.h"
#include "support/signals.h"

namespace zre2e {
namespace {

// Runs the program with the affinity of the calling thread narrowed to one
// CPU (oneCore) or left as it is; the child inherits it.
Result runOn(bool oneCore, Program p, const std::string& dir, const std::vector<std::string>& args,
             const Options& options = {}) {
    cpu_set_t all;
    if (sched_getaffinity(0, sizeof all, &all) != 0) throw std::runtime_error("sched_getaffinity");
    if (oneCore) {
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &all)) {
                CPU_SET(c, &one);
                break;
            }
        sched_setaffinity(0, sizeof one, &one);
    }
    Result r = run(p, dir, args, options);
    sched_setaffinity(0, sizeof all, &all);
    return r;
}

bool severalCpus() {
    cpu_set_t all;
    return sched_getaffinity(0, sizeof all, &all) == 0 && CPU_COUNT(&all) > 1;
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    return s;
}

// The synthetic set as WAV files, a longer file, files that are stored
// (text, random bytes, 24-bit, empty), one of 4 GiB (skipped), and
// arguments that repeat a base name or name nothing.
std::vector<std::string> writeMixedSet(const std::string& dir) {
    for (const zrtest::Signal& s : zrtest::syntheticSet()) {
        zrtest::WavShape shape;
        shape.bitsPerSample = s.bits;
        shape.channels = s.channels;
        writeFile(dir + "/" + upper(s.name) + ".WAV", zrtest::makeWav(shape, s.samples));
    }
    zrtest::WavShape stereo;
    writeFile(dir + "/LONGER.WAV", zrtest::makeWav(stereo, zrtest::music(90000, 2, 16, 21)));
    zrtest::WavShape deep;
    deep.bitsPerSample = 24;
    writeFile(dir + "/DEEP.WAV", zrtest::makeWav(deep, zrtest::music(2000, 2, 16, 4)));
    writeFile(dir + "/RANDOM.BIN", randomBytes(70000, 5));
    writeFile(dir + "/EMPTY.DAT", {});
    int fd = open((dir + "/HUGE.BIN").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    EXPECT_EQ(ftruncate(fd, (off_t)1 << 32), 0);  // sparse: takes no room
    close(fd);
    mkdir((dir + "/sub").c_str(), 0755);
    writeFile(dir + "/sub/MUSIC_8M.WAV", randomBytes(100, 6));
    return {"*.WAV", "RANDOM.BIN", "EMPTY.DAT", "HUGE.BIN", "sub/MUSIC_8M.WAV", "NOSUCH.WAV"};
}

std::vector<std::string> addArgs(int level, const std::vector<std::string>& files) {
    std::vector<std::string> args = {"a", "-c" + std::to_string(level), "ARC"};
    args.insert(args.end(), files.begin(), files.end());
    return args;
}

struct State {
    Result run;
    std::vector<std::string> names;
    Bytes archive;
    int64_t archiveTime = 0;
};

State addOn(bool oneCore, Program p, const std::string& dir, const std::vector<std::string>& args,
            const Bytes* old, const Options& options = {}) {
    const std::string arc = dir + "/ARC.ZR";
    unlink(arc.c_str());
    if (old) {
        writeFile(arc, *old);
        setMtime(arc, 123456789);
    }
    State s;
    s.run = runOn(oneCore, p, dir, args, options);
    s.names = listDir(dir);
    if (exists(arc)) {
        s.archive = readFile(arc);
        if (old) s.archiveTime = mtimeOf(arc);  // a new archive has the time it was made
    }
    return s;
}

void expectSame(const State& one, const State& many, const std::string& where) {
    EXPECT_EQ(many.run.status, one.run.status) << where;
    EXPECT_EQ(many.run.out, one.run.out) << where;
    EXPECT_EQ(many.run.err, one.run.err) << where;
    EXPECT_EQ(many.names, one.names) << where;
    EXPECT_TRUE(many.archive == one.archive) << where;
    EXPECT_EQ(many.archiveTime, one.archiveTime) << where;
}

class Parallel : public ::testing::TestWithParam<Program> {};

TEST_P(Parallel, AllCoresWriteAndPrintWhatOneCoreDoes) {
    if (!severalCpus()) GTEST_SKIP() << "one CPU only";
    zrtest::TempDir dir;
    const std::vector<std::string> files = writeMixedSet(dir.path);
    for (int level = 0; level <= 5; ++level) {
        const std::vector<std::string> args = addArgs(level, files);
        const State one = addOn(true, GetParam(), dir.path, args, nullptr);
        ASSERT_EQ(one.run.status, 2) << one.run.err;  // the set skips files
        EXPECT_TRUE(one.run.err.ends_with(summary(70))) << one.run.err;
        expectSame(one, addOn(false, GetParam(), dir.path, args, nullptr),
                   "level " + std::to_string(level));
    }
}

TEST_P(Parallel, AWriteLimitEndsTheRunAtTheSamePointWithTheOldArchiveBack) {
    if (!severalCpus()) GTEST_SKIP() << "one CPU only";
    zrtest::TempDir dir;
    std::vector<std::string> files = writeMixedSet(dir.path);
    files.erase(files.begin() + 3);  // not the 4 GiB file: the limit is the point here
    const Bytes old = archiveBytes({storedEntry("OLD.BIN", randomBytes(3000, 9), 1000000000)});
    for (int level : {1, 5}) {
        const std::vector<std::string> args = addArgs(level, files);
        const State whole = addOn(true, GetParam(), dir.path, args, &old);
        ASSERT_EQ(whole.run.status, 2) << whole.run.err;  // the set skips files
        // Limits spread over the whole archive, some below the size of one
        // packed file (a worker's scratch file hits them too). The limit
        // holds for the captured output as well: none is below its size.
        std::vector<uint64_t> limits = {20000};
        for (int k = 1; k < 8; ++k) limits.push_back(whole.archive.size() * k / 8);
        for (uint64_t limit : limits) {
            Options options;
            options.fileSizeLimit = limit;
            const State one = addOn(true, GetParam(), dir.path, args, &old, options);
            const std::string where = "level " + std::to_string(level) + ", limit " +
                                      std::to_string(limit);
            EXPECT_EQ(one.run.status, 1) << where;
            EXPECT_TRUE(one.run.err.ends_with("\nError: Disk write error.\n")) << where << "\n"
                                                                               << one.run.err;
            EXPECT_TRUE(one.archive == old) << where;
            EXPECT_EQ(one.archiveTime, 123456789) << where;
            expectSame(one, addOn(false, GetParam(), dir.path, args, &old, options), where);
        }
    }
}

// One long file: the other cores analyse its blocks at levels 2 to 5. The
// same archive and output at every level, and a write limit anywhere in the
// archive ends the run at the same point with the old archive back.
TEST_P(Parallel, OneLongFileOnAllCoresIsWhatOneCoreWrites) {
    if (!severalCpus()) GTEST_SKIP() << "one CPU only";
    zrtest::TempDir dir;
    zrtest::WavShape stereo;
    writeFile(dir.file("LONG.WAV"), zrtest::makeWav(stereo, zrtest::music(570 * 300 + 11, 2, 16, 41)));
    writeFile(dir.file("FLIP.WAV"), zrtest::makeWav(stereo, zrtest::flippingStereo(150)));
    const Bytes old = archiveBytes({storedEntry("OLD.BIN", randomBytes(3000, 9), 1000000000)});
    for (const char* name : {"LONG.WAV", "FLIP.WAV"}) {
        for (int level = 1; level <= 5; ++level) {
            const std::vector<std::string> args = {"a", "-c" + std::to_string(level), "ARC", name};
            // A new archive (an updated one would take the time it was
            // finished, which may differ by a second between the runs).
            const State one = addOn(true, GetParam(), dir.path, args, nullptr);
            ASSERT_EQ(one.run.status, 0) << one.run.err;
            const std::string where = std::string(name) + " level " + std::to_string(level);
            expectSame(one, addOn(false, GetParam(), dir.path, args, nullptr), where);
            if (level != 3 && level != 5) continue;
            for (int k = 1; k < 4; ++k) {
                Options options;
                options.fileSizeLimit = one.archive.size() * (uint64_t)k / 4;
                const State cut = addOn(true, GetParam(), dir.path, args, &old, options);
                EXPECT_EQ(cut.run.status, 1) << where;
                EXPECT_TRUE(cut.archive == old) << where;
                expectSame(cut, addOn(false, GetParam(), dir.path, args, &old, options),
                           where + ", limit " + std::to_string(options.fileSizeLimit));
            }
        }
    }
}

// x and t of an archive the program made of the mixed set: the same files
// with their times and the same bytes printed on one core as on all.
TEST_P(Parallel, ExtractAndTestOnAllCoresAreWhatOneCoreDoes) {
    if (!severalCpus()) GTEST_SKIP() << "one CPU only";
    zrtest::TempDir source, out;
    const State packed = addOn(true, GetParam(), source.path, addArgs(3, writeMixedSet(source.path)),
                               nullptr);
    ASSERT_EQ(packed.run.status, 2) << packed.run.err;  // the set skips files
    for (const char* command : {"x", "t"}) {
        State s[2];
        std::vector<Bytes> files[2];
        std::vector<int64_t> times[2];
        for (int k = 0; k < 2; ++k) {
            for (const std::string& name : listDir(out.path)) unlink(out.file(name).c_str());
            writeFile(out.file("ARC.ZR"), packed.archive);
            setMtime(out.file("ARC.ZR"), 123456789);
            s[k].run = runOn(k == 0, GetParam(), out.path, {command, "ARC"});
            s[k].names = listDir(out.path);
            for (const std::string& name : s[k].names) {
                files[k].push_back(readFile(out.file(name)));
                times[k].push_back(mtimeOf(out.file(name)));
            }
        }
        ASSERT_EQ(s[0].run.status, 0) << s[0].run.err;
        expectSame(s[0], s[1], command);
        EXPECT_TRUE(files[1] == files[0]) << command;
        EXPECT_EQ(times[1], times[0]) << command;
        if (command[0] == 'x') {
            EXPECT_GT(s[0].names.size(), 20u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, Parallel, ::testing::Values(Program::Zr32, Program::Zr16),
                         [](const auto& info) { return std::string(programName(info.param)); });

// ---- interrupts ----

int entriesIn(const std::string& dir) {
    int n = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

// True once the program runs worker threads and holds a scratch file open.
bool packingInParallel(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    if (entriesIn(proc + "/task") < 2) return false;
    bool scratch = false;
    if (DIR* d = opendir((proc + "/fd").c_str())) {
        while (const dirent* e = readdir(d)) {
            char target[4096];
            ssize_t n = readlink((proc + "/fd/" + e->d_name).c_str(), target, sizeof target - 1);
            if (n <= 0) continue;
            target[n] = 0;
            if (std::string(target).ends_with("(deleted)")) scratch = true;
        }
        closedir(d);
    }
    return scratch;
}

struct Signal {
    int number;
    const char* name;
};

class ParallelInterrupt : public ::testing::TestWithParam<Signal> {};

TEST_P(ParallelInterrupt, LeavesTheOldArchiveWithItsTimeAndNoOtherFile) {
    if (!severalCpus()) GTEST_SKIP() << "one CPU only";
    zrtest::TempDir dir;
    const Bytes old = archiveBytes({storedEntry("OLD", randomBytes(1000, 1), 1000000000)});
    writeFile(dir.file("ARC.ZR"), old);
    setMtime(dir.file("ARC.ZR"), 123456789);
    std::vector<std::string> expected = {"ARC.ZR"};
    // Sparse files: long to pack, no room taken until packed.
    for (int i = 0; i < 8; ++i) {
        const std::string name = "BIG" + std::to_string(i) + ".BIN";
        int fd = open(dir.file(name).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_EQ(ftruncate(fd, (off_t)1 << 30), 0);
        close(fd);
        expected.push_back(name);
    }
    Started s = start(Program::Zr32, dir.path, {"a", "-c1", "ARC", "BIG*.BIN"});
    bool seen = false;
    for (int i = 0; i < 60000 && !seen; ++i) {
        if (waitpid(s.pid, nullptr, WNOHANG) != 0) break;  // ended already
        seen = packingInParallel(s.pid);
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(s.pid, GetParam().number);
    Result r = finish(s);
    ASSERT_TRUE(seen) << "the add ended before it could be interrupted";
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.ends_with("\nError: User abort!\n")) << r.err;
    EXPECT_EQ(readFile(dir.file("ARC.ZR")), old);
    EXPECT_EQ(mtimeOf(dir.file("ARC.ZR")), 123456789);
    EXPECT_EQ(listDir(dir.path), expected);
}

// x waits at the overwrite question while workers restore the entries
// behind it into temporary files: an interrupt then removes every one of
// them, and the file the question was about stays as it was.
TEST_P(ParallelInterrupt, DuringExtractionLeavesNoTemporaryFile) {
    if (!severalCpus()) GTEST_SKIP() << "one CPU only";
    zrtest::TempDir dir;
    std::vector<Entry> entries;
    for (int i = 0; i < 12; ++i)
        entries.push_back(
            storedEntry("E" + std::to_string(i) + ".BIN", randomBytes(200000, 10 + i), 1000000000));
    writeFile(dir.file("ARC.ZR"), archiveBytes(entries));
    writeFile(dir.file("E1.BIN"), {1, 2, 3});
    Options options;
    options.inputPipe = true;  // no key ever comes
    Started s = start(Program::Zr32, dir.path, {"x", "ARC"}, options);
    auto temporaries = [&] {
        int n = 0;
        for (const std::string& name : listDir(dir.path)) n += name.starts_with("rqtmp") ? 1 : 0;
        return n;
    };
    bool waiting = false;
    for (int i = 0; i < 20000 && !waiting; ++i) {
        if (waitpid(s.pid, nullptr, WNOHANG) != 0) break;  // ended already
        const Bytes err = readFile(s.errName);
        waiting = std::string(err.begin(), err.end()).ends_with("Overwrite? (y/n/a/q)") &&
                  temporaries() >= 2;
        if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(s.pid, GetParam().number);
    Result r = finish(s);
    ASSERT_TRUE(waiting) << "no question with temporary files in flight\n" << r.err;
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.ends_with("\nError: User abort!\n")) << r.err;
    EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{"ARC.ZR", "E0.BIN", "E1.BIN"}));
    EXPECT_EQ(readFile(dir.file("E1.BIN")), (Bytes{1, 2, 3}));
    EXPECT_EQ(readFile(dir.file("E0.BIN")), entries[0].data);
}

INSTANTIATE_TEST_SUITE_P(Signals, ParallelInterrupt,
                         ::testing::Values(Signal{SIGINT, "SIGINT"}, Signal{SIGTERM, "SIGTERM"},
                                           Signal{SIGHUP, "SIGHUP"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zre2e
