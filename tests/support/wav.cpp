// WAV builders and file helpers of the tests.
#include "support/wav.h"

#ifdef _WIN32
#include <random>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace zrtest {

namespace {

// Low byte first, whatever the host's byte order; bits above the sixteenth are dropped.
void put16(Bytes& b, uint32_t v) {
    b.push_back((uint8_t)v);
    b.push_back((uint8_t)(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
// Exactly four bytes: a shorter id is padded with spaces, a longer one cut, so the fields after it
// keep their offsets.
void putId(Bytes& b, const std::string& id) {
    for (int i = 0; i < 4; ++i) b.push_back(i < (int)id.size() ? (uint8_t)id[i] : ' ');
}

}  // namespace

Bytes makeWavRaw(const WavShape& shape, const Bytes& data) {
    Bytes b;
    putId(b, "RIFF");
    put32(b, 0);  // patched below
    putId(b, "WAVE");
    putId(b, "fmt ");
    put32(b, 16 + shape.fmtExtra);
    put16(b, shape.formatTag);
    put16(b, shape.channels);
    put32(b, shape.sampleRate);
    // Bytes per frame, with the sample width rounded up to whole bytes: 12-bit stereo gives 4.
    int align = shape.channels * ((shape.bitsPerSample + 7) / 8);
    put32(b, shape.sampleRate * align);
    put16(b, align);
    put16(b, shape.bitsPerSample);
    for (int i = 0; i < shape.fmtExtra; ++i) b.push_back(0);
    for (const Chunk& c : shape.before) {
        putId(b, c.id);
        put32(b, (uint32_t)c.data.size());
        b.insert(b.end(), c.data.begin(), c.data.end());
    }
    putId(b, "data");
    // An override changes only this field; the bytes written and the RIFF size still follow the
    // real data. 0 is a valid override, so negative means none.
    put32(b, shape.dataSizeOverride >= 0 ? (uint32_t)shape.dataSizeOverride : (uint32_t)data.size());
    b.insert(b.end(), data.begin(), data.end());
    for (const Chunk& c : shape.after) {
        putId(b, c.id);
        put32(b, (uint32_t)c.data.size());
        b.insert(b.end(), c.data.begin(), c.data.end());
    }
    // Taken once the trailing chunks are in. The RIFF size leaves out its own 8-byte header: a
    // default shape with 4 data bytes makes 48 bytes and stores 40.
    uint32_t riff = (uint32_t)b.size() - 8;
    b[4] = (uint8_t)riff;
    b[5] = (uint8_t)(riff >> 8);
    b[6] = (uint8_t)(riff >> 16);
    b[7] = (uint8_t)(riff >> 24);
    return b;
}

Bytes makeWav(const WavShape& shape, const std::vector<int32_t>& samples) {
    Bytes data;
    for (int32_t s : samples) {
        if (shape.bitsPerSample == 8) {
            // 8-bit WAV samples are unsigned: -128 is stored as 0, 0 as 128, 127 as 255.
            data.push_back((uint8_t)(s + 128));
        } else {
            put16(data, (uint32_t)s & 0xFFFF);
        }
    }
    return makeWavRaw(shape, data);
}

void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) throw std::runtime_error("cannot write " + path);
    f.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
}

Bytes readFile(const std::string& path) {
    // Binary mode, since text mode on Windows would translate line ends and stop at a Ctrl-Z byte.
    // An empty file gives empty bytes; one that cannot be opened throws.
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TempDir::TempDir() {
#ifdef _WIN32
    std::random_device seed;
    std::mt19937_64 rng(((uint64_t)seed() << 32) ^ seed());
    for (int tries = 0; tries < 100; ++tries) {
        const std::filesystem::path p = std::filesystem::temp_directory_path() /
                                        ("zrtest." + std::to_string(rng() % 1000000000));
        std::error_code ec;
        // False without an error if the directory already exists, so one made by someone else is
        // never adopted; another name is tried instead, up to 100 in all.
        if (std::filesystem::create_directory(p, ec)) {
            // Forward slashes, to match the separator file() adds.
            path = p.generic_string();
            return;
        }
    }
    throw std::runtime_error("no temporary directory");
#else
    std::string tmpl = (std::filesystem::temp_directory_path() / "zrtest.XXXXXX").string();
    // mkdtemp replaces the X's in place, so the string must be writable and holds the real name
    // afterwards.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
#endif
}

TempDir::~TempDir() {
    std::error_code ec;
#ifdef _WIN32
    // Windows removes no read-only file: the attribute goes first.
    for (const auto& e : std::filesystem::recursive_directory_iterator(path, ec))
        if (e.is_regular_file(ec))
            std::filesystem::permissions(e.path(), std::filesystem::perms::owner_write,
                                         std::filesystem::perm_options::add, ec);
#endif
    // The error code form does not throw a failed removal out of the destructor; what could not be
    // removed stays behind.
    std::filesystem::remove_all(path, ec);
}

}  // namespace zrtest
