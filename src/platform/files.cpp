// File status, times, rename, remove and sync, addressed by DOS-style names.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace zr::platform {

// Follows symbolic links, so a link reports its target. A null out makes this a plain existence
// test, and on failure out is left untouched.
bool fileStatus(const char* dosName, FileStatus* out) {
    struct stat st;
    if (::stat(hostPath(dosName).c_str(), &st) != 0) return false;
    if (out) {
        out->size = (uint64_t)st.st_size;
        out->modified = (int64_t)st.st_mtime;
    }
    return true;
}

bool setFileTimes(const char* dosName, int64_t accessed, int64_t modified) {
    return setHostFileTimes(hostPath(dosName).c_str(), accessed, modified);
}

bool renameFile(const char* from, const char* to) {
    return renameHostFile(hostPath(from).c_str(), hostPath(to).c_str());
}

bool renameNoReplace(const char* from, const char* to) {
    std::string src = hostPath(from), dst = hostPath(to);
    const int atomic = renameNoReplaceAtomic(src.c_str(), dst.c_str());
    if (atomic >= 0) return atomic == 1;
    // Systems and file systems without an atomic no-replace rename: a hard
    // link fails on an existing destination, then the old name goes.
    if (::link(src.c_str(), dst.c_str()) != 0) return false;
    if (::unlink(src.c_str()) != 0) {
        ::unlink(dst.c_str());
        return false;
    }
    return true;
}

bool removeFile(const char* dosName) { return removeHostFile(hostPath(dosName).c_str()); }

void startWriteback(FileHandle f, uint64_t offset, uint64_t length) {
    writebackHint((int)f.value, offset, length);
}

bool syncFile(FileHandle f) {
    int r;
    do {
        r = ::fsync((int)f.value);
    } while (r != 0 && errno == EINTR);
    return r == 0;
}

std::string hostDirectory(const std::string& host) {
    size_t cut = host.rfind('/');
    return cut == std::string::npos ? std::string() : host.substr(0, cut + 1);
}

std::string resolveLinks(const std::string& host) {
    std::string path = host;
    for (int links = 0; links < 40; ++links) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        char text[PATH_MAX];
        ssize_t n = ::readlink(path.c_str(), text, sizeof text);
        if (n <= 0 || (size_t)n >= sizeof text) return path;
        std::string next(text, (size_t)n);
        path = next[0] == '/' ? next : hostDirectory(path) + next;
    }
    return path;
}

namespace {

void closeIfOpen(FileHandle& f) {
    if (f.valid()) closeFile(f);
    f = FileHandle{};
}

FileHandle handleOf(int fd) { return FileHandle{fd < 0 ? -1 : (intptr_t)fd}; }

// Takes the exclusive lock, waiting when another process holds it. False
// when the file system has no such lock.
bool lockExclusive(int fd, void (*waiting)(), bool* waited) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (!*waited && waiting) waiting();
    *waited = true;
    for (;;) {
        if (::flock(fd, LOCK_EX) == 0) return true;
        if (errno != EINTR) return false;
    }
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

LockResult lockForUpdate(const std::string& host, UpdateLock& lock, std::string* target,
                         void (*waiting)()) {
    lock.release();
    bool waited = false;
    for (;;) {
        *target = resolveLinks(host);
        // O_NONBLOCK: a FIFO at the name must not hang the open.
        int fd = ::open(target->c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        struct stat held;
        if (fd < 0) {
            struct stat st;
            // Links in a loop lead to no file: never replace one of them.
            if (errno == ELOOP) return LockResult::unreadable;
            if (errno != ENOENT && ::stat(target->c_str(), &st) == 0 && S_ISREG(st.st_mode))
                return LockResult::unreadable;
        } else if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
            ::close(fd);  // a directory or a device: no archive to read
            fd = -1;
        }
        if (fd < 0) {
            if (lock.directory.valid()) return LockResult::locked;  // a new archive, made under the lock
            const std::string dir = hostDirectory(*target);
            int dirFd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dirFd < 0) {
                if (errno == ENOENT || errno == ENOTDIR) return LockResult::noDirectory;
                return LockResult::locked;  // a directory that cannot be read cannot be locked
            }
            if (!lockExclusive(dirFd, waiting, &waited)) {
                ::close(dirFd);
                return LockResult::locked;
            }
            lock.directory = handleOf(dirFd);
            continue;  // an archive may have been made while this run waited
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        if (!lockExclusive(fd, waiting, &waited)) {
            lock.archive = handleOf(fd);  // no flock here: read it all the same
            closeIfOpen(lock.directory);
            return LockResult::locked;
        }
        // The holder before this run may have replaced or removed the file.
        const std::string now = resolveLinks(host);
        struct stat st;
        if (now == *target && ::stat(now.c_str(), &st) == 0 && sameFile(st, held)) {
            lock.archive = handleOf(fd);
            closeIfOpen(lock.directory);
            return LockResult::locked;
        }
        ::close(fd);
    }
}

// The flock must outlive the rename: a run waiting on the old file would
// otherwise take it and read the archive this run replaces.
void prepareReplacement(UpdateLock&) {}

FileHandle createPrivateFile(const std::string& host, bool* taken) {
    const int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    *taken = fd < 0 && errno == EEXIST;
    return handleOf(fd);
}

unsigned creationMask() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return (unsigned)mask;
}

void copyPermissions(FileHandle f, FileHandle like, unsigned mask) {
    const int fd = (int)f.value;
    struct stat st;
    if (like.valid() && ::fstat((int)like.value, &st) == 0) {
        // Owner and group where the process may give them (errors mean it may
        // not), then the bits: a change of owner would clear set-id bits.
        if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
            int groupOnly = ::fchown(fd, (uid_t)-1, st.st_gid);  // a group the process is in
            (void)groupOnly;
        }
        ::fchmod(fd, st.st_mode & 0777);
        return;
    }
    ::fchmod(fd, (mode_t)(0666 & ~mask));
}

bool syncDirectory(const std::string& prefix) {
    FileHandle dir = handleOf(
        ::open(prefix.empty() ? "." : prefix.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return false;
    bool ok = syncFile(dir);
    closeFile(dir);
    return ok;
}

}  // namespace zr::platform
