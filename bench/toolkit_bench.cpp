// Benchmarks of the toolkit kernels: residual pricing, fixed residuals, the
// parameter estimate and predicted-block writing (into the null sink).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "stream/bits.h"
#include "stream/stream.h"
#include "toolkit/blocktests.h"
#include "toolkit/residual.h"

namespace {

constexpr int kBlock = 256;

// A block of Laplacian-like residuals whose best parameter is about k.
std::vector<int32_t> residuals(int k, int n = kBlock) {
    std::mt19937 rng(7 + k);
    // The rate is the inverse of the mean, so magnitudes average 2^k before the cast cuts off the
    // fraction: for k = 2 the mean is 4, and about 3.5 after the cut.
    std::exponential_distribution<double> mag(1.0 / std::ldexp(1.0, k));
    std::vector<int32_t> v(n);
    for (auto& x : v) {
        int32_t m = (int32_t)mag(rng);
        x = (rng() & 1) ? m : -m - 1;
    }
    return v;
}

// A smooth signal with history in front: x[-3..-1] then n values.
std::vector<int32_t> signal(int n) {
    std::mt19937 rng(3);
    std::vector<int32_t> v(3 + n);
    // The two amplitudes and the noise of -32..31 add up to at most 11032 either way, so the
    // samples stay within 16 bits.
    for (int i = 0; i < 3 + n; ++i)
        v[i] = (int32_t)(8000 * std::sin(i * 0.05) + 3000 * std::sin(i * 0.31)) + (int32_t)(rng() % 64) -
               32;
    return v;
}

void BM_residualBits(benchmark::State& state) {
    const int k = (int)state.range(0);
    auto v = residuals(k);
    for (auto _ : state) benchmark::DoNotOptimize(zr::residualBits(v.data(), kBlock, k));
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_residualBits)->Arg(2)->Arg(8);

void BM_fixedResiduals(benchmark::State& state) {
    auto x = signal(kBlock);
    std::vector<int32_t> e1(kBlock), e2(kBlock), e3(kBlock);
    uint32_t sums[4];
    for (auto _ : state) {
        // The pointer skips the three history samples, which the third difference of the first
        // sample needs.
        zr::fixedResiduals(x.data() + 3, kBlock, e1.data(), e2.data(), e3.data(), sums);
        benchmark::DoNotOptimize(sums);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_fixedResiduals);

void BM_wastedBits(benchmark::State& state) {
    std::vector<int32_t> v(kBlock, 8);
    for (auto _ : state) {
        benchmark::DoNotOptimize(zr::wastedBits(v.data(), kBlock));  // shifts 8 -> 1, then 0
        benchmark::ClobberMemory();
        // The call shifts the block in place, so it is refilled before the next pass. Otherwise
        // every later pass would see only ones and have nothing to shift. The refill is part of
        // the measured time.
        for (auto& x : v) x = 8;
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_wastedBits);

void BM_estimateParameter(benchmark::State& state) {
    uint32_t s = 12345;
    for (auto _ : state) {
        benchmark::DoNotOptimize(zr::estimateParameter(s, kBlock));
        s = s * 1103515245u + 12345u;
        // The mask keeps the changing sum below 2^20, which over 256 values is an average just
        // under 4096.
        s &= 0xFFFFFu;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_estimateParameter);

void BM_writePredictedBlock(benchmark::State& state) {
    const int k = (int)state.range(0);
    auto v = residuals(k);
    zr::Stream* sink = zr::openNullSink(zr::Crc::off, zr::kStreamBufferSize);
    sink->sampleWidth = 2;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            zr::writePredictedBlock(*sink, sink->sampleWidth, v.data(), kBlock, 1, k, nullptr, -1));
    state.SetItemsProcessed(state.iterations() * kBlock);
    // The sink's count runs on over all passes, so it is not multiplied by the iterations. It has
    // to be read before the sink is freed.
    state.SetBytesProcessed((int64_t)sink->nullCount);
    zr::freeStream(sink);
}
BENCHMARK(BM_writePredictedBlock)->Arg(2)->Arg(8);

// The decoders' linear-prediction restore over 570-sample blocks, by order.
void BM_lpcRestore(benchmark::State& state) {
    const int order = (int)state.range(0);
    constexpr int kN = 570;
    std::mt19937 rng(11);
    // The 70 samples in front are the history for the highest order benchmarked: at order 70 the
    // first restored sample reaches back to x[0].
    std::vector<int32_t> c(order + 1), e(kN), x(70 + kN);
    for (auto& v : c) v = (int32_t)(rng() % 33) - 16;
    for (auto& v : e) v = (int32_t)(rng() % 200) - 100;
    for (int i = 0; i < 70; ++i) x[i] = (int32_t)(rng() % 2000) - 1000;
    for (auto _ : state) {
        zr::lpcRestore(x.data() + 70, e.data(), kN, c.data(), order);
        benchmark::DoNotOptimize(x.data());
    }
    state.SetItemsProcessed((int64_t)state.iterations() * kN);
}
BENCHMARK(BM_lpcRestore)->Arg(2)->Arg(4)->Arg(8)->Arg(10)->Arg(16)->Arg(32)->Arg(70);

// The decoders' fused reading and restoring: 570 Rice codes with parameter
// 7 per block, restored with a linear predictor of the given order (0 for the
// fixed predictor of order 2), straight from a stream's buffer.
void BM_readLpcBlock(benchmark::State& state) {
    const int order = (int)state.range(0);
    constexpr int kN = 570, kBlocks = 100;
    // Residuals made for parameter 6 are coded with 7, since folding the sign in costs one bit.
    // There are 57000 of them, enough for all blocks of a pass.
    auto res = residuals(6, kN * kBlocks);
    // The order in the name gives each variant its own file, which is removed at the end of the
    // run.
    std::string path = "/tmp/zr_bench_lpcblock_" + std::to_string(order);
    zr::Stream* w = zr::openStream(path.c_str(), zr::StreamMode::write, zr::Crc::off,
                                   zr::kStreamBufferSize);
    for (int32_t r : res) zr::writeRice(*w, zr::foldSigned(r), 7);
    zr::closeStream(*w);
    zr::freeStream(w);
    std::mt19937 rng(13);
    std::vector<int32_t> c(order + 1), x(70 + kN);
    for (auto& v : c) v = (int32_t)(rng() % 33) - 16;
    zr::Stream* s = zr::openStream(path.c_str(), zr::StreamMode::read, zr::Crc::off,
                                   zr::kStreamBufferSize);
    for (auto _ : state) {
        zr::seekStream(*s, 0, 0);
        // Every block is restored to the same place behind the same 70 zero samples, so blocks do
        // not continue one another. Order 0 leaves the coefficients unused and takes the fixed
        // predictor.
        for (int b = 0; b < kBlocks; ++b) {
            if (order == 0) {
                zr::readFixedBlock(*s, x.data() + 70, kN, 7, 2);
            } else {
                zr::readLpcBlock(*s, x.data() + 70, kN, 7, c.data(), order);
            }
        }
        benchmark::DoNotOptimize(x.data());
    }
    state.SetItemsProcessed((int64_t)state.iterations() * kN * kBlocks);
    zr::closeStream(*s);
    zr::freeStream(s);
    std::remove(path.c_str());
}
BENCHMARK(BM_readLpcBlock)->Arg(0)->Arg(2)->Arg(4)->Arg(8)->Arg(10)->Arg(16)->Arg(32)->Arg(70);

}  // namespace
