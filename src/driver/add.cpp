// Packing each new file into the temporary archive: the entry header, the
// level's codec or method 0, and the header rewritten with the sizes and CRC.
#include "driver/add.h"

#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>

#include "driver/archive.h"
#include "driver/console.h"
#include "driver/driver.h"
#include "driver/fatal.h"
#include "driver/methods.h"
#include "driver/names.h"
#include "driver/parallel_add.h"
#include "driver/progress.h"
#include "driver/stored.h"
#include "driver/update.h"
#include "format/wav.h"
#include "platform/platform.h"

namespace zr {

namespace {

constexpr uint64_t kSizeLimit = 1ull << 32;  // sizes are 32-bit fields

// The codecs' options: the build's analysis arithmetic (zr16 keeps single
// precision) and the threads that may help.
EncodeOptions encodeOptions(Build build, int helpers) {
    EncodeOptions options;
    options.precision = build == Build::Zr16 ? LpcPrecision::Single : LpcPrecision::Extended;
    options.helpers = helpers;
    return options;
}

}  // namespace

int64_t addNewFiles() {
    RunState& st = runState();
    if (st.workers > 1) return parallel::addNewFiles(st.workers);
    int64_t count = 0;
    // The base names of the earlier elements (a set: a shell may pass
    // thousands of names).
    std::unordered_set<std::string_view> seen;
    for (size_t i = 0; i < st.selection.size(); ++i) {
        const char* path = st.selection[i].c_str();
        const char* base = baseName(path);
        if (!seen.insert(std::string_view(base)).second) {
            printErr("Warning: Duplicate filename '%s'", path);
            printErr(" (skipping)\n");
            if (namesAnotherFile(i)) noteTroubledFile();
            continue;
        }
        count += addFile(path, "Adding", 0);
    }
    return count;
}

int addFile(const char* path, const char* verb, int helpers) {
    RunState& st = runState();
    const int packed = packFile(path, verb, *st.tempArchive, helpers);
    if (packed != 1) noteTroubledFile();  // skipped, or packed after a warning
    if (!packed) return 0;
    st.addedNames.push_back(baseName(path));
    return 1;
}

int packFile(const char* path, const char* verb, Stream& temp, int helpers) {
    const RunState& st = runState();
    const char* base = baseName(path);
    const std::string host = inputHost(path);
    if (!addableInput(path, host)) return 0;
    OpenFlags hostFlags;
    hostFlags.hostName = true;  // the spelling found on disk, not looked up again
    StreamPtr source(openStream(host.c_str(), StreamMode::read, Crc::on, kBufferSize, hostFlags));
    if (!source || !platform::isRegularFile(source->file)) {
        printErr("Warning: Cannot open '%s' (skipping)\n", printableName(path).c_str());
        return 0;
    }
    // The archive itself, found by a pattern: it stays what it is.
    if (isUpdatedArchive(source->file)) return 0;
    Stream& src = *source;
    platform::FileStatus status;
    if (!platform::fileStatus(host.c_str(), &status)) {
        printErr("Warning: Cannot read date info from ");
        printErr("'%s' (skipping)\n", path);
        return 0;
    }
    // The size fields hold 32 bits: such a file cannot be described.
    if (status.size >= kSizeLimit) {
        printErr("Warning: File too large '%s' (skipping)\n", path);
        return 0;
    }
    src.dateTime = (uint32_t)status.modified;
    std::strcpy(src.name, base);

    const uint64_t headerPos = tellStream(temp);
    src.method = st.level;
    writeEntryHeader(src, temp);
    const uint64_t dataStart = tellStream(temp);

    seekStream(src, 0, 2);
    const uint64_t size = tellStream(src);
    seekStream(src, 0, 0);
    if (size >= kSizeLimit) {  // it grew since its status was read
        seekStream(temp, (int64_t)headerPos, 0);
        printErr("Warning: File too large '%s' (skipping)\n", path);
        return 0;
    }
    src.originalSize = (uint32_t)size;
    src.progressStep = progressStepFor(src.originalSize);
    const int dots = rulerDots(src.originalSize);

    const bool known = src.method >= 0 && src.method <= 5;
    // Files that are not 8/16-bit PCM WAV, and levels whose codec is missing, are stored.
    if (!isPcmWav(src) || (known && !methods[src.method].available)) src.method = 0;
    seekStream(src, 0, 0);

    printRuler(dots);
    printErr("%-10s %-12s %s ", verb, src.name, methodTag[known ? src.method : 0]);
    if (!known) fatalError("Error: Unknown compression level (exiting)\n");
    try {
        methods[src.method].encode(src, temp, encodeOptions(st.build, helpers));
    } catch (const CodecError& e) {
        codecFailed(e.fault);
    }

    // A file that grew or shrank while the codec read it is stored instead:
    // stored data are the bytes read, so the sizes agree with the data.
    bool changed = src.method != 0 && tellStream(src) != size;
    if (changed || tellStream(temp) - dataStart > size) {
        src.method = 0;
        printErr("\r%-10s %-12s %s ", verb, src.name, methodTag[0]);
        seekStream(temp, (int64_t)dataStart, 0);
        seekStream(src, 0, 0);
        storeFile(src, temp);
    }
    src.crc = finishCrc(src);
    const uint64_t dataEnd = tellStream(temp);
    if (dataEnd - dataStart >= kSizeLimit) {  // the file grew while it was read
        seekStream(temp, (int64_t)headerPos, 0);
        printErr("\nWarning: File too large '%s' (skipping)\n", path);
        return 0;
    }
    src.packedSize = (uint32_t)(dataEnd - dataStart);
    // Stored data are the bytes read, so their count is the file's size even
    // when the file changed while it was packed.
    if (src.method == 0) {
        changed = changed || src.packedSize != size;
        src.originalSize = src.packedSize;
    }
    seekStream(temp, (int64_t)headerPos, 0);
    writeEntryHeader(src, temp);
    seekStream(temp, (int64_t)dataEnd, 0);

    if (src.originalSize == 0) {
        printErr("\r=> (\?\?\?\?)\n");
    } else {
        printErr("\r=> (%d%%)  \n", percentOf(src.packedSize, src.originalSize));
    }
    closeStream(src);
    if (changed) {
        printErr("Warning: File changed while being read '%s'\n", printableName(path).c_str());
        return kPackedWithWarning;
    }
    return 1;
}

}  // namespace zr
