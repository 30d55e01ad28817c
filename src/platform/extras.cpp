// The Linux extras the platform layer uses, each beside its POSIX.1-2008
// fallback. Which one is built is decided at build time: the extra on Linux,
// the fallback elsewhere (macOS, the BSDs) and in a ZR_POSIX_ONLY build, so
// that the fallbacks can be tested on Linux too.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#if defined(__linux__) && !defined(ZR_POSIX_ONLY)
#define ZR_LINUX_EXTRAS 1
#include <sched.h>
#endif

#include "platform/platform.h"

namespace zr::platform {

int renameNoReplaceAtomic(const char* src, const char* dst) {
#ifdef ZR_LINUX_EXTRAS
    if (::renameat2(AT_FDCWD, src, AT_FDCWD, dst, RENAME_NOREPLACE) == 0) return 1;
    if (errno != EINVAL && errno != ENOSYS) return 0;  // EEXIST among them
#else
    (void)src;
    (void)dst;
#endif
    return -1;
}

void writebackHint(int fd, uint64_t offset, uint64_t length) {
#ifdef ZR_LINUX_EXTRAS
    ::sync_file_range(fd, (off64_t)offset, (off64_t)length, SYNC_FILE_RANGE_WRITE);
#else
    // POSIX has no such hint: the later fsync does all the work.
    (void)fd;
    (void)offset;
    (void)length;
#endif
}

int openUnnamedFile(const char* directory) {
#if defined(ZR_LINUX_EXTRAS) && defined(O_TMPFILE)
    return ::open(directory, O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
#else
    (void)directory;
    errno = ENOTSUP;
    return -1;
#endif
}

int usableCpuCount() {
#ifdef ZR_LINUX_EXTRAS
    // cpu_set_t holds 1024 CPUs; larger machines need a larger mask.
    for (int cpus = CPU_SETSIZE; cpus <= (1 << 16); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (!set) return 1;
        const size_t size = CPU_ALLOC_SIZE(cpus);
        const int got = sched_getaffinity(0, size, set);
        const int count = got == 0 ? CPU_COUNT_S(size, set) : 0;
        const int error = errno;
        CPU_FREE(set);
        if (got == 0) return count > 0 ? count : 1;
        if (error != EINVAL) return 1;
    }
    return 1;
#else
    // The processors online (not the process's affinity, which POSIX
    // cannot ask).
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? (int)(n < 4096 ? n : 4096) : 1;
#endif
}

}  // namespace zr::platform
