// Helpers of the ELP tests: packing and unpacking through the codec entry
// points with real file streams, and a bit reader for checking items.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "stream/stream.h"
#include "toolkit/encode_options.h"
#include "support/wav.h"

namespace elptest {

using zrtest::Bytes;

// Packs a WAV file's bytes with elpEncode in the analysis precision; returns
// the packed data (header copy and item bits).
Bytes pack(const Bytes& wav, zr::LpcPrecision precision = zr::LpcPrecision::Extended);

struct Unpacked {
    Bytes restored;         // the output file (empty when it was removed)
    bool fileLeft = false;  // the output file exists after the call
    bool failed = false;    // the decoder threw CodecError
    std::string message;    // faultName of its fault
    std::string err;        // everything written to the error stream
};
// Restores packed data with elpDecode into a file or, toNullSink, into the
// null sink as testing does. originalSize as stored in the entry.
Unpacked unpack(const Bytes& packed, uint32_t originalSize, bool toNullSink = false);

// Runs write on a stream over a temporary file and returns the flushed bytes
// (the bit string padded to whole bytes). sampleWidth is set on the stream.
Bytes written(const std::function<void(zr::Stream&)>& write, int sampleWidth = 2);

// Reads a byte string most significant bit first.
struct BitReader {
    const Bytes& b;
    size_t pos = 0;  // in bits
    uint32_t get(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++pos) {
            uint32_t bit = pos / 8 < b.size() ? (b[pos / 8] >> (7 - pos % 8)) & 1 : 0;
            v = (v << 1) | bit;
        }
        return v;
    }
    uint32_t rice(int k) {
        uint32_t q = 0;
        while (get(1) == 0 && pos < 8 * b.size() + 64) ++q;
        return (q << k) | get(k);
    }
    int32_t srice(int k) {
        uint32_t c = rice(k);
        return (c & 1) ? (int32_t) ~(c >> 1) : (int32_t)(c >> 1);
    }
};

// Length of the WAV header that makeWav writes without extra chunks.
constexpr size_t kPlainHeader = 44;

}  // namespace elptest
