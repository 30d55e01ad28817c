// x and t run in-process with one worker and with many: the same bytes
// printed, the same exit status and the same files (contents, times, modes),
// over archives of many entries with faults, refusals and overwrite answers
// among them.
#include "driver/parallel_extract.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "driver/pool.h"
#include "e2e/e2e_support.h"
#include "support/run.h"
#include "support/signals.h"
#include "support/wav.h"

namespace zr {
namespace {

using zre2e::listDir;
using zre2e::setMtime;
using zrtest::Bytes;
namespace fs = std::filesystem;

void put32(Bytes& b, uint32_t v) {
    for (int k = 0; k < 4; ++k) b.push_back((uint8_t)(v >> (8 * k)));
}

// A hand-made entry: its header and data as they stand.
Bytes entry(const std::string& name, const std::string& tag, const Bytes& data, uint32_t crc) {
    Bytes b;
    b.reserve(name.size() + tag.size() + data.size() + 18);
    b.push_back((uint8_t)name.size());
    b.insert(b.end(), name.begin(), name.end());
    b.push_back(0);
    b.insert(b.end(), tag.begin(), tag.end());
    put32(b, (uint32_t)data.size());
    put32(b, (uint32_t)data.size());
    put32(b, 946684800);
    put32(b, crc);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

Bytes stored(const std::string& name, const Bytes& data) {
    return entry(name, "0CPY", data, zre2e::crc32(data));
}

Bytes noise(size_t n, uint32_t seed) {
    Bytes b(n);
    for (uint8_t& v : b) v = (uint8_t)((seed = seed * 1103515245u + 12345u) >> 24);
    return b;
}

// The entries of an archive the program wrote (without its end marker),
// split at their headers.
std::vector<Bytes> entriesOf(const Bytes& archive) {
    std::vector<Bytes> out;
    size_t at = 0;
    while (at < archive.size() && archive[at] != 0) {
        const size_t length = archive[at];
        const size_t packedAt = at + 1 + length + 1 + 4 + 4;
        uint32_t packed = 0;
        for (int k = 0; k < 4; ++k) packed |= (uint32_t)archive[packedAt + k] << (8 * k);
        const size_t end = at + length + 22 + packed;
        out.emplace_back(archive.begin() + (long)at, archive.begin() + (long)end);
        at = end;
    }
    return out;
}

Bytes join(const std::vector<Bytes>& entries) {
    Bytes b;
    for (const Bytes& e : entries) b.insert(b.end(), e.begin(), e.end());
    b.push_back(0);
    return b;
}

// Entries of many sizes at levels 1 and 5, some below the size that stays
// on the calling thread, mono and stereo, 8 and 16 bits: written by the
// program itself.
std::vector<Bytes> packedEntries() {
    zrtest::TempDir source;
    for (int i = 0; i < 36; ++i) {
        zrtest::WavShape shape;
        shape.channels = 1 + i % 2;
        shape.bitsPerSample = i % 5 == 0 ? 8 : 16;
        const int frames = i % 4 == 0 ? 300 + 97 * i : 9000 + 2500 * i;
        char name[16];
        std::snprintf(name, sizeof name, "W%02d.WAV", i);
        zrtest::writeFile(source.file(name),
                          zrtest::makeWav(shape, zrtest::music(frames, shape.channels,
                                                               shape.bitsPerSample, (uint32_t)(7 + i))));
        // The same archive every time: a decoder that meets damage reads on
        // into the headers behind it, their times included.
        setMtime(source.file(name), 1000000000 + i);
    }
    const zrtest::RunResult low = zrtest::runHere(source.path, {"a", "-c1", "LOW", "W0*.WAV", "W2*.WAV"},
                                                  Build::Zr32, "", 1);
    const zrtest::RunResult high = zrtest::runHere(
        source.path, {"a", "-c5", "HIGH", "W1*.WAV", "W3*.WAV"}, Build::Zr32, "", 1);
    EXPECT_EQ(low.status, 0) << low.err;
    EXPECT_EQ(high.status, 0) << high.err;
    std::vector<Bytes> all = entriesOf(zrtest::readFile(source.file("LOW.ZR")));
    for (Bytes& e : entriesOf(zrtest::readFile(source.file("HIGH.ZR")))) all.push_back(std::move(e));
    // The same name twice: the second asks about the first at the end.
    all.push_back(all[3]);
    return all;
}

struct Case {
    const char* what;
    std::vector<std::string> args;  // after the command letter: the archive is ARC
    std::string input;              // the keys on standard input
    std::vector<std::string> present;
    int status;  // of the one-worker run
};

struct Outcome {
    zrtest::RunResult run;
    std::vector<std::string> names;
    std::vector<Bytes> contents;
    std::vector<int64_t> times;
    std::vector<unsigned> modes;
};

// Each run in a fresh directory holding the archive and the files present.
Outcome runWith(int workers, const std::string& dir, const Bytes& archive, const Case& c,
                const char* command) {
    for (const std::string& name : listDir(dir)) fs::remove_all(dir + "/" + name);
    zrtest::writeFile(dir + "/ARC.ZR", archive);
    setMtime(dir + "/ARC.ZR", 123456789);
    for (const std::string& name : c.present) {
        if (name.back() == '/') {
            zre2e::makeDir(dir + "/" + name);
        } else {
            zrtest::writeFile(dir + "/" + name, {1, 2, 3});
        }
        setMtime(dir + "/" + name, 123456789);
    }
    std::vector<std::string> args = {command, "ARC"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome o{zrtest::runHere(dir, args, Build::Zr32, c.input, workers), {}, {}, {}, {}};
    o.names = listDir(dir);
    for (const std::string& name : o.names) {
        const std::string path = dir + "/" + name;
        const fs::file_status st = fs::symlink_status(path);
        o.times.push_back(zre2e::mtimeOf(path));
        o.modes.push_back((unsigned)st.permissions() | (fs::is_regular_file(st) ? 0x10000u : 0u));
        o.contents.push_back(fs::is_regular_file(st) ? zrtest::readFile(path) : Bytes{});
    }
    return o;
}

void expectSame(const Outcome& one, const Outcome& many, const std::string& where) {
    EXPECT_EQ(many.run.status, one.run.status) << where;
    EXPECT_EQ(many.run.out, one.run.out) << where;
    EXPECT_EQ(many.run.err, one.run.err) << where;
    EXPECT_EQ(many.names, one.names) << where;
    EXPECT_TRUE(many.contents == one.contents) << where;
    EXPECT_EQ(many.times, one.times) << where;
    EXPECT_EQ(many.modes, one.modes) << where;
}

class ParallelExtract : public ::testing::Test {
protected:
    static void SetUpTestSuite() { good = new std::vector<Bytes>(packedEntries()); }
    static void TearDownTestSuite() {
        delete good;
        good = nullptr;
    }
    static std::vector<Bytes>* good;
    zrtest::TempDir dir;

    void compare(const Bytes& archive, const std::vector<Case>& cases, const std::string& archiveName) {
        for (const Case& c : cases) {
            for (const char* command : {"x", "t"}) {
                if (command[0] == 't' && !c.present.empty()) continue;  // t writes nothing
                const std::string where = archiveName + ", " + command + ": " + c.what;
                const Outcome one = runWith(1, dir.path, archive, c, command);
                if (command[0] == 'x') {
                    EXPECT_EQ(one.run.status, c.status) << where << "\n" << one.run.err;
                }
                for (int workers : {2, 7})
                    expectSame(one, runWith(workers, dir.path, archive, c, command), where);
            }
        }
    }
};

std::vector<Bytes>* ParallelExtract::good = nullptr;

// W03.WAV comes twice, and its second entry, the last, asks about the first.
TEST_F(ParallelExtract, AGoodArchiveWithAndWithoutQuestions) {
    const std::vector<std::string> some = {"W03.WAV", "W10.WAV", "W11.WAV", "W30.WAV"};
    compare(
        join(*good),
        {
            {"everything", {}, "y", {}, 0},
            {"a selection, one name selecting nothing", {"W1*.WAV", "W05.WAV", "NOSUCH.WAV"}, "", {}, 2},
            {"n to every question", {}, "nnnnn", some, 0},
            {"y, n, a", {}, "yna", some, 0},
            {"keys that are no answer among y and n", {}, "x?Y\nnZyNy", some, 0},
            {"q at the second question", {}, "yq", some, 1},
            {"q at the first question", {}, "q", some, 1},
            {"the input ends: q", {}, "yy", some, 1},
            {"directories at two names", {}, "y", {"W12.WAV/", "W20.WAV/"}, 2},
        },
        "good archive");
}

TEST_F(ParallelExtract, EntriesThatCannotBeRestoredInTheMiddle) {
    const std::vector<Bytes>& g = *good;
    struct Damaged {
        const char* what;
        Bytes archive;
        int status;  // of x answering y
    };
    std::vector<Damaged> archives;
    {
        // A CRC that does not match: CRC FAIL, the run goes on.
        std::vector<Bytes> e = g;
        Bytes& bad = e[9];
        bad[bad[0] + 18] ^= 0x40;
        archives.push_back({"a CRC failure", join(e), 2});
    }
    {
        // The first item behind the WAV header (44 bytes) of a level 5
        // entry made an unknown block: the decoder's fault ends the run.
        std::vector<Bytes> e = g;
        Bytes& bad = e[24];
        std::fill(bad.begin() + bad[0] + 22 + 44, bad.begin() + bad[0] + 22 + 48, 0);
        bad[bad[0] + 22 + 48] = 0xFF;
        archives.push_back({"a corrupt entry", join(e), 1});
    }
    {
        // Large entries with no decoder and with unsafe names, one named
        // like a temporary file and one like the archive, among the others.
        std::vector<Bytes> e = g;
        e.insert(e.begin() + 5, entry("NEWER.WAV", "6___", noise(90000, 3), 0));
        e.insert(e.begin() + 8, stored("A\\B.WAV", noise(80000, 4)));
        e.insert(e.begin() + 12, stored("..", noise(70000, 5)));
        e.insert(e.begin() + 15, stored("RQTMP1.OOO", noise(60000, 6)));
        e.insert(e.begin() + 16, stored("ARC.ZR", noise(50000, 7)));
        archives.push_back({"unknown method, unsafe names, temporary and archive names", join(e), 2});
    }
    {
        // The archive ends inside an entry's data.
        Bytes cut = join(std::vector<Bytes>(g.begin(), g.begin() + 30));
        cut.resize(cut.size() - 1 - 500);
        archives.push_back({"cut short", cut, 1});
    }
    for (const Damaged& d : archives)
        compare(d.archive, {{"everything", {}, "y", {}, d.status}, {"q", {}, "q", {"W13.WAV"}, 1}},
                d.what);
}

}  // namespace
}  // namespace zr
