// What the program needs of the operating system, on POSIX: DOS-style names
// (both separators, case-insensitive lookup), directory search, file status
// and times, one key without echo, the interrupt signals, local time.
// Knows nothing of archives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zr::platform {

// The host path for a DOS-style name: "\" becomes "/", and each component
// that names an existing file or directory is found case-insensitively
// (ASCII), the exact spelling first. Components that do not exist are kept
// as given, so a new file is created with the name as written.
std::string hostPath(const char* dosName);

// hostPath for the plain names (no separator, no drive, not "." or "..") of
// the current directory, for a run that creates many files there: the
// directory is read once and again only when its status (device, inode,
// size, change and modification times) shows a change this run did not
// report with noteCreated. Gives what hostPath gives.
struct NameSnapshot {
    bool valid = false;
    uint64_t dev = 0, ino = 0, size = 0;
    int64_t mtimeSec = 0, mtimeNsec = 0, ctimeSec = 0, ctimeNsec = 0;
    std::vector<std::pair<std::string, std::string>> names;  // (upper-cased, as on disk), sorted
};
std::string hostPathOfPlainName(const char* name, NameSnapshot& snapshot);
// The caller has just created the file host (a plain name) in the current
// directory: added to the snapshot, whose status is taken again.
void noteCreated(NameSnapshot& snapshot, const std::string& host);

bool fileExists(const char* dosName);        // can be opened for reading
bool isOpenableFile(const std::string& host);  // the same for a path hostPath gave

// Directory search: the regular files of the pattern's directory (everything
// before its last "/" or "\", else before a "X:" drive colon, else "."), not
// directories, not names beginning with ".", whose names pass the filter
// (given the name and the pattern's last component), in sorted byte order.
// Returns the found file names without directory.
// With a cache, a directory is read on its first search only and later
// searches of it see that snapshot (for the patterns of one command line,
// expanded before anything is written).
struct DirectoryListings {
    struct Entry {
        std::string name, upper;  // as on disk, and upper-cased
        unsigned char type = 0;   // the directory's entry type (DT_*)
    };
    struct Listing {
        std::string dir;
        bool opened = false;
        std::vector<Entry> entries;  // names beginning with "." left out
    };
    std::vector<Listing> dirs;
};
using NameFilter = bool (*)(const char* name, const char* pattern);
std::vector<std::string> findFiles(const char* pattern, NameFilter filter,
                                   DirectoryListings* cache = nullptr);

struct FileStatus {
    uint64_t size = 0;
    int64_t modified = 0;  // seconds since 1970
};
bool fileStatus(const char* dosName, FileStatus* out);
bool setFileTimes(const char* dosName, int64_t accessed, int64_t modified);
bool setHostFileTimes(const std::string& host, int64_t accessed, int64_t modified);  // a path hostPath gave

// rename(2): atomically replaces an existing destination.
bool renameFile(const char* from, const char* to);
// Renames only when the destination does not exist (link + unlink, or
// renameat2 with RENAME_NOREPLACE).
bool renameNoReplace(const char* from, const char* to);
bool removeFile(const char* dosName);
bool syncFile(int fd);  // fsync
// Starts writing a range of a file to disk and returns at once (a hint: the
// later syncFile then has less to wait for). Does nothing where the system
// has no such call.
void startWriteback(int fd, uint64_t offset, uint64_t length);

// Linux extras with their POSIX fallbacks (extras.cpp; the fallbacks are
// built off Linux and with ZR_POSIX_ONLY).
// renameat2 RENAME_NOREPLACE on host paths: 1 renamed, 0 failed (errno set,
// EEXIST when the destination exists), -1 no such call here or on this file
// system (the caller falls back to link + unlink).
int renameNoReplaceAtomic(const char* src, const char* dst);
// sync_file_range(SYNC_FILE_RANGE_WRITE); nothing under POSIX.
void writebackHint(int fd, uint64_t offset, uint64_t length);
// A file without a name in directory (O_TMPFILE), or -1 where there is none:
// the caller then makes a named file and removes the name.
int openUnnamedFile(const char* directory);
// The CPUs this process may run on (its affinity mask); under POSIX the
// processors online.
int usableCpuCount();

// One key without echo: raw mode on a terminal, one byte from a pipe or file.
// At the end of input (or on an error) it returns 'q'.
int readKey();

// Installs handler for SIGINT, SIGTERM and SIGHUP. The handler runs in signal
// context: it may use only async-signal-safe calls.
void installInterruptHandler(void (*handler)(int));
// Blocks (true) or unblocks (false) the interrupt signals, for the few steps
// that must not be cut in half.
void blockInterrupts(bool block);

struct CalendarTime {
    int year, month, day, hour, minute, second;  // month 1..12
};
CalendarTime localCalendar(int64_t seconds);

}  // namespace zr::platform
