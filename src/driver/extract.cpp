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

}  // namespace

void discardTemp(const std::string& temp, int aheadSlot) {
    if (aheadSlot < 0) {
        discardOutput(temp);
    } else {
        InterruptGuard guard;
        platform::removeHostFile(temp.c_str());
        recovery::clearAhead(aheadSlot);
    }
    platform::noteOwnChange(runState().outputNames);
}

namespace {

enum class Installed { yes, writeFailed, nameRefused };

// Gives the checked file (all its bytes written out by close, its time and
// mode set) the entry's name. There is no fsync: the archive still holds
// what the file holds, and a sync per file would make extracting over many
// files many times slower.
Installed install(const std::function<bool()>& close, const std::string& temp, int aheadSlot,
                  const std::string& host) {
    if (!close()) return Installed::writeFailed;
    InterruptGuard guard;
    if (!platform::renameHostFile(temp.c_str(), host.c_str())) return Installed::nameRefused;
    if (aheadSlot < 0)
        recovery::clearOutput();
    else
        recovery::clearAhead(aheadSlot);
    platform::noteCreated(runState().outputNames, host);
    return Installed::yes;
}

}  // namespace

bool isRestorable(int method) { return method >= 0 && method <= 5 && methods[method].available; }

OutputChoice chooseOutput(const char* name, int nameLength, bool restorable,
                          platform::FileHandle archive, std::string* host) {
    RunState& st = runState();
    // The name comes from the archive: it must not reach outside the
    // current directory.
    if (!isSafeEntryName(name, nameLength)) {
        printErr("Warning: Unsafe file name '%s' (skipping)\n", printableName(name).c_str());
        return OutputChoice::refused;
    }
    // An entry that cannot be restored never touches an existing file.
    *host = platform::hostPathOfPlainName(name, st.outputNames);
    if (!restorable) return OutputChoice::go;
    // Whatever is at the name counts, link, FIFO or unreadable file, and
    // nothing there is opened.
    const platform::NameKind kind = platform::nameKind(*host);
    const bool present = kind != platform::NameKind::Missing;
    // Writing over the archive being read would destroy it; a directory
    // cannot give its name to the file.
    if (present && (platform::isSameFile(archive, *host) || kind == platform::NameKind::Directory)) {
        printErr("Error: Problem opening '%s' (skipping)\n", name);
        return OutputChoice::refused;
    }
    if (!st.overwriteAll && present) {
        char answer = askOverwrite(name);
        if (answer == 'n') return OutputChoice::declined;
        if (answer == 'q') throw ExtractionAborted{};
        if (answer == 'a') st.overwriteAll = true;
    }
    return OutputChoice::go;
}

void printEntryPrefix(bool testMode, const char* name, int method, int dots) {
    printRuler(dots);
    printErr("%s %-12s %s ", testMode ? "   Testing" : "Extracting", printableName(name).c_str(),
             methodTag[method]);
}

void printCrcOk(int dots) { printErr("%*s\n", 47 - dots, "CRC OK"); }

bool dateAndMode(platform::FileHandle file, uint32_t time) {
    // On the open file: a link swapped in at either name is never followed.
    const bool dated = platform::setOpenFileTimes(file, time, time);
    platform::giveCreationMode(file);
    return dated;
}

int installRestored(const std::function<bool()>& close, const std::string& temp, int aheadSlot,
                    const std::string& host, const char* name, bool dated, int dots) {
    const Installed installed = install(close, temp, aheadSlot, host);
    if (installed != Installed::yes) discardTemp(temp, aheadSlot);
    if (installed == Installed::writeFailed) fatalError("\nError: Disk write error.\n");
    printCrcOk(dots);
    if (installed == Installed::nameRefused) {
        printErr("Error: Problem opening '%s' (skipping)\n", name);
        noteTroubledFile();
        return 0;
    }
    if (!dated) printErr("\nWarning: Unable to set date for file '%s'.\n", name);
    return 1;
}

int extractEntry(bool testMode, int nameLength) {
    RunState& st = runState();
    Stream& reader = *st.archiveReader;
    const uint64_t dataEnd = tellStream(reader) + reader.packedSize;
    reader.progressStep = progressStepFor(reader.originalSize);
    const int dots = rulerDots(reader.originalSize);
    const int method = reader.method;
    const bool known = isRestorable(method);

    StreamPtr output;
    std::string host, temp;
    if (testMode) {
        output.reset(openStream("NULL", StreamMode::write, Crc::on, kBufferSize));
        if (!output) fatalError("\nError: Out of memory.\n");
    } else {
        const OutputChoice choice = chooseOutput(reader.name, nameLength, known, reader.file, &host);
        if (choice == OutputChoice::declined) {
            skipEntry(reader);
            return 0;
        }
        if (choice == OutputChoice::refused) return skipTroubled(reader);
        if (known) {
            // The file is written beside its name and takes it only when
            // whole and checked.
            InterruptGuard guard;
            const platform::FileHandle file = platform::createTempBeside(host, &temp);
            if (!file.valid()) return problemOpening(reader);
            recovery::setOutput(temp);
            output.reset(openStreamOnFile(file, StreamMode::write, Crc::on, kBufferSize));
            if (!output) {
                discardTemp(temp, -1);
                return problemOpening(reader);
            }
            output->path = temp;
        }
    }

    printEntryPrefix(testMode, reader.name, method, dots);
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
        if (good) printCrcOk(dots);
        closeStream(*output);
        if (!good) noteTroubledFile();
    } else if (!good) {
        const bool closed = closeStream(*output);
        output.reset();
        discardTemp(temp, -1);
        if (!closed) fatalError("\nError: Disk write error.\n");
        noteTroubledFile();
    } else {
        Stream& out = *output;
        const bool dated = dateAndMode(out.file, reader.dateTime);
        good = installRestored([&] { return closeStream(out) != 0; }, temp, -1, host, reader.name, dated,
                               dots) != 0;
    }
    output.reset();
    // Back in step with the archive whatever the decoder consumed. A reader
    // that is there already keeps its read-ahead: a seek drops the buffer,
    // and entries of a few bytes would each cost a buffer's read.
    if (reader.bitCount != 0 || tellStream(reader) != dataEnd) seekStream(reader, (int64_t)dataEnd, 0);
    return good ? 1 : 0;
}

}  // namespace zr
