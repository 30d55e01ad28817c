// Extracting (x, e) and testing (t) one entry.
#pragma once

#include "stream/stream.h"

namespace zr {

// Restores the entry whose header was just read into the run's archive
// reader: into a file of the entry's name (testMode 0), asking before
// whatever holds the name is replaced, or into the null sink (testMode 1).
// The file is written beside the name and takes it only when its CRC and
// its size match the header's. The entry name's length as stored
// (nameLength) reveals a NUL inside it. Returns 1 when the entry was
// restored with a matching CRC and size, else 0 (and, unless the user
// answered n, notes a troubled file). Leaves the reader just behind the
// entry's packed data. The answer q throws ExtractionAborted.
int extractEntry(int testMode, int nameLength);

}  // namespace zr
