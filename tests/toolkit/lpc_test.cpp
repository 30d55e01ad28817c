// Linear-prediction analysis and residual: the order choice, the exact
// arithmetic of both precisions, quantisation and the integer residual.
#include "platform/cpu.h"
#include "toolkit/lpc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "stream/stream.h"
#include "support/signals.h"
#include "toolkit/extended.h"
#include "toolkit/lpc_internal.h"

namespace {

using zr::LpcPrecision;

struct Analysis {
    int order;
    int32_t k;
    std::vector<int32_t> coefs;
};

Analysis analyse(const std::vector<int32_t>& x, int maxOrder, LpcPrecision p) {
    int32_t coefs[zr::kMaxLpcOrder];
    for (auto& c : coefs) c = 0x7EADBEEF;  // untouched entries stay visible
    int32_t k = -99;
    int order = zr::lpcAnalysis(x.data(), (int)x.size(), coefs, &k, maxOrder, p);
    return {order, k, std::vector<int32_t>(coefs, coefs + order)};
}

const LpcPrecision kBoth[] = {LpcPrecision::Extended, LpcPrecision::Single};

// The exact lag sums of x[0 .. n-1] with the kernel the analysis takes;
// false for a block outside the fast range. out has room for maxLag + 8.
bool exactLagSums(const int32_t* x, int n, int maxLag, int64_t* out) {
    double xd[zr::lpc_detail::kFastBlock];
    if (!zr::lpc_detail::loadFastBlock(x, n, xd)) return false;
    zr::lpc_detail::lagSumsFast(xd, n, maxLag, out);
    return true;
}

TEST(LpcAnalysis, ZeroBlockHasOrderZeroAndKZero) {
    for (LpcPrecision p : kBoth) {
        Analysis a = analyse(std::vector<int32_t>(570, 0), 10, p);
        EXPECT_EQ(a.order, 0);
        EXPECT_EQ(a.k, 0);
    }
}

TEST(LpcAnalysis, SingleValueTakesOrderZeroAndKFromTheEnergy) {
    // c0 E = 0.2402265 x 10000; B = 0.5 log2(2402.27) = 5.615; k = floor(6.115).
    for (LpcPrecision p : kBoth) {
        Analysis a = analyse({100}, 10, p);
        EXPECT_EQ(a.order, 0);
        EXPECT_EQ(a.k, 6);
    }
}

TEST(LpcAnalysis, TinyEnergyGivesNegativeBAndKRaisedToZero) {
    // E = 1 over 570 samples: B = 0.5 log2(0.24 / 570) < 0.
    std::vector<int32_t> x(570, 0);
    x[300] = 1;
    for (LpcPrecision p : kBoth) {
        Analysis a = analyse(x, 10, p);
        EXPECT_EQ(a.order, 0);
        EXPECT_EQ(a.k, 0);
    }
}

// 1..c-1, then c repeated m times, then c-1..1: E - R[1] = c exactly. With
// c = 3209, m = 5224 the energy E = 75814961152 is a single-precision value
// and R[1] = E - 3209 rounds to it, so k1 = R[1] / E is exactly 1.
std::vector<int32_t> plateau(int c, int m) {
    std::vector<int32_t> x;
    for (int v = 1; v < c; ++v) x.push_back(v);
    x.insert(x.end(), m, c);
    for (int v = c - 1; v >= 1; --v) x.push_back(v);
    return x;
}

TEST(LpcAnalysis, ErrorEnergyReachingZeroAcceptsTheOrderAndEnds) {
    std::vector<int32_t> x = plateau(3209, 5224);
    uint64_t e = 0;
    for (int32_t v : x) e += (uint64_t)((int64_t)v * v);
    ASSERT_EQ(e, 75814961152u);
    ASSERT_EQ((double)(float)(double)e, (double)e);
    ASSERT_EQ((float)(e - 3209), (float)e);

    Analysis a = analyse(x, 10, LpcPrecision::Extended);
    EXPECT_EQ(a.order, 1);
    ASSERT_EQ(a.coefs.size(), 1u);
    EXPECT_EQ(a.coefs[0], 16);  // a = 1.0
    EXPECT_EQ(a.k, 0);
}

// x[i] = noise + 0.1 x[i-1] + 0.6 x[i-4]: orders 2 and 3 do not pay for their
// penalty, order 4 does, so the recursion must run on past the failures.
std::vector<int32_t> lagFourSignal() {
    uint32_t s = 11;
    auto rnd = [&]() {
        s = s * 1103515245u + 12345u;
        return (int)((s >> 16) & 0x7fff) - 16384;
    };
    std::vector<int32_t> x(574, 0);
    for (int i = 4; i < 574; ++i)
        x[i] = (int32_t)std::lround(rnd() / 64.0 + 0.1 * x[i - 1] + 0.6 * x[i - 4]);
    return std::vector<int32_t>(x.begin() + 4, x.end());
}

TEST(LpcAnalysis, LaterOrderIsAcceptedAfterOrdersThatFailed) {
    std::vector<int32_t> x = lagFourSignal();
    EXPECT_EQ(analyse(x, 1, LpcPrecision::Extended).order, 1);
    EXPECT_EQ(analyse(x, 2, LpcPrecision::Extended).order, 1);
    EXPECT_EQ(analyse(x, 3, LpcPrecision::Extended).order, 1);
    Analysis four = analyse(x, 4, LpcPrecision::Extended);
    Analysis ten = analyse(x, 10, LpcPrecision::Extended);
    EXPECT_EQ(four.order, 4);
    EXPECT_EQ(ten.order, 4);
    EXPECT_EQ(ten.coefs, four.coefs);  // those of order 4, left by the last acceptance
    EXPECT_EQ(ten.k, four.k);
    EXPECT_NEAR(ten.coefs[3], 10, 2);  // about 0.6 x 16
}

TEST(LpcAnalysis, OrderNeverExceedsMaxOrderOrBlockLengthMinusOne) {
    std::vector<int32_t> m = zrtest::music(570, 1, 16, 21);
    for (LpcPrecision p : kBoth) {
        for (int maxOrder : {0, 1, 2, 4, 10, 32, 70}) {
            Analysis a = analyse(m, maxOrder, p);
            EXPECT_LE(a.order, maxOrder);
            EXPECT_GE(a.k, 0);
        }
        for (int n : {1, 2, 3, 5, 11}) {
            std::vector<int32_t> shortBlock(m.begin(), m.begin() + n);
            EXPECT_LE(analyse(shortBlock, 70, p).order, n - 1);
        }
    }
}

TEST(LpcAnalysis, MusicPrefersHighOrdersAndWhiteNoiseOrderZero) {
    std::vector<int32_t> m = zrtest::music(570, 1, 16, 22);
    std::vector<int32_t> w = zrtest::noise(570, 1, 16, 20000, 5);
    for (LpcPrecision p : kBoth) {
        EXPECT_GE(analyse(m, 10, p).order, 2);
        EXPECT_EQ(analyse(w, 10, p).order, 0);
    }
}

// Pins the decisions of both precisions on a few blocks: these values are
// part of the archive format (a change here changes archives). Listed as
// order, k, coefficients.
struct Pinned {
    const char* name;
    LpcPrecision precision;
    int maxOrder;
    int order;
    int32_t k;
    std::vector<int32_t> coefs;
};

std::vector<int32_t> pinnedBlock(const char* name) {
    std::string s = name;
    // Blocks on which the two precisions choose differently.
    if (s == "music16s2") return zrtest::music(570 * 4, 1, 16, 2);
    if (s == "music8s8") return zrtest::music(570 * 4, 1, 8, 8);
    if (s == "music16") return zrtest::music(570, 1, 16, 7);
    if (s == "sine8") return zrtest::sine(570, 1, 8, 441, 44100, 120);
    if (s == "chirp16") return zrtest::chirp(570, 1, 16, 30000);
    return zrtest::noise(570, 1, 16, 300, 3);
}

TEST(LpcAnalysis, PinnedDecisionsOfBothPrecisions) {
    const Pinned cases[] = {
#include "lpc_pinned.inc"
    };
    for (const Pinned& c : cases) {
        std::vector<int32_t> x = pinnedBlock(c.name);
        x.resize(570);
        Analysis a = analyse(x, c.maxOrder, c.precision);
        SCOPED_TRACE(std::string(c.name) +
                     (c.precision == LpcPrecision::Single ? " single" : " extended") + " maxOrder " +
                     std::to_string(c.maxOrder));
        EXPECT_EQ(a.order, c.order);
        EXPECT_EQ(a.k, c.k);
        EXPECT_EQ(a.coefs, c.coefs);
    }
}

TEST(LpcAnalysis, PrecisionsAgreeOnMostBlocksAndBothStayValid) {
    // The two precisions may choose differently; each choice is a valid
    // predictor (bounded order, k >= 0). On ordinary blocks they mostly agree.
    int same = 0, total = 0;
    for (const auto& sig : zrtest::syntheticSet()) {
        if (sig.channels != 1 || sig.samples.size() < 570) continue;
        std::vector<int32_t> b(sig.samples.begin(), sig.samples.begin() + 570);
        Analysis e = analyse(b, 10, LpcPrecision::Extended);
        Analysis s = analyse(b, 10, LpcPrecision::Single);
        EXPECT_LE(s.order, 10);
        EXPECT_GE(s.k, 0);
        same += e.order == s.order && e.k == s.k && e.coefs == s.coefs;
        ++total;
    }
    EXPECT_GT(total, 10);
    EXPECT_GE(same * 2, total);
}

TEST(LpcAnalysis, ExtremeValuesStayDefined) {
    // Far outside audio ranges the sums need more than 64 bits; the analysis
    // still returns a bounded order and a non-negative k.
    std::vector<int32_t> x(570);
    for (int i = 0; i < 570; ++i) x[i] = (i % 3 == 0) ? INT32_MIN : (i % 3 == 1 ? INT32_MAX : -7);
    for (LpcPrecision p : kBoth) {
        Analysis a = analyse(x, 70, p);
        EXPECT_LE(a.order, 70);
        EXPECT_GE(a.k, 0);
    }
}

// The batch analysis of a block and its differences gives what four single
// analyses give, in both precisions: real signals (derived sums), values
// beyond 2^20 (direct sums), short blocks and blocks whose energy reaches 0.
TEST(LpcAnalysis, WithDifferencesMatchesFourSingleAnalyses) {
    std::vector<std::vector<int32_t>> signals;  // 3 history values, then the block
    auto add = [&](std::vector<int32_t> v, size_t n) {
        if (v.size() >= n + 3) signals.emplace_back(v.begin(), v.begin() + (long)(n + 3));
    };
    for (const auto& sig : zrtest::syntheticSet())
        if (sig.channels == 1) add(sig.samples, 570);
    add(zrtest::music(700, 1, 16, 5), 570);
    add(zrtest::music(700, 1, 16, 6), 37);
    add(zrtest::noise(700, 1, 16, 30000, 9), 1);
    add(zrtest::noise(700, 1, 16, 30000, 9), 4);
    std::vector<int32_t> big = zrtest::music(700, 1, 16, 7);
    for (auto& v : big) v *= 40;  // beyond 2^20
    add(big, 570);
    std::vector<int32_t> ramp(600);
    for (int i = 0; i < 600; ++i) ramp[i] = 3 * i - 800;  // second differences vanish
    add(ramp, 570);
    // Quiet blocks, where the single-precision sums of all four signals may
    // be the exact ones (energies around 2^24).
    for (int amp : {150, 600, 700, 1500}) {
        std::vector<int32_t> quiet = zrtest::music(700, 1, 16, 8);
        for (auto& v : quiet) v = v * amp / 32768;
        add(quiet, 570);
    }
    std::vector<int32_t> edge(600, 0);
    edge[1] = (1 << 20) - 1;  // in the history only: the block alone is small
    edge[10] = 5;
    add(edge, 570);
    // Each block once alone and batched with the next block of its length
    // (or with its own negation, which is another signal) and the negation
    // of that one (three blocks: the twelve lanes of the vector recursions).
    struct Block {
        std::vector<int32_t> d[3];
        const int32_t* x;
    };
    auto differences = [](const int32_t* x, int n, Block& b) {
        b.x = x;
        for (auto& dv : b.d) dv.resize((size_t)n);
        for (int i = 0; i < n; ++i) {
            b.d[0][i] = x[i] - x[i - 1];
            b.d[1][i] = x[i] - 2 * x[i - 1] + x[i - 2];
            b.d[2][i] = x[i] - 3 * x[i - 1] + 3 * x[i - 2] - x[i - 3];
        }
    };
    for (int portable = 0; portable < 2; ++portable)
        for (LpcPrecision p : kBoth) {
            zr::usePortableKernels(portable != 0);  // the code of processors without AVX2 too
            for (size_t v = 0; v < signals.size(); ++v) {
                const int n = (int)signals[v].size() - 3;
                std::vector<int32_t> other = signals[v];
                for (auto& o : other) o = -o;
                for (size_t w = v + 1; w < signals.size(); ++w)
                    if (signals[w].size() == signals[v].size()) {
                        other = signals[w];
                        break;
                    }
                std::vector<int32_t> third = other;
                for (auto& o : third) o = -o;
                Block blocks[3];
                differences(signals[v].data() + 3, n, blocks[0]);
                differences(other.data() + 3, n, blocks[1]);
                differences(third.data() + 3, n, blocks[2]);
                zr::LpcSignals in[3];
                for (int b = 0; b < 3; ++b)
                    in[b] = {blocks[b].x,
                             {blocks[b].d[0].data(), blocks[b].d[1].data(), blocks[b].d[2].data()}};
                for (int maxOrder : {70, 10, 2}) {
                    for (int count : {1, 2, 3}) {
                        zr::LpcResult out[12];
                        zr::lpcAnalysisWithDifferences(in, count, n, maxOrder, p, out);
                        for (int q = 0; q < 4 * count; ++q) {
                            const int32_t* sig = q % 4 == 0 ? in[q / 4].x : in[q / 4].d[q % 4 - 1];
                            Analysis one = analyse(std::vector<int32_t>(sig, sig + n), maxOrder, p);
                            ASSERT_EQ(out[q].order, one.order) << "signal " << q << " n " << n;
                            EXPECT_EQ(out[q].k, one.k);
                            EXPECT_EQ(std::vector<int32_t>(out[q].coefs, out[q].coefs + one.order),
                                      one.coefs);
                        }
                    }
                }
            }
            zr::usePortableKernels(false);
        }
}

// The exact lag sums are the integer sums for every lag, with the kernel of
// the processor and the portable one: lengths around the vector steps and
// groups of lags, lags beyond the block (which sum nothing), values at both
// ends of the fast range (-2^20 and 2^20 - 1) and random ones.
TEST(LpcExactLagSums, AreTheIntegerSumsForEveryLengthAndLag) {
    uint32_t seed = 11;
    auto next = [&]() { return seed = seed * 1664525u + 1013904223u; };
    std::vector<int> lengths;
    for (int n = 1; n <= 40; ++n) lengths.push_back(n);
    for (int n : {570, 1021, 1024}) lengths.push_back(n);
    for (int portable = 0; portable < 2; ++portable) {
        zr::usePortableKernels(portable != 0);
        for (int n : lengths) {
            for (int kind = 0; kind < 2; ++kind) {
                std::vector<int32_t> x((size_t)n);
                for (auto& v : x)
                    v = kind == 0 ? (next() & 1 ? 1048575 : -1048576)
                                  : (int32_t)(next() >> 11) - (1 << 20);
                for (int maxLag : {0, 5, 7, 8, 30, 73}) {
                    int64_t out[zr::kMaxLpcOrder + 12];
                    ASSERT_TRUE(exactLagSums(x.data(), n, maxLag, out));
                    for (int lag = 0; lag <= maxLag; ++lag) {
                        int64_t want = 0;
                        for (int i = lag; i < n; ++i) want += (int64_t)x[i - lag] * x[i];
                        ASSERT_EQ(out[lag], want) << "n " << n << " lag " << lag << " kind " << kind;
                    }
                }
            }
        }
    }
    zr::usePortableKernels(false);
    const int32_t loud[2] = {1 << 20, 0};  // outside the fast range
    int64_t out[8];
    EXPECT_FALSE(exactLagSums(loud, 2, 0, out));
}

// Full-scale blocks of every length the codecs pass (1 to 570, and a few up
// to the fast kernels' 1024) with every lag count they ask for (orders 2, 4,
// 10 and 70 clamped to n - 1, and three more for the difference sums): the
// processor's kernels and the portable ones give the integer sums and the
// rounded chains of the plain loops. The 16-bit blocks have products up to
// 2^30, far beyond a single's 24 bits, so every step of their chains
// rounds; powers of two make many of those roundings ties, which go to even.
TEST(LpcLagSums, KernelsMatchThePlainLoopsOnFullScaleBlocks) {
    struct Kind {
        const char* name;
        int32_t (*value)(uint32_t r, int i);
    };
    const Kind kinds[] = {
        {"16-bit noise", [](uint32_t r, int) { return (int32_t)(r >> 16) - 32768; }},
        {"16-bit extremes", [](uint32_t r, int) { return r >> 31 ? 32767 : -32768; }},
        {"16-bit constant", [](uint32_t, int) { return 32767; }},
        {"16-bit sine",
         [](uint32_t, int i) { return (int32_t)std::lround(32767.0 * std::sin(0.05 * i)); }},
        {"8-bit noise", [](uint32_t r, int) { return (int32_t)(r >> 24) - 128; }},
        {"8-bit extremes", [](uint32_t r, int) { return r >> 31 ? 127 : -128; }},
        {"8-bit side", [](uint32_t r, int) { return (int32_t)(r >> 23) - 255; }},
        {"17-bit side", [](uint32_t r, int) { return (int32_t)(r % 131071) - 65535; }},
        {"powers of two", [](uint32_t r, int) { return (r >> 31 ? 1 : -1) * (1 << ((r >> 8) % 16)); }},
        {"20-bit extremes", [](uint32_t r, int) { return r >> 31 ? 1048575 : -1048576; }},
        {"20-bit powers of two",
         [](uint32_t r, int) { return (r >> 31 ? 1 : -1) * (1 << ((r >> 8) % 20)); }},
    };
    std::vector<int> lengths;
    for (int n = 1; n <= 570; ++n) lengths.push_back(n);
    for (int n : {571, 700, 1023, 1024}) lengths.push_back(n);
    constexpr int kLags = zr::kMaxLpcOrder + 4;
    uint32_t seed = 29;
    for (const Kind& kind : kinds) {
        std::vector<int32_t> block(1024);
        for (int i = 0; i < 1024; ++i) block[i] = kind.value(seed = seed * 1664525u + 1013904223u, i);
        for (int n : lengths) {
            // A block of its own for each length, not a prefix of one.
            const int32_t* x = block.data() + (n * 7) % (1024 - n + 1);
            int64_t exact[kLags];
            float chain[kLags];
            for (int lag = 0; lag < kLags; ++lag) {
                exact[lag] = 0;
                chain[lag] = 0.0f;
                for (int i = lag; i < n; ++i) {
                    const int64_t p = (int64_t)x[i - lag] * x[i];
                    exact[lag] += p;
                    chain[lag] = (float)((double)chain[lag] + (double)p);  // exact in double
                }
            }
            for (int order : {2, 4, 10, zr::kMaxLpcOrder}) {
                const int maxLag = std::min(order, n - 1);
                for (int portable = 0; portable < 2; ++portable) {
                    zr::usePortableKernels(portable != 0);
                    float single[zr::kMaxLpcOrder + 1];
                    zr::lpc_detail::singleLagSums(x, n, maxLag, single);
                    for (int lag = 0; lag <= maxLag; ++lag)
                        ASSERT_EQ(single[lag], chain[lag])
                            << kind.name << " n " << n << " lag " << lag << " portable " << portable;
                    for (int more : {0, 3}) {
                        int64_t sums[zr::kMaxLpcOrder + 12];
                        ASSERT_TRUE(exactLagSums(x, n, maxLag + more, sums));
                        for (int lag = 0; lag <= maxLag + more; ++lag)
                            ASSERT_EQ(sums[lag], exact[lag])
                                << kind.name << " n " << n << " lag " << lag << " portable " << portable;
                    }
                }
            }
        }
    }
    zr::usePortableKernels(false);
}

// The 16-bit build's lag sums are single-precision running sums: after each
// exact product the sum is rounded to single. Quiet stretches (energy at most
// 2^24) skip the roundings, which change nothing there; the sums must stay
// those of the chain for every lag, on blocks whose energy ends just below,
// at and just above 2^24, where the first rounding that matters follows the
// last exact step, and far above.
TEST(LpcSingleLagSums, AreTheRoundedRunningSumsAroundTheExactBound) {
    auto chain = [](const std::vector<int32_t>& x, int lag) {
        float s = 0.0f;
        for (size_t i = (size_t)lag; i < x.size(); ++i)
            s = (float)((zr::Extended)s + (zr::Extended)((int64_t)x[i - lag] * (int64_t)x[i]));
        return s;
    };
    std::vector<std::vector<int32_t>> blocks;
    // 2048^2 x 4 = 2^24: the whole block exact; the two 1s after it round
    // (2^24 + 1 ties to 2^24), so the chain ends at 2^24, the exact sum at
    // 2^24 + 2. Before the block they add exactly.
    const std::vector<int32_t> four(4, 2048);
    for (int zeros : {0, 300}) {
        std::vector<int32_t> b(zeros, 0);
        b.insert(b.end(), four.begin(), four.end());
        blocks.push_back(b);
        b.insert(b.end(), {1, 1});
        blocks.push_back(b);
        std::vector<int32_t> c = {1, 1};
        c.insert(c.end(), four.begin(), four.end());
        c.insert(c.end(), zeros, 0);
        blocks.push_back(c);
    }
    // 2048, 2048, 2048, 2047 and 64: 2^24 + 1, then more small values.
    blocks.push_back({2048, 2048, 2048, 2047, 64, 3, -5, 1});
    // Shapes whose sums are large at every lag (a slow sine, with both signs
    // of correlation in the alternating one) or only at lag 0 (noise), scaled
    // to energies around 2^24; lengths of the vector kernels, of one short
    // block and beyond the fast kernels (n > 1024).
    uint32_t seed = 7;
    auto rnd = [&]() {
        seed = seed * 1664525u + 1013904223u;
        return (double)(seed >> 8) / (1 << 24) - 0.5;
    };
    for (int n : {570, 1024, 37, 1500}) {
        for (int shape = 0; shape < 3; ++shape) {
            for (double scale : {0.5, 0.98, 1.0, 1.02, 3.0, 1000.0}) {
                std::vector<double> v((size_t)n);
                double e = 0;
                for (int i = 0; i < n; ++i) {
                    const double sine = std::sin(0.02 * i + 0.3) + 0.05 * rnd();
                    v[i] = shape == 0 ? sine : shape == 1 ? (i % 2 ? -sine : sine) : rnd();
                    e += v[i] * v[i];
                }
                const double amp = std::sqrt(scale * 16777216.0 / e);
                std::vector<int32_t> b((size_t)n);
                for (int i = 0; i < n; ++i) b[i] = (int32_t)std::lround(v[i] * amp);
                blocks.push_back(b);
            }
        }
    }
    int rounded = 0;  // blocks where the chain's result differs from the exact sum
    for (int portable = 0; portable < 2; ++portable) {
        zr::usePortableKernels(portable != 0);
        for (const auto& block : blocks) {
            for (int sign : {1, -1}) {
                std::vector<int32_t> x = block;
                for (auto& v : x) v *= sign;
                const int n = (int)x.size();
                for (int maxLag : {std::min(70, n - 1), std::min(10, n - 1)}) {
                    float out[zr::kMaxLpcOrder + 1];
                    zr::lpc_detail::singleLagSums(x.data(), n, maxLag, out);
                    bool differs = false;
                    for (int lag = 0; lag <= maxLag; ++lag) {
                        const float want = chain(x, lag);
                        ASSERT_EQ(out[lag], want) << "n " << n << " lag " << lag << " x[0] " << x[0];
                        int64_t exact = 0;
                        for (int i = lag; i < n; ++i) exact += (int64_t)x[i - lag] * x[i];
                        differs |= (float)exact != want;
                    }
                    rounded += differs;
                }
            }
        }
    }
    zr::usePortableKernels(false);
    EXPECT_GT(rounded, 40);
}

// The whole-block test agrees with the prefix: at the bound, one above it,
// a single large value, the most negative one, across the 64-value chunks.
TEST(LpcSingleLagSums, QuietBlockIsAFullExactPrefix) {
    std::vector<std::vector<int32_t>> blocks = {
        {2048, 2048, 2048, 2048},
        {2048, 2048, 2048, 2048, 1},
        {-4096},
        {4097},
        {-4097, 0},
        {INT32_MIN, 0, 0},
        {INT32_MAX},
        {0},
        {},
    };
    std::vector<int32_t> chunks(64, 512);  // 64 x 2^18 = 2^24
    blocks.push_back(chunks);
    chunks.push_back(-1);
    blocks.push_back(chunks);
    std::vector<int32_t> late(700, 0);
    late[650] = 4096;
    blocks.push_back(late);
    late[3] = 1;
    blocks.push_back(late);
    uint32_t s = 5;
    for (int t = 0; t < 200; ++t) {
        std::vector<int32_t> x(1 + t * 7 % 900);
        const int amp = 1 + t % 40 * 60;
        for (auto& v : x) v = (int32_t)((s = s * 1664525u + 1013904223u) >> 16) % amp - amp / 2;
        blocks.push_back(x);
    }
    int quiet = 0;
    for (const auto& x : blocks) {
        const int n = (int)x.size();
        const bool want = zr::lpc_detail::exactSinglePrefix(x.data(), n) == n;
        EXPECT_EQ(zr::lpc_detail::quietBlock(x.data(), n), want) << "n " << n;
        quiet += want;
    }
    EXPECT_GT(quiet, 20);
    EXPECT_LT(quiet, (int)blocks.size() - 20);
}

TEST(LpcQuantise, HalvesGoUp) {
    EXPECT_EQ(zr::quantiseCoefficient(0.53125f), 9);    // 8.5
    EXPECT_EQ(zr::quantiseCoefficient(-0.53125f), -8);  // -8.5
    EXPECT_EQ(zr::quantiseCoefficient(1.0f), 16);
    EXPECT_EQ(zr::quantiseCoefficient(0.0f), 0);
    EXPECT_EQ(zr::quantiseCoefficient(-1.96875f), -31);    // -31.5 -> -31
    EXPECT_EQ(zr::quantiseCoefficient(1e30f), INT32_MIN);  // out of range: defined
}

TEST(LpcResidual, OrderZeroIsTheBlock) {
    std::vector<int32_t> x = {9, 9, 9, 5, -3, 7, 100};
    std::vector<int32_t> res(4);
    zr::lpcResidual(x.data() + 3, 4, nullptr, 0, res.data());
    EXPECT_EQ(res, (std::vector<int32_t>{5, -3, 7, 100}));
}

TEST(LpcResidual, PredictionRoundsTheSumOverSixteenUp) {
    const int32_t c[1] = {8};
    int32_t hist[2] = {3, 10};  // previous sample 3: acc = 15 + 24 = 39, predicts 2
    int32_t r;
    zr::lpcResidual(hist + 1, 1, c, 1, &r);
    EXPECT_EQ(r, 8);
    int32_t neg[2] = {-3, 10};  // acc = 15 - 24 = -9, predicts -1
    zr::lpcResidual(neg + 1, 1, c, 1, &r);
    EXPECT_EQ(r, 11);
}

TEST(LpcResidual, ReadsHistoryAndWrapsIn32Bits) {
    // Order 3 with coefficients 16, -8, 4 over history 1, 2, 3 (x[-1] = 3).
    const int32_t c[3] = {16, -8, 4};
    std::vector<int32_t> x = {1, 2, 3, 50, 60};
    std::vector<int32_t> res(2);
    zr::lpcResidual(x.data() + 3, 2, c, 3, res.data());
    EXPECT_EQ(res[0], 50 - ((15 + 16 * 3 - 8 * 2 + 4 * 1) >> 4));
    EXPECT_EQ(res[1], 60 - ((15 + 16 * 50 - 8 * 3 + 4 * 2) >> 4));

    // INT32_MAX x 2 wraps to -2: acc = 13, prediction 0.
    const int32_t big[1] = {INT32_MAX};
    int32_t w[2] = {2, 0};
    int32_t r0 = -1;
    zr::lpcResidual(w + 1, 1, big, 1, &r0);
    EXPECT_EQ(r0, 0);
}

TEST(LpcResidual, MatchesThePlainSumForAnyLengthAndOrder) {
    // Against the definition written out, over lengths that leave every
    // possible tail of the vector loops, orders 0 to 70 and values that wrap;
    // 16-bit values and coefficients (taken in pairs) with their extremes,
    // where two products of 2^30 wrap the pair's sum.
    uint32_t s = 3;
    auto next = [&]() { return s = s * 1664525u + 1013904223u; };
    std::vector<int32_t> x(70 + 600), res(600);
    for (int trial = 0; trial < 800; ++trial) {
        zr::usePortableKernels(trial >= 400);  // the second half: the code without AVX2
        const int n = trial < 40 ? trial : (int)(next() % 600);
        const int order = trial % 71;
        const int kind = trial % 4;  // 0 wide, 1 17-bit, 2 16-bit, 3 16-bit extremes
        auto value = [&]() -> int32_t {
            if (kind == 0) return (int32_t)next();
            if (kind == 1) return (int32_t)(next() >> 15) - 65536;
            if (kind == 2) return (int32_t)(next() >> 16) - 32768;
            return next() % 3 ? -32768 : 32767;
        };
        for (auto& v : x) v = value();
        std::vector<int32_t> c(zr::kMaxLpcOrder);
        for (auto& v : c)
            v = kind == 0 ? (int32_t)next() : kind == 3 ? value() : (int32_t)(next() >> 24) - 128;
        const int32_t* b = x.data() + 70;
        zr::lpcResidual(b, n, c.data(), order, res.data());
        for (int i = 0; i < n; ++i) {
            uint32_t acc = 15;
            for (int j = 0; j < order; ++j) acc += (uint32_t)c[j] * (uint32_t)b[i - 1 - j];
            ASSERT_EQ(res[i], (int32_t)((uint32_t)b[i] - (uint32_t)((int32_t)acc >> 4)))
                << "n " << n << " order " << order << " i " << i;
        }
    }
    zr::usePortableKernels(false);
}

}  // namespace
