// The deterministic inputs of the golden LP archives, built exactly as
// golden/reference_encoder.py builds them (integer arithmetic only).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "lp_harness.h"

namespace lptest {

// Generates the named golden WAV inputs from fixed seeds with integer arithmetic, so every build
// gets the same bytes. One generator feeds all the draws of an input, which makes the order of
// calls part of the data: moving or adding a draw changes everything after it. Filters and
// oscillators supply raw signals, and goldenInputs reshapes them in blocks of 570 frames to vary
// the content from block to block. Small draws take the generator's top bits and centre them, so 4
// bits give -8 to 7.
struct Lcg {
    uint32_t s;
    uint32_t next() { return s = s * 1664525u + 1013904223u; }
    int32_t small(int bits) { return (int32_t)(next() >> (32 - bits)) - (1 << (bits - 1)); }
};

inline int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Integer all-pole filter: x = e - (571 x[-2] + 834 x[-4]) / 1024, floored.
inline std::vector<int32_t> resonantInt(Lcg& r, int frames, int noiseBits, int32_t lo, int32_t hi) {
    // Four zeros serve as history so that x[t - 4] exists for the first sample; they are cut off
    // on return.
    std::vector<int32_t> x(4, 0);
    for (int i = 0; i < frames; ++i) {
        size_t t = x.size();
        // The shift floors where a division would round towards zero: -1 >> 10 is -1, but -1 /
        // 1024 is 0.
        int32_t v = r.small(noiseBits) - ((571 * x[t - 2] + 834 * x[t - 4]) >> 10);
        // The clamped value is what later samples see as history, so limiting it also shapes the
        // signal that follows.
        x.push_back(clamp(v, lo, hi));
    }
    return std::vector<int32_t>(x.begin() + 4, x.end());
}

// Two integer oscillators (x = c x[-1] / 2^14 - x[-2], floored) plus noise.
inline std::vector<int32_t> chord(Lcg& r, int frames) {
    // The draw is 0 to 511, so c1 lies between 32217 and 32728, below 2 * 2^14, where the
    // recurrence would stop oscillating.
    const int64_t c1 = 32768 - 40 - (int64_t)(r.next() >> 23);
    const int64_t c2 = 32768 - 400 - (int64_t)(r.next() >> 21);
    int64_t a0 = 0, a1 = 6000 + (int64_t)(r.next() >> 20);
    int64_t b0 = 0, b1 = 3000 + (int64_t)(r.next() >> 21);
    std::vector<int32_t> x;
    for (int i = 0; i < frames; ++i) {
        const int64_t a2 = ((c1 * a1) >> 14) - a0, b2 = ((c2 * b1) >> 14) - b0;
        a0 = a1;
        a1 = a2;
        b0 = b1;
        b1 = b2;
        const int64_t v = a2 + b2 + r.small(6);
        // Only the output is clipped; both oscillators carry on from their unclipped state.
        x.push_back((int32_t)(v < -32768 ? -32768 : v > 32767 ? 32767 : v));
    }
    return x;
}

inline std::vector<std::pair<std::string, Bytes>> goldenInputs() {
    std::vector<std::pair<std::string, Bytes>> out;
    {
        Lcg r{21};
        const int frames = 570 * 5 + 123;
        std::vector<int32_t> left = resonantInt(r, frames, 11, -32768, 32767);
        // Must follow the left channel, as it continues the same generator.
        std::vector<int32_t> other = resonantInt(r, frames, 9, -32768, 32767);
        std::vector<int32_t> s;
        for (int i = 0; i < frames; ++i) {
            const int pair = i / 570;
            int32_t a = left[i], b;
            // Also covers the short sixth block of 123 frames; right stays within -8 to 7 of left
            // unless clamped.
            if (pair == 0 || pair >= 4) {
                b = clamp(a + r.small(4), -32768, 32767);
            } else if (pair == 1) {
                b = other[i];
            } else if (pair == 2) {
                a = 0;
                // The upper bound is 32764, not 32767, so that clamped samples remain multiples of
                // 4.
                b = clamp(other[i] * 4, -32768, 32764);
            } else {
                // Leaves room for the 300 added next: 32467 + 300 is exactly 32767, so the
                // difference stays constant.
                a = clamp(a, -32768, 32467);
                b = a + 300;
            }
            s.push_back(a);
            s.push_back(b);
        }
        out.push_back({"stereo16", zrtest::makeWav(shape(16, 2), s)});
    }
    {
        Lcg r{22};
        const int frames = 570 * 5 + 57;
        std::vector<int32_t> x = resonantInt(r, frames, 5, -128, 127);
        // A constant block, then a silent one, then samples narrowed to -32 to 31.
        for (int i = 570 * 2; i < 570 * 3; ++i) x[i] = -77;
        for (int i = 570 * 3; i < 570 * 4; ++i) x[i] = 0;
        for (int i = 570 * 4; i < frames; ++i) x[i] >>= 2;
        out.push_back({"mono8", zrtest::makeWav(shape(8, 1), x)});
    }
    {
        Lcg r{23};
        std::vector<int32_t> s;
        for (int i = 0; i < 570 * 3; ++i) {
            int32_t a = -128 + (int32_t)(r.next() >> 27);
            // Left is -128 to -97, so right reaches at most 104 and fits 8 bits although the
            // difference, 201, does not. Later blocks cycle through 198, 199 and 200, holding each
            // for 40 frames.
            int32_t side = i < 570 ? 201 : 198 + (i / 40) % 3;
            s.push_back(a);
            s.push_back(a + side);
        }
        out.push_back({"sideconst8", zrtest::makeWav(shape(8, 2), s)});
    }
    {
        Lcg r{24};
        const int frames = 570 * 4;
        std::vector<int32_t> x = resonantInt(r, frames, 8, -120, 120);
        const int shifts[4] = {8, 0, 3, 8};
        std::vector<int32_t> y;
        for (int i = 0; i < frames; ++i) {
            const int t = shifts[i / 570];
            // Setting the lowest bit makes the factor odd, so exactly t low bits are zero: 6 with
            // shift 3 becomes 7 * 8 = 56. The largest magnitude, 121 * 256 = 30976, stays inside
            // the clamp.
            int32_t v = t ? (x[i] | 1) * (1 << t) : x[i] * 37;
            y.push_back(clamp(v, -32768, 32767));
        }
        out.push_back({"shifts16", zrtest::makeWav(shape(16, 1), y)});
    }
    // Chords on which the two precisions choose differently (at maxOrder 4
    // for the first, 10 for the second).
    for (uint32_t seed : {1163u, 1588u}) {
        Lcg r{seed};
        out.push_back(
            {"chord" + std::to_string(seed), zrtest::makeWav(shape(16, 1), chord(r, 570 * 3))});
    }
    return out;
}

}  // namespace lptest
