// Restoring entries: the overwrite question, the decoder of the entry's
// method, the CRC verdict and the file's time.
#include "driver/extract.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "driver/archive.h"
#include "driver/console.h"
#include "driver/driver.h"
#include "driver/fatal.h"
#include "driver/methods.h"
#include "driver/names.h"
#include "driver/progress.h"
#include "driver/recovery.h"
#include "platform/platform.h"

namespace zr {

using recovery::InterruptGuard;

namespace {

// The overwrite question: keys other than y, n, a and q are ignored; the end
// of the input answers q.
char askOverwrite(const char* name) {
    printErr("Warning: '%s' already exists.  Overwrite? (y/n/a/q)", name);
    flushProgressMarks();  // the question is shown before the key is read
    int key;
    for (;;) {
        key = platform::readKey();
        if (key >= 'A' && key <= 'Z') key += 'a' - 'A';
        if (key == 'y' || key == 'n' || key == 'a' || key == 'q') break;
    }
    printErr("\n");
    return (char)key;
}

// True when host names the file open as fd (the archive being read).
bool isOpenFile(int fd, const std::string& host) {
    struct stat a, b;
    return fd >= 0 && ::fstat(fd, &a) == 0 && ::stat(host.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

void removeOutput(const std::string& host) {
    InterruptGuard guard;
    platform::removeFile(host.c_str());
    recovery::clearOutput();
}

}  // namespace

int extractEntry(int testMode, int nameLength) {
    RunState& st = runState();
    Stream& reader = *st.archiveReader;
    const uint64_t dataEnd = tellStream(reader) + reader.packedSize;
    reader.progressStep = progressStepFor(reader.originalSize);
    const int dots = rulerDots(reader.originalSize);
    const int method = reader.method;
    const bool known = method >= 0 && method <= 5 && methods[method].available;

    StreamPtr output;
    std::string host;
    if (testMode) {
        output.reset(openStream("NULL", 1, 0, kBufferSize));
        if (!output) fatalError("\nError: Out of memory.\n");
    } else {
        // The name comes from the archive: it must not reach outside the
        // current directory.
        if (!isSafeEntryName(reader.name, nameLength)) {
            printErr("Warning: Unsafe file name '%s' (skipping)\n", printableName(reader.name).c_str());
            noteTroubledFile();
            skipEntry(reader);
            return 0;
        }
        // An entry that cannot be restored never touches an existing file.
        host = platform::hostPathOfPlainName(reader.name, st.outputNames);
        // A name that is not there (the common case) needs no further look.
        struct stat entry;
        const bool present = ::lstat(host.c_str(), &entry) == 0;
        // Writing over the archive being read would destroy it.
        if (known && present && isOpenFile(reader.file, host)) {
            printErr("Error: Problem opening '%s' (skipping)\n", reader.name);
            noteTroubledFile();
            skipEntry(reader);
            return 0;
        }
        if (known) {
            const bool link = present && S_ISLNK(entry.st_mode);
            if (!st.overwriteAll && (link || (present && platform::isOpenableFile(host)))) {
                char answer = askOverwrite(reader.name);
                if (answer == 'n') {
                    skipEntry(reader);
                    return 0;
                }
                if (answer == 'q') throw ExtractionAborted{};
                if (answer == 'a') st.overwriteAll = true;
            }
            InterruptGuard guard;
            OpenFlags flags;
            flags.literalName = true;  // an entry named NULL is a real file here
            flags.hostName = true;     // the name asked about, not looked up again
            if (link) {
                ::unlink(host.c_str());
                flags.exclusive = true;  // whatever took the name since is not followed
            }
            output.reset(openStream(host.c_str(), 1, 0, kBufferSize, flags));
            if (output) {
                recovery::setOutput(host);
                platform::noteCreated(st.outputNames, host);
            }
        }
        if (known && !output) {
            printErr("Error: Problem opening '%s' (skipping)\n", reader.name);
            noteTroubledFile();
            skipEntry(reader);
            return 0;
        }
    }

    printRuler(dots);
    printErr("%s %-12s %s ", testMode ? "   Testing" : "Extracting", printableName(reader.name).c_str(),
             methodTag[method]);
    if (!known) {
        printErr("Unknown compression level %d (skipping)\n", method);
        noteTroubledFile();
        skipEntry(reader);
        return 0;
    }

    methods[method].decode(reader, *output, testMode);

    const bool good = finishCrc(*output) == reader.crc;
    if (!good) printErr("%*s\n", 50 - dots, "CRC FAIL!");
    if (testMode) {
        if (good) printErr("%*s\n", 47 - dots, "CRC OK");
        closeStream(*output);
    } else {
        if (!closeStream(*output)) {
            output.reset();
            removeOutput(host);
            fatalError("\nError: Disk write error.\n");
        }
        output.reset();
        if (!good) {
            removeOutput(host);
        } else {
            printErr("%*s\n", 47 - dots, "CRC OK");
            {
                InterruptGuard guard;
                recovery::clearOutput();
            }
            if (!platform::setHostFileTimes(host, reader.dateTime, reader.dateTime))
                printErr("\nWarning: Unable to set date for file '%s'.\n", reader.name);
        }
    }
    output.reset();
    // Back in step with the archive whatever the decoder consumed.
    seekStream(reader, (int64_t)dataEnd, 0);
    return good ? 1 : 0;
}

void unstoreFile(Stream& reader, Stream& output, int testMode) {
    uint32_t remaining = reader.originalSize;
    uint32_t sum = 0;
    while (remaining > 0) {
        size_t n = remaining < kIoBufferSize ? remaining : kIoBufferSize;
        if (readBytes(reader, ioBuffer, n) != (int64_t)n)
            abandonOutput(output, testMode, nullptr, "\nError: Corrupt ZR archive.\n");
        if (!writeBytes(output, ioBuffer, n))
            abandonOutput(output, testMode, nullptr, "\nError: Disk write error.\n");
        remaining -= (uint32_t)n;
        sum += (uint32_t)n;
        if (reader.progressStep && sum >= reader.progressStep) {
            emitProgress('c');
            sum -= reader.progressStep;
        }
    }
    emitProgress('c');
}

}  // namespace zr
