// The temporary archive from its creation to the moment it takes the
// archive's name, and the packing of each new file into it.
#include "driver/update.h"

#include <cerrno>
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
#include "driver/parallel.h"
#include "driver/progress.h"
#include "driver/recovery.h"
#include "driver/wav.h"
#include "platform/platform.h"

namespace zr {

using recovery::InterruptGuard;

namespace {

constexpr uint64_t kSizeLimit = 1ull << 32;  // sizes are 32-bit fields

bool nameTaken(const char* name) {
    platform::FileStatus status;
    return platform::fileExists(name) || platform::fileStatus(name, &status);
}

// The directory part of a name, through its last separator of either kind.
std::string directoryOf(const char* name) {
    std::string s = name;
    size_t cut = s.find_last_of("/\\");
    return cut == std::string::npos ? std::string() : s.substr(0, cut + 1);
}

// Creates the first free temporary name in dir (O_CREAT|O_EXCL) and opens it
// for writing; *name gets the name. Another process that takes a name between
// the test and the creation moves this one on to the next. nullptr when no
// name is free or the creation fails otherwise.
Stream* createTempFile(const std::string& dir, std::string* name) {
    int from = 0;
    for (;;) {
        int n = 0;
        const char* candidate = newTempName(dir, from, &n);
        if (!candidate) return nullptr;
        *name = candidate;
        OpenFlags flags;
        flags.exclusive = true;
        errno = 0;
        Stream* s = openStream(name->c_str(), 1, 1, kBufferSize, flags);
        if (s || errno != EEXIST) return s;
        from = n + 1;
    }
}

// Writes through 64000-byte buffers, flushes to disk and closes; 1 when all
// of it reached the file.
bool syncAndClose(Stream& s) {
    bool ok = flushStream(s) && platform::syncFile(s.file);
    return closeStream(s) && ok;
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
    int from = 0;
    for (;;) {
        int n = 0;
        const char* name = newTempName("", from, &n);
        if (!name) fatalError("Error: Cannot open temp file.\n");
        std::string tempName = name;
        std::string host = platform::hostPath(tempName.c_str());
        InterruptGuard guard;
        OpenFlags flags;
        flags.exclusive = true;
        flags.earlyWriteback = true;  // synced before it takes the archive's name
        errno = 0;
        Stream* s = openStream(tempName.c_str(), 1, 1, kBufferSize, flags);
        if (s) {
            st.tempArchive.reset(s);
            recovery::setTemp(host);
            return;
        }
        // Someone took the name between the test and the creation: next one.
        if (errno != EEXIST) fatalError("Error: Cannot open temp file.\n");
        from = n + 1;
    }
}

void moveArchiveAside() {
    RunState& st = runState();
    platform::FileStatus status;
    std::string archiveHost = st.archivePath.empty() ? platform::hostPath(st.archiveName.c_str()) : st.archivePath;
    if (platform::fileStatus(archiveHost.c_str(), &status)) st.oldArchiveTime = status.modified;
    std::string oldName, oldHost;
    InterruptGuard guard;
    for (int from = 0;;) {
        int n = 0;
        const char* name = newTempName("", from, &n);
        if (!name) fatalError("Error: Cannot rename file.\n");
        oldName = name;
        oldHost = platform::hostPath(oldName.c_str());
        // The paths must fit the clean-up's record before the archive moves.
        if (!recovery::fits(oldHost) || !recovery::fits(archiveHost))
            fatalError("Error: Cannot rename file.\n");
        if (renameOrCopy(archiveHost.c_str(), oldHost.c_str(), false)) break;
        // Another process took the name between the test and the move (a
        // failed move leaves no file of its own there): the next name.
        if (!platform::fileExists(oldName.c_str()) && !platform::fileStatus(oldName.c_str(), nullptr))
            fatalError("Error: Cannot rename file.\n");
        from = n + 1;
    }
    recovery::setOld(oldHost, oldName, archiveHost, st.oldArchiveTime);
    st.oldArchiveName = oldName;
    st.archivePath = archiveHost;
}

bool renameOrCopy(const char* from, const char* to, bool replace) {
    InterruptGuard guard;  // a copy is not cut in half by an interrupt
    // With replace, to is the archive's host path, kept in its spelling.
    if (replace ? platform::renameOntoHost(from, to) : platform::renameNoReplace(from, to)) return true;

    StreamPtr in(openStream(from, 0, 1, kBufferSize));
    if (!in) return false;
    std::string copyName = to;
    StreamPtr out;
    if (replace) {
        out.reset(createTempFile(directoryOf(to), &copyName));
    } else {
        OpenFlags flags;
        flags.exclusive = true;  // never over an existing file
        out.reset(openStream(copyName.c_str(), 1, 1, kBufferSize, flags));
    }
    if (!out) return false;
    bool ok = true;
    for (;;) {
        int64_t got = readBytes(*in, ioBuffer, kIoBufferSize);
        if (got < 0) ok = false;
        if (got <= 0) break;
        if (!writeBytes(*out, ioBuffer, (size_t)got)) {
            ok = false;
            break;
        }
    }
    if (!syncAndClose(*out)) ok = false;
    closeStream(*in);
    if (ok && replace && !platform::renameOntoHost(copyName.c_str(), to)) ok = false;
    if (!ok) {
        platform::removeFile(copyName.c_str());
        return false;
    }
    platform::removeFile(from);
    return true;
}

int truncateFile(const char* name, uint64_t length) {
    std::string copyName;
    StreamPtr in(openStream(name, 0, 1, kBufferSize));
    if (!in) return 1;
    if (seekStream(*in, 0, 2) != 0) return 0;
    if (tellStream(*in) <= length) return 1;
    if (seekStream(*in, 0, 0) != 0) return 0;

    StreamPtr out;
    {
        InterruptGuard guard;
        out.reset(createTempFile("", &copyName));
        if (!out) return 0;
        recovery::setScratch(platform::hostPath(copyName.c_str()));
    }
    bool ok = true;
    for (uint64_t remaining = length; remaining > 0 && ok;) {
        size_t n = remaining < kIoBufferSize ? (size_t)remaining : kIoBufferSize;
        if (readBytes(*in, ioBuffer, n) != (int64_t)n || !writeBytes(*out, ioBuffer, n)) ok = false;
        remaining -= n;
    }
    if (!syncAndClose(*out)) ok = false;
    closeStream(*in);
    InterruptGuard guard;
    // rename(2) puts the cut copy in place atomically: the file is never gone.
    if (!ok || !platform::renameFile(copyName.c_str(), name)) {
        platform::removeFile(copyName.c_str());
        recovery::clearScratch();
        return 0;
    }
    recovery::clearScratch();
    return 1;
}

int finishTempArchive(int64_t count) {
    RunState& st = runState();
    Stream& temp = *st.tempArchive;
    const std::string tempName = temp.path;

    if (count <= 0) {
        if (!closeStream(temp)) fatalError("\nError: Disk write error.\n");
        InterruptGuard guard;
        platform::removeFile(tempName.c_str());
        recovery::clearTemp();
        st.tempArchive.reset();
        recovery::restoreOld();
        return 0;
    }

    writeEndMarker(temp);
    const uint64_t length = tellStream(temp);
    if (!syncAndClose(temp)) fatalError("\nError: Disk write error.\n");
    truncateFile(tempName.c_str(), length);

    if (st.archivePath.empty()) st.archivePath = platform::hostPath(st.archiveName.c_str());
    InterruptGuard guard;
    if (length == 1) {
        // d deleted every entry: an archive without entries is not kept.
        platform::removeFile(tempName.c_str());
        recovery::clearTemp();
        st.tempArchive.reset();
        platform::removeFile(st.archivePath.c_str());
        return 0;
    }
    if (renameOrCopy(tempName.c_str(), st.archivePath.c_str(), true)) {
        recovery::clearTemp();
        st.tempArchive.reset();
        if (!st.oldArchiveName.empty()) platform::removeFile(st.oldArchiveName.c_str());
        recovery::clearOld();
        return 0;
    }
    printErr("\nError: Cannot rename temp file to archive.\n");
    printErr("Archive left in '%s'.\n", tempName.c_str());
    // The new archive stays in its temporary file; the old one goes back.
    recovery::clearTemp();
    st.tempArchive.reset();
    recovery::restoreOld();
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
    methods[src.method].encode(src, temp);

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
