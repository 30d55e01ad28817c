// Extracting (x, e) and testing (t) on all cores, over the worker pool: the
// files and every printed byte are those of a one-core run.
#pragma once

#include <cstdint>
#include <vector>

namespace zr::parallel {

// The walk of x and t over the archive from the reader's position to its
// end, with the given number of workers (> 1); what runCommand's loop does
// with extractEntry and skipEntry, with the selection elements marked in
// matched as isSelected marks them. Returns the entries restored with a
// good CRC and sets *headerStart to where the last header was read (the
// end marker's place, or the archive's end).
//
// Workers decode the selected entries side by side: t into the null sink,
// x into a temporary file beside the entry's name that the calling thread
// made. In archive order the calling thread then does what extractEntry
// does before and after the decoder (the name check, the overwrite
// question, the line with the marks kept from the worker, the verdict, the
// time and the name), so a question comes where a one-core run asks it and
// its answer acts as there. An entry that needs no decoder (unknown method,
// unsafe name) goes through extractEntry itself. An entry whose worker did
// not restore it cleanly (a fault, a CRC or size that does not match, a
// failed write, no temporary file), and an entry named like one of the
// temporary files, end the parallel part there: the workers are stopped,
// every temporary file of theirs is removed, and that entry goes through
// extractEntry, meeting what a one-core run meets; the workers start again
// behind it. Where no worker can have a reader of its own on the archive,
// the whole walk is the one-core one.
int64_t extractEntries(int workers, bool testMode, std::vector<char>* matched, uint64_t* headerStart);

}  // namespace zr::parallel
