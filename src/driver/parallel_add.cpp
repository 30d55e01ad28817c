// The parallel add: each new file packed by a worker of the pool into a
// scratch file, the scratch files copied into the temporary archive in order.
#include "driver/parallel_add.h"

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "driver/add.h"
#include "driver/console.h"
#include "driver/driver.h"
#include "driver/names.h"
#include "driver/pool.h"
#include "driver/recovery.h"
#include "driver/update.h"
#include "platform/platform.h"
#include "stream/stream.h"
#include "stream/progress_marks.h"
#include "toolkit/sharedwork.h"

namespace zr::parallel {

namespace {

// Threads that do nothing but help the codec of the file the calling thread
// packs, started with the interrupt signals blocked like the workers.
struct Helpers {
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;

    explicit Helpers(int count) {
        {
            recovery::InterruptGuard guard;
            for (int k = 0; k < count; ++k) {
                try {
                    threads.emplace_back([this] { serveSharedWork([this] { return done.load(); }); });
                } catch (const std::system_error&) {
                    break;
                }
            }
        }
    }
    ~Helpers() {
        done.store(true);
        wakeHelpers();
        for (std::thread& t : threads) t.join();
    }
    Helpers(const Helpers&) = delete;
    Helpers& operator=(const Helpers&) = delete;
};

constexpr uint64_t kAheadBytes = 256ull << 20;

// What a worker made of one selection element.
struct FileJob {
    bool duplicate = false;
    platform::FileHandle scratch;  // scratch file without a name: the entry as addFile writes it
    bool finished = false;         // packFile returned, no exception, scratch written out
    int packed = 0;                // packFile's result
    uint64_t length = 0;           // the entry's bytes (header and data)
    uint64_t extent = 0;           // bytes written, including codec output a fall-back left behind
    std::string text;              // everything packFile printed on the error stream
    const std::atomic<bool>* stop = nullptr;

    FileJob() = default;
    FileJob(const FileJob&) = delete;
    FileJob& operator=(const FileJob&) = delete;
    ~FileJob() { closeScratch(); }
    void closeScratch() {
        if (scratch.valid()) platform::closeFile(scratch);
        scratch = {};
    }
};

// Thrown through the codec from the progress sink when the batch stops.
struct Abandoned {};

void captureMark(void* context, char mark) {
    FileJob& job = *static_cast<FileJob*>(context);
    job.text.push_back(mark);
    if (job.stop->load(std::memory_order_relaxed)) throw Abandoned{};
}

// Scratch files live beside the temporary archive, in the archive's
// directory, so that the two share one file system and its room. Where the
// file system has unnamed files (O_TMPFILE) they never have a name.
std::string scratchDirectory() { return platform::hostDirectory(runState().archivePath); }

bool unnamedScratchWorks(const std::string& dir) {
    const platform::FileHandle f = platform::openUnnamedScratch(dir);
    if (!f.valid()) return false;
    platform::closeFile(f);
    return true;
}

// Elsewhere a new "rqtmp<n>.OOO" is removed at once, with the interrupt
// signals blocked so the handler never finds the name on disk. (On Windows
// the name stays taken until the file is closed, which deletes the file,
// also when the process ends.) No file on failure.
platform::FileHandle openNamedScratch(const std::string& dir) {
    recovery::InterruptGuard guard;
    for (int from = 0;;) {
        int n = 0;
        const char* name = newTempName(dir, from, &n);
        if (!name) return {};
        const platform::FileHandle f = platform::openFile(name, platform::FileAccess::Scratch);
        if (f.valid()) {
            platform::removeHostFile(name);
            return f;
        }
        // Taken between the test and the creation: the next name.
        if (platform::nameKind(name) == platform::NameKind::Missing) return {};
        from = n + 1;
    }
}

// Worker: addFile's packing into the scratch file, its text kept; the other
// workers may help its codec once they run out of files.
void packIntoScratch(const char* path, int helpers, FileJob& job) {
    if (!job.scratch.valid()) return;
    const platform::FileHandle file = platform::duplicateFile(job.scratch);
    if (!file.valid()) return;
    StreamPtr out(openStreamOnFile(file, StreamMode::write, Crc::off, kBufferSize));
    if (!out) return;
    captureErrorStream(&job.text);
    setProgressSink(captureMark, &job);
    try {
        job.packed = packFile(path, "Adding", *out, helpers);
        job.length = tellStream(*out);
        platform::FileStatus status;
        job.finished = flushStream(*out) && !out->ioError && platform::fileStatus(out->file, &status);
        if (job.finished) job.extent = status.size;
        if (job.extent < job.length) job.finished = false;
    } catch (...) {
        // A fatal error, no memory, or the batch stopping: the one-core path
        // packs this file again, and its outcome is the run's.
        job.finished = false;
    }
    setProgressSink(nullptr, nullptr);
    captureErrorStream(nullptr);
}

// At least two files per worker ahead of the commits, more while their
// sizes add up to kAheadBytes, never so many that the scratch files would
// use up the descriptors.
LookAhead lookAheadFor(int workers) {
    LookAhead ahead;
    ahead.minAhead = 2 * (size_t)workers;
    ahead.maxAhead = 1024;
    if (const uint64_t files = platform::openFileLimit(); files != 0) {
        // Each running worker also holds its source and a second descriptor.
        const uint64_t spare = 64 + 2 * (uint64_t)workers;
        const size_t room = files > spare ? (size_t)(files - spare) : 1;
        if (room < ahead.maxAhead) ahead.maxAhead = room;
    }
    if (ahead.minAhead > ahead.maxAhead) ahead.minAhead = ahead.maxAhead;
    ahead.costBudget = kAheadBytes;
    return ahead;
}

// File sizes as a scheduling hint, cheap enough for the calling thread to
// read while the workers pack: each directory is resolved and listed once,
// then one stat per file. 0 where a size cannot be had that way.
struct SizeHints {
    struct Directory {
        std::string host;
        std::unordered_map<std::string, std::string> byUpper;  // upper-cased name -> name on disk
    };
    std::unordered_map<std::string, Directory> dirs;

    static std::string upper(std::string text) {
        for (char& c : text)
            if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
        return text;
    }

    uint64_t of(const char* path) {
        const char* base = baseName(path);
        const std::string dirName(path, (size_t)(base - path));
        auto found = dirs.find(dirName);
        if (found == dirs.end()) {
            Directory d;
            d.host = dirName.empty() ? std::string(".") : platform::hostPath(dirName.c_str());
            std::vector<std::string> names;
            if (platform::directoryNames(d.host, &names)) {
                for (const std::string& name : names) {
                    std::string key = upper(name);
                    auto at = d.byUpper.find(key);
                    // The exact spelling first, then the first in byte order.
                    if (at == d.byUpper.end() ||
                        (key != at->second && (key == name || name < at->second)))
                        d.byUpper[key] = name;
                }
            }
            found = dirs.emplace(dirName, std::move(d)).first;
        }
        const Directory& d = found->second;
        auto name = d.byUpper.find(upper(base));
        if (name == d.byUpper.end()) return 0;
        platform::FileStatus status;
        const std::string host = d.host + "/" + name->second;
        return platform::regularFileStatus(host, &status) ? status.size : 0;
    }
};

// Copies the first extent bytes of the scratch file to the archive's
// position through its buffer. False when a read or a write failed.
bool copyScratch(platform::FileHandle scratch, uint64_t extent, Stream& archive) {
    std::vector<uint8_t> chunk(kBufferSize);
    for (uint64_t at = 0; at < extent;) {
        const size_t want = extent - at < chunk.size() ? (size_t)(extent - at) : chunk.size();
        const int64_t got = platform::readFileAt(scratch, chunk.data(), want, at);
        if (got <= 0) return false;
        if (!writeBytes(archive, chunk.data(), (size_t)got)) return false;
        at += (uint64_t)got;
    }
    return true;
}

}  // namespace

int64_t addNewFiles(int workers) {
    RunState& st = runState();
    const size_t n = st.selection.size();
    std::vector<std::unique_ptr<FileJob>> jobs;
    jobs.reserve(n);
    std::unordered_set<std::string_view> seen;
    size_t toPack = 0;
    for (size_t i = 0; i < n; ++i) {
        jobs.push_back(std::make_unique<FileJob>());
        jobs[i]->duplicate = !seen.insert(std::string_view(baseName(st.selection[i].c_str()))).second;
        if (!jobs[i]->duplicate) ++toPack;
    }
    int64_t count = 0;
    size_t committed = 0;
    // Storing is a copy: workers would only write every byte twice.
    if (toPack > 1 && st.level != 0) {
        if ((size_t)workers > toPack) workers = (int)toPack;
        // Sizes are read as the files are handed out, while the workers
        // already pack the first ones.
        SizeHints hints;
        std::vector<uint64_t> sizes(n, 0);
        std::vector<char> sized(n, 0);
        OrderedWork batch;
        batch.cost = [&](size_t i) {
            if (!sized[i] && !jobs[i]->duplicate) sizes[i] = hints.of(st.selection[i].c_str());
            sized[i] = 1;
            return sizes[i];
        };
        // Workers make their own unnamed files where the file system can;
        // named ones are made here, where the interrupt signals can be held
        // off until the name is gone again.
        const std::string scratchDir = scratchDirectory();
        const bool unnamed = unnamedScratchWorks(scratchDir);
        batch.prepare = [&](size_t i) {
            if (!jobs[i]->duplicate && !unnamed) jobs[i]->scratch = openNamedScratch(scratchDir);
        };
        batch.work = [&](size_t i, const std::atomic<bool>& stop) {
            FileJob& job = *jobs[i];
            job.stop = &stop;
            if (job.duplicate) return;
            if (unnamed) job.scratch = platform::openUnnamedScratch(scratchDir);
            packIntoScratch(st.selection[i].c_str(), workers - 1, job);
        };
        batch.commit = [&](size_t i) {
            FileJob& job = *jobs[i];
            const char* path = st.selection[i].c_str();
            if (job.duplicate) {
                // The same warning as the one-core loop's.
                printErr("Warning: Duplicate filename '%s'", path);
                printErr(" (skipping)\n");
                if (namesAnotherFile(i)) noteTroubledFile();
                return true;
            }
            Stream& temp = *st.tempArchive;
            // A latched write error shows itself at a point only the one-core
            // path knows.
            if (!job.finished || temp.ioError) return false;
            if (job.extent == 0) {
                if (job.packed) return false;
                printErr("%s", job.text.c_str());  // skipped before any write
                noteTroubledFile();
                job.closeScratch();
                return true;
            }
            if (!job.packed) return false;  // skipped after its header was written
            const uint64_t headerPos = tellStream(temp);
            // The whole extent, as the one-core run writes it: a write limit
            // then fails here exactly where it fails there.
            bool ok = copyScratch(job.scratch, job.extent, temp);
            ok = ok && seekStream(temp, (int64_t)(headerPos + job.length), 0) == 0 && !temp.ioError;
            job.closeScratch();
            if (!ok) {
                // Back to the state before this file; the one-core path redoes it.
                seekStream(temp, (int64_t)headerPos, 0);
                temp.ioError = 0;
                temp.bitCount = 0;
                temp.bitBuffer = 0;
                return false;
            }
            printErr("%s", job.text.c_str());
            st.addedNames.push_back(baseName(path));
            if (job.packed == kPackedWithWarning) noteTroubledFile();
            ++count;
            return true;
        };
        committed = runOrdered(n, workers, lookAheadFor(workers), batch);
    }
    // Free the scratch files' room before the one-core path goes on.
    jobs.clear();
    // A single file to pack: the other cores help its codec.
    std::unique_ptr<Helpers> helpers;
    if (toPack == 1 && committed == 0 && st.level != 0) helpers = std::make_unique<Helpers>(workers - 1);
    std::unordered_set<std::string_view> before;
    for (size_t i = 0; i < committed; ++i)
        before.insert(std::string_view(baseName(st.selection[i].c_str())));
    for (size_t i = committed; i < n; ++i) {
        const char* path = st.selection[i].c_str();
        if (!before.insert(std::string_view(baseName(path))).second) {
            printErr("Warning: Duplicate filename '%s'", path);
            printErr(" (skipping)\n");
            if (namesAnotherFile(i)) noteTroubledFile();
            continue;
        }
        count += addFile(path, "Adding", helpers ? (int)helpers->threads.size() : 0);
    }
    return count;
}

}  // namespace zr::parallel
