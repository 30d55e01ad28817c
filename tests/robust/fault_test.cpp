// Write errors at every point of a, d and x: the n-th block write fails
// (in-process, swept over n) or the files may not grow past a byte count (a
// child under RLIMIT_FSIZE, swept over every count). Whatever fails, the old
// archive survives byte for byte with its time, no temporary or half-written
// file stays, and the run ends with status 1 and the disk error message.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "robust/robust_support.h"
#include "stream/stream.h"
#include "stream/faults.h"

namespace zrrobust {
namespace {

using zre2e::listDir;
using zre2e::mtimeOf;
using zre2e::readFile;
using zre2e::writeFile;

const char* const kDiskWrite = "\nError: Disk write error.\n";

// One command over a prepared directory.
struct Scenario {
    std::string name;
    std::vector<std::string> args;
    // Fills the empty directory: the files to add and the old archive.
    std::function<void(const std::string& dir)> prepare;
    bool extracting = false;
    // Byte counts tried under the size limit: every one, or every stride-th
    // (the writes are whole 64000-byte buffers, so neighbours fail alike).
    uint64_t stride = 1;
};

struct Snapshot {
    std::map<std::string, Bytes> files;
    std::map<std::string, int64_t> times;
};

Snapshot snapshot(const std::string& dir) {
    Snapshot s;
    for (const std::string& n : listDir(dir)) {
        s.files[n] = readFile(dir + "/" + n);
        s.times[n] = mtimeOf(dir + "/" + n);
    }
    return s;
}

void restore(const std::string& dir, const Snapshot& s) {
    for (const std::string& n : listDir(dir)) std::remove((dir + "/" + n).c_str());
    for (const auto& [n, bytes] : s.files) {
        writeFile(dir + "/" + n, bytes);
        zre2e::setMtime(dir + "/" + n, s.times.at(n));
    }
}

class Faults : public ::testing::Test {
protected:
    void SetUp() override {
        files = sampleFiles(150);
        for (const File& f : files) originals[f.name] = f.bytes;
    }

    std::vector<File> files;
    std::map<std::string, Bytes> originals;
    int faultsInjected = 0;

    // A failed run left the directory exactly as before (x: plus whole files
    // with a good CRC); a completed one left what the faultless run left.
    void checkAfter(const Scenario& sc, const Outcome& r, const Snapshot& before,
                    const Snapshot& reference, const std::string& dir, const std::string& where) {
        const Snapshot after = snapshot(dir);
        if (r.status == 0) {
            ASSERT_EQ(r.err, referenceErr) << where;
            for (const auto& [n, bytes] : reference.files) {
                ASSERT_TRUE(after.files.count(n)) << where << ": " << n << " missing";
                const Bytes& got = after.files.at(n);
                // When the copy that cuts the excess fails, the longer file
                // becomes the archive: its bytes behind the end marker are
                // never read.
                const bool cutSkipped = got.size() > bytes.size() &&
                                        std::equal(bytes.begin(), bytes.end(), got.begin());
                if (!cutSkipped) {
                    ASSERT_EQ(got, bytes) << where << ": " << n;
                }
            }
            ASSERT_EQ(after.files.size(), reference.files.size()) << where;
            return;
        }
        ASSERT_EQ(r.status, 1) << where << "\n" << r.err;
        ASSERT_TRUE(endsWith(r.err, kDiskWrite)) << where << "\n" << r.err;
        for (const auto& [n, bytes] : before.files) {
            ASSERT_TRUE(after.files.count(n)) << where << ": " << n << " lost";
            ASSERT_EQ(after.files.at(n), bytes) << where << ": " << n << " changed";
            ASSERT_EQ(after.times.at(n), before.times.at(n)) << where << ": time of " << n;
        }
        for (const auto& [n, bytes] : after.files) {
            if (before.files.count(n)) continue;
            // Only an extraction may leave new files, and only whole ones.
            ASSERT_TRUE(sc.extracting) << where << ": " << n << " left behind";
            ASSERT_TRUE(originals.count(n)) << where << ": " << n << " left behind";
            ASSERT_EQ(bytes, originals.at(n)) << where << ": " << n << " half written";
        }
    }

    std::string referenceErr;

    void sweep(const Scenario& sc) {
        zrtest::TempDir dir;
        sc.prepare(dir.path);
        const Snapshot before = snapshot(dir.path);
        Outcome ref = runHere(dir.path, sc.args);
        ASSERT_EQ(ref.status, 0) << sc.name << "\n" << ref.err;
        referenceErr = ref.err;
        const Snapshot reference = snapshot(dir.path);
        // The largest file the run writes.
        uint64_t largest = 0;
        for (const auto& [n, bytes] : reference.files)
            if (!before.files.count(n) || before.files.at(n) != bytes)
                largest = std::max<uint64_t>(largest, bytes.size());

        // The n-th block write fails, for every n until the run gets through.
        bool through = false;
        for (uint64_t n = 1; n < 200 && !through; ++n) {
            restore(dir.path, before);
            zr::failWritesAfter(n);
            Outcome r = runHere(dir.path, sc.args);
            zr::failWritesAfter(0);
            ++faultsInjected;
            checkAfter(sc, r, before, reference, dir.path, sc.name + ", write " + std::to_string(n));
            if (HasFailure()) return;
            through = r.status == 0;
        }
        ASSERT_TRUE(through) << sc.name;

        // Every byte count up to the largest file the run writes.
        for (uint64_t limit = 0; limit <= largest;
             limit = limit + sc.stride > largest && limit < largest ? largest : limit + sc.stride) {
            restore(dir.path, before);
            Outcome r = runLimited(dir.path, sc.args, zr::Build::Zr32, limit);
            ++faultsInjected;
            checkAfter(sc, r, before, reference, dir.path, sc.name + ", limit " + std::to_string(limit));
            if (HasFailure()) return;
            if (limit < largest) {
                ASSERT_EQ(r.status, 1) << sc.name << ", limit " << limit;
            }
        }
    }

    void addFiles(const std::string& dir, std::initializer_list<int> which) {
        for (int i : which) {
            writeFile(dir + "/" + files[i].name, files[i].bytes);
            zre2e::setMtime(dir + "/" + files[i].name, kFileTime);
        }
    }
};

TEST_F(Faults, AddToAnArchiveOfEveryMethod) {
    Scenario sc{"a", {"a", "-c3", "ARC", "S16.WAV", "M8.WAV"}, [&](const std::string& dir) {
                    packEveryMethod(dir, files);
                    zre2e::setMtime(dir + "/ARC.ZR", kArchiveTime);
                }};
    sc.stride = 7;
    sweep(sc);
    std::printf("faults injected: %d\n", faultsInjected);
}

TEST_F(Faults, AddAFileThatFallsBackToStoredToAnEmptyArchive) {
    // The coded form of the noise is longer than the file: the stored form
    // replaces it and the temporary archive is cut to its logical end.
    Scenario sc{"a fallback", {"a", "-c5", "ARC", "NOISE.WAV"}, [&](const std::string& dir) {
                    writeFile(dir + "/ARC.ZR", {0});  // no entries to cover the excess
                    zre2e::setMtime(dir + "/ARC.ZR", kArchiveTime);
                    addFiles(dir, {6});
                }};
    sweep(sc);
    std::printf("faults injected: %d\n", faultsInjected);
}

TEST_F(Faults, CreateANewArchive) {
    Scenario sc{"a new", {"a", "-c1", "NEW", "*.WAV"}, [&](const std::string& dir) {
                    addFiles(dir, {0, 1, 4});
                }};
    sweep(sc);
    std::printf("faults injected: %d\n", faultsInjected);
}

TEST_F(Faults, DeleteFromAnArchiveOfEveryMethod) {
    Scenario sc{"d", {"d", "ARC", "S8.WAV", "TEXT.TXT"}, [&](const std::string& dir) {
                    packEveryMethod(dir, files);
                    for (const File& f : files) std::remove((dir + "/" + f.name).c_str());
                    zre2e::setMtime(dir + "/ARC.ZR", kArchiveTime);
                }};
    sc.stride = 7;
    sweep(sc);
    std::printf("faults injected: %d\n", faultsInjected);
}

TEST_F(Faults, ExtractAnArchiveOfEveryMethod) {
    Scenario sc{"x",
                {"x", "ARC"},
                [&](const std::string& dir) {
                    packEveryMethod(dir, files);
                    for (const File& f : files) std::remove((dir + "/" + f.name).c_str());
                    zre2e::setMtime(dir + "/ARC.ZR", kArchiveTime);
                },
                true};
    sc.stride = 3;
    sweep(sc);
    std::printf("faults injected: %d\n", faultsInjected);
}

}  // namespace
}  // namespace zrrobust
