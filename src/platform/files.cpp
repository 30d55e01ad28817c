// File status, times, rename, remove and sync, addressed by DOS-style names.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace zr::platform {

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
    return setHostFileTimes(hostPath(dosName), accessed, modified);
}

bool setHostFileTimes(const std::string& host, int64_t accessed, int64_t modified) {
    struct timespec t[2];
    t[0].tv_sec = (time_t)accessed;
    t[0].tv_nsec = 0;
    t[1].tv_sec = (time_t)modified;
    t[1].tv_nsec = 0;
    return ::utimensat(AT_FDCWD, host.c_str(), t, 0) == 0;
}

bool renameFile(const char* from, const char* to) {
    return std::rename(hostPath(from).c_str(), hostPath(to).c_str()) == 0;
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

bool removeFile(const char* dosName) { return ::unlink(hostPath(dosName).c_str()) == 0; }

void startWriteback(int fd, uint64_t offset, uint64_t length) { writebackHint(fd, offset, length); }

bool syncFile(int fd) {
    int r;
    do {
        r = ::fsync(fd);
    } while (r != 0 && errno == EINTR);
    return r == 0;
}

}  // namespace zr::platform
