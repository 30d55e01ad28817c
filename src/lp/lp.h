// Methods 2, 3 and 4 ("2SLP", "3NLP", "4ALP"): blocks of 570 frames, a fixed
// or quantised linear predictor of order up to maxOrder (2, 4 or 10).
#pragma once

#include "stream/stream.h"
#include "toolkit/encode_options.h"

namespace zr {

// Packs the WAV source (at byte 0, its sampleWidth, channels and progressStep
// set) into archive with the analysis in options.precision, helped by up to
// options.helpers threads. Throws CodecError (invalidData, diskWrite, outOfMemory).
void lpEncode(Stream& source, Stream& archive, int maxOrder, const EncodeOptions& options);
// Restores one entry of method 2, 3 or 4 from the archive (at the entry's
// packed data) into output, at most originalSize bytes. Throws CodecError
// (corruptData, unknownBlock, diskWrite, outOfMemory) and leaves output as it is.
void lpDecode(Stream& archive, Stream& output);

}  // namespace zr
