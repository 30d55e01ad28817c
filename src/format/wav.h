// WAV recognition and the byte-for-byte copy of a WAV header, the first step
// of every codec.
#pragma once

#include <cstdint>

#include "stream/stream.h"

namespace zr {

// Reads s (open for reading, at the first byte of a file's bytes) as far as the
// 4-byte size of the "data" chunk. True when the bytes begin an 8- or 16-bit,
// mono or stereo PCM RIFF WAVE file; then s.channels, s.sampleRate and
// s.sampleWidth (1 or 2) describe it. Leaves s wherever the test stopped;
// callers seek back themselves. Seeks reset s's running CRC. It looks at no
// more than limit bytes (the listing gives an entry's packed size, so the
// test never reads on into the next entry).
bool isPcmWav(Stream& s, uint64_t limit = UINT64_MAX);

// Copies the header, from the first byte through the size field of the "data"
// chunk, from source to destination, every byte read written once in order.
// Returns true with destination.channels/sampleRate/sampleWidth set and source at
// the first sample byte; false when the header is unusable (channel count not 1 or
// 2, bits per sample not 8 or 16, or the data ended), after copying part of it.
bool copyWavHeader(Stream& source, Stream& destination);

}  // namespace zr
