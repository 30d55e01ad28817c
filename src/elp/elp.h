// Method 5 ("5ELP"): eight priced predictors up to order 70 per block, with
// an optional arithmetic-coded form of the residuals.
#pragma once

#include "stream/stream.h"
#include "toolkit/encode_options.h"

namespace zr {

// Packs the WAV source (at byte 0, its sampleWidth, channels and progressStep
// set) into archive with the analysis in options.precision, helped by up to
// options.helpers threads. Throws CodecError (invalidData, diskWrite, outOfMemory).
void elpEncode(Stream& source, Stream& archive, const EncodeOptions& options);
// Restores one entry from the archive (at the entry's packed data) into
// output, at most originalSize bytes. Throws CodecError (corruptData,
// unknownBlock, diskWrite, outOfMemory) and leaves output as it is.
void elpDecode(Stream& archive, Stream& output);

}  // namespace zr
