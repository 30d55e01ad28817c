// Benchmarks of the stream kernels: CRC-32, bit fields, Rice codes, frames.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "stream/bits.h"
#include "stream/stream.h"

namespace {

// 65536 is divisible by 8, so a pass at any field width is a whole number of bytes: width 1 gives
// 8192, width 7 gives 57344.
constexpr int kValues = 1 << 16;

// A scratch file that holds what a write benchmark produced, for reading.
struct ScratchFile {
    std::string path;
    ScratchFile() {
        // mkstemp creates the file and overwrites the X's with the name it chose, so the template
        // must be a writable array. The descriptor is closed at once because the benchmarks reopen
        // the file by path.
        char tmpl[] = "/tmp/zr_bench_XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd >= 0) ::close(fd);
        path = tmpl;
    }
    ~ScratchFile() { std::remove(path.c_str()); }
};

// The seed depends only on the width, so the write and the read benchmark of one width work on the
// same values in every run.
std::vector<uint32_t> randomFields(int width) {
    std::mt19937 rng(1234 + width);
    std::vector<uint32_t> v(kValues);
    for (auto& x : v) x = (uint32_t)rng() & zr::bitMask(width);
    return v;
}

// Folded residuals of a Laplacian-like source whose best Rice parameter is
// about k: |e| is geometric with mean 2^k.
std::vector<uint32_t> riceValues(int k) {
    std::mt19937 rng(99 + k);
    // A geometric distribution with success probability p has mean (1 - p) / p. With p = 1 / (1 +
    // 2^k) that is 2^k: k = 4 gives p = 1/17 and mean 16.
    std::geometric_distribution<uint32_t> mag(1.0 / (1.0 + std::ldexp(1.0, k)));
    std::vector<uint32_t> v(kValues);
    for (auto& x : v) {
        int32_t e = (int32_t)mag(rng);
        // The negative half is -e - 1 rather than -e, so that zero is not drawn from both sides: e
        // = 0 gives 0 or -1, e = 3 gives 3 or -4.
        x = zr::foldSigned((rng() & 1) ? e : -e - 1);
    }
    return v;
}

void BM_Crc32(benchmark::State& state) {
    std::vector<uint8_t> buf(zr::kStreamBufferSize);
    std::mt19937 rng(7);
    for (auto& b : buf) b = (uint8_t)rng();
    uint32_t crc = 0xFFFFFFFFu;
    for (auto _ : state) {
        // Each pass continues from the CRC of the pass before, so every call depends on the last
        // one and none can be dropped or merged.
        crc = zr::crc32Update(crc, buf.size(), buf.data());
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)buf.size());
}
BENCHMARK(BM_Crc32);

void BM_WriteBits(benchmark::State& state) {
    int width = (int)state.range(0);
    auto values = randomFields(width);
    zr::Stream* s = zr::openStream("NULL", zr::StreamMode::write, zr::Crc::off, zr::kStreamBufferSize);
    for (auto _ : state) {
        for (uint32_t v : values) zr::writeBits(*s, v, width);
        // Flushing inside the loop charges each pass for the output it buffered, instead of
        // leaving the tail to the next pass.
        zr::flushStream(*s);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * kValues * width / 8);
    zr::closeStream(*s);
    zr::freeStream(s);
}
BENCHMARK(BM_WriteBits)->Arg(1)->Arg(7)->Arg(16)->Arg(32);

void BM_ReadBits(benchmark::State& state) {
    int width = (int)state.range(0);
    auto values = randomFields(width);
    ScratchFile f;
    zr::Stream* w = zr::openStream(f.path.c_str(), zr::StreamMode::write, zr::Crc::off,
                                   zr::kStreamBufferSize);
    for (uint32_t v : values) zr::writeBits(*w, v, width);
    // The writer must be closed before the file is opened for reading, so that its buffered tail
    // is in the file. All of this runs before the timed loop.
    zr::closeStream(*w);
    zr::freeStream(w);
    zr::Stream* s = zr::openStream(f.path.c_str(), zr::StreamMode::read, zr::Crc::off,
                                   zr::kStreamBufferSize);
    uint32_t sum = 0;
    for (auto _ : state) {
        // Every pass starts again at the first field. Without the rewind the second pass would
        // begin where the file's fields end.
        zr::seekStream(*s, 0, 0);
        for (int i = 0; i < kValues; ++i) {
            uint32_t v;
            zr::readBits(*s, &v, width);
            sum += v;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * kValues * width / 8);
    zr::closeStream(*s);
    zr::freeStream(s);
}
BENCHMARK(BM_ReadBits)->Arg(1)->Arg(7)->Arg(16)->Arg(32);

// Length in bits of the Rice codes of all values: v >> k unary bits, one terminating bit and k low
// bits. For v = 37 and k = 4 that is 2 + 1 + 4 = 7. The parameter must be the one the values are
// written with, or the reported byte rate is off.
uint64_t riceBits(const std::vector<uint32_t>& values, int k) {
    uint64_t bits = 0;
    for (uint32_t v : values) bits += (v >> k) + k + 1;
    return bits;
}

void BM_WriteRice(benchmark::State& state) {
    int k = (int)state.range(0);
    auto values = riceValues(k);
    zr::Stream* s = zr::openStream("NULL", zr::StreamMode::write, zr::Crc::off, zr::kStreamBufferSize);
    for (auto _ : state) {
        // The magnitudes average 2^k, but folding the sign into the value takes one more bit,
        // hence the parameter k + 1 here and in the other Rice benchmarks.
        for (uint32_t v : values) zr::writeRice(*s, v, k + 1);
        zr::flushStream(*s);
    }
    // The bits of all passes are multiplied out before the division by 8, so at most one partial
    // byte is lost in total.
    state.SetBytesProcessed((int64_t)(state.iterations() * riceBits(values, k + 1) / 8));
    state.SetItemsProcessed((int64_t)state.iterations() * kValues);
    zr::closeStream(*s);
    zr::freeStream(s);
}
BENCHMARK(BM_WriteRice)->Arg(0)->Arg(4)->Arg(10);

void BM_ReadRice(benchmark::State& state) {
    int k = (int)state.range(0);
    auto values = riceValues(k);
    ScratchFile f;
    zr::Stream* w = zr::openStream(f.path.c_str(), zr::StreamMode::write, zr::Crc::off,
                                   zr::kStreamBufferSize);
    // The values are already folded, so the plain writer is used here, while readSignedRice in the
    // loop returns signed numbers.
    for (uint32_t v : values) zr::writeRice(*w, v, k + 1);
    zr::closeStream(*w);
    zr::freeStream(w);
    zr::Stream* s = zr::openStream(f.path.c_str(), zr::StreamMode::read, zr::Crc::off,
                                   zr::kStreamBufferSize);
    int32_t sum = 0;
    for (auto _ : state) {
        zr::seekStream(*s, 0, 0);
        for (int i = 0; i < kValues; ++i) sum += zr::readSignedRice(*s, k + 1);
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * riceBits(values, k + 1) / 8));
    state.SetItemsProcessed((int64_t)state.iterations() * kValues);
    zr::closeStream(*s);
    zr::freeStream(s);
}
BENCHMARK(BM_ReadRice)->Arg(0)->Arg(4)->Arg(10);

// The encoders' block writer: 570 residuals at a time into the null sink.
void BM_WriteRiceBlock(benchmark::State& state) {
    int k = (int)state.range(0);
    auto values = riceValues(k);
    std::vector<int32_t> res(values.size());
    // The block writer takes signed residuals, so the folding done by riceValues is undone first.
    for (size_t i = 0; i < values.size(); ++i) res[i] = zr::unfoldSigned(values[i]);
    zr::Stream* s = zr::openStream("NULL", zr::StreamMode::write, zr::Crc::off, zr::kStreamBufferSize);
    for (auto _ : state) {
        for (int i = 0; i + 570 <= kValues; i += 570)
            zr::writeSignedRiceBlock(*s, res.data() + i, 570, k + 1);
        zr::flushStream(*s);
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * riceBits(values, k + 1) / 8));
    // Only whole blocks are moved: 65536 / 570 is 114 in integer division, so 64980 values count
    // per pass and the last 556 are left out.
    state.SetItemsProcessed((int64_t)state.iterations() * (kValues / 570 * 570));
    zr::closeStream(*s);
    zr::freeStream(s);
}
BENCHMARK(BM_WriteRiceBlock)->Arg(0)->Arg(4)->Arg(10);

// The decoders' block reader: 570 codes at a time.
void BM_ReadRiceBlock(benchmark::State& state) {
    int k = (int)state.range(0);
    auto values = riceValues(k);
    ScratchFile f;
    zr::Stream* w = zr::openStream(f.path.c_str(), zr::StreamMode::write, zr::Crc::off,
                                   zr::kStreamBufferSize);
    // The codes are written one at a time and read back in blocks, so both ways must agree on the
    // bit layout.
    for (uint32_t v : values) zr::writeRice(*w, v, k + 1);
    zr::closeStream(*w);
    zr::freeStream(w);
    zr::Stream* s = zr::openStream(f.path.c_str(), zr::StreamMode::read, zr::Crc::off,
                                   zr::kStreamBufferSize);
    std::vector<int32_t> out(570);
    for (auto _ : state) {
        zr::seekStream(*s, 0, 0);
        for (int i = 0; i + 570 <= kValues; i += 570)
            zr::readSignedRiceBlock(*s, out.data(), 570, k + 1);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * riceBits(values, k + 1) / 8));
    state.SetItemsProcessed((int64_t)state.iterations() * (kValues / 570 * 570));
    zr::closeStream(*s);
    zr::freeStream(s);
}
BENCHMARK(BM_ReadRiceBlock)->Arg(0)->Arg(4)->Arg(10);

// 570-frame blocks of 16-bit stereo, as the LP and ELP codecs move them.
void BM_Frames(benchmark::State& state) {
    constexpr int kFrames = 570;
    std::vector<int32_t> a(kFrames), b(kFrames);
    std::mt19937 rng(5);
    for (int i = 0; i < kFrames; ++i) {
        a[i] = (int16_t)rng();
        b[i] = (int16_t)rng();
    }
    ScratchFile f;
    zr::Stream* w = zr::openStream(f.path.c_str(), zr::StreamMode::write, zr::Crc::off,
                                   zr::kStreamBufferSize);
    // No WAV header passes through these streams, so the sample format is set by hand, and the
    // reader below needs the same one. Two channels of 2 bytes make the 4 bytes per frame used in
    // the sizes.
    w->sampleWidth = 2;
    w->channels = 2;
    const int32_t* const in[2] = {a.data(), b.data()};
    for (int i = 0; i < 100; ++i) zr::writeFrames(*w, in, kFrames, kFrames * 4);
    zr::closeStream(*w);
    zr::freeStream(w);
    zr::Stream* s = zr::openStream(f.path.c_str(), zr::StreamMode::read, zr::Crc::off,
                                   zr::kStreamBufferSize);
    s->sampleWidth = 2;
    s->channels = 2;
    // Reading reuses the arrays that supplied the samples, which is fine because the file is
    // complete by now.
    int32_t* const out[2] = {a.data(), b.data()};
    for (auto _ : state) {
        zr::seekStream(*s, 0, 0);
        for (int i = 0; i < 100; ++i) benchmark::DoNotOptimize(zr::readFrames(*s, out, kFrames));
    }
    state.SetBytesProcessed((int64_t)state.iterations() * 100 * kFrames * 4);
    zr::closeStream(*s);
    zr::freeStream(s);
}
BENCHMARK(BM_Frames);

}  // namespace
