// Signal generators for codec tests: deterministic, seeded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zrtest {

// One named test signal: frames * channels interleaved samples in the range
// of the given width (8-bit: -128..127, 16-bit: -32768..32767).
struct Signal {
    std::string name;
    int bits;
    int channels;
    std::vector<int32_t> samples;
};

std::vector<int32_t> silence(int frames, int channels);
std::vector<int32_t> constant(int frames, int channels, int32_t value);
std::vector<int32_t> noise(int frames, int channels, int bits, int amplitude, uint32_t seed);
std::vector<int32_t> sine(int frames, int channels, int bits, double freq, double rate,
                          double amplitude);
std::vector<int32_t> chirp(int frames, int channels, int bits, double amplitude);
// Harmonics with envelopes and a little noise, like a played note.
std::vector<int32_t> music(int frames, int channels, int bits, uint32_t seed);
// Multiplies every sample by 2^shift (wasted low bits), clamping to the range.
std::vector<int32_t> wasted(std::vector<int32_t> s, int bits, int shift);
// Stereo from mono: right = left (identical) or right = -left (inverted).
std::vector<int32_t> identicalStereo(const std::vector<int32_t>& mono);
std::vector<int32_t> invertedStereo(const std::vector<int32_t>& mono, int bits);
// 16-bit stereo of the given number of 570-frame blocks whose cheaper second
// channel (right or right - left) changes irregularly from block to block,
// every channel with 2 wasted bits: what a block leaves as history depends on
// its stereo choice.
std::vector<int32_t> flippingStereo(int blocks);

// The synthetic set every codec is checked on: silence, constants, wasted bits,
// noise at several amplitudes, sines, chirps, music, 8/16-bit, mono/stereo,
// identical and inverted channels, and short lengths (0, 1, 255, 256, 257, 300).
std::vector<Signal> syntheticSet();

}  // namespace zrtest
