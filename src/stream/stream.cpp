// Buffered streams: refill and write-out of the 64000-byte buffer, the
// running CRC-32 folded over each refill and write-out, and the null sink.
#include "stream/stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/platform.h"

namespace zr {

thread_local uint8_t ioBuffer[kIoBufferSize];

constexpr uint64_t kWritebackStep = 16 * kStreamBufferSize;  // about 1 MB

namespace {

std::atomic<uint64_t>* writeBudget() {
    static std::atomic<uint64_t> budget{0};
    return &budget;
}

thread_local ProgressSink tlSink = nullptr;
thread_local void* tlSinkContext = nullptr;

// One write(2) of the whole block, retried on short writes and EINTR.
bool writeAll(int fd, const uint8_t* p, size_t n) {
    std::atomic<uint64_t>& budget = *writeBudget();
    uint64_t b = budget.load(std::memory_order_relaxed);
    if (b != 0) {
        if (b == 1) return false;  // stays exhausted: every later write fails
        budget.store(b - 1, std::memory_order_relaxed);
    }
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (w == 0) return false;
        p += w;
        n -= (size_t)w;
    }
    return true;
}

int writeOut(Stream& s) {
    if (s.bufferCount == 0) return s.ioError ? 0 : 1;
    if (!s.crcDisabled) s.crc = crc32Update(s.crc, s.bufferCount, s.buffer);
    if (s.nullSink) {
        s.nullCount += s.bufferCount;
    } else if (!s.ioError) {
        if (s.file < 0 || !writeAll(s.file, s.buffer, s.bufferCount)) {
            s.ioError = 1;
        } else {
            s.filePos += s.bufferCount;
            // A file that will be synced goes to disk while it is written, so
            // the sync at its end waits for little more than the last steps.
            if (s.earlyWriteback && s.filePos >= s.writebackFrom + kWritebackStep) {
                platform::startWriteback(s.file, s.writebackFrom, s.filePos - s.writebackFrom);
                s.writebackFrom = s.filePos;
            }
        }
    }
    s.bufferCount = 0;
    return s.ioError ? 0 : 1;
}

int refill(Stream& s) {
    ssize_t got;
    do {
        got = s.file < 0 ? 0 : ::read(s.file, s.buffer, s.bufferSize);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        s.ioError = 1;
        return 0;
    }
    s.filePos += (uint64_t)got;
    if (got == 0) s.atEnd = 1;
    s.bufferCount = s.bufferLoaded = (uint32_t)got;
    if (!s.crcDisabled && got > 0) s.crc = crc32Update(s.crc, (size_t)got, s.buffer);
    return 1;
}

Stream* makeStream(int mode, int crcDisabled, uint32_t size) {
    if (mode != 0 && mode != 1) return nullptr;
    if (crcDisabled != 0 && crcDisabled != 1) return nullptr;
    Stream* s = new (std::nothrow) Stream;
    if (!s) return nullptr;
    uint32_t rounded = (size + 3u) & ~3u;
    if (rounded == 0) rounded = 4;
    s->buffer = new (std::nothrow) uint8_t[rounded];
    if (!s->buffer) {
        delete s;
        return nullptr;
    }
    s->bufferSize = rounded;
    s->mode = mode;
    s->crcDisabled = crcDisabled;
    return s;
}

}  // namespace

Stream* openStream(const char* name, int mode, int crcDisabled, uint32_t size, OpenFlags flags) {
    if (mode == 1 && !flags.literalName && std::strcmp(name, "NULL") == 0)
        return openNullSink(crcDisabled, size);
    if (mode != 0 && mode != 1) return nullptr;
    std::string host = flags.hostName ? std::string(name) : platform::hostPath(name);
    int fd;
    if (mode == 0) {
        // A FIFO swapped in for a file must not hang the open; regular
        // files read the same either way.
        fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } else {
        int how = O_WRONLY | O_CREAT | O_CLOEXEC | (flags.exclusive ? O_EXCL : O_TRUNC);
        fd = ::open(host.c_str(), how, 0666);
    }
    if (fd < 0) return nullptr;
    // A directory opens for reading on POSIX but holds no data; it is not a
    // file here, as it is not one for DOS.
    struct stat st;
    if (mode == 0 && (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
        ::close(fd);
        return nullptr;
    }
    Stream* s = makeStream(mode, crcDisabled, size);
    if (!s) {
        ::close(fd);
        return nullptr;
    }
    s->file = fd;
    s->path = name;
    s->earlyWriteback = mode == 1 && flags.earlyWriteback;
    return s;
}

Stream* openNullSink(int crcDisabled, uint32_t size) {
    Stream* s = makeStream(1, crcDisabled, size);
    if (!s) return nullptr;
    s->nullSink = 1;
    s->path = "NULL";
    return s;
}

Stream* openStreamOnFile(int fd, int mode, int crcDisabled, uint32_t size) {
    Stream* s = fd < 0 ? nullptr : makeStream(mode, crcDisabled, size);
    if (!s || ::lseek(fd, 0, SEEK_SET) != 0) {
        if (fd >= 0) ::close(fd);
        delete[] (s ? s->buffer : nullptr);
        delete s;
        return nullptr;
    }
    s->file = fd;
    return s;
}

int closeStream(Stream& s) {
    if (s.nullSink) return 1;
    if (s.file < 0) return 0;
    int ok = 1;
    if (s.mode == 1 && !flushStream(s)) ok = 0;
    if (s.ioError) ok = 0;
    if (::close(s.file) != 0) ok = 0;
    s.file = -1;
    return ok;
}

void freeStream(Stream* s) {
    if (!s) return;
    if (s->file >= 0) ::close(s->file);
    delete[] s->buffer;
    delete s;
}

int64_t readBytes(Stream& s, void* dest, size_t n) {
    if (s.atEnd) return 0;
    uint8_t* out = static_cast<uint8_t*>(dest);
    size_t total = 0;
    while (total < n) {
        size_t want = n - total;
        const uint8_t* from = s.buffer + (s.bufferLoaded - s.bufferCount);
        if (s.bufferCount >= want) {
            std::memcpy(out + total, from, want);
            s.bufferCount -= (uint32_t)want;
            return (int64_t)n;
        }
        if (s.bufferCount) std::memcpy(out + total, from, s.bufferCount);
        total += s.bufferCount;
        s.bufferCount = 0;
        if (!refill(s)) return -1;
        if (s.atEnd) return (int64_t)total;
    }
    return (int64_t)total;
}

int writeBytes(Stream& s, const void* src, size_t n) {
    const uint8_t* in = static_cast<const uint8_t*>(src);
    while (n > 0) {
        size_t room = s.bufferSize - s.bufferCount;
        if (n < room) {
            std::memcpy(s.buffer + s.bufferCount, in, n);
            s.bufferCount += (uint32_t)n;
            return 1;
        }
        std::memcpy(s.buffer + s.bufferCount, in, room);
        s.bufferCount += (uint32_t)room;
        in += room;
        n -= room;
        if (!writeOut(s)) return 0;
    }
    return 1;
}

int flushStream(Stream& s) {
    if (s.ioError) return 0;
    if (s.mode == 0) {
        uint64_t pos = tellStream(s);
        if (s.file >= 0) {
            if (::lseek(s.file, (off_t)pos, SEEK_SET) < 0) return 0;
        }
        s.filePos = pos;
        s.atEnd = 0;
        s.bufferCount = 0;
        s.bufferLoaded = 0;
        s.bitCount = 0;
        return 1;
    }
    int pending = (s.bitCount + 7) / 8;
    if (pending > 0) {
        if (s.bufferSize - s.bufferCount < (uint32_t)pending && !writeOut(s)) return 0;
        uint32_t bits = s.bitBuffer << (pending * 8 - s.bitCount);  // pad with zeros
        for (int i = pending - 1; i >= 0; --i) s.buffer[s.bufferCount++] = (uint8_t)(bits >> (8 * i));
    }
    s.bitCount = 0;
    s.bitBuffer = 0;
    return writeOut(s);
}

uint64_t tellStream(const Stream& s) {
    if (s.mode == 0) return s.filePos - s.bufferCount - (uint32_t)(s.bitCount / 8);
    uint64_t base = s.nullSink ? s.nullCount : s.filePos;
    return base + s.bufferCount + (uint32_t)((s.bitCount + 7) / 8);
}

int seekStream(Stream& s, int64_t offset, int origin) {
    const uint64_t logical = tellStream(s);  // before the flush drops the buffer
    int64_t target = 0;
    if (origin == 1) target = (int64_t)logical + offset;
    s.atEnd = 0;
    s.crc = 0xFFFFFFFFu;
    if (s.mode == 0) {
        // What the flush would do, but the one repositioning below serves
        // both: the buffer and the accumulator are dropped.
        s.bufferCount = 0;
        s.bufferLoaded = 0;
        s.bitCount = 0;
    } else {
        flushStream(s);
    }
    if (s.nullSink || s.file < 0) return -1;
    off_t r;
    if (origin == 0) {
        r = ::lseek(s.file, (off_t)offset, SEEK_SET);
    } else if (origin == 1) {
        r = target < 0 ? (off_t)-1 : ::lseek(s.file, (off_t)target, SEEK_SET);
    } else if (origin == 2) {
        r = ::lseek(s.file, (off_t)offset, SEEK_END);
    } else {
        r = -1;
    }
    if (r < 0) {
        // Left where the flush would have left it: at the logical position.
        if (s.mode == 0 && ::lseek(s.file, (off_t)logical, SEEK_SET) >= 0) s.filePos = logical;
        return -1;
    }
    s.filePos = (uint64_t)r;
    s.bufferCount = 0;
    s.bufferLoaded = 0;
    return 0;
}

uint32_t finishCrc(Stream& s) {
    flushStream(s);
    return ~s.crc;
}

namespace {

// Marks and text waiting for the error stream. The count is what a signal
// handler may write out: a byte is stored before the count takes it in.
char gMarks[4096];
volatile sig_atomic_t gMarkCount = 0;
bool gBufferMarks = false;

void writeMarks(int n) {
    const char* p = gMarks;
    while (n > 0) {
        ssize_t w = ::write(STDERR_FILENO, p, (size_t)n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= (int)w;
    }
}

}  // namespace

void emitProgress(char mark) {
    if (tlSink) {
        tlSink(tlSinkContext, mark);
    } else if (gBufferMarks) {
        if (gMarkCount == (sig_atomic_t)sizeof gMarks) flushProgressMarks();
        gMarks[gMarkCount] = mark;
        std::atomic_signal_fence(std::memory_order_release);
        gMarkCount = gMarkCount + 1;
    } else {
        std::fputc(mark, stderr);
    }
}

void emitErrorText(const char* text, size_t n) {
    if (!gBufferMarks) {
        std::fwrite(text, 1, n, stderr);
        return;
    }
    bool lineEnd = false;
    for (size_t i = 0; i < n; ++i) {
        if (gMarkCount == (sig_atomic_t)sizeof gMarks) flushProgressMarks();
        gMarks[gMarkCount] = text[i];
        std::atomic_signal_fence(std::memory_order_release);
        gMarkCount = gMarkCount + 1;
        lineEnd |= text[i] == '\n';
    }
    if (lineEnd) flushProgressMarks();
}

void bufferProgressMarks(bool on) {
    flushProgressMarks();
    gBufferMarks = on;
}

void flushProgressMarks() {
    const int n = (int)gMarkCount;
    if (n == 0) return;
    // Taken before the write: an interrupt now loses these marks rather
    // than printing them twice.
    gMarkCount = 0;
    std::fflush(stderr);
    writeMarks(n);
}

void flushProgressMarksFromSignal() {
    const int n = (int)gMarkCount;
    gMarkCount = 0;
    writeMarks(n);
}

void setProgressSink(ProgressSink sink, void* context) {
    tlSink = sink;
    tlSinkContext = context;
}

void failWritesAfter(uint64_t n) { writeBudget()->store(n == 0 ? 0 : n, std::memory_order_relaxed); }

}  // namespace zr
