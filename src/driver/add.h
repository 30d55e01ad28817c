// Adding files (command a): each new file packed into the temporary archive
// by its level's codec, or stored.
#pragma once

#include <cstdint>

#include "stream/stream.h"

namespace zr {

// Packs every selection element whose base name is not a duplicate of an
// earlier one; returns the number of files packed.
int64_t addNewFiles();

// Packs one file into the temporary archive, its codec helped by up to
// helpers threads (EncodeOptions::helpers); 1 when packed, 0 when skipped.
int addFile(const char* path, const char* verb, int helpers);

// addFile's packing, printing and skipping, into out at its position (the
// temporary archive, or a worker's scratch file) with out left at the
// entry's end; the caller records the added name. 1 when packed, 0 when
// skipped (after a warning), kPackedWithWarning when packed but the file
// changed size while it was read (stored as read, with a warning). Either
// of the last two makes the caller note a troubled file. Touches no other
// state of the run, so workers may run it side by side.
constexpr int kPackedWithWarning = 2;
int packFile(const char* path, const char* verb, Stream& out, int helpers);

}  // namespace zr
