// Helpers of the robustness tests: the sample files and the archive of every
// method they pack into, and the checks every test shares. Runs in-process
// (or in a forked child under a file size limit) come from support/run.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "e2e/e2e_support.h"
#include "support/run.h"

namespace zrrobust {

using zre2e::Bytes;

using Outcome = zrtest::RunResult;
using zrtest::runHere;
using zrtest::runLimited;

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

constexpr uint32_t kFileTime = 1000000000;   // times of the sample files
constexpr int64_t kArchiveTime = 123456789;  // time given to old archives

bool startsWith(const std::string& s, const std::string& prefix);
bool endsWith(const std::string& s, const std::string& suffix);

}  // namespace zrrobust
