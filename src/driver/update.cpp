// The temporary archive from its creation to the moment it takes the
// archive's name, and the packing of each new file into it.
#include "driver/update.h"

#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_set>

#include "driver/archive.h"
#include "driver/console.h"
#include "driver/driver.h"
#include "driver/fatal.h"
#include "driver/methods.h"
#include "driver/names.h"
#include "driver/parallel_add.h"
#include "driver/pool.h"
#include "driver/progress.h"
#include "driver/recovery.h"
#include "format/wav.h"
#include "platform/platform.h"

namespace zr {

using recovery::InterruptGuard;

namespace {

constexpr uint64_t kSizeLimit = 1ull << 32;  // sizes are 32-bit fields

// Any directory entry at the name, in any case spelling, even one that
// cannot be opened (a FIFO is not opened: that could wait forever).
bool nameTaken(const char* name) {
    return platform::nameKind(platform::hostPath(name)) != platform::NameKind::Missing;
}

// The updated archive while the run holds it: its identity, so that a
// pattern matching the archive itself does not pack it into itself, and
// the creation mask read before any worker thread exists.
struct Updated {
    bool known = false;
    uint64_t device = 0, number = 0;
    unsigned mask = 022;
} gUpdated;

void sayWaiting() {
    printErr("Waiting for another run to finish updating '%s'\n", runState().archiveName.c_str());
}

}  // namespace

const char* newTempName(const std::string& dir, int from, int* found) {
    static char name[4096 + 16];
    for (int n = from < 0 ? 0 : from; n < 1000; ++n) {
        if (dir.size() > 4096) return nullptr;
        std::snprintf(name, sizeof name, "%srqtmp%d.OOO", dir.c_str(), n);
        if (!nameTaken(name)) {
            if (found) *found = n;
            return name;
        }
    }
    return nullptr;
}

void openTempArchive() {
    RunState& st = runState();
    gUpdated = Updated{};
    gUpdated.mask = platform::creationMask();
    // The spelling typed, when it exists (resolved by the command line).
    const std::string host = st.archivePath.empty() ? platform::hostPath(st.archiveName.c_str())
                                                    : st.archivePath;
    switch (platform::lockForUpdate(host, st.updateLock, &st.archivePath, sayWaiting)) {
        case platform::LockResult::noDirectory: fatalError("Error: Archive directory not found.\n");
        case platform::LockResult::unreadable: fatalError("Error: Cannot read the archive.\n");
        case platform::LockResult::locked: break;
    }
    platform::FileStatus held;
    if (st.updateLock.archive.valid() && platform::fileStatus(st.updateLock.archive, &held)) {
        gUpdated.known = true;
        gUpdated.device = held.device;
        gUpdated.number = held.number;
    }
    // Beside the file the name ends at: the rename then stays within one
    // directory, so it replaces the archive in one step.
    const std::string dir = platform::hostDirectory(st.archivePath);
    for (int from = 0;;) {
        int n = 0;
        const char* name = newTempName(dir, from, &n);
        if (!name) fatalError("Error: Cannot open temp file.\n");
        const std::string tempHost = name;
        if (!recovery::fits(tempHost)) fatalError("Error: Cannot open temp file.\n");
        InterruptGuard guard;
        bool taken = false;
        const platform::FileHandle file = platform::createPrivateFile(tempHost, &taken);
        if (file.valid()) {
            Stream* s = openStreamOnFile(file, 1, 1, kBufferSize);
            if (!s) {
                platform::removeHostFile(tempHost.c_str());
                fatalError("Error: Cannot open temp file.\n");
            }
            s->path = tempHost;
            s->earlyWriteback = 1;  // synced before it takes the archive's name
            st.tempArchive.reset(s);
            recovery::setTemp(tempHost);
            return;
        }
        // Someone took the name between the test and the creation: next one.
        if (!taken) fatalError("Error: Cannot open temp file.\n");
        from = n + 1;
    }
}

Stream* openLockedArchive() {
    const platform::FileHandle held = runState().updateLock.archive;
    if (!held.valid()) return nullptr;
    // A handle of its own on the same open file: the lock stays with the
    // run when the reader is closed.
    const platform::FileHandle file = platform::duplicateFile(held);
    if (!file.valid()) return nullptr;
    Stream* s = openStreamOnFile(file, 0, 1, kBufferSize);
    if (s) s->path = runState().archivePath;
    return s;
}

bool isUpdatedArchive(platform::FileHandle file) {
    platform::FileStatus status;
    return gUpdated.known && platform::fileStatus(file, &status) && status.device == gUpdated.device &&
           status.number == gUpdated.number;
}

int truncateFile(Stream& temp, uint64_t length) {
    platform::FileStatus status;
    if (!platform::fileStatus(temp.file, &status)) return 0;
    if (status.size <= length) return 1;
    return platform::setFileLength(temp.file, length) ? 1 : 0;
}

int finishTempArchive(int64_t count) {
    RunState& st = runState();
    Stream& temp = *st.tempArchive;
    const std::string tempHost = temp.path;
    const std::string dir = platform::hostDirectory(st.archivePath);

    if (count <= 0) {
        if (!closeStream(temp)) fatalError("\nError: Disk write error.\n");
        InterruptGuard guard;
        platform::removeHostFile(tempHost.c_str());
        recovery::clearTemp();
        st.tempArchive.reset();
        return 0;
    }

    writeEndMarker(temp);
    const uint64_t length = tellStream(temp);
    if (!flushStream(temp) || temp.ioError) fatalError("\nError: Disk write error.\n");
    // A cut that fails leaves the longer file, whose excess is never read.
    truncateFile(temp, length);
    platform::copyPermissions(temp.file, st.updateLock.archive, gUpdated.mask);
    const bool synced = platform::syncFile(temp.file);
    if (!closeStream(temp) || !synced) fatalError("\nError: Disk write error.\n");

    InterruptGuard guard;
    platform::prepareReplacement(st.updateLock);
    if (length == 1) {
        // d deleted every entry: an archive without entries is not kept.
        platform::removeHostFile(tempHost.c_str());
        recovery::clearTemp();
        st.tempArchive.reset();
        if (!platform::removeHostFile(st.archivePath.c_str()) &&
            platform::nameKind(st.archivePath) != platform::NameKind::Missing) {
            printErr("Warning: Cannot remove archive '%s'; its entries were not deleted\n",
                     st.archiveName.c_str());
            noteTroubledFile();
            return 0;
        }
        platform::syncDirectory(dir);
        return 0;
    }
    // One rename within one directory: the name holds the old archive or
    // the new one, never neither.
    if (platform::renameHostFile(tempHost.c_str(), st.archivePath.c_str())) {
        recovery::clearTemp();
        st.tempArchive.reset();
        platform::syncDirectory(dir);
        return 0;
    }
    printErr("\nError: Cannot rename temp file to archive.\n");
    printErr("Archive left in '%s'.\n", tempHost.c_str());
    // The new archive stays in its temporary file; the old one never moved.
    recovery::clearTemp();
    st.tempArchive.reset();
    return 1;
}

int64_t addNewFiles() {
    RunState& st = runState();
    if (const int workers = parallel::workerCount(); workers > 1) return parallel::addNewFiles(workers);
    int64_t count = 0;
    // The base names of the earlier elements (a set: a shell may pass
    // thousands of names).
    std::unordered_set<std::string_view> seen;
    for (size_t i = 0; i < st.selection.size(); ++i) {
        const char* path = st.selection[i].c_str();
        const char* base = baseName(path);
        if (!seen.insert(std::string_view(base)).second) {
            printErr("Warning: Duplicate filename '%s'", path);
            printErr(" (skipping)\n");
            if (namesAnotherFile(i)) noteTroubledFile();
            continue;
        }
        count += addFile(path, "Adding");
    }
    return count;
}

int addFile(const char* path, const char* verb) {
    RunState& st = runState();
    const int packed = packFile(path, verb, *st.tempArchive);
    if (packed != 1) noteTroubledFile();  // skipped, or packed after a warning
    if (!packed) return 0;
    st.addedNames.push_back(baseName(path));
    return 1;
}

int packFile(const char* path, const char* verb, Stream& temp) {
    const RunState& st = runState();
    const char* base = baseName(path);
    const std::string host = inputHost(path);
    if (!addableInput(path, host)) return 0;
    OpenFlags hostFlags;
    hostFlags.hostName = true;  // the spelling found on disk, not looked up again
    StreamPtr source(openStream(host.c_str(), 0, 0, kBufferSize, hostFlags));
    if (!source || !platform::isRegularFile(source->file)) {
        printErr("Warning: Cannot open '%s' (skipping)\n", printableName(path).c_str());
        return 0;
    }
    // The archive itself, found by a pattern: it stays what it is.
    if (isUpdatedArchive(source->file)) return 0;
    Stream& src = *source;
    platform::FileStatus status;
    if (!platform::fileStatus(host.c_str(), &status)) {
        printErr("Warning: Cannot read date info from ");
        printErr("'%s' (skipping)\n", path);
        return 0;
    }
    // The size fields hold 32 bits: such a file cannot be described.
    if (status.size >= kSizeLimit) {
        printErr("Warning: File too large '%s' (skipping)\n", path);
        return 0;
    }
    src.dateTime = (uint32_t)status.modified;
    std::strcpy(src.name, base);

    const uint64_t headerPos = tellStream(temp);
    src.method = st.level;
    writeEntryHeader(src, temp);
    const uint64_t dataStart = tellStream(temp);

    seekStream(src, 0, 2);
    const uint64_t size = tellStream(src);
    seekStream(src, 0, 0);
    if (size >= kSizeLimit) {  // it grew since its status was read
        seekStream(temp, (int64_t)headerPos, 0);
        printErr("Warning: File too large '%s' (skipping)\n", path);
        return 0;
    }
    src.originalSize = (uint32_t)size;
    src.progressStep = progressStepFor(src.originalSize);
    const int dots = rulerDots(src.originalSize);

    const bool known = src.method >= 0 && src.method <= 5;
    // Files that are not 8/16-bit PCM WAV, and levels whose codec is missing, are stored.
    if (!isPcmWav(src) || (known && !methods[src.method].available)) src.method = 0;
    seekStream(src, 0, 0);

    printRuler(dots);
    printErr("%-10s %-12s %s ", verb, src.name, methodTag[known ? src.method : 0]);
    if (!known) fatalError("Error: Unknown compression level (exiting)\n");
    try {
        methods[src.method].encode(src, temp);
    } catch (const CodecError& e) {
        codecFailed(e.fault);
    }

    // A file that grew or shrank while the codec read it is stored instead:
    // stored data are the bytes read, so the sizes agree with the data.
    bool changed = src.method != 0 && tellStream(src) != size;
    if (changed || tellStream(temp) - dataStart > size) {
        src.method = 0;
        printErr("\r%-10s %-12s %s ", verb, src.name, methodTag[0]);
        seekStream(temp, (int64_t)dataStart, 0);
        seekStream(src, 0, 0);
        storeFile(src, temp);
    }
    src.crc = finishCrc(src);
    const uint64_t dataEnd = tellStream(temp);
    if (dataEnd - dataStart >= kSizeLimit) {  // the file grew while it was read
        seekStream(temp, (int64_t)headerPos, 0);
        printErr("\nWarning: File too large '%s' (skipping)\n", path);
        return 0;
    }
    src.packedSize = (uint32_t)(dataEnd - dataStart);
    // Stored data are the bytes read, so their count is the file's size even
    // when the file changed while it was packed.
    if (src.method == 0) {
        changed = changed || src.packedSize != size;
        src.originalSize = src.packedSize;
    }
    seekStream(temp, (int64_t)headerPos, 0);
    writeEntryHeader(src, temp);
    seekStream(temp, (int64_t)dataEnd, 0);

    if (src.originalSize == 0) {
        printErr("\r=> (\?\?\?\?)\n");
    } else {
        printErr("\r=> (%d%%)  \n", percentOf(src.packedSize, src.originalSize));
    }
    closeStream(src);
    if (changed) {
        printErr("Warning: File changed while being read '%s'\n", printableName(path).c_str());
        return kPackedWithWarning;
    }
    return 1;
}

void storeFile(Stream& source, Stream& out) {
    uint32_t sum = 0;
    for (;;) {
        int64_t got = readBytes(source, ioBuffer, kIoBufferSize);
        if (got <= 0) break;
        if (!writeBytes(out, ioBuffer, (size_t)got)) fatalError("\nError: Disk write error.\n");
        sum += (uint32_t)got;
        if (source.progressStep && sum >= source.progressStep) {
            emitProgress('c');
            sum -= source.progressStep;
        }
    }
    emitProgress('c');
}

}  // namespace zr
