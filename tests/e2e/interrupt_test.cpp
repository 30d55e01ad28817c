// The interrupt signals while a long command runs: the old archive survives
// byte for byte with its time, and no temporary or half-written file stays.
// A closed pipe as the output streams and a file size limit, with the
// signals they raise at their defaults, are write errors like any other;
// pipes that are read carry what files carry.
// Windows has neither the signals nor the limit: there the closed pipe
// alone runs here, and Ctrl-C and Ctrl-Break, which need a console, are
// tests/windows/interrupt_test.cpp.
#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "e2e/e2e_support.h"
#include "support/signals.h"

namespace zre2e {
namespace {

#ifndef _WIN32
// Signals sent with kill() are POSIX's (Windows: tests/windows/interrupt_test.cpp).
constexpr off_t kBig = (off_t)768 << 20;  // long enough to be interrupted

// Waits until the file has grown past a megabyte while the program runs.
bool waitForGrowth(const Started& s, const std::string& path) {
    for (int i = 0; i < 60000; ++i) {
        if (sizeOf(path) > (1 << 20)) return true;
        if (!stillRunning(s)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

struct Signal {
    int number;
    const char* name;
};

class Interrupt : public ::testing::TestWithParam<Signal> {};

TEST_P(Interrupt, DuringAnAddTheOldArchiveSurvives) {
    zrtest::TempDir dir;
    const Bytes old = archiveBytes({storedEntry("OLD", randomBytes(1000, 1), 1000000000)});
    writeFile(dir.file("ARC.ZR"), old);
    setMtime(dir.file("ARC.ZR"), 123456789);
    sparseFile(dir.file("big"), kBig);
    Started s = start(Program::Zr32, dir.path, {"a", "-c0", "ARC", "big"});
    bool running = waitForGrowth(s, dir.file("rqtmp0.OOO"));
    struct stat temp;
    ASSERT_EQ(stat(dir.file("rqtmp0.OOO").c_str(), &temp), 0);
    kill(s.pid, GetParam().number);
    Result r = finish(s);
    ASSERT_TRUE(running) << "the add ended before it could be interrupted";
    EXPECT_EQ(temp.st_mode & 07777, 0600u);  // the new archive is nobody else's to read yet
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.ends_with("\nError: User abort!\n")) << r.err;
    EXPECT_EQ(r.out,
              banner(Program::Zr32) + "Using compression level 0\n" + archiveLine("Updating", "ARC.ZR"));
    EXPECT_EQ(readFile(dir.file("ARC.ZR")), old);
    EXPECT_EQ(mtimeOf(dir.file("ARC.ZR")), 123456789);
    EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{"ARC.ZR", "big"}));
}

// One long WAV file: at levels 2 to 5 the other cores analyse its blocks
// while the signal comes.
TEST_P(Interrupt, WhileHelpersAnalyseOneFileTheOldArchiveSurvives) {
    zrtest::TempDir dir;
    const Bytes old = archiveBytes({storedEntry("OLD", randomBytes(1000, 1), 1000000000)});
    // 48 MB of music-like samples: a second of them, repeated.
    const std::vector<int32_t> second = zrtest::music(44100, 2, 16, 5);
    Bytes samples;
    for (int32_t v : second) {
        samples.push_back((uint8_t)v);
        samples.push_back((uint8_t)(v >> 8));
    }
    Bytes data;
    for (int i = 0; i < 270; ++i) data.insert(data.end(), samples.begin(), samples.end());
    writeFile(dir.file("BIG.WAV"), zrtest::makeWavRaw(zrtest::WavShape{}, data));
    for (const char* level : {"-c2", "-c5"}) {
        writeFile(dir.file("ARC.ZR"), old);
        setMtime(dir.file("ARC.ZR"), 123456789);
        Started s = start(Program::Zr32, dir.path, {"a", level, "ARC", "BIG.WAV"});
        bool running = waitForGrowth(s, dir.file("rqtmp0.OOO"));
        kill(s.pid, GetParam().number);
        Result r = finish(s);
        ASSERT_TRUE(running) << "the add ended before it could be interrupted";
        EXPECT_EQ(r.status, 1) << level;
        EXPECT_TRUE(r.err.ends_with("\nError: User abort!\n")) << r.err;
        EXPECT_EQ(readFile(dir.file("ARC.ZR")), old) << level;
        EXPECT_EQ(mtimeOf(dir.file("ARC.ZR")), 123456789) << level;
        EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{"ARC.ZR", "BIG.WAV"})) << level;
    }
}

TEST_P(Interrupt, DuringCreationNothingStays) {
    zrtest::TempDir dir;
    sparseFile(dir.file("big"), kBig);
    Started s = start(Program::Zr16, dir.path, {"a", "-c0", "NEW", "big"});
    bool running = waitForGrowth(s, dir.file("rqtmp0.OOO"));
    kill(s.pid, GetParam().number);
    Result r = finish(s);
    ASSERT_TRUE(running) << "the add ended before it could be interrupted";
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.ends_with("\nError: User abort!\n")) << r.err;
    EXPECT_EQ(listDir(dir.path), std::vector<std::string>{"big"});
}

// The file is written beside its name: an interrupt removes it, and a file
// that was to be replaced stays as it was.
TEST_P(Interrupt, DuringExtractionTheHalfWrittenFileGoesAndAnOldOneStays) {
    for (bool old : {false, true}) {
        zrtest::TempDir dir;
        // A stored entry of zeros, written sparsely: header, then the data's room.
        Entry e;
        e.name = "BIG";
        e.originalSize = e.packedSize = kBig;
        e.crc = 0;
        const Bytes head = entryBytes(e);
        writeFile(dir.file("ARC.ZR"), head);
        std::filesystem::resize_file(dir.file("ARC.ZR"), head.size() + kBig + 1);  // ends with 0
        if (old) writeFile(dir.file("BIG"), {'o', 'l', 'd'});
        Options options;
        options.input = "y";
        Started s = start(Program::Zr16, dir.path, {"x", "ARC"}, options);
        bool running = waitForGrowth(s, dir.file("rqtmp0.OOO"));
        kill(s.pid, GetParam().number);
        Result r = finish(s);
        ASSERT_TRUE(running) << "the extraction ended before it could be interrupted";
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.err.ends_with("\nError: User abort!\n")) << r.err;
        if (old) {
            EXPECT_EQ(readFile(dir.file("BIG")), (Bytes{'o', 'l', 'd'}));
            EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{"ARC.ZR", "BIG"}));
        } else {
            EXPECT_EQ(listDir(dir.path), std::vector<std::string>{"ARC.ZR"});
        }
    }
}

#endif

// The output streams a pipe whose reader is gone (zr a ARC ... 2>&1 | head
// -1 once head has ended): the writes to them fail, the run goes on, and
// the archive is the complete new one.
TEST(WriteSignals, ClosedPipeAsTheOutputStreams) {
    zrtest::TempDir dir, reference;
    const Bytes old = archiveBytes({storedEntry("OLD", randomBytes(1000, 1), 1000000000)});
    const Bytes wav = zrtest::makeWav(zrtest::WavShape{}, zrtest::music(30000, 2, 16, 3));
    for (const zrtest::TempDir* d : {&dir, &reference}) {
        writeFile(d->file("ARC.ZR"), old);
        writeFile(d->file("a.wav"), wav);
        writeFile(d->file("b.wav"), randomBytes(5000, 2));
        setMtime(d->file("a.wav"), 1000000000);
        setMtime(d->file("b.wav"), 1000000000);
    }
    const std::vector<std::string> args = {"a", "-c3", "ARC", "*.WAV"};
    ASSERT_EQ(run(Program::Zr32, reference.path, args).status, 0);
    for (const ChildSetup& setup : {ChildSetup{false, true}, ChildSetup{true, true}}) {
        writeFile(dir.file("ARC.ZR"), old);
        Result r = runChild(Program::Zr32, dir.path, args, setup);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(readFile(dir.file("ARC.ZR")), readFile(reference.file("ARC.ZR")));
        EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{"ARC.ZR", "a.wav", "b.wav"}));
    }
}

// The output streams pipes that are read (zr ... | more): the same bytes
// and status as through files.
TEST(WriteSignals, PipesThatAreReadCarryWhatFilesCarry) {
    zrtest::TempDir dir, reference;
    const Bytes wav = zrtest::makeWav(zrtest::WavShape{}, zrtest::music(30000, 2, 16, 4));
    for (const zrtest::TempDir* d : {&dir, &reference}) {
        writeFile(d->file("a.wav"), wav);
        writeFile(d->file("b.wav"), randomBytes(70000, 3));
        setMtime(d->file("a.wav"), 1000000000);
        setMtime(d->file("b.wav"), 1000000000);
    }
    ChildSetup pipes;
    pipes.pipes = true;
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"a", "-c2", "ARC", "*.WAV"}, {"l", "ARC"}, {"t", "ARC"}, {"x", "ARC", "NONE"}}) {
        const Result files = run(Program::Zr32, reference.path, args);
        const Result piped = runChild(Program::Zr32, dir.path, args, pipes);
        EXPECT_EQ(piped.status, files.status) << args[0];
        EXPECT_EQ(piped.out, files.out) << args[0];
        EXPECT_EQ(piped.err, files.err) << args[0];
    }
    EXPECT_EQ(readFile(dir.file("ARC.ZR")), readFile(reference.file("ARC.ZR")));
}

#ifndef _WIN32
// ulimit -f: a write past the limit fails ("Disk write error") instead of
// ending the process with SIGXFSZ, and the old archive stays.
TEST(WriteSignals, FileSizeLimit) {
    zrtest::TempDir dir;
    const Bytes old = archiveBytes({storedEntry("OLD", randomBytes(1000, 1), 1000000000)});
    writeFile(dir.file("big"), randomBytes(1000000, 4));
    for (const char* command : {"a", "d"}) {
        writeFile(dir.file("ARC.ZR"), old);
        setMtime(dir.file("ARC.ZR"), 123456789);
        std::vector<std::string> args = {"a", "-c0", "ARC", "big"};
        if (command[0] == 'd') {
            // An archive larger than the limit, of which d keeps the most.
            ASSERT_EQ(run(Program::Zr32, dir.path, args).status, 0);
            args = {"d", "ARC", "OLD"};
        }
        const Bytes before = readFile(dir.file("ARC.ZR"));
        setMtime(dir.file("ARC.ZR"), 123456789);
        ChildSetup setup;
        setup.fileSizeLimit = 300000;
        Result r = runChild(Program::Zr32, dir.path, args, setup);
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_TRUE(r.err.ends_with("\nError: Disk write error.\n")) << r.err;
        EXPECT_EQ(readFile(dir.file("ARC.ZR")), before) << command;
        EXPECT_EQ(mtimeOf(dir.file("ARC.ZR")), 123456789) << command;
        EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{"ARC.ZR", "big"})) << command;
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupt,
                         ::testing::Values(Signal{SIGINT, "SIGINT"}, Signal{SIGTERM, "SIGTERM"},
                                           Signal{SIGHUP, "SIGHUP"}, Signal{SIGQUIT, "SIGQUIT"}),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

}  // namespace
}  // namespace zre2e
