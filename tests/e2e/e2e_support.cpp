// The programs run with TZ=UTC, expected texts and archive builders of the
// end-to-end tests.
#include "e2e/e2e_support.h"

#ifdef _WIN32
#include "platform/platform.h"
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "stream/stream.h"

namespace zre2e {

// Starts the two programs for the end-to-end tests, builds archives byte by byte, predicts the
// text a run prints, and reads or sets the state of files. run goes through start, and both start
// and runChild take their command from commandLine and the same fixed environment. The progress
// texts rest on dots: ruler, storedAddLine and storedExtractLine all take their number of marks
// from it. An Entry passes through entryBytes into archiveBytes, and sizes or a CRC left negative
// are worked out from its data on the way.
const char* programPath(Program p) { return p == Program::Zr16 ? ZR16_PATH : ZR32_PATH; }
const char* programName(Program p) { return p == Program::Zr16 ? "zr16" : "zr32"; }

namespace {

std::vector<std::string> commandLine(Program p, const std::vector<std::string>& args) {
    std::vector<std::string> argv{programPath(p)};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// The Windows programs take the time zone from the system (wine from the
// host's), not from TZ: their environment is left as it is.
#ifdef _WIN32
const zrtest::Environment kEnvironment = {};
#else
// A fixed zone keeps local times in the programs from changing with the host the tests run on.
const zrtest::Environment kEnvironment = {"TZ=UTC"};
#endif

}  // namespace

Started start(Program p, const std::string& dir, const std::vector<std::string>& args,
              const Options& options) {
    return zrtest::start(dir, commandLine(p, args), options, kEnvironment);
}

Result run(Program p, const std::string& dir, const std::vector<std::string>& args,
           const Options& options) {
    Started s = start(p, dir, args, options);
    return finish(s);
}

Result runChild(Program p, const std::string& dir, const std::vector<std::string>& args,
                const ChildSetup& setup) {
    return zrtest::runChild(dir, commandLine(p, args), setup, kEnvironment);
}

// Both lines end in column 66: 30 + 36 in the first, 54 plus the 12 characters of the date in the
// second.
std::string banner(Program p) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "\n%-30s%36s\n%-54s%s\n\n",
                  p == Program::Zr16 ? "ZR version 1.1 (16-bit)" : "ZR version 1.1 (32-bit)",
                  "Copyright (c) 1997 ZR authors", "\"Lossless packer for PCM WAV audio\"",
                  "Aug 01, 1997");
    return buf;
}

// The two programs differ here only in the banner.
std::string usageText(Program p) {
    return banner(p) +
           "Usage: ZR <command> [options] <archive> [files.wav ...]\n\n"
           "Commands:\n"
           "   a: Add files (replace if present)\n"
           "   x: Extract files\n"
           "   d: Delete files\n"
           "   l: List files\n"
           "   t: Test archive's integrity\n\n"
           "Options:\n"
           "   -c[0,1,2,3,4,5]: Compression level (Default 1)\n\n"
           "Free software under the BSD 3-Clause licence; no warranty of any kind.\n"
           "For more details, refer to ZR.TXT.\n";
}

std::string archiveLine(const std::string& verb, const std::string& name) {
    return verb + " Archive: " + name + "\n\n";
}

// The step grows with the size so that there are at most 40 dots. 4095 bytes give 1 dot, 4096 give
// 2 and 163839 give 40; at 163840 the step doubles to 8192 and the count falls back to 21. An
// empty file still has one dot.
int dots(uint32_t size) {
    uint32_t step = (size / 163840u + 1u) * 4096u;
    return (int)(size / step) + 1;
}

// The 29 spaces are as wide as the prefix "Adding     NAME         0CPY ", so after the carriage
// return the marks of the progress line land on the dots.
std::string ruler(uint32_t size) { return std::string(29, ' ') + std::string(dots(size), '.') + "\r"; }

// The usual CRC-32 convention: the register starts with all bits set and is inverted at the end.
uint32_t crc32(const Bytes& b) { return ~zr::crc32Update(0xFFFFFFFFu, b.size(), b.data()); }

namespace {

// Least significant byte first: 1000 becomes E8 03 00 00.
void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back((uint8_t)(v >> (8 * i)));
}

}  // namespace

// The header takes L + 22 bytes for a name of L: the length byte, the name, the version, four tag
// bytes and four 32-bit numbers. The length is one byte, so names must stay within 255 characters.
Bytes entryBytes(const Entry& e) {
    Bytes b;
    b.push_back((uint8_t)e.name.size());
    b.insert(b.end(), e.name.begin(), e.name.end());
    b.push_back(e.version);
    b.insert(b.end(), e.tag.begin(), e.tag.end());
    // Only a negative value means "take it from the data"; 0 is a real override. A test can thus
    // state a size or CRC that the data do not have.
    put32(b, (uint32_t)(e.originalSize >= 0 ? e.originalSize : (int64_t)e.data.size()));
    put32(b, (uint32_t)(e.packedSize >= 0 ? e.packedSize : (int64_t)e.data.size()));
    put32(b, e.dateTime);
    put32(b, e.crc >= 0 ? (uint32_t)e.crc : crc32(e.data));
    b.insert(b.end(), e.data.begin(), e.data.end());
    return b;
}

Bytes archiveBytes(const std::vector<Entry>& entries, bool endMarker) {
    Bytes b;
    for (const Entry& e : entries) {
        Bytes one = entryBytes(e);
        b.insert(b.end(), one.begin(), one.end());
    }
    // The marker is a zero where the next entry's name length would stand, so no entry before it
    // may have an empty name. Without entries the archive is this single byte.
    if (endMarker) b.push_back(0);
    return b;
}

// A xorshift generator: one seed gives the same bytes in every run, and a shorter request is the
// beginning of a longer one. A state of 0 would never change, and the added constant keeps seed 0
// away from it.
Bytes randomBytes(size_t n, uint32_t seed) {
    Bytes b(n);
    uint32_t x = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b[i] = (uint8_t)(x >> 24);
    }
    return b;
}

void writeFile(const std::string& path, const Bytes& bytes) { zrtest::writeFile(path, bytes); }
Bytes readFile(const std::string& path) { return zrtest::readFile(path); }

void makeDir(const std::string& path) { std::filesystem::create_directory(path); }

void sparseFile(const std::string& path, uint64_t size) {
    // resize_file needs an existing file, and emptying it first makes the whole length read as
    // zeros.
    writeFile(path, {});
    std::filesystem::resize_file(path, size);
}

// Owner, group and others without the write bit; on Windows the read-only
// attribute, which the C runtime's chmod behind this sets.
void makeReadOnly(const std::string& path, bool readOnly) {
    namespace fs = std::filesystem;
    const fs::perms write = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    // Restoring gives the write bit back to the owner alone, so the two calls are no exact
    // inverse: mode 0666 becomes 0444 and then 0644.
    fs::permissions(path, readOnly ? write : fs::perms::owner_write,
                    readOnly ? fs::perm_options::remove : fs::perm_options::add);
}

bool isReadOnly(const std::string& path) {
    namespace fs = std::filesystem;
    return (fs::status(path).permissions() & fs::perms::owner_write) == fs::perms::none;
}

uint64_t sizeOf(const std::string& path) {
    std::error_code ec;
    const uintmax_t n = std::filesystem::file_size(path, ec);
    // The error_code overload does not throw. An empty file gives 0 as well, so exists must tell
    // the two apart.
    return ec ? 0 : (uint64_t)n;
}

#ifdef _WIN32

bool exists(const std::string& path) {
    return zr::platform::nameKind(path) != zr::platform::NameKind::Missing;
}

int64_t mtimeOf(const std::string& path) {
    zr::platform::FileStatus st;
    return zr::platform::fileStatus(path.c_str(), &st) ? st.modified : -1;
}

void setMtime(const std::string& path, int64_t t) { zr::platform::setHostFileTimes(path.c_str(), t, t); }

std::vector<std::string> listDir(const std::string& dir) {
    std::vector<std::string> names;
    zr::platform::directoryNames(dir, &names);
    std::sort(names.begin(), names.end());
    return names;
}

#else

bool exists(const std::string& path) {
    struct stat st;
    // lstat looks at the name itself; stat would follow a link and report a dangling one as
    // missing.
    return lstat(path.c_str(), &st) == 0;
}

int64_t mtimeOf(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    return (int64_t)st.st_mtime;
}

void setMtime(const std::string& path, int64_t t) {
    struct timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = (time_t)t;
    // Whole seconds only, as mtimeOf drops the fraction.
    ts[0].tv_nsec = ts[1].tv_nsec = 0;
    utimensat(AT_FDCWD, path.c_str(), ts, 0);
}

std::vector<std::string> listDir(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    // A directory that cannot be opened gives an empty list.
    if (!d) return names;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    // readdir has no fixed order. Sorting is by byte value, so capitals come before small letters:
    // OUTSIDE before work.
    std::sort(names.begin(), names.end());
    return names;
}

#endif

}  // namespace zre2e

namespace zre2e {

std::string storedAddLine(const std::string& name, uint32_t size) {
    char prefix[512];
    std::snprintf(prefix, sizeof prefix, "%-10s %-12s %s ", "Adding", name.c_str(), "0CPY");
    return ruler(size) + prefix + std::string(dots(size), 'c') +
           (size ? "\r=> (100%)  \n" : "\r=> (\?\?\?\?)\n");
}

std::string storedExtractLine(const std::string& name, uint32_t size, bool test, bool crcOk) {
    char prefix[512];
    std::snprintf(prefix, sizeof prefix, "%s %-12s %s ", test ? "   Testing" : "Extracting",
                  name.c_str(), "0CPY");
    char verdict[64];
    if (crcOk) {
        // The prefix fills 29 columns and dots plus width make 47, so "CRC OK" ends in column 76.
        // The failure text is three characters longer and gets 50, so both verdicts begin in
        // column 71.
        std::snprintf(verdict, sizeof verdict, "%*s\n", 47 - dots(size), "CRC OK");
    } else {
        std::snprintf(verdict, sizeof verdict, "%*s\n", 50 - dots(size), "CRC FAIL!");
    }
    return ruler(size) + prefix + std::string(dots(size), 'c') + verdict;
}

std::string summary(int count) {
    return "\n" + std::to_string(count) + " file" + (count == 1 ? "" : "s") + " processed.\n";
}

// Sizes and CRC stay at -1 and are computed when the bytes are built, so a test may still change
// the data or override a single field afterwards.
Entry storedEntry(const std::string& name, const Bytes& data, uint32_t time) {
    Entry e;
    e.name = name;
    e.data = data;
    e.dateTime = time;
    return e;
}

}  // namespace zre2e
