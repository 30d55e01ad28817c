// Deterministic test signals and the synthetic set.
#include "support/signals.h"

#include <cmath>

namespace zrtest {

namespace {

// Clamps first and rounds after: the limits are whole numbers, so rounding a clamped value cannot
// leave the range. 127.6 in 8 bits becomes 127. Any width other than 8 gets the 16-bit range.
int32_t clampTo(double v, int bits) {
    double hi = bits == 8 ? 127 : 32767, lo = bits == 8 ? -128 : -32768;
    if (v > hi) v = hi;
    if (v < lo) v = lo;
    return (int32_t)std::lround(v);
}

// Xorshift generator: the sequence depends on the seed alone. A zero state would stay zero for
// ever, so noise and music replace a zero seed before they build one.
struct Rng {
    uint32_t s;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    // The top 24 bits over 2^24: exact in a double and never 1.
    double uniform() { return (next() >> 8) / 16777216.0; }  // [0, 1)
};

}  // namespace

std::vector<int32_t> silence(int frames, int channels) {
    return std::vector<int32_t>((size_t)frames * channels, 0);
}

std::vector<int32_t> constant(int frames, int channels, int32_t value) {
    return std::vector<int32_t>((size_t)frames * channels, value);
}

// One draw per sample, so the channels differ from each other. An amplitude beyond the range is
// allowed and saturates: 320 in 8 bits leaves long runs at -128 and 127.
std::vector<int32_t> noise(int frames, int channels, int bits, int amplitude, uint32_t seed) {
    Rng r{seed ? seed : 1};
    std::vector<int32_t> v((size_t)frames * channels);
    for (auto& x : v) x = clampTo((r.uniform() * 2 - 1) * amplitude, bits);
    return v;
}

std::vector<int32_t> sine(int frames, int channels, int bits, double freq, double rate,
                          double amplitude) {
    std::vector<int32_t> v;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            v.push_back(clampTo(amplitude * std::sin(2 * M_PI * freq * i / rate + c * 0.7), bits));
    return v;
}

std::vector<int32_t> chirp(int frames, int channels, int bits, double amplitude) {
    std::vector<int32_t> v;
    for (int i = 0; i < frames; ++i) {
        double t = i / 44100.0;
        // The derivative of the phase gives the frequency, 100 + 8000 * t Hz: 100 Hz at the start,
        // about 826 Hz after 4000 frames.
        double phase = 2 * M_PI * (100 * t + 4000 * t * t);
        for (int c = 0; c < channels; ++c) v.push_back(clampTo(amplitude * std::sin(phase + c), bits));
    }
    return v;
}

std::vector<int32_t> music(int frames, int channels, int bits, uint32_t seed) {
    Rng r{seed ? seed : 7};
    double full = bits == 8 ? 100 : 20000;
    std::vector<int32_t> v;
    double f0 = 220;
    for (int i = 0; i < frames; ++i) {
        // A new note each quarter second, 110 to 880 Hz in steps of 110. Frame 0 draws too, so the
        // initial 220 is never heard. This draw shares the generator with the noise below, so
        // changing the number or order of draws changes all later samples.
        if (i % 11025 == 0) f0 = 110 * (1 + (r.next() % 8));
        double t = (i % 11025) / 44100.0;
        // Fast attack times slow decay, restarted with each note. It is 0 at the note's first
        // frame, which leaves only the noise there.
        double env = std::exp(-3 * t) * (1 - std::exp(-200 * t));
        for (int c = 0; c < channels; ++c) {
            double s = 0;
            for (int h = 1; h <= 6; ++h)
                s += std::sin(2 * M_PI * f0 * h * i / 44100.0 + c * 0.3 * h) / (h * h);
            // The harmonic weights 1/h^2 add up to less than 1.5, so the tone stays below 1.2 *
            // full: under 120 in 8 bits, under 24000 in 16.
            s = s * env * full * 0.8 + (r.uniform() - 0.5) * full * 0.01;
            v.push_back(clampTo(s, bits));
        }
    }
    return v;
}

// Clears the low shift bits by rounding down to a multiple of 2^shift: with shift 2, 13 becomes 12
// and -13 becomes -16.
std::vector<int32_t> wasted(std::vector<int32_t> s, int bits, int shift) {
    int32_t lo = bits == 8 ? -128 : -32768, hi = bits == 8 ? 127 : 32767;
    for (auto& x : s) {
        int64_t y = (int64_t)(x >> shift) * (1 << shift);
        // The upper limit is rounded down as well (127 becomes 124 with shift 2), so a clamped
        // sample keeps its low bits zero.
        x = (int32_t)(y < lo ? lo : y > hi ? (hi >> shift) << shift : y);
    }
    return s;
}

std::vector<int32_t> identicalStereo(const std::vector<int32_t>& mono) {
    std::vector<int32_t> v;
    for (int32_t x : mono) {
        v.push_back(x);
        v.push_back(x);
    }
    return v;
}

std::vector<int32_t> invertedStereo(const std::vector<int32_t>& mono, int bits) {
    int32_t hi = bits == 8 ? 127 : 32767;
    std::vector<int32_t> v;
    for (int32_t x : mono) {
        v.push_back(x);
        // The lowest value has no positive counterpart: -128 becomes 127, not 128.
        v.push_back(-x > hi ? hi : -x);
    }
    return v;
}

std::vector<int32_t> flippingStereo(int blocks) {
    const int frames = 570 * blocks;
    const std::vector<int32_t> a = music(frames, 1, 14, 7);
    const std::vector<int32_t> b = music(frames, 1, 14, 8);
    const std::vector<int32_t> wobble = noise(frames, 1, 14, 20, 9);
    std::vector<int32_t> s;
    for (int i = 0; i < frames; ++i) {
        const int block = i / 570;
        // Blocks 0, 2, 3, 5 and 6 follow the left channel, blocks 1, 4 and 7 do not.
        const bool follow = (block * 7 + block / 3) % 2 == 0;
        const int32_t left = a[(size_t)i];
        // When following, right - left stays within -20..20; otherwise right is music from another
        // seed.
        const int32_t right = follow ? left + wobble[(size_t)i] : b[(size_t)i];
        s.push_back(left * 4);
        s.push_back(right * 4);
    }
    return s;
}

std::vector<Signal> syntheticSet() {
    std::vector<Signal> set;
    for (int bits : {8, 16}) {
        int amp = bits == 8 ? 120 : 30000;
        std::string b = std::to_string(bits);
        for (int ch : {1, 2}) {
            std::string tag = b + (ch == 1 ? "m" : "s");
            set.push_back({"silence_" + tag, bits, ch, silence(3000, ch)});
            set.push_back({"constant_" + tag, bits, ch, constant(2000, ch, bits == 8 ? -77 : 1234)});
            set.push_back({"wasted2_" + tag, bits, ch, wasted(music(3000, ch, bits, 3), bits, 2)});
            set.push_back({"noise_low_" + tag, bits, ch, noise(2500, ch, bits, 3, 11)});
            set.push_back({"noise_mid_" + tag, bits, ch, noise(2500, ch, bits, amp / 16, 12)});
            set.push_back({"noise_full_" + tag, bits, ch, noise(2500, ch, bits, amp + 200, 13)});
            set.push_back({"sine_" + tag, bits, ch, sine(4000, ch, bits, 441, 44100, amp)});
            set.push_back({"chirp_" + tag, bits, ch, chirp(4000, ch, bits, amp)});
            set.push_back({"music_" + tag, bits, ch, music(12000, ch, bits, 5)});
            // For a given width and channel count these are prefixes of one signal, since the seed
            // is the same and music generates in frame order. Length 0 gives a signal without
            // samples.
            for (int len : {0, 1, 255, 256, 257, 300})
                set.push_back(
                    {"music_len" + std::to_string(len) + "_" + tag, bits, ch, music(len, ch, bits, 9)});
        }
        set.push_back(
            {"wasted8_" + b + "m", bits, 1, wasted(music(3000, 1, bits, 4), bits, bits == 8 ? 4 : 8)});
        auto m = music(3000, 1, bits, 6);
        set.push_back({"identical_" + b + "s", bits, 2, identicalStereo(m)});
        set.push_back({"inverted_" + b + "s", bits, 2, invertedStereo(m, bits)});
    }
    return set;
}

}  // namespace zrtest
