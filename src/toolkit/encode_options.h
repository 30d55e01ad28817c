// What an encoder depends on besides its two streams, filled by the driver
// from the build and the run: the encoders and the analysis they call are
// functions of their inputs and these options alone.
#pragma once

namespace zr {

// The arithmetic of the linear-prediction analysis. zr32 keeps a 64-bit
// significand (toolkit/extended: x87 rounding on every processor) where the
// format's encoder does; zr16 rounds to single precision.
enum class LpcPrecision { Extended, Single };

struct EncodeOptions {
    LpcPrecision precision = LpcPrecision::Extended;
    // Threads that may plan blocks read ahead (they serve the shared-work
    // offers while idle); the encoder sizes its read-ahead by it. 0: the
    // encoder works alone, as a one-thread run. The output never depends
    // on it.
    int helpers = 0;
};

}  // namespace zr
