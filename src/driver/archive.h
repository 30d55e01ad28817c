// The archive format: a sequence of entries, each a header and its packed
// data, closed by a single zero byte. No archive header, no index.
//
//   offset  size  field
//   0       1     name length L (1..255; 0 is the end marker)
//   1       L     name, upper case, no terminator
//   1+L     1     version, written as 0
//   2+L     4     method tag, e.g. "0CPY"
//   6+L     4     originalSize   (little-endian, unsigned)
//   10+L    4     packedSize
//   14+L    4     dateTime       (seconds since 1970)
//   18+L    4     crc            (CRC-32 of the source file)
//   22+L    ...   packedSize bytes of data
#pragma once

#include <cstdint>

#include "stream/stream.h"

namespace zr {

// The tag of each method number, the one list of them.
inline constexpr char methodTag[10][5] = {"0CPY", "1DIF", "2SLP", "3NLP", "4ALP",
                                          "5ELP", "6___", "7___", "8___", "9___"};

// Reads one header into reader's entry fields (name upper-cased, method,
// originalSize, packedSize, dateTime, crc). Returns 1 after a header, 0 at
// the end marker or where the archive simply ends. When nameLength is given
// it receives L, which differs from strlen(name) when the name holds a NUL.
// Corrupt, cut short or newer headers end the run through fatalError.
int readEntryHeader(Stream& reader, int* nameLength = nullptr);

// Writes the L + 22 header bytes from entry's fields at out's position.
// Write failures latch in out and surface when it is closed.
void writeEntryHeader(const Stream& entry, Stream& out);

// Writes the header and copies packedSize data bytes through ioBuffer. The
// header of a method 0 to 5 is normalised (upper case, version 0); that of a
// method this version does not know (6 to 9) is the one just read by
// readEntryHeader from this reader, byte for byte, name case, version byte
// and tag included. A short read ends the run
// with "\nError: Disk read error.\n", a failed write with
// "\nError: Disk write error.\n".
void copyEntry(Stream& reader, Stream& out);

// Moves the reader past the entry's packed data.
void skipEntry(Stream& reader);

void writeEndMarker(Stream& out);

}  // namespace zr
