// Output files that take their name only when whole, and reading a file
// without waiting on whatever else may sit at its name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace zr::platform {

namespace {

// Far more than any directory holds of them: a bound, not a limit anyone meets.
constexpr unsigned kTempTries = 1000000;

FileHandle handleOf(int fd) { return FileHandle{fd < 0 ? -1 : (intptr_t)fd}; }

}  // namespace

NameKind nameKind(const std::string& host) {
    struct stat st;
    if (::lstat(host.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? NameKind::Missing : NameKind::Other;
    if (S_ISREG(st.st_mode)) return NameKind::File;
    if (S_ISDIR(st.st_mode)) return NameKind::Directory;
    if (S_ISLNK(st.st_mode)) return NameKind::Link;
    return NameKind::Other;
}

FileHandle createTempBeside(const std::string& host, std::string* temp, unsigned* next) {
    const size_t slash = host.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : host.substr(0, slash + 1);
    for (unsigned n = next ? *next : 0; n < kTempTries; ++n) {
        std::string candidate = dir + "rqtmp" + std::to_string(n) + ".OOO";
        // O_EXCL also refuses a link at the name, dangling or not.
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            *temp = candidate;
            if (next) *next = n + 1;
            return handleOf(fd);
        }
        if (errno != EEXIST) return FileHandle{};
    }
    return FileHandle{};
}

bool giveCreationMode(FileHandle f) {
    // The umask can only be read by setting it; no other thread creates
    // files while an extraction runs.
    const mode_t mask = ::umask(077);
    ::umask(mask);
    return ::fchmod((int)f.value, 0666 & ~mask) == 0;
}

bool setOpenFileTimes(FileHandle f, int64_t accessed, int64_t modified) {
    struct timespec t[2];
    t[0].tv_sec = (time_t)accessed;
    t[0].tv_nsec = 0;
    t[1].tv_sec = (time_t)modified;
    t[1].tv_nsec = 0;
    return ::futimens((int)f.value, t) == 0;
}

FileHandle openRegularForReading(const std::string& host, bool* special) {
    *special = false;
    // Without O_NONBLOCK a FIFO would wait here for a writer, and some
    // devices for a carrier.
    int fd = ::open(host.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return FileHandle{};
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *special = !S_ISDIR(st.st_mode);
        ::close(fd);
        return FileHandle{};
    }
    // Reads of a regular file never wait anyway; the flag goes for clarity.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return handleOf(fd);
}

bool isSpecialFile(const std::string& host) {
    struct stat st;
    return ::stat(host.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

}  // namespace zr::platform
