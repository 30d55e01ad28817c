// The parallel walk of x and t: entries decoded by the pool's workers, each
// committed in archive order by the calling thread as extractEntry would
// finish it.
#include "driver/parallel_extract.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "driver/archive.h"
#include "driver/console.h"
#include "driver/driver.h"
#include "driver/extract.h"
#include "driver/fatal.h"
#include "driver/methods.h"
#include "driver/names.h"
#include "driver/pool.h"
#include "driver/progress.h"
#include "driver/recovery.h"
#include "platform/platform.h"
#include "stream/progress_marks.h"
#include "stream/stream.h"

namespace zr::parallel {

namespace {

// Headers are read a chunk at a time, ahead of the commits, through a small
// buffer (a header is all that is read of an entry): kLargestChunk entries,
// or after a fall-back to one core (the rest of the chunk is read again)
// kFewestPerWorker per worker, four times as many after each chunk that went
// well. The names of a chunk are all it keeps in memory.
constexpr size_t kFewestPerWorker = 32;
constexpr size_t kLargestChunk = 2048;
constexpr uint32_t kScanBuffer = 4096;
// Entries of less than kGroupBytes are handed to a worker up to
// kGroupEntries at a time: a hand-over costs more than restoring a tiny one.
constexpr size_t kGroupEntries = 8;
constexpr uint64_t kGroupBytes = 256u << 10;
// Bytes of restored files waiting for their turn on disk beyond the
// workers' own, as the parallel add bounds its scratch files.
constexpr uint64_t kAheadBytes = 256ull << 20;

// Entries this small on average go faster one after another on the calling
// thread than handed out and back: such a chunk is restored there. (A
// chunk's entries go either way all together: in x one restored there while
// files in flight take room could meet a full disk where a one-core run goes
// on.)
constexpr uint32_t kSmallest = 32u << 10;

enum class Work {
    skip,     // not selected
    inPlace,  // no decoder runs (unknown method, x of an unsafe name), or a chunk of small ones:
              // extractEntry itself
    decode,   // a worker restores it
    oneCore,  // ends the parallel part: extractEntry restores it
};

// One entry as its header was read.
struct Entry {
    uint64_t headerStart = 0, dataStart = 0;
    std::string name;  // upper case, up to a NUL inside
    int nameLength = 0;
    int16_t method = 0;
    uint32_t originalSize = 0, packedSize = 0, dateTime = 0, crc = 0;
    Work work = Work::skip;
};

// What a worker made of one entry. Its temporary file (x) is made, named in
// the interrupt clean-up and in the end installed or removed by the calling
// thread only.
struct Job {
    platform::FileHandle file;  // x: the temporary file, open
    std::string temp;
    int slot = -1;          // the temporary file's ahead slot in the clean-up
    bool restored = false;  // CRC and size good, every byte written out, dated (x)
    bool dated = false;     // x: the time was set
    std::string marks;      // the decoder's progress marks
    const std::atomic<bool>* stop = nullptr;

    Job() = default;
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    ~Job() { release(); }
    // The temporary file goes; the entry's name was never touched.
    void release() {
        if (file.valid()) platform::closeFile(file);
        file = {};
        if (slot >= 0) discardTemp(temp, slot);
        slot = -1;
    }
};

// Thrown through the decoder from the progress sink when the batch stops.
struct Abandoned {};

void keepMark(void* context, char mark) {
    Job& job = *static_cast<Job*>(context);
    job.marks.push_back(mark);
    if (job.stop->load(std::memory_order_relaxed)) throw Abandoned{};
}

// "RQTMP<digits>.OOO" in any case: a name the temporary files of entries
// in flight may hold, so only a one-core walk sees such a name as it is.
bool namedLikeTemp(const std::string& name) {
    if (name.size() < 10 || name.compare(0, 5, "RQTMP") != 0) return false;
    if (name.compare(name.size() - 4, 4, ".OOO") != 0) return false;
    for (size_t k = 5; k + 4 < name.size(); ++k)
        if (name[k] < '0' || name[k] > '9') return false;
    return true;
}

// Moves the reader past n bytes of data: through its read-ahead when that
// holds them (a seek drops it, and entries of a few bytes would each cost a
// buffer's read), else by a seek.
void passData(Stream& scan, uint32_t n) {
    if (n > scan.bufferCount || scan.bitCount != 0) {
        seekStream(scan, n, 1);
        return;
    }
    uint8_t bytes[kIoBufferSize];
    while (n > 0) {
        const uint32_t piece = n < sizeof bytes ? n : (uint32_t)sizeof bytes;
        readBytes(scan, bytes, piece);
        n -= piece;
    }
}

// Reads up to `most` headers from `at` on into entries, marking the
// selection as it goes. Stops before the end marker, the archive's end or a
// header readEntryHeader refuses, which the one-core walk then meets
// itself. True when it stopped only because the chunk was full.
bool readChunk(Stream& scan, uint64_t at, size_t most, bool testMode, std::vector<Entry>* entries,
               std::vector<char>* matched) {
    if (seekStream(scan, (int64_t)at, 0) != 0) return false;
    while (entries->size() < most) {
        Entry e;
        e.headerStart = tellStream(scan);
        try {
            if (!readEntryHeader(scan, &e.nameLength)) return false;
        } catch (const FatalError&) {
            return false;
        }
        e.dataStart = tellStream(scan);
        e.name = scan.name;
        e.method = scan.method;
        e.originalSize = scan.originalSize;
        e.packedSize = scan.packedSize;
        e.dateTime = scan.dateTime;
        e.crc = scan.crc;
        if (!isSelected(scan.name, matched))
            e.work = Work::skip;
        else if (!testMode && namedLikeTemp(e.name))
            e.work = Work::oneCore;
        else if (!isRestorable(e.method) || (!testMode && !isSafeEntryName(scan.name, e.nameLength)))
            e.work = Work::inPlace;
        else
            e.work = Work::decode;
        entries->push_back(std::move(e));
        passData(scan, scan.packedSize);
    }
    return true;
}

// The decoder of the entry into the null sink (t) or the job's temporary
// file (x), read through reader, the marks kept.
void restoreWith(Stream& reader, const Entry& e, Job& job, bool testMode, std::mutex& modeLock) {
    if (seekStream(reader, (int64_t)e.dataStart, 0) != 0) return;
    std::memcpy(reader.name, e.name.c_str(), e.name.size() + 1);
    reader.method = e.method;
    reader.originalSize = e.originalSize;
    reader.packedSize = e.packedSize;
    reader.dateTime = e.dateTime;
    reader.crc = e.crc;
    reader.progressStep = progressStepFor(e.originalSize);
    StreamPtr output;
    if (testMode) {
        output.reset(openNullSink(Crc::on, kBufferSize));
    } else if (job.file.valid()) {
        // The stream holds the file from here, and closes it on failure.
        output.reset(openStreamOnFile(job.file, StreamMode::write, Crc::on, kBufferSize));
        job.file = {};
        if (output) output->path = job.temp;
    }
    if (!output) return;
    setProgressSink(keepMark, &job);
    try {
        methods[e.method].decode(reader, *output);
        const bool crcGood = finishCrc(*output) == e.crc;  // every byte written out
        job.restored = crcGood && !output->ioError && tellStream(*output) == e.originalSize;
    } catch (...) {
        // A fault, no memory, or the batch stopping: the one-core walk
        // restores this entry again, and its outcome is the run's.
        job.restored = false;
    }
    setProgressSink(nullptr, nullptr);
    if (!testMode && job.restored) {
        {
            std::lock_guard<std::mutex> hold(modeLock);
            job.dated = dateAndMode(output->file, e.dateTime);
        }
        job.file = output->file;  // for the calling thread to close and name
        output->file = {};
    }
}

// Readers of the archive with a position of their own, one per worker at
// work, kept from one entry to the next.
struct Readers {
    platform::FileHandle archive;
    std::mutex lock;
    std::mutex modeLock;  // dateAndMode reads the umask by setting it
    std::vector<StreamPtr> idle;

    StreamPtr take() {
        {
            std::lock_guard<std::mutex> hold(lock);
            if (!idle.empty()) {
                StreamPtr r = std::move(idle.back());
                idle.pop_back();
                return r;
            }
        }
        return StreamPtr(openStreamOnFile(platform::reopenForReading(archive), StreamMode::read,
                                          Crc::off, kBufferSize));
    }
    void give(StreamPtr r) {
        std::lock_guard<std::mutex> hold(lock);
        idle.push_back(std::move(r));
    }
};

// Worker: the decoder of the entry into the null sink (t) or the job's
// temporary file (x), through a reader of its own, the marks kept.
void restore(const Entry& e, Job& job, bool testMode, Readers& readers) {
    StreamPtr reader = readers.take();
    if (!reader) return;
    restoreWith(*reader, e, job, testMode, readers.modeLock);
    readers.give(std::move(reader));
}

// The entries of one chunk in archive order: those without a worker done
// here as the one-core walk does them, those of the workers committed as
// extractEntry finishes an entry.
struct Chunk {
    RunState& st;
    bool testMode;
    std::vector<Entry>& entries;
    std::vector<size_t> decoded;             // the entries workers restore, in order
    std::vector<std::unique_ptr<Job>> jobs;  // one per element of decoded
    // The items of the batch: item k is decoded[groups[k]] up to the next
    // item's first, small entries a few together so that each hand-over
    // carries some work.
    std::vector<size_t> groups;
    size_t next = 0;  // the first entry not done
    unsigned nextTemp = 0;
    int64_t count = 0;

    // Calling thread, under the caller's interrupt guard: the temporary
    // file beside the name, made and named in the clean-up in one guarded
    // step. Without it the entry ends the parallel part.
    void prepareOne(size_t d) {
        const Entry& e = entries[decoded[d]];
        Job& job = *jobs[d];
        job.file = platform::createTempBeside(e.name, &job.temp, &nextTemp);
        if (!job.file.valid()) return;
        job.slot = recovery::addAhead(job.temp);
        if (job.slot < 0) {
            platform::closeFile(job.file);
            job.file = {};
            platform::removeHostFile(job.temp.c_str());
        }
    }

    // The entries before entry `to` that no worker restores, as the one-core
    // walk does them: false at one that ends the parallel part (next is
    // left there).
    bool doOthersUpTo(size_t to) {
        Stream& reader = *st.archiveReader;
        for (; next < to; ++next) {
            const Entry& e = entries[next];
            if (e.work == Work::oneCore) return false;
            if (e.work != Work::inPlace) continue;
            if (tellStream(reader) != e.headerStart) seekStream(reader, (int64_t)e.headerStart, 0);
            int nameLength = 0;
            if (readEntryHeader(reader, &nameLength)) count += extractEntry(testMode, nameLength);
        }
        return true;
    }

    bool commitOne(size_t d) {
        const size_t i = decoded[d];
        if (!doOthersUpTo(i)) return false;
        const Entry& e = entries[i];
        Job& job = *jobs[d];
        if (!job.restored) return false;
        next = i + 1;
        const int dots = rulerDots(e.originalSize);
        const char* name = e.name.c_str();
        if (testMode) {
            printEntryPrefix(true, name, e.method, dots);
            printErr("%s", job.marks.c_str());
            printCrcOk(dots);
            ++count;
            return true;
        }
        std::string host;
        const OutputChoice choice = chooseOutput(name, e.nameLength, true, st.archiveReader->file,
                                                 &host);
        if (choice != OutputChoice::go) {
            job.release();
            if (choice == OutputChoice::refused) noteTroubledFile();
            return true;
        }
        printEntryPrefix(false, name, e.method, dots);
        printErr("%s", job.marks.c_str());
        const platform::FileHandle file = job.file;
        const int slot = job.slot;
        job.file = {};
        job.slot = -1;
        count += installRestored([file] { return platform::closeFile(file); }, job.temp, slot, host,
                                 name, job.dated, dots);
        return true;
    }

    size_t groupEnd(size_t k) const { return k + 1 < groups.size() ? groups[k + 1] : decoded.size(); }

    // Small entries go together up to kGroupEntries or kGroupBytes.
    void makeGroups() {
        uint64_t bytes = 0;
        for (size_t d = 0; d < decoded.size(); ++d) {
            if (groups.empty() || d - groups.back() >= kGroupEntries || bytes >= kGroupBytes) {
                groups.push_back(d);
                bytes = 0;
            }
            bytes += entries[decoded[d]].originalSize;
        }
    }
    uint64_t cost(size_t k) const {
        uint64_t bytes = 0;
        for (size_t d = groups[k]; d < groupEnd(k); ++d) bytes += entries[decoded[d]].originalSize;
        return bytes;
    }
    // The temporary files of a group in one guarded step.
    void prepare(size_t k) {
        if (testMode) return;
        {
            recovery::InterruptGuard guard;
            for (size_t d = groups[k]; d < groupEnd(k); ++d) prepareOne(d);
        }
        // The directory changed by names its snapshot need not know: no
        // entry of such a name is restored while they are there.
        platform::noteOwnChange(st.outputNames);
    }
    void work(size_t k, const std::atomic<bool>& stop, Readers& readers) {
        for (size_t d = groups[k]; d < groupEnd(k) && !stop.load(std::memory_order_relaxed); ++d) {
            jobs[d]->stop = &stop;
            restore(entries[decoded[d]], *jobs[d], testMode, readers);
        }
    }
    bool commit(size_t k) {
        for (size_t d = groups[k]; d < groupEnd(k); ++d)
            if (!commitOne(d)) return false;
        return true;
    }
};

// Items (groups of entries) ahead of the commits: at least two per worker,
// more while their sizes stay within kAheadBytes, so that a long entry
// starts early instead of ending the run alone. t holds nothing but the
// marks for them. For x the calling thread makes each one's temporary files
// before it hands it out, time it does not commit in: four items per worker
// at most, and never more entries than the clean-up has slots for or the
// descriptors allow (each waiting file holds one open).
LookAhead lookAheadFor(int workers, bool testMode) {
    LookAhead ahead;
    ahead.minAhead = 2 * (size_t)workers;
    ahead.maxAhead = testMode ? kLargestChunk : 4 * (size_t)workers;
    const size_t slots = (size_t)recovery::kAheadSlots / kGroupEntries;
    if (!testMode && ahead.maxAhead > slots) ahead.maxAhead = slots;
    if (const uint64_t files = platform::openFileLimit(); files != 0 && !testMode) {
        const uint64_t spare = 64 + 2 * (uint64_t)workers;
        const size_t room = files > spare ? (size_t)(files - spare) / kGroupEntries : 1;
        if (room < ahead.maxAhead) ahead.maxAhead = room > 0 ? room : 1;
    }
    if (ahead.minAhead > ahead.maxAhead) ahead.minAhead = ahead.maxAhead;
    ahead.costBudget = kAheadBytes;
    return ahead;
}

// The parallel part from the run's reader's position: chunk after chunk
// until an entry ends it or the headers do. Leaves the reader at the header
// of the first entry it did not commit. *chunkSize carries the chunk's size
// from one call to the next.
void restoreAhead(int workers, bool testMode, Stream& scan, std::vector<char>* matched,
                  size_t* chunkSize, int64_t* count) {
    RunState& st = runState();
    Stream& reader = *st.archiveReader;
    const size_t fewest = kFewestPerWorker * (size_t)workers;
    Readers readers;
    readers.archive = reader.file;
    uint64_t at = tellStream(reader);
    for (;;) {
        std::vector<Entry> entries;
        const bool full = readChunk(scan, at, *chunkSize, testMode, &entries, matched);
        if (entries.empty()) break;
        uint64_t bytes = 0, toDecode = 0;
        for (const Entry& e : entries)
            if (e.work == Work::decode) bytes += e.originalSize, ++toDecode;
        if (bytes < toDecode * kSmallest)
            for (Entry& e : entries)
                if (e.work == Work::decode) e.work = Work::inPlace;
        Chunk chunk{st, testMode, entries, {}, {}, {}, 0, 0, 0};
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].work == Work::decode) chunk.decoded.push_back(i);
        for (size_t d = 0; d < chunk.decoded.size(); ++d) chunk.jobs.push_back(std::make_unique<Job>());
        chunk.makeGroups();
        OrderedWork batch;
        batch.cost = [&](size_t k) { return chunk.cost(k); };
        batch.prepare = [&](size_t k) { chunk.prepare(k); };
        batch.work = [&](size_t k, const std::atomic<bool>& stop) { chunk.work(k, stop, readers); };
        batch.commit = [&](size_t k) { return chunk.commit(k); };
        const size_t n = chunk.groups.size();
        const int threads = n < (size_t)workers ? (int)n : workers;
        if (n == 0 || runOrdered(n, threads, lookAheadFor(workers, testMode), batch) == n)
            chunk.doOthersUpTo(entries.size());
        *count += chunk.count;
        // Every temporary file of the entries in flight goes before the
        // one-core walk goes on (their room too).
        chunk.jobs.clear();
        if (chunk.next < entries.size()) {
            // The names of the directory may have been read while temporary
            // files were there: read again, they show the one-core walk
            // the name of such an entry as it is.
            if (entries[chunk.next].work == Work::oneCore) st.outputNames.valid = false;
            at = entries[chunk.next].headerStart;
            *chunkSize = fewest;
            break;
        }
        at = entries.back().dataStart + entries.back().packedSize;
        if (!full) break;
        *chunkSize = *chunkSize * 4 < kLargestChunk ? *chunkSize * 4 : kLargestChunk;
    }
    if (tellStream(reader) != at) seekStream(reader, (int64_t)at, 0);
}

}  // namespace

int64_t extractEntries(int workers, bool testMode, std::vector<char>* matched, uint64_t* headerStart) {
    RunState& st = runState();
    Stream& reader = *st.archiveReader;
    // The headers are read ahead through a reader of its own.
    StreamPtr scan(openStreamOnFile(platform::reopenForReading(reader.file), StreamMode::read, Crc::off,
                                    kScanBuffer));
    size_t chunkSize = kLargestChunk;
    int64_t count = 0;
    for (;;) {
        if (scan) restoreAhead(workers, testMode, *scan, matched, &chunkSize, &count);
        *headerStart = tellStream(reader);
        int nameLength = 0;
        if (!readEntryHeader(reader, &nameLength)) break;
        if (isSelected(reader.name, matched)) {
            count += extractEntry(testMode, nameLength);
        } else {
            skipEntry(reader);
        }
    }
    return count;
}

}  // namespace zr::parallel
