// Helpers of the robustness tests: one command line run in-process (or in a
// forked child under a file size limit), the sample files and the archive of
// every method they pack into, and the checks every test shares.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "e2e/e2e_support.h"

namespace zrrobust {

using zre2e::Bytes;

struct Outcome {
    int status = -1;  // exit status; 128 + signal when a child died of one
    std::string out, err;
};

// zr::runProgram on args (the program name is added) with dir as the
// current directory and fds 0, 1, 2 on scratch files; input is standard input.
Outcome runHere(const std::string& dir, const std::vector<std::string>& args,
            zr::Build build = zr::Build::Zr32, const std::string& input = "");

// The same in a forked child whose files may not grow past limit bytes
// (RLIMIT_FSIZE, SIGXFSZ ignored, so the write fails as on a full disk).
// Output travels through pipes, which the limit does not touch.
Outcome runLimited(const std::string& dir, const std::vector<std::string>& args, zr::Build build,
               uint64_t limit);

struct File {
    std::string name;
    Bytes bytes;
};

// Small WAV files of every format (8/16-bit, mono/stereo) that each codec
// really codes, a noise file that falls back to the stored method, and a
// file that is not a WAV file. frames scales their length.
std::vector<File> sampleFiles(int frames);

// Writes the files into dir with fixed times and packs them into ARC.ZR
// there, one file per level 0..5 in turn (the rest at level 5), so the
// archive holds entries of every method. Returns the archive's bytes.
Bytes packEveryMethod(const std::string& dir, const std::vector<File>& files);

constexpr uint32_t kFileTime = 1000000000;     // times of the sample files
constexpr int64_t kArchiveTime = 123456789;    // time given to old archives

bool startsWith(const std::string& s, const std::string& prefix);
bool endsWith(const std::string& s, const std::string& suffix);

}  // namespace zrrobust
