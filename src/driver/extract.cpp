// Restoring entries: the overwrite question, the decoder of the entry's
// method, the CRC and size verdict, and the file that is written beside the
// entry's name and takes it, with its time, only when it checks out.
#include "driver/extract.h"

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
#include "stream/progress_marks.h"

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

// An entry that could not be restored or was refused: skipped, and the run
// will end with status 2.
int skipTroubled(Stream& reader) {
    skipEntry(reader);
    noteTroubledFile();
    return 0;
}

int problemOpening(Stream& reader) {
    printErr("Error: Problem opening '%s' (skipping)\n", reader.name);
    return skipTroubled(reader);
}

// The temporary file of an entry that failed goes; the entry's name was
// never touched.
void discardTemp(const std::string& temp) {
    discardOutput(temp);
    platform::noteOwnChange(runState().outputNames);
}

enum class Installed { yes, writeFailed, nameRefused };

// Gives the checked file (all its bytes written out) its time and mode, then
// the entry's name. *dated tells whether the time was set. There is no fsync:
// the archive still holds what the file holds, and a sync per file would make
// extracting over many files many times slower.
Installed install(Stream& output, const std::string& temp, const std::string& host, uint32_t time,
                  bool* dated) {
    // On the open file: a link swapped in at either name is never followed.
    *dated = platform::setOpenFileTimes(output.file, time, time);
    platform::giveCreationMode(output.file);
    if (!closeStream(output)) return Installed::writeFailed;
    InterruptGuard guard;
    if (!platform::renameHostFile(temp.c_str(), host.c_str())) return Installed::nameRefused;
    recovery::clearOutput();
    platform::noteCreated(runState().outputNames, host);
    return Installed::yes;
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
    std::string host, temp;
    if (testMode) {
        output.reset(openStream("NULL", StreamMode::write, Crc::on, kBufferSize));
        if (!output) fatalError("\nError: Out of memory.\n");
    } else {
        // The name comes from the archive: it must not reach outside the
        // current directory.
        if (!isSafeEntryName(reader.name, nameLength)) {
            printErr("Warning: Unsafe file name '%s' (skipping)\n", printableName(reader.name).c_str());
            return skipTroubled(reader);
        }
        // An entry that cannot be restored never touches an existing file.
        host = platform::hostPathOfPlainName(reader.name, st.outputNames);
        // Whatever is at the name counts, link, FIFO or unreadable file, and
        // nothing there is opened.
        const platform::NameKind kind = platform::nameKind(host);
        const bool present = kind != platform::NameKind::Missing;
        // Writing over the archive being read would destroy it.
        if (known && present && platform::isSameFile(reader.file, host)) return problemOpening(reader);
        if (known) {
            // A directory cannot give its name to the file.
            if (kind == platform::NameKind::Directory) return problemOpening(reader);
            if (!st.overwriteAll && present) {
                char answer = askOverwrite(reader.name);
                if (answer == 'n') {
                    skipEntry(reader);
                    return 0;
                }
                if (answer == 'q') throw ExtractionAborted{};
                if (answer == 'a') st.overwriteAll = true;
            }
            // The file is written beside its name and takes it only when
            // whole and checked.
            InterruptGuard guard;
            const platform::FileHandle file = platform::createTempBeside(host, &temp);
            if (!file.valid()) return problemOpening(reader);
            recovery::setOutput(temp);
            output.reset(openStreamOnFile(file, StreamMode::write, Crc::on, kBufferSize));
            if (!output) {
                discardTemp(temp);
                return problemOpening(reader);
            }
            output->path = temp;
        }
    }

    printRuler(dots);
    printErr("%s %-12s %s ", testMode ? "   Testing" : "Extracting", printableName(reader.name).c_str(),
             methodTag[method]);
    if (!known) {
        printErr("Unknown compression level %d (skipping)\n", method);
        return skipTroubled(reader);
    }

    try {
        methods[method].decode(reader, *output);
    } catch (const CodecError& e) {
        // A half-written file never stays: its temporary file goes (the
        // entry's name was never touched), then the fault ends the run.
        if (!testMode && !output->nullSink) {
            closeStream(*output);
            discardOutput(output->path);
        }
        codecFailed(e.fault);
    }

    const bool crcGood = finishCrc(*output) == reader.crc;
    // A decoder follows the data, not the header's size: a file restored
    // shorter or longer than the size the header gives is no good file. (A
    // failed write is reported as such below.)
    const bool sizeGood = output->ioError || tellStream(*output) == reader.originalSize;
    bool good = crcGood && sizeGood;
    if (!crcGood)
        printErr("%*s\n", 50 - dots, "CRC FAIL!");
    else if (!sizeGood)
        printErr("%*s\n", 50 - dots, "SIZE FAIL!");
    if (testMode) {
        if (good) printErr("%*s\n", 47 - dots, "CRC OK");
        closeStream(*output);
    } else if (!good) {
        const bool closed = closeStream(*output);
        output.reset();
        discardTemp(temp);
        if (!closed) fatalError("\nError: Disk write error.\n");
    } else {
        bool dated = false;
        const Installed installed = install(*output, temp, host, reader.dateTime, &dated);
        output.reset();
        if (installed != Installed::yes) discardTemp(temp);
        if (installed == Installed::writeFailed) fatalError("\nError: Disk write error.\n");
        printErr("%*s\n", 47 - dots, "CRC OK");
        if (installed == Installed::nameRefused) {
            printErr("Error: Problem opening '%s' (skipping)\n", reader.name);
            good = false;
        } else if (!dated) {
            printErr("\nWarning: Unable to set date for file '%s'.\n", reader.name);
        }
    }
    if (!good) noteTroubledFile();
    output.reset();
    // Back in step with the archive whatever the decoder consumed. A reader
    // that is there already keeps its read-ahead: a seek drops the buffer,
    // and entries of a few bytes would each cost a buffer's read.
    if (reader.bitCount != 0 || tellStream(reader) != dataEnd) seekStream(reader, (int64_t)dataEnd, 0);
    return good ? 1 : 0;
}

}  // namespace zr
