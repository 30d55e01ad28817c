// Benchmarks of the arithmetic coder (coding, counting, budgeted counting,
// decoding a 570-byte block) and of the ELP block level (pricing and coding
// one channel block).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "arith/arith.h"
#include "arith/byteblock.h"
#include "elp/elp_block.h"
#include "stream/stream.h"

namespace {

// Times the coder and block-pricing calls on fixed-seed inputs that are built before the timing
// loop, so a run differs from the next only in speed. Two generators feed the benchmarks:
// residualBytes for the coder and the cost functions, encoderWithBlock for the ELP block. Some
// cases need an untimed call first: the budgeted ones take their limit from encodedBits, and the
// decoder gets its payload from encodeBytes. Throughput is counted in source samples or bytes, not
// in coded output.
constexpr int kBlock = 570;

// Residual bytes around 128 with a spread of about 2^k.
std::vector<uint8_t> residualBytes(int k) {
    // The seed depends on k, so a given argument yields the same bytes in every run.
    std::mt19937 rng(11 + k);
    std::exponential_distribution<double> mag(1.0 / std::ldexp(1.0, k));
    std::vector<uint8_t> v(kBlock);
    for (auto& x : v) {
        // Capping m at 127 keeps both signs within a byte: 128 + 127 = 255 and 128 - 127 - 1 = 0.
        // The -m - 1 form makes 0 and -1 equally likely instead of giving zero a double share.
        int m = std::min((int)mag(rng), 127);
        x = (uint8_t)(128 + ((rng() & 1) ? m : -m - 1));
    }
    return v;
}

void BM_encodeBytes(benchmark::State& state) {
    auto in = residualBytes((int)state.range(0));
    std::vector<uint8_t> out(kBlock);
    for (auto _ : state) benchmark::DoNotOptimize(zr::encodeBytes(in.data(), out.data(), kBlock));
    state.SetBytesProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_encodeBytes)->Arg(0)->Arg(2)->Arg(5);

void BM_encodedBits(benchmark::State& state) {
    auto in = residualBytes((int)state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(zr::encodedBits(in.data(), kBlock));
    state.SetBytesProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_encodedBits)->Arg(0)->Arg(2)->Arg(5);

// Budgeted pricing as level 5 uses it: against a limit of 95 % (the usual
// rejection, decided by the bound) and 105 % (coded in full) of the exact
// count, from bytes and straight from the residuals.
void budgeted(benchmark::State& state, bool fromResiduals) {
    auto in = residualBytes((int)state.range(0));
    std::vector<int32_t> res(kBlock);
    // Both start at the opposite end of the residual range -128..127, so the first residual
    // replaces them. The range is found outside the timed loop and handed to residualBitsBelow
    // ready-made.
    int32_t lo = 127, hi = -128;
    for (int i = 0; i < kBlock; ++i) {
        res[i] = (int32_t)in[i] - 128;
        lo = std::min(lo, res[i]);
        hi = std::max(hi, res[i]);
    }
    const uint32_t exact = zr::encodedBits(in.data(), kBlock);
    // The product is taken in 64 bits and the division rounds down: an exact count of 2001 bits at
    // 95 gives 190095 / 100 = 1900.
    const uint32_t limit = (uint32_t)((uint64_t)exact * (uint64_t)state.range(1) / 100);
    for (auto _ : state) {
        if (fromResiduals)
            benchmark::DoNotOptimize(zr::residualBitsBelow(res.data(), kBlock, limit, lo, hi));
        else
            benchmark::DoNotOptimize(zr::encodedBitsBelow(in.data(), kBlock, limit));
    }
    state.SetBytesProcessed(state.iterations() * kBlock);
}
void BM_encodedBitsBelow(benchmark::State& state) { budgeted(state, false); }
void BM_residualBitsBelow(benchmark::State& state) { budgeted(state, true); }
// Each pair is the spread k and the limit in percent of the exact count.
BENCHMARK(BM_encodedBitsBelow)->Args({2, 95})->Args({2, 105})->Args({5, 95});
BENCHMARK(BM_residualBitsBelow)->Args({2, 95})->Args({2, 105})->Args({5, 95});

void BM_decodeBytes(benchmark::State& state) {
    auto in = residualBytes((int)state.range(0));
    // Two zero bytes beyond the block size are part of the input length given to the decoder, and
    // whatever the coder leaves unwritten stays zero.
    std::vector<uint8_t> payload(kBlock + 2, 0), out(kBlock);
    uint32_t bits = zr::encodeBytes(in.data(), payload.data(), kBlock);
    // The limit is 4560 bits, the size of the raw block. Coding that saves nothing is reported as
    // an error instead of being timed.
    if (bits >= 8u * kBlock) {
        state.SkipWithError("payload does not fit");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(zr::decodeBytes(payload.data(), kBlock + 2, out.data(), kBlock));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_decodeBytes)->Arg(0)->Arg(2)->Arg(5);

// A 16-bit channel block with history: resonant noise of amplitude about
// 2^bits, so that arg 3 keeps residuals within a byte and 12 does not.
std::unique_ptr<zr::ElpEncoder> encoderWithBlock(int bits) {
    // Held on the heap and owned by the caller. The loop below fills the whole left buffer,
    // history included, so the priced block has real samples before it.
    auto e = std::make_unique<zr::ElpEncoder>();
    std::mt19937 rng(5);
    double a1 = 0, a2 = 0;
    // A two-pole resonance driven by uniform noise in -1..1 settles at an RMS of about 29, with
    // peaks above that; dividing by 40 brings the amplitude near 2^bits. The factor is 0.2 for 3
    // bits and 102.4 for 12.
    double scale = std::ldexp(1.0, bits) / 40;
    for (int i = 0; i < zr::kElpBuffer; ++i) {
        double a = 1.97 * a1 - 0.98 * a2 + ((double)(rng() % 2001) - 1000) / 1000.0;
        a2 = a1;
        a1 = a;
        // Setting the lowest bit turns 6 into 7 and 0 into 1, so no common power of two can be
        // shifted out of the block.
        e->left[i] = (int32_t)std::lround(a * scale) | 1;  // odd: no wasted bits
    }
    return e;
}

void BM_elpBlockBits(benchmark::State& state) {
    auto e = encoderWithBlock((int)state.range(0));
    zr::Stream s;
    s.sampleWidth = 2;
    for (auto _ : state)
        benchmark::DoNotOptimize(zr::elpBlockBits(*e, s, e->left + zr::kElpHistory, kBlock));
    state.SetItemsProcessed(state.iterations() * kBlock);
    state.SetBytesProcessed(state.iterations() * kBlock * 2);
}
BENCHMARK(BM_elpBlockBits)->Arg(3)->Arg(12);

void BM_candidateCost(benchmark::State& state) {
    auto in = residualBytes((int)state.range(0));
    std::vector<int32_t> res(kBlock);
    for (int i = 0; i < kBlock; ++i) res[i] = (int32_t)in[i] - 128;
    zr::Stream s;
    s.sampleWidth = 2;
    for (auto _ : state) {
        // k and byte are fresh in each pass, so nothing that a call leaves in them reaches the
        // next one.
        int32_t k = (int32_t)state.range(0);
        bool byte;
        benchmark::DoNotOptimize(zr::candidateCost(s, res.data(), kBlock, 4, k, byte, nullptr, -1));
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_candidateCost)->Arg(0)->Arg(2)->Arg(5);

void BM_byteBlockCost(benchmark::State& state) {
    auto in = residualBytes((int)state.range(0));
    std::vector<int32_t> res(kBlock);
    // Takes the 128 offset off again: byte 0 becomes -128 and byte 255 becomes 127.
    for (int i = 0; i < kBlock; ++i) res[i] = (int32_t)in[i] - 128;
    for (auto _ : state)
        benchmark::DoNotOptimize(zr::byteBlockCost(res.data(), kBlock, 17, nullptr, -1));
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_byteBlockCost)->Arg(0)->Arg(5);

}  // namespace
