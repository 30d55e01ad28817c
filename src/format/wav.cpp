// RIFF WAVE header recognition and pass-through.
//
//   "RIFF" size "WAVE" { id size contents }...   ids compared as four bytes,
//   sizes little-endian and signed; no pad byte after odd-sized chunks.
#include "format/wav.h"

#include <cstring>

namespace zr {

namespace {

constexpr int kPiece = 20;  // header contents move in pieces of at most 20 bytes

int32_t le32(const uint8_t* b) {
    return (int32_t)((uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24);
}

// Reads up to four bytes into a zeroed id; returns the count read (0 at the end).
int64_t readId(Stream& s, uint8_t id[4]) {
    std::memset(id, 0, 4);
    return readBytes(s, id, 4);
}

bool isId(const uint8_t id[4], const char* text) { return std::memcmp(id, text, 4) == 0; }

// Reads n raw bytes (missing ones stay zero), writes the bytes read. Returns
// the count read.
int64_t copyRaw(Stream& from, Stream& to, uint8_t* bytes, size_t n) {
    std::memset(bytes, 0, n);
    int64_t got = readBytes(from, bytes, n);
    if (got > 0) writeBytes(to, bytes, (size_t)got);
    return got;
}

// Copies n content bytes (nothing for n <= 0) in pieces of at most 20 bytes.
void copyContents(Stream& from, Stream& to, int32_t n) {
    uint8_t piece[kPiece];
    while (n > 0) {
        int want = n < kPiece ? (int)n : kPiece;
        int64_t got = copyRaw(from, to, piece, (size_t)want);
        if (got <= 0) return;  // the data ended: the next id read reports it
        n -= (int32_t)got;
    }
}

// Reads a 16-bit field (missing bytes zero); returns the count read.
int64_t readField(Stream& s, uint8_t field[2]) {
    field[0] = field[1] = 0;
    return readBytes(s, field, 2);
}

int32_t copySize(Stream& from, Stream& to) {
    uint8_t b[4];
    copyRaw(from, to, b, 4);
    return le32(b);
}

}  // namespace

namespace {

// The bytes isPcmWav may look at: the stream, up to a limit.
struct Window {
    Stream& s;
    uint64_t left;

    int64_t read(void* dest, size_t n) {
        if (n > left) n = (size_t)left;
        if (n == 0) return 0;
        int64_t got = readBytes(s, dest, n);
        if (got > 0) left -= (uint64_t)got;
        return got;
    }
    // A little-endian field; missing bytes read as zero.
    int32_t field(int n) {
        uint8_t b[4] = {};
        read(b, (size_t)n);
        return n == 2 ? (int16_t)(b[0] | b[1] << 8) : le32(b);
    }
    bool id(uint8_t out[4]) {
        std::memset(out, 0, 4);
        return read(out, 4) > 0;
    }
    void skip(int32_t n) {
        if (n <= 0) return;
        if ((uint64_t)n >= left) {
            left = 0;  // past the window: nothing more is read
            return;
        }
        seekStream(s, n, 1);
        left -= (uint64_t)n;
    }
};

}  // namespace

bool isPcmWav(Stream& s, uint64_t limit) {
    Window w{s, limit};
    uint8_t id[4];
    if (!w.id(id) || !isId(id, "RIFF")) return false;
    uint8_t head[8] = {};
    if (w.read(head, 8) != 8 || !isId(head + 4, "WAVE")) return false;
    for (;;) {
        if (!w.id(id)) return false;
        if (isId(id, "fmt ")) break;
        w.skip(w.field(4));
    }
    int32_t n = w.field(4);
    if (w.field(2) != 1) return false;
    s.channels = w.field(2);
    if (s.channels != 1 && s.channels != 2) return false;
    s.sampleRate = w.field(4);
    w.skip(6);
    int32_t bits = w.field(2);
    if (bits == 8) {
        s.sampleWidth = 1;
    } else if (bits == 16) {
        s.sampleWidth = 2;
    } else {
        return false;
    }
    if (n > 16) w.skip(n - 16);
    for (;;) {
        if (!w.id(id)) return false;
        if (isId(id, "data")) {
            uint8_t size[4];
            return w.read(size, 4) > 0;
        }
        w.skip(w.field(4));
    }
}

bool copyWavHeader(Stream& source, Stream& destination) {
    uint8_t head[12];
    copyRaw(source, destination, head, sizeof head);
    uint8_t id[4];
    for (;;) {
        int64_t got = readId(source, id);
        if (got <= 0) return false;
        if (isId(id, "fmt ")) break;
        writeBytes(destination, id, (size_t)got);
        copyContents(source, destination, copySize(source, destination));
    }
    writeBytes(destination, id, 4);
    int32_t n = copySize(source, destination);
    uint8_t field[4];
    copyRaw(source, destination, field, 2);  // format tag, unchecked
    int64_t got = readField(source, field);
    if (got <= 0) return false;
    int32_t channels = (int16_t)(field[0] | field[1] << 8);
    if (channels != 1 && channels != 2) return false;
    destination.channels = channels;
    writeBytes(destination, field, (size_t)got);
    destination.sampleRate = copySize(source, destination);
    uint8_t skip[6];
    copyRaw(source, destination, skip, sizeof skip);
    got = readField(source, field);
    if (got <= 0) return false;
    int32_t bits = (int16_t)(field[0] | field[1] << 8);
    if (bits == 8) {
        destination.sampleWidth = 1;
    } else if (bits == 16) {
        destination.sampleWidth = 2;
    } else {
        return false;
    }
    writeBytes(destination, field, (size_t)got);
    if (n > 16) copyContents(source, destination, n - 16);
    for (;;) {
        got = readId(source, id);
        if (got <= 0) return false;
        writeBytes(destination, id, (size_t)got);
        if (isId(id, "data")) {
            copyRaw(source, destination, field, 4);
            return true;
        }
        copyContents(source, destination, copySize(source, destination));
    }
}

}  // namespace zr
