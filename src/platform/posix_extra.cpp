// POSIX forms of the open-file, standard-stream, processor and arithmetic
// services (see the block of platform.h they belong to).
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace zr::platform {

namespace {

int fdOf(FileHandle f) { return (int)f.value; }
FileHandle handleOf(int fd) { return FileHandle{fd < 0 ? -1 : (intptr_t)fd}; }

}  // namespace

FileHandle openFile(const char* host, FileAccess access) {
    int fd = -1;
    switch (access) {
        case FileAccess::Read:
            // A FIFO swapped in for a file must not hang the open; regular
            // files read the same either way.
            fd = ::open(host, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (fd >= 0) {
                // A directory opens for reading here but holds no data.
                struct stat st;
                if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
                    ::close(fd);
                    fd = -1;
                }
            }
            break;
        case FileAccess::Write: fd = ::open(host, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); break;
        case FileAccess::CreateNew:
            fd = ::open(host, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            break;
        case FileAccess::Scratch: fd = ::open(host, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600); break;
    }
    return handleOf(fd);
}

FileHandle openUnnamedScratch(const std::string& dir) {
    return handleOf(openUnnamedFile(dir.empty() ? "." : dir.c_str()));
}

int64_t readFile(FileHandle f, void* dest, size_t n) {
    uint8_t* out = static_cast<uint8_t*>(dest);
    size_t total = 0;
    while (total < n) {
        ssize_t got = ::read(fdOf(f), out + total, n - total);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return total > 0 ? (int64_t)total : -1;
        if (got == 0) break;
        total += (size_t)got;
    }
    return (int64_t)total;
}

int64_t readFileAt(FileHandle f, void* dest, size_t n, uint64_t offset) {
    uint8_t* out = static_cast<uint8_t*>(dest);
    size_t total = 0;
    while (total < n) {
        ssize_t got = ::pread(fdOf(f), out + total, n - total, (off_t)(offset + total));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return total > 0 ? (int64_t)total : -1;
        if (got == 0) break;
        total += (size_t)got;
    }
    return (int64_t)total;
}

bool writeFile(FileHandle f, const void* src, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(src);
    while (n > 0) {
        ssize_t w = ::write(fdOf(f), p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= (size_t)w;
    }
    return true;
}

int64_t seekFile(FileHandle f, int64_t offset, int origin) {
    static const int whence[3] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (origin < 0 || origin > 2) return -1;
    off_t r = ::lseek(fdOf(f), (off_t)offset, whence[origin]);
    return r < 0 ? -1 : (int64_t)r;
}

bool setFileLength(FileHandle f, uint64_t length) {
    int r;
    do {
        r = ::ftruncate(fdOf(f), (off_t)length);
    } while (r != 0 && errno == EINTR);
    return r == 0;
}

bool closeFile(FileHandle f) {
    if (!f.valid()) return false;
    // After EINTR the descriptor is gone on Linux: never closed twice.
    return ::close(fdOf(f)) == 0;
}

FileHandle duplicateFile(FileHandle f) { return handleOf(::fcntl(fdOf(f), F_DUPFD_CLOEXEC, 0)); }

FileHandle reopenForReading(FileHandle f) {
    // Linux: the descriptor's entry in /proc opens the file itself, even
    // when its name has been replaced since. Elsewhere there is no such way.
    const std::string path = "/proc/self/fd/" + std::to_string(fdOf(f));
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return FileHandle{};
    struct stat a, b;
    if (::fstat(fdOf(f), &a) != 0 || ::fstat(fd, &b) != 0 || a.st_dev != b.st_dev ||
        a.st_ino != b.st_ino) {
        ::close(fd);
        return FileHandle{};
    }
    return handleOf(fd);
}

bool fileStatus(FileHandle f, FileStatus* out) {
    struct stat st;
    if (::fstat(fdOf(f), &st) != 0) return false;
    if (out) {
        out->size = (uint64_t)st.st_size;
        out->modified = (int64_t)st.st_mtime;
        out->device = (uint64_t)st.st_dev;
        out->number = (uint64_t)st.st_ino;
    }
    return true;
}

bool isSameFile(FileHandle f, const std::string& host) {
    struct stat a, b;
    return f.valid() && ::fstat(fdOf(f), &a) == 0 && ::stat(host.c_str(), &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool regularFileStatus(const std::string& host, FileStatus* out) {
    struct stat st;
    if (::stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (out) {
        out->size = (uint64_t)st.st_size;
        out->modified = (int64_t)st.st_mtime;
    }
    return true;
}

bool directoryNames(const std::string& host, std::vector<std::string>* out) {
    out->clear();
    DIR* d = ::opendir(host.empty() ? "." : host.c_str());
    if (!d) return false;
    while (const dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            out->push_back(e->d_name);
    ::closedir(d);
    return true;
}

bool renameHostFile(const char* fromHost, const char* toHost) { return ::rename(fromHost, toHost) == 0; }

bool removeHostFile(const char* host) { return ::unlink(host) == 0; }

bool setHostFileTimes(const char* host, int64_t accessed, int64_t modified) {
    struct timespec t[2];
    t[0].tv_sec = (time_t)accessed;
    t[0].tv_nsec = 0;
    t[1].tv_sec = (time_t)modified;
    t[1].tv_nsec = 0;
    return ::utimensat(AT_FDCWD, host, t, 0) == 0;
}

void writeErrorStream(const char* text, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(STDERR_FILENO, text, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        text += w;
        n -= (size_t)w;
    }
}

void exitNow(int status) { ::_exit(status); }

bool isTerminal(int stream) { return ::isatty(stream) == 1; }

int availableProcessors() { return usableCpuCount(); }

uint64_t openFileLimit() {
    struct rlimit files;
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return 0;
    return (uint64_t)files.rlim_cur;
}

std::vector<std::string> programArguments(int argc, char** argv) {
    std::vector<std::string> out;
    for (int i = 0; i < argc; ++i) out.push_back(argv[i] ? argv[i] : "");
    return out;
}

bool isRepresentableName(const char*) { return true; }

bool isPlainFileName(const char*) { return true; }

}  // namespace zr::platform
