// The method table: for each method number 0..9 its tag, its encoder and its
// decoder. Methods 6..9 have neither.
#pragma once

#include "stream/stream.h"
#include "toolkit/encode_options.h"

namespace zr {

// Packs source (at byte 0, running CRC just reset, WAV fields and
// progressStep set) into archive at its current position, with the run's
// options. Methods 1 to 5 report a failure by throwing CodecError.
using Encoder = void (*)(Stream& source, Stream& archive, const EncodeOptions& options);
// Restores one entry from reader (at the entry's data) into output. A
// failure throws CodecError; the output is left as it is, for the caller to
// remove.
using Decoder = void (*)(Stream& reader, Stream& output);

struct Method {
    const char* tag;
    Encoder encode;  // nullptr: no method of this version
    Decoder decode;
    bool available;  // false while a codec is missing: such a level stores
};

// methods[m] for m in 0..9.
extern const Method methods[10];

}  // namespace zr
