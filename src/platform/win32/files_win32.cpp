// Files on Windows: status and times (FILETIME), rename with and without
// replacing (MoveFileExW, written through), remove, flush, and the open
// files of the layer (HANDLEs that share reading, writing and deleting).
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/win32_internal.h"

namespace zr::platform {

namespace {

HANDLE handleOf(FileHandle f) { return (HANDLE)f.value; }
FileHandle fileOf(HANDLE h) { return FileHandle{h == INVALID_HANDLE_VALUE ? -1 : (intptr_t)h}; }

bool statusOf(const std::string& host, WIN32_FILE_ATTRIBUTE_DATA* data) {
    return GetFileAttributesExW(win32::widePath(host).c_str(), GetFileExInfoStandard, data) != 0;
}

void fill(FileStatus* out, DWORD sizeHigh, DWORD sizeLow, const FILETIME& written) {
    if (!out) return;
    out->size = ((uint64_t)sizeHigh << 32) | sizeLow;
    out->modified = win32::unixSeconds(written);
}

// Only files on disk: a device name (CON, NUL, COM1, ...) is not a file here.
HANDLE onDisk(HANDLE h) {
    if (h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

}  // namespace

bool fileStatus(const char* dosName, FileStatus* out) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!statusOf(hostPath(dosName), &data)) return false;
    fill(out, data.nFileSizeHigh, data.nFileSizeLow, data.ftLastWriteTime);
    return true;
}

bool setFileTimes(const char* dosName, int64_t accessed, int64_t modified) {
    return setHostFileTimes(hostPath(dosName).c_str(), accessed, modified);
}

bool setHostFileTimes(const char* host, int64_t accessed, int64_t modified) {
    HANDLE h = win32::openWide(win32::widePath(host), FILE_WRITE_ATTRIBUTES, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS);
    if (h == INVALID_HANDLE_VALUE) return false;
    const FILETIME a = win32::fileTimeOf(accessed), m = win32::fileTimeOf(modified);
    const bool ok = SetFileTime(h, nullptr, &a, &m) != 0;
    CloseHandle(h);
    return ok;
}

bool renameFile(const char* from, const char* to) {
    return renameHostFile(hostPath(from).c_str(), hostPath(to).c_str());
}

namespace {

// The rename with POSIX semantics (Windows 10 and later, on NTFS): a file
// still open at the destination (the archive this run, or a waiting one,
// holds) is replaced and lives on without a name, as on POSIX. False where
// the system or the file system lacks it.
bool renamePosixStyle(const std::wstring& from, const std::wstring& toPath) {
#if defined(FILE_RENAME_FLAG_POSIX_SEMANTICS)
    // The call takes the system's own form of a full path ("\??\C:\...").
    const DWORD need = GetFullPathNameW(toPath.c_str(), 0, nullptr, nullptr);
    if (need == 0) return false;
    std::wstring full(need, L'\0');
    const DWORD got = GetFullPathNameW(toPath.c_str(), need, full.data(), nullptr);
    if (got == 0 || got >= need) return false;
    full.resize(got);
    std::wstring to;
    if (full.rfind(L"\\\\?\\", 0) == 0 || full.rfind(L"\\\\.\\", 0) == 0)
        to = L"\\??\\" + full.substr(4);
    else if (full.rfind(L"\\\\", 0) == 0)
        to = L"\\??\\UNC\\" + full.substr(2);
    else
        to = L"\\??\\" + full;
    HANDLE h = win32::openWide(from, DELETE | SYNCHRONIZE, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
    if (h == INVALID_HANDLE_VALUE) return false;
    const size_t bytes = sizeof(FILE_RENAME_INFO) + to.size() * sizeof(wchar_t);
    std::vector<unsigned char> room(bytes + sizeof(wchar_t), 0);
    FILE_RENAME_INFO* info = reinterpret_cast<FILE_RENAME_INFO*>(room.data());
    info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
    info->RootDirectory = nullptr;
    info->FileNameLength = (DWORD)(to.size() * sizeof(wchar_t));
    std::memcpy(reinterpret_cast<unsigned char*>(info) + offsetof(FILE_RENAME_INFO, FileName), to.data(),
                to.size() * sizeof(wchar_t));
    // FileRenameInfoEx, which some headers leave out.
    const auto renameInfoEx = (FILE_INFO_BY_HANDLE_CLASS)22;
    const bool ok = SetFileInformationByHandle(h, renameInfoEx, info, (DWORD)bytes) != 0;
    CloseHandle(h);
    return ok;
#else
    (void)from;
    (void)toPath;
    return false;
#endif
}

// POSIX replaces and removes a file whatever its mode bits; Windows refuses
// a read-only one. Its read-only attribute is taken off for that (and put
// back if the step fails all the same): the attributes before, or
// INVALID_FILE_ATTRIBUTES when there was nothing to take off.
DWORD takeOffReadOnly(const std::wstring& path) {
    const DWORD a = GetFileAttributesW(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_DIRECTORY) || !(a & FILE_ATTRIBUTE_READONLY))
        return INVALID_FILE_ATTRIBUTES;
    return SetFileAttributesW(path.c_str(), a & ~FILE_ATTRIBUTE_READONLY) ? a : INVALID_FILE_ATTRIBUTES;
}

void putBack(const std::wstring& path, DWORD attributes, DWORD error) {
    if (attributes != INVALID_FILE_ATTRIBUTES) SetFileAttributesW(path.c_str(), attributes);
    SetLastError(error);
}

}  // namespace

// A destination another process holds open (a reader of the archive, a
// virus scanner looking at a new file) cannot be replaced without the POSIX
// semantics: tried again for up to two seconds. A directory is refused at
// once; a read-only file is replaced, as on POSIX.
constexpr int kRenameTries = 20;
constexpr DWORD kRenamePauseMs = 100;

bool renameHostFile(const char* fromHost, const char* toHost) {
    const std::wstring from = win32::widePath(fromHost), to = win32::widePath(toHost);
    DWORD readOnly = INVALID_FILE_ATTRIBUTES;
    bool triedReadOnly = false;
    for (int tries = 1;; ++tries) {
        if (renamePosixStyle(from, to)) return true;
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        const DWORD error = GetLastError();
        if (error == ERROR_ACCESS_DENIED && !triedReadOnly) {
            triedReadOnly = true;
            readOnly = takeOffReadOnly(to);
            if (readOnly != INVALID_FILE_ATTRIBUTES) continue;  // at once, without the pause
        }
        const DWORD a = GetFileAttributesW(to.c_str());
        if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) ||
            tries >= kRenameTries || a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_DIRECTORY)) {
            putBack(to, readOnly, error);
            return false;
        }
        Sleep(kRenamePauseMs);
    }
}

bool renameNoReplace(const char* from, const char* to) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails on an existing name.
    return MoveFileExW(win32::widePath(hostPath(from)).c_str(), win32::widePath(hostPath(to)).c_str(),
                       MOVEFILE_WRITE_THROUGH) != 0;
}

bool removeFile(const char* dosName) { return removeHostFile(hostPath(dosName).c_str()); }

bool removeHostFile(const char* host) {
    const std::wstring path = win32::widePath(host);
    if (DeleteFileW(path.c_str())) return true;
    const DWORD error = GetLastError();
    const DWORD readOnly = error == ERROR_ACCESS_DENIED ? takeOffReadOnly(path)
                                                        : INVALID_FILE_ATTRIBUTES;
    if (readOnly != INVALID_FILE_ATTRIBUTES && DeleteFileW(path.c_str())) return true;
    putBack(path, readOnly, error);
    return false;
}

FileHandle openFile(const char* host, FileAccess access) {
    const std::wstring path = win32::widePath(host);
    HANDLE h = INVALID_HANDLE_VALUE;
    switch (access) {
        case FileAccess::Read:
            h = win32::openWide(path, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
            break;
        case FileAccess::Write:
            // OPEN_ALWAYS and a cut, not CREATE_ALWAYS: an existing file keeps
            // its attributes (a hidden one is not refused).
            h = win32::openWide(path, GENERIC_WRITE, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
            h = onDisk(h);
            if (h != INVALID_HANDLE_VALUE && !SetEndOfFile(h)) {
                CloseHandle(h);
                h = INVALID_HANDLE_VALUE;
            }
            break;
        case FileAccess::CreateNew:
            h = win32::openWide(path, GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
            break;
        case FileAccess::Scratch:
            h = win32::openWide(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE);
            break;
    }
    return fileOf(onDisk(h));
}

FileHandle openUnnamedScratch(const std::string&) { return FileHandle{}; }  // every file has a name here

int64_t readFile(FileHandle f, void* dest, size_t n) {
    uint8_t* out = static_cast<uint8_t*>(dest);
    size_t total = 0;
    while (total < n) {
        const DWORD want = n - total > 0x40000000 ? 0x40000000 : (DWORD)(n - total);
        DWORD got = 0;
        if (!ReadFile(handleOf(f), out + total, want, &got, nullptr)) {
            if (GetLastError() == ERROR_BROKEN_PIPE) break;  // the writer has gone: the end
            return total > 0 ? (int64_t)total : -1;
        }
        if (got == 0) break;
        total += got;
    }
    return (int64_t)total;
}

// On a handle opened for synchronous use ReadFile at an offset moves the
// file position; it is put back, so the position is the caller's again
// (unless another thread moves it meanwhile).
int64_t readFileAt(FileHandle f, void* dest, size_t n, uint64_t offset) {
    LARGE_INTEGER zero{}, saved;
    if (!SetFilePointerEx(handleOf(f), zero, &saved, FILE_CURRENT)) return -1;
    uint8_t* out = static_cast<uint8_t*>(dest);
    size_t total = 0;
    int64_t result = 0;
    while (total < n) {
        OVERLAPPED at{};
        const uint64_t pos = offset + total;
        at.Offset = (DWORD)pos;
        at.OffsetHigh = (DWORD)(pos >> 32);
        const DWORD want = n - total > 0x40000000 ? 0x40000000 : (DWORD)(n - total);
        DWORD got = 0;
        if (!ReadFile(handleOf(f), out + total, want, &got, &at)) {
            if (GetLastError() != ERROR_HANDLE_EOF && total == 0) result = -1;
            break;
        }
        if (got == 0) break;
        total += got;
    }
    SetFilePointerEx(handleOf(f), saved, nullptr, FILE_BEGIN);
    return result < 0 ? -1 : (int64_t)total;
}

bool writeFile(FileHandle f, const void* src, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(src);
    while (n > 0) {
        const DWORD want = n > 0x40000000 ? 0x40000000 : (DWORD)n;
        DWORD put = 0;
        if (!WriteFile(handleOf(f), p, want, &put, nullptr) || put == 0) return false;
        p += put;
        n -= put;
    }
    return true;
}

int64_t seekFile(FileHandle f, int64_t offset, int origin) {
    static const DWORD method[3] = {FILE_BEGIN, FILE_CURRENT, FILE_END};
    if (origin < 0 || origin > 2) return -1;
    LARGE_INTEGER to, now;
    to.QuadPart = offset;
    if (!SetFilePointerEx(handleOf(f), to, &now, method[origin])) return -1;
    return now.QuadPart;
}

bool setFileLength(FileHandle f, uint64_t length) {
    FILE_END_OF_FILE_INFO info;
    info.EndOfFile.QuadPart = (LONGLONG)length;
    return SetFileInformationByHandle(handleOf(f), FileEndOfFileInfo, &info, sizeof info) != 0;
}

bool closeFile(FileHandle f) { return f.valid() && CloseHandle(handleOf(f)) != 0; }

FileHandle duplicateFile(FileHandle f) {
    HANDLE copy = INVALID_HANDLE_VALUE;
    if (!DuplicateHandle(GetCurrentProcess(), handleOf(f), GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return FileHandle{};
    return fileOf(copy);
}

FileHandle reopenForReading(FileHandle f) {
    // A handle of its own, with its own file pointer (DuplicateHandle's
    // shares it).
    return fileOf(ReOpenFile(handleOf(f), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0));
}

bool fileStatus(FileHandle f, FileStatus* out) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handleOf(f), &info)) return false;
    fill(out, info.nFileSizeHigh, info.nFileSizeLow, info.ftLastWriteTime);
    if (out) {
        out->device = info.dwVolumeSerialNumber;
        out->number = ((uint64_t)info.nFileIndexHigh << 32) | info.nFileIndexLow;
    }
    return true;
}

bool isSameFile(FileHandle f, const std::string& host) {
    BY_HANDLE_FILE_INFORMATION a, b;
    if (!f.valid() || !GetFileInformationByHandle(handleOf(f), &a)) return false;
    HANDLE h = win32::openWide(win32::widePath(host), 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = GetFileInformationByHandle(h, &b) != 0;
    CloseHandle(h);
    return ok && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

bool syncFile(FileHandle f) { return f.valid() && FlushFileBuffers(handleOf(f)) != 0; }

void startWriteback(FileHandle, uint64_t, uint64_t) {}

NameKind nameKind(const std::string& host) {
    const DWORD a = GetFileAttributesW(win32::widePath(host).c_str());
    if (a == INVALID_FILE_ATTRIBUTES) {
        // A file being deleted (still open elsewhere) answers "access
        // denied": its name is still taken.
        const DWORD e = GetLastError();
        return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == ERROR_INVALID_NAME
                   ? NameKind::Missing
                   : NameKind::Other;
    }
    if (a & FILE_ATTRIBUTE_REPARSE_POINT) return NameKind::Link;
    if (a & FILE_ATTRIBUTE_DIRECTORY) return NameKind::Directory;
    if (a & FILE_ATTRIBUTE_DEVICE) return NameKind::Other;
    return NameKind::File;
}

bool regularFileStatus(const std::string& host, FileStatus* out) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!statusOf(host, &data) ||
        (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)))
        return false;
    fill(out, data.nFileSizeHigh, data.nFileSizeLow, data.ftLastWriteTime);
    return true;
}

bool directoryNames(const std::string& host, std::vector<std::string>* out) {
    out->clear();
    std::string pattern = host.empty() ? std::string(".") : host;
    if (!win32::isSeparator(pattern.back()) && pattern.back() != ':') pattern += '\\';
    pattern += '*';
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileExW(win32::widePath(pattern).c_str(), FindExInfoBasic, &data,
                                FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE) return false;
    do {
        std::string name;
        win32::narrowName(data.cFileName, &name);
        if (name != "." && name != "..") out->push_back(std::move(name));
    } while (FindNextFileW(h, &data));
    FindClose(h);
    return true;
}

uint64_t openFileLimit() { return 0; }  // handles have no small limit here

}  // namespace zr::platform
