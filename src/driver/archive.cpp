// Entry headers: reading with its checks, writing, copying and skipping.
#include "driver/archive.h"

#include <cstring>

#include "driver/fatal.h"
#include "stream/bits.h"

namespace zr {

namespace {

constexpr const char* kCorrupt = "Error: Corrupt ZR archive.\n";

// Reads exactly n bytes or ends the run: a header cut short is corrupt.
void readWhole(Stream& reader, void* dest, size_t n) {
    int64_t got = readBytes(reader, dest, n);
    if (got < 0) fatalError("\nError: Disk read error.\n");
    if ((size_t)got != n) fatalError(kCorrupt);
}

// The bytes of the last header read, per reader: an entry of a method this
// version does not know (6 to 9) is copied with them unchanged, so that its
// name, version byte and tag stay what the newer program wrote.
struct LastHeader {
    const Stream* reader = nullptr;
    uint8_t bytes[1 + 255 + 1 + 4 + 16];
    size_t length = 0;
};
thread_local LastHeader lastHeader;

// Built byte by byte, so the host's byte order does not matter: 10 27 00 00 (hex) gives 10000. The
// casts keep the top byte from being shifted into an int's sign bit.
uint32_t le32(const uint8_t* b) {
    return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
}

}  // namespace

int readEntryHeader(Stream& reader, int* nameLength) {
    uint8_t length = 0;
    int64_t got = readBytes(reader, &length, 1);
    if (got < 0) fatalError("\nError: Disk read error.\n");
    if (got == 0 || length == 0) return 0;  // end marker, or the archive just ends
    if (nameLength) *nameLength = length;

    readWhole(reader, reader.name, length);
    reader.name[length] = '\0';
    char rawName[256];
    std::memcpy(rawName, reader.name, length);
    for (int i = 0; i < length; ++i)
        if (reader.name[i] >= 'a' && reader.name[i] <= 'z') reader.name[i] -= 'a' - 'A';

    int8_t version = 0;
    readWhole(reader, &version, 1);
    if (version > 4) fatalError(kCorrupt);
    bool newer = version >= 1;

    char tag[4];
    readWhole(reader, tag, 4);
    int16_t method = (int16_t)((int8_t)tag[0] - '0');
    if (method < 0 || method > 9) fatalError(kCorrupt);
    if (method <= 5 && std::memcmp(tag, methodTag[method], 4) != 0) fatalError(kCorrupt);
    reader.method = method;

    uint8_t fields[16];
    readWhole(reader, fields, sizeof fields);
    reader.originalSize = le32(fields);
    reader.packedSize = le32(fields + 4);
    reader.dateTime = le32(fields + 8);
    reader.crc = le32(fields + 12);

    if (newer) fatalError("Error: Unsupported ZR archive.  Try a newer version of ZR.\n");
    LastHeader& last = lastHeader;
    last.reader = &reader;
    last.bytes[0] = length;
    std::memcpy(last.bytes + 1, rawName, length);
    last.bytes[1 + length] = (uint8_t)version;
    std::memcpy(last.bytes + 2 + length, tag, 4);
    std::memcpy(last.bytes + 6 + length, fields, sizeof fields);
    last.length = (size_t)length + 22;
    return 1;
}

void writeEntryHeader(const Stream& entry, Stream& out) {
    size_t length = std::strlen(entry.name);
    // Exactly enough for the longest name: 1 length byte, 255 name bytes, 1 version byte and 4 tag
    // bytes make 261.
    uint8_t head[256 + 5];
    head[0] = (uint8_t)length;
    std::memcpy(head + 1, entry.name, length);
    head[1 + length] = 0;  // version
    int method = entry.method >= 0 && entry.method <= 9 ? entry.method : 0;
    std::memcpy(head + 2 + length, methodTag[method], 4);
    writeBytes(out, head, length + 6);
    writeInt32(out, entry.originalSize);
    writeInt32(out, entry.packedSize);
    writeInt32(out, entry.dateTime);
    writeInt32(out, entry.crc);
}

void copyEntry(Stream& reader, Stream& out) {
    const LastHeader& last = lastHeader;
    if (reader.method >= 6 && last.reader == &reader) {
        writeBytes(out, last.bytes, last.length);
    } else {
        writeEntryHeader(reader, out);
    }
    uint32_t remaining = reader.packedSize;
    while (remaining > 0) {
        size_t n = remaining < kIoBufferSize ? remaining : kIoBufferSize;
        if (readBytes(reader, ioBuffer, n) != (int64_t)n) fatalError("\nError: Disk read error.\n");
        if (!writeBytes(out, ioBuffer, n)) fatalError("\nError: Disk write error.\n");
        remaining -= (uint32_t)n;
    }
}

void skipEntry(Stream& reader) { seekStream(reader, reader.packedSize, 1); }

// The zero stands where the next name length would be, which readEntryHeader takes as the end.
void writeEndMarker(Stream& out) {
    uint8_t zero = 0;
    writeBytes(out, &zero, 1);
}

}  // namespace zr
