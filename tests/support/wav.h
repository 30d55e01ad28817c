// WAV file builders for tests: PCM files of any width and channel count,
// with extra chunks before or after the data, written to bytes or to disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zrtest {

using Bytes = std::vector<uint8_t>;

struct Chunk {
    std::string id;  // four characters
    Bytes data;
};

struct WavShape {
    int bitsPerSample = 16;  // 8 and 16 are packed; others are stored
    int channels = 2;
    int sampleRate = 44100;
    int formatTag = 1;              // 1 = PCM
    int fmtExtra = 0;               // extra bytes in the fmt chunk (18-byte chunk: 2)
    std::vector<Chunk> before;      // chunks between "fmt " and "data"
    std::vector<Chunk> after;       // chunks after "data" (coded as samples)
    int64_t dataSizeOverride = -1;  // lie in the data chunk's size field
};

// Interleaved samples: for 8-bit the signed value -128..127 (stored +128),
// for 16-bit the signed value. samples.size() should be frames * channels.
Bytes makeWav(const WavShape& shape, const std::vector<int32_t>& samples);
// Raw sample bytes appended after the data chunk header (for odd sizes).
Bytes makeWavRaw(const WavShape& shape, const Bytes& sampleBytes);

void writeFile(const std::string& path, const Bytes& bytes);
Bytes readFile(const std::string& path);

// A fresh empty directory under the system temp dir, removed by the destructor.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const { return path + "/" + name; }
};

}  // namespace zrtest
