// Output files and archive updates on Windows: the temporary file beside a
// name, times on an open file, the update lock (a lock file in the archive's
// directory) and the exclusive creation of the temporary archive.
#include <string>

#include "platform/platform.h"
#include "platform/win32/win32_internal.h"

namespace zr::platform {

namespace {

HANDLE handleOf(FileHandle f) { return (HANDLE)f.value; }
FileHandle fileOf(HANDLE h) { return FileHandle{h == INVALID_HANDLE_VALUE ? -1 : (intptr_t)h}; }

constexpr unsigned kTempTries = 1000000;  // a bound, not a limit anyone meets

// After a failed exclusive creation of name: something holds the name. A
// file being deleted while still open elsewhere answers "access denied", as
// does a directory that takes no new file: the name tells them apart.
bool taken(DWORD error, const std::string& name) {
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return true;
    return error == ERROR_ACCESS_DENIED && nameKind(name) != NameKind::Missing;
}

// The lock of the archive's directory: "rqlock.OOO" created exclusively,
// deleted when closed (also when the process ends). Another run waits until
// it can create the file itself.
FileHandle lockDirectory(const std::string& dir, void (*waiting)(), bool* waited, bool* noDirectory) {
    const std::string name = dir + "rqlock.OOO";
    for (;;) {
        HANDLE h = win32::openWide(
            win32::widePath(name), GENERIC_READ | GENERIC_WRITE, CREATE_NEW,
            FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE);
        if (h != INVALID_HANDLE_VALUE) return fileOf(h);
        const DWORD e = GetLastError();
        if (e == ERROR_PATH_NOT_FOUND || e == ERROR_DIRECTORY || e == ERROR_INVALID_NAME) {
            *noDirectory = true;
            return FileHandle{};
        }
        if (!taken(e, name)) return FileHandle{};  // a directory that takes no file cannot be locked
        if (!*waited && waiting) waiting();
        *waited = true;
        Sleep(50);
    }
}

}  // namespace

bool isRegularFile(FileHandle f) { return f.valid() && GetFileType(handleOf(f)) == FILE_TYPE_DISK; }

FileKind fileKind(const std::string& host) {
    const DWORD a = GetFileAttributesW(win32::widePath(host).c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return FileKind::Missing;
    if (a & FILE_ATTRIBUTE_DIRECTORY) return FileKind::Directory;
    if (a & FILE_ATTRIBUTE_DEVICE) return FileKind::Other;
    return FileKind::Regular;
}

bool sameFile(const std::string& a, const std::string& b) {
    const FileHandle f = openFile(a, FileAccess::Read);
    if (!f.valid()) return false;
    const bool same = isSameFile(f, b);
    closeFile(f);
    return same;
}

void noteOwnChange(NameSnapshot&) {}

FileHandle createTempBeside(const std::string& host, std::string* temp, unsigned* next) {
    const std::string dir = hostDirectory(host);
    for (unsigned n = next ? *next : 0; n < kTempTries; ++n) {
        const std::string candidate = dir + "rqtmp" + std::to_string(n) + ".OOO";
        const FileHandle f = openFile(candidate, FileAccess::CreateNew);
        if (f.valid()) {
            *temp = candidate;
            if (next) *next = n + 1;
            return f;
        }
        if (!taken(GetLastError(), candidate)) return FileHandle{};
    }
    return FileHandle{};
}

bool giveCreationMode(FileHandle f) { return f.valid(); }  // no permission bits here

bool setOpenFileTimes(FileHandle f, int64_t accessed, int64_t modified) {
    const FILETIME a = win32::fileTimeOf(accessed), m = win32::fileTimeOf(modified);
    return f.valid() && SetFileTime(handleOf(f), nullptr, &a, &m) != 0;
}

FileHandle openRegularForReading(const std::string& host, bool* special) {
    *special = isSpecialFile(host);
    if (*special) return FileHandle{};
    return openFile(host, FileAccess::Read);  // only a file on disk opens
}

bool isSpecialFile(const std::string& host) {
    // A device name (CON, NUL, COM1, ...) at any place in a path.
    const std::string base = host.substr(hostDirectory(host).size());
    if (!base.empty() && !isPlainFileName(base.c_str()) &&
        base.find_first_of("<>\"|?*") == std::string::npos && base.back() != '.' && base.back() != ' ')
        return true;
    const DWORD a = GetFileAttributesW(win32::widePath(host).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DEVICE);
}

// Links are left to the system: the new archive replaces whatever is at
// the name.
std::string resolveLinks(const std::string& host) { return host; }

std::string hostDirectory(const std::string& host) {
    const size_t cut = host.find_last_of("\\/");
    if (cut != std::string::npos) return host.substr(0, cut + 1);
    if (host.size() >= 2 && host[1] == ':' && win32::isDriveLetter(host[0])) return host.substr(0, 2);
    return std::string();
}

// A lock in the archive itself would keep it open up to the rename that
// replaces it, and a file that is open cannot be replaced where the system
// lacks the POSIX rename semantics: the lock is the directory's, and the
// archive is only read under it.
LockResult lockForUpdate(const std::string& host, UpdateLock& lock, std::string* target,
                         void (*waiting)()) {
    lock.release();
    *target = resolveLinks(host);
    bool waited = false, noDirectory = false;
    lock.directory = lockDirectory(hostDirectory(*target), waiting, &waited, &noDirectory);
    if (noDirectory) return LockResult::noDirectory;
    lock.archive = openFile(*target, FileAccess::Read);
    if (!lock.archive.valid() && nameKind(*target) == NameKind::File) {
        lock.release();
        return LockResult::unreadable;
    }
    return LockResult::locked;
}

void prepareReplacement(UpdateLock& lock) {
    if (lock.archive.valid()) closeFile(lock.archive);
    lock.archive = FileHandle{};
}

FileHandle createPrivateFile(const std::string& host, bool* wasTaken) {
    const FileHandle f = openFile(host, FileAccess::CreateNew);
    *wasTaken = !f.valid() && taken(GetLastError(), host);
    return f;
}

unsigned creationMask() { return 0; }

// The one permission a file carries of its own here is the read-only
// attribute: the new archive takes the old one's (its access list is the
// directory's default, as for any new file).
void copyPermissions(FileHandle f, FileHandle like, unsigned) {
    BY_HANDLE_FILE_INFORMATION old;
    if (!f.valid() || !like.valid() || !GetFileInformationByHandle(handleOf(like), &old) ||
        !(old.dwFileAttributes & FILE_ATTRIBUTE_READONLY))
        return;
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandleEx(handleOf(f), FileBasicInfo, &basic, sizeof basic)) return;
    basic.CreationTime.QuadPart = basic.LastAccessTime.QuadPart = 0;  // 0: left as they are
    basic.LastWriteTime.QuadPart = basic.ChangeTime.QuadPart = 0;
    basic.FileAttributes = (basic.FileAttributes & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_READONLY;
    SetFileInformationByHandle(handleOf(f), FileBasicInfo, &basic, sizeof basic);
}

// MOVEFILE_WRITE_THROUGH, and NTFS's journal, make the rename durable.
bool syncDirectory(const std::string&) { return true; }

}  // namespace zr::platform
