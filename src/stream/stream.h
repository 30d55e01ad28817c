// Buffered byte stream over one file or the null sink, with a running CRC-32.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "stream/bit_sink.h"

namespace zr {

constexpr uint32_t kStreamBufferSize = 64000;  // every stream the program opens
constexpr size_t kIoBufferSize = 4096;

// A stream's bytes come from its file (read) or go to it (write).
enum class StreamMode { read, write };
// Whether the stream keeps the running CRC-32 of the bytes it moves.
enum class Crc { on, off };

// How openStream treats the name beyond the plain rules.
struct OpenFlags {
    bool literalName = false;     // write mode: "NULL" names a real file, not the sink
    bool exclusive = false;       // write mode: fail if the file exists (O_CREAT|O_EXCL)
    bool hostName = false;        // the name is a host path already (from hostPath)
    bool earlyWriteback = false;  // write mode: a file that will be synced; start
                                  // writing it to disk as it grows
};

// The buffer, the bit accumulator and the error latch are the BitSink's.
struct Stream : BitSink {
    platform::FileHandle file;  // no file for the null sink and once closed
    std::string path;           // the name the stream was opened with
    char name[256] = {};        // entry name, at most 255 characters
    uint32_t dateTime = 0;      // seconds since 1970 (unsigned: carries past 2038)
    uint32_t originalSize = 0;
    uint32_t packedSize = 0;
    int16_t method = 0;
    StreamMode mode = StreamMode::read;
    bool crcDisabled = false;
    uint32_t bufferLoaded = 0;  // read: bytes the last refill placed in buffer
    int32_t sampleWidth = 0;    // bytes per sample, 1 or 2
    int32_t channels = 0;
    int32_t sampleRate = 0;
    bool atEnd = false;          // a refill got no bytes
    uint32_t crc = 0xFFFFFFFFu;  // running CRC register, or an entry's stored CRC
    uint32_t progressStep = 0;
    uint64_t nullCount = 0;  // bytes the null sink absorbed
    bool nullSink = false;
    uint64_t filePos = 0;         // position of the open file (saves seek calls)
    bool earlyWriteback = false;  // see OpenFlags
    uint64_t writebackFrom = 0;   // start of the bytes written since the last hint
};

// Process-wide scratch for copies and the interleaved bytes of one block.
// Thread-local so that independent entries can be packed side by side.
extern thread_local uint8_t ioBuffer[kIoBufferSize];

// Opens name for reading or writing (creating or truncating).
// Names are resolved through the platform layer (both separators, existing
// files found case-insensitively). In write mode the exact name "NULL" gives
// the null sink unless flags.literalName is set. Returns nullptr on failure.
Stream* openStream(const char* name, StreamMode mode, Crc crc, uint32_t size, OpenFlags flags = {});
// The null sink without going through a name.
Stream* openNullSink(Crc crc, uint32_t size);
// A stream over a file opened by the caller (a scratch file without a
// name), at its start; the stream owns the file from here and closes it on
// failure. Returns nullptr on failure.
Stream* openStreamOnFile(platform::FileHandle file, StreamMode mode, Crc crc, uint32_t size);

// Write stream: flushes, then closes. True on success; the file is closed in
// every case. Safe to call on an already closed stream.
bool closeStream(Stream& s);
// Releases the record. Closes the file first if the caller did not.
void freeStream(Stream* s);

// Reads up to n bytes: n, fewer at the end, 0 once ended, -1 on a read error.
int64_t readBytes(Stream& s, void* dest, size_t n);
// False when a write-out failed (ioError latched).
bool writeBytes(Stream& s, const void* src, size_t n);
// Read stream: gives unconsumed bytes back to the file. Write stream: pads the
// pending bits to a byte and writes the buffer out. True on success.
bool flushStream(Stream& s);
// origin 0 start, 1 current logical position, 2 end. Resets the CRC register.
// Returns 0 on success, nonzero on failure: the result of the C library's
// seek, which callers and peers of this interface compare with 0.
int seekStream(Stream& s, int64_t offset, int origin);
// Logical byte position (write streams count started bytes of pending bits).
uint64_t tellStream(const Stream& s);
// Flushes, then returns the complement of the CRC register.
uint32_t finishCrc(Stream& s);
// True when the data has ended and no bits remain in the accumulator.
inline bool atEndOfData(const Stream& s) { return s.atEnd && s.bitCount == 0; }

uint32_t crc32Update(uint32_t crc, size_t n, const uint8_t* bytes);

}  // namespace zr
