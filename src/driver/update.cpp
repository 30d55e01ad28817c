// The temporary archive from its creation to the moment it takes the
// archive's name.
#include "driver/update.h"

#include <cstdio>

#include "driver/archive.h"
#include "driver/console.h"
#include "driver/driver.h"
#include "driver/fatal.h"
#include "driver/recovery.h"
#include "platform/platform.h"
#include "stream/progress_marks.h"

namespace zr {

using recovery::InterruptGuard;

namespace {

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
            Stream* s = openStreamOnFile(file, StreamMode::write, Crc::off, kBufferSize);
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
    Stream* s = openStreamOnFile(file, StreamMode::read, Crc::off, kBufferSize);
    if (s) s->path = runState().archivePath;
    return s;
}

bool isUpdatedArchive(platform::FileHandle file) {
    platform::FileStatus status;
    return gUpdated.known && platform::fileStatus(file, &status) && status.device == gUpdated.device &&
           status.number == gUpdated.number;
}

bool truncateFile(Stream& temp, uint64_t length) {
    platform::FileStatus status;
    if (!platform::fileStatus(temp.file, &status)) return false;
    if (status.size <= length) return true;
    return platform::setFileLength(temp.file, length) ? 1 : 0;
}

bool finishTempArchive(int64_t count) {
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
        return true;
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
            return true;
        }
        platform::syncDirectory(dir);
        return true;
    }
    // One rename within one directory: the name holds the old archive or
    // the new one, never neither.
    if (platform::renameHostFile(tempHost.c_str(), st.archivePath.c_str())) {
        recovery::clearTemp();
        st.tempArchive.reset();
        platform::syncDirectory(dir);
        return true;
    }
    printErr("\nError: Cannot rename temp file to archive.\n");
    printErr("Archive left in '%s'.\n", tempHost.c_str());
    // The new archive stays in its temporary file; the old one never moved.
    recovery::clearTemp();
    st.tempArchive.reset();
    return false;
}

}  // namespace zr
