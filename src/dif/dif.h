// Method 1 ("1DIF"): blocks of 256 frames, four fixed predictors, Rice codes.
#pragma once

#include "stream/stream.h"

namespace zr {

// Packs the WAV source (at byte 0) into archive; failures end the run.
void difEncode(Stream& source, Stream& archive);
// Restores one entry into output (a file, or the null sink when testMode is 1).
void difDecode(Stream& archive, Stream& output, int testMode);

}  // namespace zr
