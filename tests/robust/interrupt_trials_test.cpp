// SIGINT and SIGTERM at random moments of a (on an existing archive), d and
// x, a few hundred trials run several at a time, and SIGKILL at random
// moments of a and d. Afterwards the archive's name holds the old archive
// (byte for byte, with its time) or the complete new one, never neither; no
// temporary file stays unless a message names it or the process was killed;
// an extracted file is whole or absent. After a kill, the same command run
// again gives the new archive and leaves the killed run's temporary file as
// it was: nothing reads it or counts on it.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include "e2e/e2e_support.h"
#include "robust/robust_support.h"
#include "support/signals.h"
#include "support/wav.h"

namespace zrrobust {
namespace {

using Clock = std::chrono::steady_clock;
using zre2e::listDir;
using zre2e::readFile;
using zre2e::writeFile;

struct Scenario {
    std::string name;
    std::vector<std::string> args;
    std::map<std::string, Bytes> files;  // the directory before the run, ARC.ZR included
    bool extracting = false;
};

struct Tally {
    int trials = 0, oldKept = 0, newMade = 0, beforeHandler = 0, completed = 0, killed = 0;
};

// "rqtmp<n>.OOO": what a killed update may leave.
bool isTempName(const std::string& n) {
    if (n.rfind("rqtmp", 0) != 0 || !endsWith(n, ".OOO") || n.size() <= 9) return false;
    for (size_t i = 5; i < n.size() - 4; ++i)
        if (n[i] < '0' || n[i] > '9') return false;
    return true;
}

void fill(const std::string& dir, const Scenario& sc) {
    for (const auto& [name, bytes] : sc.files) {
        writeFile(dir + "/" + name, bytes);
        zre2e::setMtime(dir + "/" + name, name == "ARC.ZR" ? kArchiveTime : (int64_t)kFileTime);
    }
}

// The names a message of the run says it left behind.
std::vector<std::string> namedInMessages(const std::string& err) {
    std::vector<std::string> names;
    const std::string mark = "Archive left in '";
    for (size_t at = err.find(mark); at != std::string::npos; at = err.find(mark, at + 1)) {
        size_t start = at + mark.size(), end = err.find('\'', start);
        if (end != std::string::npos) names.push_back(err.substr(start, end - start));
    }
    return names;
}

class Interrupts : public ::testing::Test {
protected:
    // A child signalled between fork and exec must not run a handler of
    // this process: it dies as the program would before installing its own.
    void SetUp() override {
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
    }

    // The run without a signal: its time, and the directory it leaves.
    std::map<std::string, Bytes> reference(const Scenario& sc, double* seconds) {
        zrtest::TempDir dir;
        fill(dir.path, sc);
        const auto t0 = Clock::now();
        zre2e::Result r = zre2e::run(zre2e::Program::Zr32, dir.path, sc.args);
        *seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        EXPECT_EQ(r.status, 0) << r.err;
        std::map<std::string, Bytes> after;
        for (const std::string& n : listDir(dir.path)) after[n] = readFile(dir.file(n));
        return after;
    }

    void check(const Scenario& sc, const std::map<std::string, Bytes>& done, const std::string& dir,
               int sig, const zre2e::Result& r, Tally& tally, const std::string& where) {
        ++tally.trials;
        const bool killed = sig == SIGKILL && r.status == 128 + SIGKILL;
        if (killed) {
            ++tally.killed;
        } else if (r.status == 128 + sig) {
            ++tally.beforeHandler;  // the signal came before the handler was installed
        } else if (r.status == 1) {
            EXPECT_TRUE(endsWith(r.err, "\nError: User abort!\n") || !namedInMessages(r.err).empty())
                << where << "\n"
                << r.err;
        } else {
            ASSERT_EQ(r.status, 0) << where << "\n" << r.err;
            ++tally.completed;
        }
        const std::vector<std::string> named = namedInMessages(r.err);
        const Bytes& oldArchive = sc.files.at("ARC.ZR");
        ASSERT_TRUE(zre2e::exists(dir + "/ARC.ZR")) << where << ": the archive is gone\n" << r.err;
        const Bytes now = readFile(dir + "/ARC.ZR");
        if (now == oldArchive && zre2e::mtimeOf(dir + "/ARC.ZR") == kArchiveTime) {
            ++tally.oldKept;
            if (!sc.extracting) {
                EXPECT_NE(r.status, 0) << where << ": completed, archive unchanged";
            }
        } else {
            ASSERT_FALSE(sc.extracting) << where << ": extraction changed the archive";
            ASSERT_EQ(now, done.at("ARC.ZR")) << where << ": neither the old nor the new archive";
            ++tally.newMade;
        }
        for (const std::string& n : listDir(dir)) {
            if (n == "ARC.ZR") continue;
            const Bytes bytes = readFile(dir + "/" + n);
            if (sc.files.count(n)) {
                EXPECT_EQ(bytes, sc.files.at(n)) << where << ": " << n << " changed";
            } else if (sc.extracting && done.count(n)) {
                EXPECT_EQ(bytes, done.at(n)) << where << ": " << n << " is not whole";
            } else if (!(killed && isTempName(n))) {
                EXPECT_NE(std::find(named.begin(), named.end(), n), named.end())
                    << where << ": " << n << " left behind\n"
                    << r.err;
            }
        }
        if (killed && !sc.extracting) followUp(sc, done, dir, where);
    }

    // The killed command again: it ends with the new archive, and what the
    // killed run left stays as it was.
    void followUp(const Scenario& sc, const std::map<std::string, Bytes>& done, const std::string& dir,
                  const std::string& where) {
        std::map<std::string, Bytes> before;
        for (const std::string& n : listDir(dir)) before[n] = readFile(dir + "/" + n);
        zre2e::Result r = zre2e::run(zre2e::Program::Zr32, dir, sc.args);
        // A d whose entry went with the killed run may say it found none.
        EXPECT_TRUE(r.status == 0 || r.status == 2) << where << ", again\n" << r.err;
        EXPECT_EQ(readFile(dir + "/ARC.ZR"), done.at("ARC.ZR")) << where << ", again";
        const std::vector<std::string> now = listDir(dir);
        EXPECT_EQ(now.size(), before.size()) << where << ", again: files came or went";
        for (const std::string& n : now) {
            if (n == "ARC.ZR") continue;
            EXPECT_TRUE(before.count(n) && before.at(n) == readFile(dir + "/" + n))
                << where << ": " << n;
        }
    }

    // count trials, parallel at a time, each signalled after a random delay
    // within 1.2 times the run's time.
    Tally trials(const Scenario& sc, int count, int parallel, uint32_t seed,
                 const std::vector<int>& signals = {SIGINT, SIGTERM}) {
        double seconds = 0;
        const std::map<std::string, Bytes> done = reference(sc, &seconds);
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        // Runs side by side are slower than the reference run alone: the
        // window follows, so that some runs end before their signal.
        double window = 1.2 * seconds;
        Tally tally;
        for (int first = 0; first < count; first += parallel) {
            struct Trial {
                std::unique_ptr<zrtest::TempDir> dir;
                zre2e::Started started;
                Clock::time_point due;
                int sig;
            };
            std::vector<Trial> batch;
            for (int i = first; i < std::min(count, first + parallel); ++i) {
                Trial t;
                t.dir = std::make_unique<zrtest::TempDir>();
                fill(t.dir->path, sc);
                t.sig = signals[(size_t)i % signals.size()];
                batch.push_back(std::move(t));
            }
            for (Trial& t : batch) {
                t.started = zre2e::start(zre2e::Program::Zr32, t.dir->path, sc.args);
                t.due = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(window * unit(random)));
            }
            std::vector<Trial*> order;
            for (Trial& t : batch) order.push_back(&t);
            std::sort(order.begin(), order.end(), [](Trial* a, Trial* b) { return a->due < b->due; });
            for (Trial* t : order) {
                std::this_thread::sleep_until(t->due);
                kill(t->started.pid, t->sig);  // a finished child is a zombie until reaped
            }
            for (size_t k = 0; k < batch.size(); ++k) {
                zre2e::Result r = zre2e::finish(batch[k].started);
                check(sc, done, batch[k].dir->path, batch[k].sig, r, tally,
                      sc.name + ", trial " + std::to_string(first + (int)k));
                if (HasFailure()) return tally;
            }
            const double finished = (double)tally.completed / tally.trials;
            if (finished < 0.2) window *= 1.25;
            if (finished > 0.5) window *= 0.8;
        }
        std::printf(
            "%s: %d trials, runs of %.1f ms alone: %d kept the old archive, %d made the new "
            "one (%d of them completed), %d ended before the handler was installed, %d "
            "killed\n",
            sc.name.c_str(), tally.trials, seconds * 1000, tally.oldKept, tally.newMade, tally.completed,
            tally.beforeHandler, tally.killed);
        return tally;
    }

    static Bytes wav(int frames, uint32_t seed) {
        return zrtest::makeWav(zrtest::WavShape{}, zrtest::music(frames, 2, 16, seed));
    }
    static Bytes storedArchive(int entries, size_t size) {
        std::vector<zre2e::Entry> e;
        for (int i = 0; i < entries; ++i)
            e.push_back(zre2e::storedEntry("OLD" + std::to_string(i) + ".WAV",
                                           zre2e::randomBytes(size, 50 + (uint32_t)i), kFileTime));
        return zre2e::archiveBytes(e);
    }
};

TEST_F(Interrupts, DuringAddToAnExistingArchive) {
    Scenario sc;
    sc.name = "a";
    sc.args = {"a", "-c3", "ARC", "NEW1.WAV", "NEW2.WAV", "OLD1.WAV"};
    sc.files = {{"ARC.ZR", storedArchive(3, 200000)},
                {"NEW1.WAV", wav(100000, 1)},
                {"NEW2.WAV", wav(60000, 2)},
                {"OLD1.WAV", wav(20000, 3)}};
    Tally t = trials(sc, 300, 6, 1);
    EXPECT_EQ(t.trials, 300);
}

TEST_F(Interrupts, DuringDelete) {
    Scenario sc;
    sc.name = "d";
    sc.args = {"d", "ARC", "OLD1.WAV"};
    sc.files = {{"ARC.ZR", storedArchive(4, 300000)}};
    Tally t = trials(sc, 300, 6, 2);
    EXPECT_EQ(t.trials, 300);
}

// SIGKILL: no handler runs, so only the order of the steps on disk keeps
// the archive whole.
TEST_F(Interrupts, KilledDuringAddAndDelete) {
    Scenario add;
    add.name = "a, killed";
    add.args = {"a", "-c3", "ARC", "NEW1.WAV", "NEW2.WAV", "OLD1.WAV"};
    add.files = {{"ARC.ZR", storedArchive(3, 200000)},
                 {"NEW1.WAV", wav(100000, 1)},
                 {"NEW2.WAV", wav(60000, 2)},
                 {"OLD1.WAV", wav(20000, 3)}};
    Tally t = trials(add, 40, 4, 4, {SIGKILL});
    EXPECT_EQ(t.trials, 40);
    EXPECT_GT(t.killed, 0);
    if (HasFailure()) return;
    Scenario del;
    del.name = "d, killed";
    del.args = {"d", "ARC", "OLD1.WAV"};
    del.files = {{"ARC.ZR", storedArchive(4, 300000)}};
    t = trials(del, 40, 4, 5, {SIGKILL});
    EXPECT_EQ(t.trials, 40);
    EXPECT_GT(t.killed, 0);
}

TEST_F(Interrupts, DuringExtraction) {
    Scenario sc;
    sc.name = "x";
    sc.args = {"x", "ARC"};
    sc.extracting = true;
    {
        zrtest::TempDir dir;
        writeFile(dir.file("A.WAV"), wav(40000, 4));
        writeFile(dir.file("B.WAV"), wav(40000, 5));
        zre2e::Result r = zre2e::run(zre2e::Program::Zr32, dir.path, {"a", "-c3", "ARC", "*.WAV"});
        ASSERT_EQ(r.status, 0) << r.err;
        sc.files = {{"ARC.ZR", readFile(dir.file("ARC.ZR"))}};
    }
    Tally t = trials(sc, 120, 6, 3);
    EXPECT_EQ(t.trials, 120);
}

}  // namespace
}  // namespace zrrobust
