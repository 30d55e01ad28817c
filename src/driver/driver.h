// The program entry shared by zr32 and zr16, and the run state of one command.
#pragma once

namespace zr {

enum class Build { Zr32, Zr16 };

// Runs one command line in-process and returns the exit status (0 or 1).
int runProgram(int argc, char** argv, Build build);

}  // namespace zr
