// Running a command with its standard streams captured, the one set of run
// helpers of the tests on both systems: a program in a child process (with
// standard input from bytes or from a pipe the test writes, environment
// additions, a time limit, and on POSIX a file size limit or a hostile
// setup), or the driver's runProgram in this process (or, on POSIX, in a
// forked child). run.cpp is the POSIX form, run_win32.cpp the Windows one.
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
    int status = -1;  // exit status; on POSIX 128 + signal for a child a signal ended
    std::string out, err;
};

// The status of a child that its time limit ended (SIGALRM's on POSIX).
constexpr int kTimedOut = 128 + 14;

struct RunOptions {
    std::string input;           // standard input (a file: ends with EOF)
    uint64_t fileSizeLimit = 0;  // POSIX only: RLIMIT_FSIZE in bytes, 0 none (SIGXFSZ ignored)
    unsigned timeLimit = 0;      // seconds until a program that hangs is ended, 0 none
    // Standard input is a pipe instead, written with sendInput while the
    // child runs (start() only) and closed by closeInput or finish.
    bool inputPipe = false;
    // Windows: the child leads a process group of its own (a Ctrl-Break
    // goes to it alone). POSIX: a process group of its own too.
    bool ownGroup = false;
};

// NAME=value pairs set in a child's environment.
using Environment = std::vector<std::string>;

// A program started in the background; finish() waits and collects its
// output, which is on the files outName and errName until then.
struct Started {
#ifdef _WIN32
    void* process = nullptr;  // the process HANDLE; null when it did not start
    unsigned long pid = 0;    // its process id (and group id, with ownGroup)
    void* inputHandle = nullptr;
    unsigned timeLimit = 0;
    std::string inName;
#else
    pid_t pid = -1;
    int inputFd = -1;  // the pipe's writing end, with inputPipe
#endif
    int outFd = -1, errFd = -1;  // POSIX only
    std::string outName, errName;
};

// argv[0] is the program's path. The child runs in dir.
Started start(const std::string& dir, const std::vector<std::string>& argv,
              const RunOptions& options = {}, const Environment& env = {});
RunResult finish(Started& s);
RunResult run(const std::string& dir, const std::vector<std::string>& argv,
              const RunOptions& options = {}, const Environment& env = {});
// Whether the child has not ended yet (it is not reaped: finish still works).
bool stillRunning(const Started& s);
// Bytes to the child's standard input pipe (inputPipe); false if it is gone.
bool sendInput(Started& s, const std::string& bytes);
void closeInput(Started& s);

// A child set up beyond run(): a standard output or error stream that is a
// pipe nobody reads (its reading end closed); on POSIX also a file size
// limit with SIGXFSZ left at its default (as the program finds it under a
// shell's ulimit -f) and another user and group id (uid >= 0, needs root).
// Standard input is empty; the streams that are not closed pipes are
// collected, through files or, with pipes, through pipes read to their end
// while the child runs.
struct ChildSetup {
    bool closedOut = false, closedErr = false;
    bool pipes = false;
    uint64_t fileSizeLimit = 0;  // POSIX only
    int uid = -1;                // POSIX only
};
RunResult runChild(const std::string& dir, const std::vector<std::string>& argv, const ChildSetup& setup,
                   const Environment& env = {});

// zr::runProgram on args (the program name is added) with dir as the
// current directory and the standard streams on scratch files; input is
// standard input. The test process keeps its own interrupt handling.
// workers > 0 sets the threads the run may use (0: the affinity
// mask's count).
RunResult runHere(const std::string& dir, const std::vector<std::string>& args,
                  zr::Build build = zr::Build::Zr32, const std::string& input = "", int workers = 0);

#ifndef _WIN32
// The same in a forked child whose files may not grow past limit bytes
// (RLIMIT_FSIZE, SIGXFSZ ignored, so the write fails as on a full disk).
// Output travels through pipes, which the limit does not touch.
RunResult runLimited(const std::string& dir, const std::vector<std::string>& args, zr::Build build,
                     uint64_t limit);
#endif

}  // namespace zrtest
