// The run of one command: the command line, the walk over the archive, the
// finishing of an updated archive and the summary.
#include "driver/driver.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "driver/add.h"
#include "driver/archive.h"
#include "driver/console.h"
#include "driver/extract.h"
#include "driver/fatal.h"
#include "driver/listing.h"
#include "driver/names.h"
#include "driver/parallel_extract.h"
#include "driver/pool.h"
#include "driver/recovery.h"
#include "driver/update.h"
#include "platform/platform.h"
#include "stream/progress_marks.h"

namespace zr {

namespace {

// Carries one command from its arguments to an exit status. runProgram clears the shared gRun,
// then runSteps has parseCommandLine fill it and runCommand walk the archive with it, so parsing
// must come first. A temporary archive, open for a and d, is finished after the walk and before
// the summary. Fatal errors, the answer q and exhausted memory arrive in runProgram as exceptions,
// which it turns into a message, a clean-up and status 1.
RunState gRun;

constexpr const char* kNotice = "Copyright (c) 1997 ZR authors";
constexpr const char* kTagline = "\"Lossless packer for PCM WAV audio\"";
constexpr const char* kReleaseDate = "Aug 01, 1997";
constexpr const char* kTerms =
    "Free software under the BSD 3-Clause licence; no warranty of any kind.\n";

const char* versionText() {
    return gRun.build == Build::Zr16 ? "ZR version 1.1 (16-bit)" : "ZR version 1.1 (32-bit)";
}

// The caller picks the stream: the usage text goes to the error stream, a command's banner to the
// output stream. Both lines end at column 66 (30 + 36, and 54 plus the 12 characters of the date).
void printBanner(void (*print)(const char*, ...)) {
    print("\n%-30s%36s\n", versionText(), kNotice);
    print("%-54s%s\n\n", kTagline, kReleaseDate);
}

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

std::string upperCopy(const char* text) {
    std::string s = text;
    normaliseName(s);  // upper-cases s itself; the trailing dot stays in the archive name
    return s;
}

// The count as the build keeps it: the 16-bit program's counter wraps.
int64_t shownCount(int64_t count) {
    // For Zr16, 40000 is shown as 40000 - 65536 = -25536, and 65536 as 0. Zr32 passes the count
    // through.
    return gRun.build == Build::Zr16 ? (int64_t)(int16_t)(uint16_t)count : count;
}

}  // namespace

RunState& runState() { return gRun; }

void noteTroubledFile() { ++gRun.troubledFiles; }

namespace {

void printUsageOn(void (*print)(const char*, ...)) {
    printBanner(print);
    print("Usage: ZR <command> [options] <archive> [files.wav ...]\n\n");
    print("Commands:\n");
    print("   a: Add files (replace if present)\n");
    print("   x: Extract files\n");
    print("   d: Delete files\n");
    print("   l: List files\n");
    print("   t: Test archive's integrity\n\n");
    print("Options:\n");
    print("   -c[0,1,2,3,4,5]: Compression level (Default 1)\n\n");
    print("%s", kTerms);
    print("For more details, refer to ZR.TXT.\n");
}

// The lone arguments a Linux user tries first. Any other short command line
// keeps the usage text on the error stream and status 1.
bool asksForHelp(const char* arg) {
    return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "/?") == 0;
}

}  // namespace

void printUsage() { printUsageOn(printErr); }

char parseCommandLine(int argc, char** argv) {
    if (argc < 3 || std::strlen(argv[1]) != 1) {
        printUsage();
        return 0;
    }
    char command = lowerAscii(argv[1][0]);
    printBanner(printOut);

    const char* verb = nullptr;
    int firstFile = 3;
    switch (command) {
        case 'a':
            if (argv[2][0] == '-') {
                if (lowerAscii(argv[2][1]) != 'c' || std::strlen(argv[2]) != 3)
                    fatalError("Error: Unknown option specified.\n");
                gRun.level = (int16_t)(argv[2][2] - '0');
                firstFile = 4;
            }
            if ((uint16_t)gRun.level > 5) fatalError("Error: Unknown compression level (exiting)\n");
            printOut("Using compression level %d\n", gRun.level);
            if (firstFile > argc) {
                printUsage();
                return 0;
            }
            break;
        case 'd':
            if (argc == 3) fatalError("No files specified to delete.\n");
            verb = "Deleting from";
            break;
        case 'e':
        case 'x': verb = "Extracting from"; break;
        case 'l': verb = "Listing"; break;
        case 't': verb = "Testing"; break;
        default: fatalError("Error: Unknown command specified.\n");
    }

    gRun.archiveName = upperCopy(argv[firstFile - 1]);
    // The archive is looked up as typed: with both mine.zr and Mine.zr on
    // disk, each name reads and writes its own file.
    gRun.archivePath = archiveHostPath(argv[firstFile - 1], gRun.archiveName);
    const bool archiveThere = platform::isOpenableFile(gRun.archivePath);
    if (command == 'a') {
        if (firstFile >= argc) {
            expandPattern("*.*");
        } else {
            // A shell hands over one name per file: read each directory once.
            platform::DirectoryListings listings;
            for (int i = firstFile; i < argc; ++i) expandPattern(argv[i], &listings);
        }
        verb = archiveThere ? "Updating" : "Creating";
    } else {
        if (firstFile >= argc) gRun.selection.push_back("*.*");
        for (int i = firstFile; i < argc; ++i) {
            std::string text = argv[i];
            gRun.selection.push_back(normaliseName(text));
            if (gRun.selection.size() >= (size_t)kSelectionSlots)
                fatalError("\nError: Too many files to process.\n");
        }
        if (!archiveThere) fatalError("Error: Archive not found.\n");
    }
    printOut("%s Archive: %s\n\n", verb, gRun.archiveName.c_str());
    return command;
}

namespace {

// a: an old entry stays unless a file of its very name was really added (a
// new name is never a pattern here). One final dot plays no part, as in
// matching.
bool replacedByNewFile(const std::unordered_set<std::string>& added, const char* entryName) {
    std::string name = entryName;
    if (!name.empty() && name.back() == '.') name.pop_back();
    return added.count(name) != 0;
}

// A FIFO, a device or a socket at the archive's name holds no archive, and
// a FIFO would keep a plain open waiting for a writer. (A directory is no
// archive either; it is found missing, as a stream never opens one.)
constexpr const char* kNotAnArchiveFile = "Error: Archive is not a regular file.\n";

// host: the archive's path on disk, already resolved.
Stream* openArchiveReader(const std::string& host) {
    bool special = false;
    const platform::FileHandle file = platform::openRegularForReading(host, &special);
    if (special) fatalError(kNotAnArchiveFile);
    Stream* s = openStreamOnFile(file, StreamMode::read, Crc::off, kBufferSize);
    if (s) s->path = host;
    return s;
}

}  // namespace

int64_t runCommand(char command) {
    int64_t count = 0;
    if (platform::isSpecialFile(gRun.archivePath)) fatalError(kNotAnArchiveFile);
    if (command == 'a' || command == 'd') openTempArchive();
    if (command == 'l') listHeader();
    if (command == 'a') count = addNewFiles();
    if (command == 't') gRun.testMode = true;

    // a and d read the archive they hold locked, as it is after any update
    // this run waited for.
    if (command == 'a' || command == 'd') {
        gRun.archiveReader.reset(openLockedArchive());
    } else {
        gRun.archiveReader.reset(openArchiveReader(gRun.archivePath));
    }
    if (!gRun.archiveReader) return count;
    Stream& reader = *gRun.archiveReader;
    const std::unordered_set<std::string> added(gRun.addedNames.begin(), gRun.addedNames.end());
    // x, t and d say which names without wildcards selected nothing.
    const bool namesChecked = command != 'a' && command != 'l';
    std::vector<char> matched;
    int nameLength = 0;
    uint64_t headerStart = tellStream(reader);
    // x and t restore entries on every core there is.
    const bool restoring = command == 'e' || command == 'x' || command == 't';
    const int workers = restoring ? gRun.workers : 1;
    if (workers > 1) count = parallel::extractEntries(workers, gRun.testMode, &matched, &headerStart);
    while (workers == 1 && readEntryHeader(reader, &nameLength)) {
        switch (command) {
            case 'a':
                if (replacedByNewFile(added, reader.name)) {
                    skipEntry(reader);
                } else {
                    copyEntry(reader, *gRun.tempArchive);
                }
                break;
            case 'd':
                if (isSelected(reader.name, &matched)) {
                    printOut("%-10s %s\n", "Deleting", printableName(reader.name).c_str());
                    skipEntry(reader);
                    ++count;
                } else {
                    copyEntry(reader, *gRun.tempArchive);
                }
                break;
            case 'e':
            case 'x':
            case 't':
                if (isSelected(reader.name, &matched)) {
                    count += extractEntry(gRun.testMode, nameLength);
                } else {
                    skipEntry(reader);
                }
                break;
            case 'l':
                if (isSelected(reader.name)) {
                    listEntry(reader);
                    ++count;
                }
                skipEntry(reader);
                break;
        }
        headerStart = tellStream(reader);
    }
    // Nothing was read where the end marker belongs: the archive may have
    // lost entries behind the last one seen.
    if (command != 'a' && command != 'd' && tellStream(reader) == headerStart) {
        printErr("Warning: Archive has no end marker; it may be cut short.\n");
        noteTroubledFile();
    }
    if (namesChecked) warnUnmatchedNames(matched);
    closeStream(reader);
    gRun.archiveReader.reset();
    return count;
}

namespace {

void resetRun(Build build, int workers) {
    recovery::InterruptGuard guard;
    gRun.archiveReader.reset();
    gRun.tempArchive.reset();
    gRun = RunState{};
    gRun.build = build;
    gRun.workers = workers < 1 ? 1 : workers > parallel::kMaxWorkers ? parallel::kMaxWorkers : workers;
    recovery::reset();
}

// Removes what the run left half done.
void cleanUpAfterFailure() {
    recovery::InterruptGuard guard;
    // Both streams are released before undo deals with the files behind them.
    gRun.archiveReader.reset();
    gRun.tempArchive.reset();
    recovery::undo();
}

int runSteps(int argc, char** argv) {
    if (argc == 2 && asksForHelp(argv[1])) {
        printUsageOn(printOut);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        printOut("%s\n", versionText());
        return 0;
    }
    char command = parseCommandLine(argc, argv);
    if (command == 0) return 1;
    int64_t count = runCommand(command);
    if (gRun.tempArchive && !finishTempArchive(count)) return 1;
    if (command == 'l') {
        listFooter(shownCount(count));
    } else {
        int64_t shown = shownCount(count);
        printErr("\n%d file%s processed.\n", (int)shown, shown == 1 ? "" : "s");
    }
    return gRun.troubledFiles > 0 ? 2 : 0;
}

}  // namespace

int runProgram(int argc, char** argv, Build build, const RunOptions& options) {
    resetRun(build, options.workers > 0 ? options.workers : parallel::workerCount());
    // Each run sees the scratch buffer as a fresh process does.
    std::memset(ioBuffer, 0, sizeof ioBuffer);
    platform::installInterruptHandler(recovery::abortHandler);
    // A terminal shows each progress mark as it comes; a file or a pipe gets
    // them a line at a time.
    bufferProgressMarks(!platform::isTerminal(2));
    // On Windows the process's own command line, in the names' code page.
    std::vector<std::string> args = platform::programArguments(argc, argv);
    std::vector<char*> argp;
    for (std::string& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);
    int status;
    try {
        status = runSteps((int)args.size(), argp.data());
    } catch (const FatalError& e) {
        printErr("%s", e.message);
        cleanUpAfterFailure();
        status = 1;
    } catch (const ExtractionAborted&) {
        printErr("\nExtraction aborted.\n");
        cleanUpAfterFailure();
        status = 1;
    } catch (const std::bad_alloc&) {
        printErr("\nError: Out of memory.\n");
        cleanUpAfterFailure();
        status = 1;
    }
    resetRun(build, 1);
    bufferProgressMarks(false);
    std::fflush(stdout);
    return status;
}

}  // namespace zr
