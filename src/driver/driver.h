// The program entry shared by zr32 and zr16, and the run state of one command.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "stream/stream.h"

namespace zr {

enum class Build { Zr32, Zr16 };

// Runs one command line in-process and returns the exit status: 0 when every
// selected file was done, 1 for a fatal end (usage, "Error:", interrupt, the
// answer q), 2 when the command ran to its end but skipped or failed at
// least one file for a reason other than the user's own answer.
// Every run starts from a fresh run state, so it may be called many times.
// What a run may be given besides its command line. The programs pass none:
// the command line is their whole configuration, and taskset chooses the
// cores; tests choose the worker count here.
struct RunOptions {
    int workers = 0;  // threads a, x and t may use; 0: parallel::workerCount()
};
int runProgram(int argc, char** argv, Build build, const RunOptions& options = {});

// Owns a Stream: releases it (closing its descriptor) when it goes.
struct StreamRelease {
    void operator()(Stream* s) const { freeStream(s); }
};
using StreamPtr = std::unique_ptr<Stream, StreamRelease>;

// The selection holds at most 1999 names; the 2000th ends the run.
constexpr int kSelectionSlots = 2000;
constexpr uint32_t kBufferSize = 64000;

// The state of one run, read and written by every driver routine.
struct RunState {
    Build build = Build::Zr32;
    int workers = 1;  // threads a, x and t may use (>= 1)
    int16_t level = 1;
    std::string archiveName;             // upper case, with its extension
    std::vector<std::string> selection;  // names or patterns in command-line order
    // a: the file on disk each selection element stands for, in the
    // spelling found there (the selection itself is upper case).
    std::vector<std::string> selectionHosts;
    StreamPtr archiveReader;
    StreamPtr tempArchive;  // a and d only; its path is the temporary file's host path
    // The archive's host path: the spelling typed when it exists; for a and
    // d, once locked, the file the name ends at (links followed).
    std::string archivePath;
    platform::UpdateLock updateLock;  // a and d: held from before packing to the end of the run
    bool overwriteAll = false;
    uint32_t totalOriginal = 0, totalPacked = 0;
    bool testMode = false;
    // a: the base names of the files really packed, so that an old entry is
    // only left out when a new one took its place.
    std::vector<std::string> addedNames;
    // x: the current directory's names, read once for the whole run.
    platform::NameSnapshot outputNames;
    // Files skipped or failed (not by the user's answer): the run ends 2.
    int64_t troubledFiles = 0;
};

RunState& runState();

// A file was skipped or failed after its warning: the run will end with
// status 2 unless something fatal ends it first.
void noteTroubledFile();

// The answer q to the overwrite question: the run ends with status 1.
struct ExtractionAborted {};

// Prints the banner and usage text on the error stream.
void printUsage();

// Reads the command line, prints the banner and the archive line, and fills
// the run state. Returns the command letter in lower case (a, d, e, l, t, x),
// or 0 after printing the usage text. Fatal errors throw FatalError.
char parseCommandLine(int argc, char** argv);

// Runs the command over the archive; returns its count (files added, entries
// deleted, restored with a good CRC, or listed).
int64_t runCommand(char command);

}  // namespace zr
