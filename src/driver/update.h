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

// Locks the archive for the update (waiting for another run that updates
// it), then creates the temporary archive exclusively, mode 0600, on the
// first free name in the directory of the file the archive's name ends at
// (links followed), and records it for the clean-up. Ends the run with
// "Error: Archive directory not found.\n" when that directory does not
// exist, "Error: Cannot read the archive.\n" when a file is at the name
// but cannot be read, and "Error: Cannot open temp file.\n" when no name
// can be claimed.
void openTempArchive();

// A reader of the archive locked by openTempArchive, at its start; nullptr
// when there is none (a new archive).
Stream* openLockedArchive();

// True when the open file is the archive being updated (a only: it is
// never packed into itself).
bool isUpdatedArchive(platform::FileHandle file);

// Cuts the temporary archive, flushed, to length (what a fall-back to the
// stored method left behind its logical end). Returns true when it is no
// longer than length afterwards, false when it could not be cut and is
// unchanged (its bytes behind the end marker are never read).
bool truncateFile(Stream& temp, uint64_t length);

// The end of a or d, with the command's count. With count > 0 the
// temporary archive is cut to its end, given the old archive's permissions
// (owner and group where the process may), synced and renamed over the
// file the archive's name ends at, and the directory synced; an archive
// that d left without entries is removed instead (when that fails: a
// warning, and the run ends with status 2). With count 0 the temporary
// archive is removed and the archive is untouched. Returns false when the
// run must end with status 1 (its messages printed). Disk errors end the
// run through fatalError.
bool finishTempArchive(int64_t count);

}  // namespace zr
