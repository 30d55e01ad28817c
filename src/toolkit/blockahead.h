// Encoding a stream block by block with the blocks' analyses done ahead, on
// idle threads too, and their items written in order by the calling thread.
//
// A predictive codec's decision for a block depends on earlier blocks only
// through the history in front of it (the codec's arrays keep the coded
// values: shifted by their wasted bits where the block was coded, as read
// where a stereo choice left it uncoded) and through the shift in force,
// which only adds the price of a shift item. Blocks read ahead get the
// history the stereo choices are expected to leave; before a block is
// written its history is compared with the true one, and a signal whose
// history differs is analysed again. The items written are therefore those
// of coding the blocks one after another, whoever analysed them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stream/stream.h"

namespace zr {

constexpr int kAheadBlockFrames = 570;  // frames per block read
constexpr int kAheadMaxHistory = 74;    // history values a codec may read

// The signals of one block: n frames (1..570) of signal 0 (the mono or left
// channel) and, in stereo, 1 (right) and 2 (side: right - left, wrapping).
// signal[s][-history .. n-1] is readable: the history the codec's array for
// that signal holds before the block, then the block as read.
struct AheadBlock {
    int n = 0;
    int channels = 1;
    const int32_t* signal[3] = {nullptr, nullptr, nullptr};
    // Planned ahead of the writer: worth recording the items to write now,
    // off the writer's path.
    bool record = false;
};

// What a codec gives encodeAhead.
struct AheadCodec {
    int history = 0;                 // values before each block the codec reads (<= 74)
    size_t planBytes = 0;            // room for one block's plans
    int blocksPerPiece = 1;          // blocks a helper takes at once (cheap blocks: more)
    const void* settings = nullptr;  // read-only during the run
    // Any thread: decides how the signals in mask (bit s: signal s) would
    // be coded and stores that in plans, leaving the other signals' plans
    // alone. Must not throw; must not depend on anything but settings and
    // the block (with its history).
    void (*plan)(const void* settings, const AheadBlock& block, unsigned mask, void* plans);
    // Calling thread, in block order, with plans made on the true history:
    // writes the block's items and returns the second channel coded (1 or
    // 2; 0 for mono). May end the run.
    int (*write)(void* state, const AheadBlock& block, const void* plans);
    // Optional, calling thread: starts loading the parts of plans (made on
    // another thread, as a rule) that write reads, for a block to be
    // written soon. Changes nothing.
    void (*prefetch)(const void* plans) = nullptr;
};

// Reads the samples of source (positioned at its sample data) to their end
// with readFrames, asking for 570 frames and then for as many as the last
// read gave, exactly as a one-block-at-a-time loop would; writes every block
// through codec.write with the progress marks of such a loop ('o' whenever
// another progressStep bytes have been read, counted from the position the
// source had on entry).
// Reads ahead and lets helpers plan when helpers > 0 (the threads that may
// help: EncodeOptions::helpers); the blocks and items are the same either way. Neither the
// final mark nor an end item is written. Every helper is done with this
// stream's blocks before it returns or lets an exception pass. Returns true, or
// false without reading anything when its memory could not be had.
bool encodeAhead(Stream& source, const AheadCodec& codec, void* state, int helpers);

// Re-analyses so far (blocks whose guessed history proved wrong), for tests
// and benchmarks.
uint64_t aheadReplans();

// For tests: every block is first planned on a history that cannot be the
// true one (also by the writer, with or without helpers), so every block
// of a codec that reads a history is analysed again.
void guessHistoriesWrong(bool on);

}  // namespace zr
