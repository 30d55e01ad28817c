// Helpers of the end-to-end tests: running zr32/zr16 in a scratch directory
// (through support/run.h, with TZ=UTC), the texts the programs print, and
// hand-made archive bytes.
#pragma once

#ifndef _WIN32
#include <sys/types.h>
#endif

#include <cstdint>
#include <string>
#include <vector>

#include "support/run.h"
#include "support/wav.h"

namespace zre2e {

using zrtest::Bytes;

enum class Program { Zr32, Zr16 };
const char* programPath(Program p);
const char* programName(Program p);

using Result = zrtest::RunResult;
using Options = zrtest::RunOptions;
using Started = zrtest::Started;
using ChildSetup = zrtest::ChildSetup;

// Runs the program with args in dir (TZ=UTC on POSIX) and waits for it.
Result run(Program p, const std::string& dir, const std::vector<std::string>& args,
           const Options& options = {});
// The same with the child set up as ChildSetup says (support/run.h).
Result runChild(Program p, const std::string& dir, const std::vector<std::string>& args,
                const ChildSetup& setup);
// The program started in the background; zrtest::finish waits for it.
Started start(Program p, const std::string& dir, const std::vector<std::string>& args,
              const Options& options = {});
using zrtest::closeInput;
using zrtest::finish;
using zrtest::sendInput;
using zrtest::stillRunning;

// The banner on the output stream, "Using compression level", the archive line.
std::string banner(Program p);
std::string usageText(Program p);
std::string archiveLine(const std::string& verb, const std::string& name);

// The progress prefix of one file: "%28s %s\r" with the ruler of dots for size.
std::string ruler(uint32_t size);
int dots(uint32_t size);

// Hand-made entries.
struct Entry {
    std::string name;
    Bytes data;
    std::string tag = "0CPY";
    uint8_t version = 0;
    int64_t originalSize = -1;      // -1: data.size()
    int64_t packedSize = -1;        // -1: data.size()
    uint32_t dateTime = 946684800;  // 2000-01-01 00:00:00 UTC
    int64_t crc = -1;               // -1: CRC-32 of data
};
Bytes entryBytes(const Entry& e);
Bytes archiveBytes(const std::vector<Entry>& entries, bool endMarker = true);
uint32_t crc32(const Bytes& b);

Bytes randomBytes(size_t n, uint32_t seed);
void writeFile(const std::string& path, const Bytes& bytes);
Bytes readFile(const std::string& path);
bool exists(const std::string& path);  // anything at the name, a dangling link too
void makeDir(const std::string& path);
// A file of that size that takes no room until written (where the file
// system allows it).
void sparseFile(const std::string& path, uint64_t size);
uint64_t sizeOf(const std::string& path);  // 0 when there is none
// A file no one may write (readOnly false: its owner may again): the mode
// bits on POSIX, the read-only attribute on Windows.
void makeReadOnly(const std::string& path, bool readOnly = true);
bool isReadOnly(const std::string& path);
int64_t mtimeOf(const std::string& path);
void setMtime(const std::string& path, int64_t t);
// Names in dir, sorted.
std::vector<std::string> listDir(const std::string& dir);

}  // namespace zre2e

namespace zre2e {

// The finished progress line of a stored file: ruler, prefix, one "c" per
// dot, and the ratio.
std::string storedAddLine(const std::string& name, uint32_t size);
// The line of a restored or tested stored entry with its verdict.
std::string storedExtractLine(const std::string& name, uint32_t size, bool test, bool crcOk = true);
// "\n%d file%s processed.\n"
std::string summary(int count);
// A stored entry as the program writes it for a file with that time.
Entry storedEntry(const std::string& name, const Bytes& data, uint32_t time);

}  // namespace zre2e
