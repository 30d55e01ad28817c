// Buffered streams: refill and write-out of the 64000-byte buffer, the
// running CRC-32 folded over each refill and write-out, and the null sink.
#include "stream/stream.h"

#include <cstring>
#include <new>

#include "platform/platform.h"
#include "stream/faults.h"

namespace zr {

// Bytes pass through one fixed buffer per stream: readBytes drains it and calls refill when it
// runs dry, while writeBytes and flushStream fill it and call writeOut. filePos follows the file's
// own offset, and tellStream corrects it by the bytes and bits still held in memory. A failed read
// or write-out latches ioError, which later flushes and the close report. A write stream needs
// closeStream or flushStream before freeStream, which releases memory without writing anything
// out.
thread_local uint8_t ioBuffer[kIoBufferSize];

constexpr uint64_t kWritebackStep = 16 * kStreamBufferSize;  // about 1 MB

namespace {

// One write of the whole block (the platform retries short writes).
bool writeAll(platform::FileHandle file, const uint8_t* p, size_t n) {
    // Asked once per block, before the platform is called, so the budget counts write-outs to
    // files; the null sink does not get here.
    if (injectedWriteFault()) return false;
    return platform::writeFile(file, p, n);
}

// Empties the buffer even when the write fails or an error is already latched, so callers find
// room again; the return value reports the latch. The CRC takes in the bytes in either case.
bool writeOut(Stream& s) {
    if (s.bufferCount == 0) return !s.ioError;
    if (!s.crcDisabled) s.crc = crc32Update(s.crc, s.bufferCount, s.buffer);
    if (s.nullSink) {
        s.nullCount += s.bufferCount;
    } else if (!s.ioError) {
        if (!s.file.valid() || !writeAll(s.file, s.buffer, s.bufferCount)) {
            s.ioError = true;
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
    return !s.ioError;
}

bool refill(Stream& s) {
    // One read of the whole buffer: fewer bytes only at the end of the file.
    const int64_t got = s.file.valid() ? platform::readFile(s.file, s.buffer, s.bufferSize) : 0;
    if (got < 0) {
        s.ioError = true;
        return false;
    }
    s.filePos += (uint64_t)got;
    if (got == 0) s.atEnd = true;
    // bufferCount falls as bytes are consumed while bufferLoaded stays, so their difference is the
    // offset of the next unread byte.
    s.bufferCount = s.bufferLoaded = (uint32_t)got;
    if (!s.crcDisabled && got > 0) s.crc = crc32Update(s.crc, (size_t)got, s.buffer);
    return true;
}

Stream* makeStream(StreamMode mode, Crc crc, uint32_t size) {
    Stream* s = new (std::nothrow) Stream;
    if (!s) return nullptr;
    // Rounds up to a multiple of 4: 5 gives 8, 64000 stays. Zero becomes 4, since with no room at
    // all writeBytes would loop without progress.
    uint32_t rounded = (size + 3u) & ~3u;
    if (rounded == 0) rounded = 4;
    s->buffer = new (std::nothrow) uint8_t[rounded];
    if (!s->buffer) {
        delete s;
        return nullptr;
    }
    s->bufferSize = rounded;
    s->mode = mode;
    s->crcDisabled = crc == Crc::off;
    return s;
}

}  // namespace

Stream* openStream(const char* name, StreamMode mode, Crc crc, uint32_t size, OpenFlags flags) {
    if (mode == StreamMode::write && !flags.literalName && std::strcmp(name, "NULL") == 0)
        return openNullSink(crc, size);
    std::string host = flags.hostName ? std::string(name) : platform::hostPath(name);
    // A directory is not a file here, as it is not one for DOS: openFile
    // refuses it.
    using platform::FileAccess;
    const FileAccess access = mode == StreamMode::read ? FileAccess::Read
                              : flags.exclusive        ? FileAccess::CreateNew
                                                       : FileAccess::Write;
    const platform::FileHandle file = platform::openFile(host, access);
    if (!file.valid()) return nullptr;
    Stream* s = makeStream(mode, crc, size);
    if (!s) {
        // No stream owns the handle yet, so it has to be closed here.
        platform::closeFile(file);
        return nullptr;
    }
    s->file = file;
    s->path = name;
    s->earlyWriteback = mode == StreamMode::write && flags.earlyWriteback;
    return s;
}

Stream* openNullSink(Crc crc, uint32_t size) {
    Stream* s = makeStream(StreamMode::write, crc, size);
    if (!s) return nullptr;
    s->nullSink = true;
    s->path = "NULL";
    return s;
}

Stream* openStreamOnFile(platform::FileHandle file, StreamMode mode, Crc crc, uint32_t size) {
    Stream* s = file.valid() ? makeStream(mode, crc, size) : nullptr;
    // seekFile returns the new position, so anything but 0 is a failure; 0 also matches the
    // filePos a new stream starts with.
    if (!s || platform::seekFile(file, 0, 0) != 0) {
        if (file.valid()) platform::closeFile(file);
        delete[](s ? s->buffer : nullptr);
        delete s;
        return nullptr;
    }
    s->file = file;
    return s;
}

bool closeStream(Stream& s) {
    if (s.nullSink) return true;
    if (!s.file.valid()) return false;
    bool ok = true;
    if (s.mode == StreamMode::write && !flushStream(s)) ok = false;
    // For a read stream, this is what reports an earlier failed refill.
    if (s.ioError) ok = false;
    if (!platform::closeFile(s.file)) ok = false;
    // Clearing the handle keeps a second closeStream or freeStream from closing it twice.
    s.file = {};
    return ok;
}

void freeStream(Stream* s) {
    if (!s) return;
    if (s->file.valid()) platform::closeFile(s->file);
    delete[] s->buffer;
    delete s;
}

int64_t readBytes(Stream& s, void* dest, size_t n) {
    if (s.atEnd) return 0;
    uint8_t* out = static_cast<uint8_t*>(dest);
    size_t total = 0;
    while (total < n) {
        size_t want = n - total;
        // With 64000 bytes loaded and 100 left, this points at offset 63900.
        const uint8_t* from = s.buffer + (s.bufferLoaded - s.bufferCount);
        if (s.bufferCount >= want) {
            std::memcpy(out + total, from, want);
            s.bufferCount -= (uint32_t)want;
            return (int64_t)n;
        }
        if (s.bufferCount) std::memcpy(out + total, from, s.bufferCount);
        total += s.bufferCount;
        s.bufferCount = 0;
        // Bytes already copied to dest by this call are not reported when the refill fails.
        if (!refill(s)) return -1;
        if (s.atEnd) return (int64_t)total;
    }
    return (int64_t)total;
}

bool writeBytes(Stream& s, const void* src, size_t n) {
    const uint8_t* in = static_cast<const uint8_t*>(src);
    while (n > 0) {
        size_t room = s.bufferSize - s.bufferCount;
        // Strictly less: a piece that exactly fills the buffer is written out at once, so a
        // successful call leaves at least one byte free.
        if (n < room) {
            std::memcpy(s.buffer + s.bufferCount, in, n);
            s.bufferCount += (uint32_t)n;
            return true;
        }
        std::memcpy(s.buffer + s.bufferCount, in, room);
        s.bufferCount += (uint32_t)room;
        in += room;
        n -= room;
        if (!writeOut(s)) return false;
    }
    return true;
}

bool flushStream(Stream& s) {
    if (s.ioError) return false;
    if (s.mode == StreamMode::read) {
        // Must be computed before the counts below are cleared, as it depends on them.
        uint64_t pos = tellStream(s);
        if (s.file.valid()) {
            if (platform::seekFile(s.file, (int64_t)pos, 0) < 0) return false;
        }
        s.filePos = pos;
        s.atEnd = false;
        s.bufferCount = 0;
        s.bufferLoaded = 0;
        s.bitCount = 0;
        return true;
    }
    int pending = (s.bitCount + 7) / 8;
    if (pending > 0) {
        // After a write-out the whole buffer is free, and its minimum of 4 bytes holds the
        // accumulator's 32 bits.
        if (s.bufferSize - s.bufferCount < (uint32_t)pending && !writeOut(s)) return false;
        // Three pending bits 101 are shifted left by 5 and go out as 10100000; several bytes go
        // out highest first.
        uint32_t bits = s.bitBuffer << (pending * 8 - s.bitCount);  // pad with zeros
        for (int i = pending - 1; i >= 0; --i) s.buffer[s.bufferCount++] = (uint8_t)(bits >> (8 * i));
    }
    s.bitCount = 0;
    s.bitBuffer = 0;
    return writeOut(s);
}

uint64_t tellStream(const Stream& s) {
    // Whole unread bytes in the accumulator count as unconsumed: filePos 64000, 100 buffered bytes
    // and 17 bits give 64000 - 100 - 2 = 63898.
    if (s.mode == StreamMode::read) return s.filePos - s.bufferCount - (uint32_t)(s.bitCount / 8);
    uint64_t base = s.nullSink ? s.nullCount : s.filePos;
    return base + s.bufferCount + (uint32_t)((s.bitCount + 7) / 8);
}

int seekStream(Stream& s, int64_t offset, int origin) {
    const uint64_t logical = tellStream(s);  // before the flush drops the buffer
    int64_t target = 0;
    // Made absolute because the file's offset runs ahead of the reader: at logical position 100
    // with 64000 bytes read, +10 must lead to 110, not 64010.
    if (origin == 1) target = (int64_t)logical + offset;
    s.atEnd = false;
    s.crc = 0xFFFFFFFFu;
    if (s.mode == StreamMode::read) {
        // What the flush would do, but the one repositioning below serves
        // both: the buffer and the accumulator are dropped.
        s.bufferCount = 0;
        s.bufferLoaded = 0;
        s.bitCount = 0;
    } else {
        flushStream(s);
    }
    if (s.nullSink || !s.file.valid()) return -1;
    int64_t r;
    if (origin == 0) {
        r = platform::seekFile(s.file, offset, 0);
    } else if (origin == 1) {
        r = target < 0 ? -1 : platform::seekFile(s.file, target, 0);
    } else if (origin == 2) {
        r = platform::seekFile(s.file, offset, 2);
    } else {
        r = -1;
    }
    // The read buffer is already dropped, so without moving back the next refill would skip its
    // unread bytes.
    if (r < 0) {
        // Left where the flush would have left it: at the logical position.
        if (s.mode == StreamMode::read && platform::seekFile(s.file, (int64_t)logical, 0) >= 0)
            s.filePos = logical;
        return -1;
    }
    s.filePos = (uint64_t)r;
    s.bufferCount = 0;
    s.bufferLoaded = 0;
    return 0;
}

uint32_t finishCrc(Stream& s) {
    // Bytes enter the CRC only at write-out, so buffered bytes and padded bits must go out first.
    // On a read stream the register covers whole refills, including bytes not yet consumed.
    flushStream(s);
    return ~s.crc;
}

}  // namespace zr
