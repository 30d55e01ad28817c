// Updating an archive (commands a and d): the new archive is written whole
// into a temporary file and only then takes the archive's name.
#pragma once

#include <cstdint>
#include <string>

#include "stream/stream.h"

namespace zr {

// The first free name "rqtmp<n>.OOO" (n = 0..999) in the directory prefix
// dir (empty: the current directory), free meaning no file, readable or
// not, has it. nullptr when all are taken. The result lives in a static
// buffer that the next call overwrites. Searching starts at n = from; *found
// receives the n of the result.
const char* newTempName(const std::string& dir = "", int from = 0, int* found = nullptr);

// Creates the temporary archive on the first free name, exclusively, and
// records it for the clean-up. Ends the run with
// "Error: Cannot open temp file.\n" when no name can be claimed.
void openTempArchive();

// Command a on an existing archive: keeps its time, moves it to the next
// free temporary name (never replacing a file) and records where it waits.
// Ends the run with "Error: Cannot rename file.\n" on failure.
void moveArchiveAside();

// True when the file now exists under to and no longer under from. Tries a
// rename first (replacing to when replace is set, else only when to does not
// exist; with replace, to is a host path used as given), then a copy
// through ioBuffer into a new file that is flushed to
// disk; with replace the copy is made beside to and renamed over it, so to
// is never left half written. The copy carries the current time.
bool renameOrCopy(const char* from, const char* to, bool replace);

// Cuts the file to length by copying its first length bytes to a new
// temporary name and renaming that over it. Returns 1 when the file is no
// longer than length afterwards (or could not be opened), 0 when it is
// unchanged. (The rename replaces atomically, so the file is never gone.)
int truncateFile(const char* name, uint64_t length);

// The end of a or d, with the command's count: the temporary archive
// becomes the archive (count > 0) or is discarded and a moved-aside archive
// goes back (count 0). Returns 0, or 1 when the run must end with status 1
// (its messages printed). Disk errors end the run through fatalError.
int finishTempArchive(int64_t count);

// Packs every selection element whose base name is not a duplicate of an
// earlier one; returns the number of files packed.
int64_t addNewFiles();

// Packs one file into the temporary archive; 1 when packed, 0 when skipped.
int addFile(const char* path, const char* verb);

// addFile's packing, printing and skipping, into out at its position (the
// temporary archive, or a worker's scratch file) with out left at the
// entry's end; the caller records the added name. 1 when packed, 0 when
// skipped (after a warning), kPackedWithWarning when packed but the file
// changed size while it was read (stored as read, with a warning). Either
// of the last two makes the caller note a troubled file. Touches no other
// state of the run, so workers may run it side by side.
constexpr int kPackedWithWarning = 2;
int packFile(const char* path, const char* verb, Stream& out);

// Method 0: copies source to out through ioBuffer in 4096-byte blocks,
// printing a "c" mark per progressStep bytes and a final one.
void storeFile(Stream& source, Stream& out);

}  // namespace zr
