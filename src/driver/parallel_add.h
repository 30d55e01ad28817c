// Packing the new files of a on all cores, over the worker pool: the archive
// and every printed byte are those of a one-core run.
#pragma once

#include <cstdint>

namespace zr::parallel {

// addNewFiles with the given number of workers (> 1): every selection
// element is packed by a worker into an unnamed scratch file, exactly as
// addFile would pack it, with its printed text kept; then, in selection
// order, the calling thread prints the duplicate warnings and each file's
// text and copies its entry into the temporary archive. A file whose worker
// failed (a fatal error, a write error, an exception) or whose copy into the
// temporary archive failed ends the parallel part: the workers are stopped,
// their scratch files closed, and that file and all later ones are added by
// the one-core path, which then prints and ends the run as a one-core run
// would. Level 0, and a selection with fewer than two files to pack, take
// the one-core path from the start. Returns the number of files packed.
int64_t addNewFiles(int workers);

}  // namespace zr::parallel
