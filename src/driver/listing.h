// The listing of command l, all on the output stream.
#pragma once

#include <cstdint>

#include "stream/stream.h"

namespace zr {

// The column titles and the rule of dashes.
void listHeader();

// One entry's line(s) from reader's fields just after readEntryHeader; adds
// to the run's totals. Looks into the packed data for the WAV format and
// leaves the reader at the start of the data.
void listEntry(Stream& reader);

// The closing rule and the totals line for count entries.
void listFooter(int64_t count);

}  // namespace zr
