// Benchmarks of the linear-prediction kernels: the analysis (autocorrelation
// and Levinson-Durbin) at orders 2, 10 and 70 in both precisions, the lag
// sums alone with the processor's kernels and the portable ones, the four
// analyses of a level-5 channel block, and the integer residual at orders 2,
// 10 and 70.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/cpu.h"
#include "toolkit/lpc.h"
#include "toolkit/lpc_internal.h"

namespace {

// Times the prediction kernels on one synthetic block, which musicBlock computes without a random
// library so that the samples are the same in each benchmark. The pointers passed on start after
// the history, which lets the kernels and the difference formulas look back before sample 0. The
// analysis benchmarks share a global precision setting: they save it, switch it for the timed loop
// and put it back, so they do not affect one another.
constexpr int kBlock = 570;
// Equal to the highest order benchmarked, so a predictor of order 70 finds a past sample for each
// of its coefficients even at the first sample of the block.
constexpr int kHistory = 70;

// A 16-bit music-like block (two partials and a little noise) with history.
std::vector<int32_t> musicBlock() {
    std::vector<int32_t> x(kHistory + kBlock);
    uint32_t s = 7;
    for (size_t i = 0; i < x.size(); ++i) {
        // A linear congruential step modulo 2^32. Only the top 12 bits are used below: 0..4095
        // less 2048, divided by 8, gives noise of about -256..256. With both sines at their peaks
        // the sum stays near 17256, inside 16 bits.
        s = s * 1664525u + 1013904223u;
        double t = (double)i;
        x[i] = (int32_t)std::lround(12000.0 * std::sin(t * 0.031) + 5000.0 * std::sin(t * 0.117) +
                                    (double)((int32_t)(s >> 20) - 2048) / 8.0);
    }
    return x;
}

void analysis(benchmark::State& state, zr::LpcPrecision precision) {
    const int maxOrder = (int)state.range(0);
    const std::vector<int32_t> x = musicBlock();
    int32_t coefs[zr::kMaxLpcOrder];
    int32_t k = 0;
    for (auto _ : state) {
        int order = zr::lpcAnalysis(x.data() + kHistory, kBlock, coefs, &k, maxOrder, precision);
        benchmark::DoNotOptimize(order);
        benchmark::DoNotOptimize(coefs);
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}

void BM_LpcAnalysisExtended(benchmark::State& state) { analysis(state, zr::LpcPrecision::Extended); }
void BM_LpcAnalysisSingle(benchmark::State& state) { analysis(state, zr::LpcPrecision::Single); }
BENCHMARK(BM_LpcAnalysisExtended)->Arg(2)->Arg(10)->Arg(70);
BENCHMARK(BM_LpcAnalysisSingle)->Arg(2)->Arg(10)->Arg(70);

// The exact and the single-precision lag sums 0 .. lags of one block, with
// the processor's kernels (second argument 0) or the portable ones (1).
void BM_LpcLagSumsExact(benchmark::State& state) {
    const int lags = (int)state.range(0);
    const std::vector<int32_t> x = musicBlock();
    zr::usePortableKernels(state.range(1) != 0);
    int64_t sums[zr::kMaxLpcOrder + 12];
    double xd[zr::lpc_detail::kFastBlock];
    for (auto _ : state) {
        zr::lpc_detail::loadFastBlock(x.data() + kHistory, kBlock, xd);
        zr::lpc_detail::lagSumsFast(xd, kBlock, lags, sums);
        benchmark::DoNotOptimize(sums);
    }
    zr::usePortableKernels(false);
    state.SetItemsProcessed(state.iterations() * kBlock);
}
void BM_LpcLagSumsSingle(benchmark::State& state) {
    const int lags = (int)state.range(0);
    const std::vector<int32_t> x = musicBlock();
    zr::usePortableKernels(state.range(1) != 0);
    float sums[zr::kMaxLpcOrder + 1];
    for (auto _ : state) {
        zr::lpc_detail::singleLagSums(x.data() + kHistory, kBlock, lags, sums);
        benchmark::DoNotOptimize(sums);
    }
    zr::usePortableKernels(false);
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_LpcLagSumsExact)->ArgsProduct({{2, 10, 70}, {0, 1}});
BENCHMARK(BM_LpcLagSumsSingle)->ArgsProduct({{2, 10, 70}, {0, 1}});

// The four analyses of a level-5 channel block: the samples and their first,
// second and third differences at order 70.
void differences(benchmark::State& state, zr::LpcPrecision precision) {
    const std::vector<int32_t> x = musicBlock();
    std::vector<int32_t> d[3];
    for (auto& v : d) v.resize(kBlock);
    const int32_t* s = x.data() + kHistory;
    for (int i = 0; i < kBlock; ++i) {
        d[0][i] = s[i] - s[i - 1];
        d[1][i] = s[i] - 2 * s[i - 1] + s[i - 2];
        d[2][i] = s[i] - 3 * s[i - 1] + 3 * s[i - 2] - s[i - 3];
    }
    const zr::LpcSignals blocks = {s, {d[0].data(), d[1].data(), d[2].data()}};
    zr::LpcResult out[4];
    for (auto _ : state) {
        zr::lpcAnalysisWithDifferences(&blocks, 1, kBlock, zr::kMaxLpcOrder, precision, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
void BM_LpcDifferencesExtended(benchmark::State& state) {
    differences(state, zr::LpcPrecision::Extended);
}
void BM_LpcDifferencesSingle(benchmark::State& state) { differences(state, zr::LpcPrecision::Single); }
BENCHMARK(BM_LpcDifferencesExtended);
BENCHMARK(BM_LpcDifferencesSingle);

void BM_LpcResidual(benchmark::State& state) {
    const int order = (int)state.range(0);
    const std::vector<int32_t> x = musicBlock();
    std::vector<int32_t> coefs(zr::kMaxLpcOrder);
    // Gives 25, -3, 5, -3, 5 and so on. The whole array is filled, and order decides how much of
    // it the kernel applies.
    for (int j = 0; j < zr::kMaxLpcOrder; ++j) coefs[j] = (j % 2 ? -3 : 5) + (j == 0 ? 20 : 0);
    std::vector<int32_t> res(kBlock);
    for (auto _ : state) {
        zr::lpcResidual(x.data() + kHistory, kBlock, coefs.data(), order, res.data());
        benchmark::DoNotOptimize(res.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_LpcResidual)->Arg(2)->Arg(10)->Arg(70);

}  // namespace
