// Running a command with its standard streams captured, the one set of run
// helpers of the tests: a program in a child process (with standard input,
// environment, a file size limit, a time limit or a hostile setup), or the
// driver's runProgram in this process or in a forked child.
#pragma once

#ifndef _WIN32
#include <sys/types.h>
#endif

#include <cstdint>
#include <string>
#include <vector>

#include "driver/driver.h"

namespace zrtest {

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
};

struct RunOptions {
    std::string input;           // standard input (a file: ends with EOF)
    uint64_t fileSizeLimit = 0;  // RLIMIT_FSIZE in bytes, 0 none (SIGXFSZ ignored)
    int inputFd = -1;            // standard input from this descriptor instead of input
    unsigned timeLimit = 0;      // seconds until SIGALRM ends a program that hangs, 0 none
};

// NAME=value pairs set in a child's environment.
using Environment = std::vector<std::string>;

// A program started in the background; finish() waits and collects its
// output, which is on the files outName and errName until then.
struct Started {
#ifdef _WIN32
    int pid = -1;  // not used: started children are POSIX only
#else
    pid_t pid = -1;
#endif
    int outFd = -1, errFd = -1;
    std::string outName, errName;
};

// argv[0] is the program's path. The child runs in dir.
Started start(const std::string& dir, const std::vector<std::string>& argv,
              const RunOptions& options = {}, const Environment& env = {});
RunResult finish(Started& s);
RunResult run(const std::string& dir, const std::vector<std::string>& argv,
              const RunOptions& options = {}, const Environment& env = {});

// A child set up beyond run(): a standard output or error stream that is a
// pipe nobody reads (its reading end closed), a file size limit with
// SIGXFSZ left at its default (as the program finds it under a shell's
// ulimit -f), another user and group id (uid >= 0, needs root). Standard
// input is /dev/null; the streams that are not closed pipes are collected.
struct ChildSetup {
    bool closedOut = false, closedErr = false;
    uint64_t fileSizeLimit = 0;
    int uid = -1;
};
RunResult runChild(const std::string& dir, const std::vector<std::string>& argv, const ChildSetup& setup,
                   const Environment& env = {});

// zr::runProgram on args (the program name is added) with dir as the
// current directory and fds 0, 1, 2 on scratch files; input is standard
// input. The test process keeps its own signal handlers. workers > 0 sets
// the threads the run may pack with (0: the affinity mask's count).
RunResult runHere(const std::string& dir, const std::vector<std::string>& args,
                  zr::Build build = zr::Build::Zr32, const std::string& input = "", int workers = 0);

// The same in a forked child whose files may not grow past limit bytes
// (RLIMIT_FSIZE, SIGXFSZ ignored, so the write fails as on a full disk).
// Output travels through pipes, which the limit does not touch.
RunResult runLimited(const std::string& dir, const std::vector<std::string>& args, zr::Build build,
                     uint64_t limit);

}  // namespace zrtest
