// What the program needs of the operating system, on POSIX or Windows:
// DOS-style names (both separators, case-insensitive lookup), directory
// search, file status and times, one key without echo, the interrupt
// signals, local time.
// Knows nothing of archives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace zr::platform {

// An open file: a descriptor on POSIX, a HANDLE on Windows; opaque above this
// layer. The default value is no file.
struct FileHandle {
    intptr_t value = -1;
    bool valid() const { return value != -1; }
};

// The host path for a DOS-style name: "\" becomes "/", and each component
// that names an existing file or directory is found case-insensitively
// (ASCII), the exact spelling first. Components that do not exist are kept
// as given, so a new file is created with the name as written.
std::string hostPath(const char* dosName);

// hostPath for the plain names (no separator, no drive, not "." or "..") of
// the current directory, for a run that creates many files there: the
// directory is read once and again only when its status (device, inode,
// size, change and modification times) shows a change this run did not
// report with noteCreated or noteOwnChange. Gives what hostPath gives.
// Each look-up and each note costs the same whatever the number of names.
struct NameSnapshot {
    bool valid = false;
    uint64_t dev = 0, ino = 0, size = 0;
    int64_t mtimeSec = 0, mtimeNsec = 0, ctimeSec = 0, ctimeNsec = 0;
    // upper-cased name -> its spellings on disk, in byte order
    std::unordered_map<std::string, std::vector<std::string>> names;
};
std::string hostPathOfPlainName(const char* name, NameSnapshot& snapshot);
// The caller has just created the file host (a plain name) in the current
// directory: added to the snapshot, whose status is taken again.
void noteCreated(NameSnapshot& snapshot, const std::string& host);
// The caller has changed the current directory without leaving a name the
// snapshot lacks (a temporary file made and removed again): only the status
// is taken again.
void noteOwnChange(NameSnapshot& snapshot);

bool fileExists(const char* dosName);          // can be opened for reading
bool isOpenableFile(const std::string& host);  // the same for a path hostPath gave

// What a host path names, from its status alone (links followed): a FIFO or
// a device is never opened to find out.
enum class FileKind { Missing, Regular, Directory, Other };
FileKind fileKind(const std::string& host);
bool isRegularFile(FileHandle f);  // an open file, by its status
// True when both host paths name one file (device and inode).
bool sameFile(const std::string& a, const std::string& b);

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
    // The file's identity (device or volume, and file number); two statuses
    // with the same identity are of one file. Filled by fileStatus(FileHandle).
    uint64_t device = 0, number = 0;
};
bool fileStatus(const char* dosName, FileStatus* out);
bool setFileTimes(const char* dosName, int64_t accessed, int64_t modified);

// Atomically replaces an existing destination (rename(2), MoveFileExW).
bool renameFile(const char* from, const char* to);
// Renames only when the destination does not exist (link + unlink, or
// renameat2 with RENAME_NOREPLACE).
bool renameNoReplace(const char* from, const char* to);
bool removeFile(const char* dosName);

// Output files that take their name only when whole (extraction): a new
// file is made beside the final name, written, given its mode and times and
// renamed over the name (renameHostFile), so a link at the name is
// replaced, never written through, and a failure leaves whatever held the
// name as it was.
// nameKind (below) tells what holds a name, a link not followed.
// Creates a new file "rqtmp<n>.OOO" (the first n free) in the directory of
// host, exclusively and without following a link, mode 0600. Returns it
// open for writing and sets temp to its path, or returns no file. With
// next, the search starts at *next, which is then set past the n taken: a
// caller that holds many of them open finds a free one at once.
FileHandle createTempBeside(const std::string& host, std::string* temp, unsigned* next = nullptr);
bool giveCreationMode(FileHandle f);  // the mode a plain creation gives: 0666 less the umask
bool setOpenFileTimes(FileHandle f, int64_t accessed, int64_t modified);  // futimens, SetFileTime
// Opens a regular file for reading without waiting on a FIFO or a device at
// the name. Returns it, or no file (a directory among them); special is set
// when the name holds a FIFO, a device or a socket.
FileHandle openRegularForReading(const std::string& host, bool* special);
// The name (links followed) holds a FIFO, a device or a socket.
bool isSpecialFile(const std::string& host);

// Updating an archive: the new archive is made beside the file the name
// stands for and renamed over it, under an advisory lock. Paths here are
// host paths (from hostPath).

// The path a name ends at: a symbolic link is followed, also when its
// target does not exist yet, up to 40 links; any other name is returned as
// it is. The new archive is written beside that path and renamed over it,
// so the link stays a link.
std::string resolveLinks(const std::string& host);
// The directory part of a host path through its last "/" ("" for a plain
// name: the current directory).
std::string hostDirectory(const std::string& host);

// An exclusive lock held for one update of an archive. On POSIX an
// advisory flock on the archive file itself, whose open description
// survives the rename that replaces its name, or, while no archive exists,
// on its directory. On Windows the file "rqlock.OOO" in the archive's
// directory, created exclusively (hidden) and deleted when closed, and the
// archive open for reading only. Closing releases it; the lock of a process
// also ends with the process.
struct UpdateLock {
    FileHandle archive;    // the archive, open for reading; none when there is none
    FileHandle directory;  // held while no archive exists (on Windows: always)
    UpdateLock() = default;
    UpdateLock(UpdateLock&& other) noexcept { *this = static_cast<UpdateLock&&>(other); }
    UpdateLock& operator=(UpdateLock&& other) noexcept;
    ~UpdateLock() { release(); }
    void release();
};
enum class LockResult {
    locked,       // lock.archive is the file now at the name, or there is none
    noDirectory,  // the directory the archive would be in does not exist
    unreadable,   // a regular file is at the name but cannot be opened, or links loop
};
// Locks the archive named host for an update, waiting for another holder
// (waiting() is called once before the first wait). After the lock, the
// file at the name (links followed again) must still be the locked one,
// else the newer one is locked. *target receives the resolved path. Where
// the file system has no flock the file is opened all the same, unlocked.
LockResult lockForUpdate(const std::string& host, UpdateLock& lock, std::string* target,
                         void (*waiting)());

// Called just before the new archive is renamed over the locked one: on
// Windows the archive is closed (an open file may not be replaceable there);
// on POSIX nothing, the lock stays with the open file.
void prepareReplacement(UpdateLock& lock);
// Creates host exclusively (O_CREAT|O_EXCL, never through a link), mode
// 0600, for writing. No file on failure; *taken tells whether something
// already held the name.
FileHandle createPrivateFile(const std::string& host, bool* taken);
// The process's file creation mask, read without changing it for long.
unsigned creationMask();
// Gives f the permission bits (0777) and, where the process may, the owner
// and group of the file like; with no file as like, the bits a plain
// creation would give (0666 less the mask). On Windows the read-only
// attribute of like, the one permission a file carries there.
void copyPermissions(FileHandle f, FileHandle like, unsigned mask);
// Makes the names of the directory (prefix as hostDirectory gives it)
// durable: fsync of the directory. False when it cannot be opened or synced.
// On Windows true: the file system journals the rename (and the
// MoveFileExW form is written through).
bool syncDirectory(const std::string& prefix);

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

// Installs handler for SIGINT, SIGTERM, SIGHUP and SIGQUIT, and ignores
// SIGPIPE and SIGXFSZ: a write to a closed pipe or past the file size limit
// then fails as an ordinary write error. The handler runs in signal
// context: it may use only async-signal-safe calls.
void installInterruptHandler(void (*handler)(int));
// Blocks (true) or unblocks (false) the interrupt signals, for the few steps
// that must not be cut in half.
void blockInterrupts(bool block);

struct CalendarTime {
    int year, month, day, hour, minute, second;  // month 1..12
};
CalendarTime localCalendar(int64_t seconds);

// ---- Services the rest of the program is to reach only through here ----
// Open files, the standard streams, processors, the arithmetic mode, names in
// the archive's code page and a few signal-safe forms. The POSIX forms are in
// posix_extra.cpp, the Windows forms in win32/.

enum class FileAccess {
    Read,       // an existing file (not a directory), for reading
    Write,      // created or emptied, for writing
    CreateNew,  // created for writing; fails when the name exists (also as a link)
    Scratch,    // created like CreateNew, for reading and writing; on Windows it
                // goes when closed (or when the process dies), on POSIX the
                // caller removes the name at once
};

// host: a path hostPath gave. These calls are async-signal-safe on POSIX
// (the interrupt handler's clean-up uses them), except openFile with a
// std::string, which is the char* form.
FileHandle openFile(const char* host, FileAccess access);
inline FileHandle openFile(const std::string& host, FileAccess access) {
    return openFile(host.c_str(), access);
}
// An unnamed file for reading and writing in the directory dir (a prefix as
// hostDirectory gives it, "" the current one), where the system has such
// files (Linux O_TMPFILE); else no file, and the caller uses
// FileAccess::Scratch.
FileHandle openUnnamedScratch(const std::string& dir);
// Up to n bytes: n, fewer only at the end of the file, 0 at the end, -1 on
// an error. Interrupted calls are retried.
int64_t readFile(FileHandle f, void* dest, size_t n);
// The same at offset, leaving the file position alone (pread).
int64_t readFileAt(FileHandle f, void* dest, size_t n, uint64_t offset);
// All n bytes, or false.
bool writeFile(FileHandle f, const void* src, size_t n);
// origin 0 start, 1 current position, 2 end: the new position, or -1.
int64_t seekFile(FileHandle f, int64_t offset, int origin);
bool setFileLength(FileHandle f, uint64_t length);
// False when the system reports an error on closing (data may be lost). The
// handle is gone in every case.
bool closeFile(FileHandle f);
inline void UpdateLock::release() {
    if (archive.valid()) closeFile(archive);
    if (directory.valid()) closeFile(directory);
    archive = directory = FileHandle{};
}
inline UpdateLock& UpdateLock::operator=(UpdateLock&& other) noexcept {
    if (this != &other) {
        release();
        archive = other.archive;
        directory = other.directory;
        other.archive = other.directory = FileHandle{};
    }
    return *this;
}
// A second handle on the same open file (it shares the position).
FileHandle duplicateFile(FileHandle f);
// A new handle for reading the file f is open on, with a position of its
// own (threads reading one file at different places), or no file where the
// system cannot give one.
FileHandle reopenForReading(FileHandle f);
// Size, modification time and identity of an open file.
bool fileStatus(FileHandle f, FileStatus* out);
// True when host names the open file f (the same device and file number).
bool isSameFile(FileHandle f, const std::string& host);
// Writes the file's data to disk (fsync, FlushFileBuffers).
bool syncFile(FileHandle f);
// Starts writing a range of a file to disk and returns at once (a hint: the
// later syncFile then has less to wait for). Does nothing where the system
// has no such call.
void startWriteback(FileHandle f, uint64_t offset, uint64_t length);

// What a host path names, without following a link.
enum class NameKind { Missing, File, Directory, Link, Other };
NameKind nameKind(const std::string& host);
// Size and time of a regular file (a link to one counts): false for anything else.
bool regularFileStatus(const std::string& host, FileStatus* out);
// Every name in a host directory but "." and "..", as on disk, unsorted.
// False when it cannot be read.
bool directoryNames(const std::string& host, std::vector<std::string>* out);

// On host paths, async-signal-safe on POSIX (the interrupt handler's
// clean-up uses them). renameHostFile atomically replaces whatever is at
// toHost (a link itself, not what it points to): rename(2), MoveFileExW
// with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH, first with the
// POSIX semantics the file system may offer, which replace a file that is
// open (the archive the run holds locked). Both replace or remove a
// read-only file as POSIX does (on Windows its attribute is taken off for
// that). errno is kept for the caller on POSIX.
bool renameHostFile(const char* fromHost, const char* toHost);
bool removeHostFile(const char* host);
bool setHostFileTimes(const char* host, int64_t accessed, int64_t modified);
// Writes the bytes to the error stream at once, past any buffering.
void writeErrorStream(const char* text, size_t n);
// Ends the process at once with status: no clean-up, no buffers flushed.
[[noreturn]] void exitNow(int status);

// Standard streams: 0 input, 1 output, 2 error.
bool isTerminal(int stream);

// Processors this process may run on (its affinity), at least 1.
int availableProcessors();
// Files the process may hold open at once; 0 when there is no small limit.
uint64_t openFileLimit();

// x87 arithmetic with a 64-bit mantissa on the calling thread, which the
// analysis of zr32 needs (Windows starts threads with a 53-bit mantissa).
// The Windows layer does this for every thread as it starts; elsewhere it
// is the system's default. Does nothing on processors without an x87.
void useExtendedPrecision();
// The mantissa bits the x87 of the calling thread rounds to (24, 53 or 64),
// 0 without an x87.
int extendedPrecisionBits();

// The program's arguments as names: argv as given on POSIX; on Windows the
// process's own command line as typed (no wildcard expanded), each argument
// in the code page of the archive's names, and standard output and error
// put into binary mode (lines end in LF, as on POSIX). Another vector (a
// test running the driver) is taken as it is. Call once at program start.
std::vector<std::string> programArguments(int argc, char** argv);
// Entry names are stored as DOS wrote them, in OEM code page 437. On POSIX
// the bytes are kept as they are and every name is representable. On Windows
// the layer converts names to and from UTF-16 with that code page; a file
// whose name has a character the code page lacks is found with "?" in its
// place (a character no Windows name holds), and this answers false for it.
// The driver calls it on each name the directory search returns, before the
// name goes into the selection.
bool isRepresentableName(const char* name);
// True when a plain name (no separator) reaches a file of that name in the
// current directory. Always on POSIX. Not on Windows for a device (CON, PRN,
// AUX, NUL, COM0..COM9, LPT0..LPT9, CONIN$, CONOUT$, with any extension),
// for a name with one of < > " | ? *, or for one that ends in a dot or a
// blank (which the system drops, reaching another file). The driver calls
// it on each entry name before it extracts the entry.
bool isPlainFileName(const char* name);

}  // namespace zr::platform
