// Extracting (x, e) and testing (t) one entry, and the steps of it that
// restoring entries ahead of their turn shares.
#pragma once

#include <functional>
#include <string>

#include "platform/platform.h"
#include "stream/stream.h"

namespace zr {

// Restores the entry whose header was just read into the run's archive
// reader: into a file of the entry's name (testMode false), asking before
// whatever holds the name is replaced, or into the null sink (testMode true).
// The file is written beside the name and takes it only when its CRC and
// its size match the header's. The entry name's length as stored
// (nameLength) reveals a NUL inside it. Returns 1 when the entry was
// restored with a matching CRC and size, else 0 (and, unless the user
// answered n, notes a troubled file). Leaves the reader just behind the
// entry's packed data. The answer q throws ExtractionAborted.
int extractEntry(bool testMode, int nameLength);

// True when the entry's method has a decoder in this build.
bool isRestorable(int method);

// x, before anything is written: the entry's name is checked, whatever
// holds it looked at (archive: the archive being read, which no entry may
// overwrite) and, unless the run answered a, the overwrite question asked.
// go sets host to the path the file takes; refused has printed why (the
// entry is skipped as troubled); declined is the answer n. The answer q
// throws ExtractionAborted. Of an entry that cannot be restored
// (restorable false) only the name is checked.
enum class OutputChoice { go, refused, declined };
OutputChoice chooseOutput(const char* name, int nameLength, bool restorable,
                          platform::FileHandle archive, std::string* host);

// The start of the entry's line: the ruler, the verb, the name, the tag.
void printEntryPrefix(bool testMode, const char* name, int method, int dots);
// The end of a good entry's line.
void printCrcOk(int dots);

// Removes the temporary file temp of an entry that will not take its name
// and forgets it in the interrupt clean-up: as its output (aheadSlot -1) or
// as the ahead path of that slot.
void discardTemp(const std::string& temp, int aheadSlot);

// x, the temporary file of an entry restored with a good CRC and size,
// open as file, all its bytes written out: gives it the entry's time and
// the mode a plain creation gives, and tells whether the time was set.
// (The mode is read by setting the umask: no other thread may create a
// file or call this meanwhile.)
bool dateAndMode(platform::FileHandle file, uint32_t time);

// x, the temporary file temp of an entry restored with a good CRC and size
// and dated (dated false: its time could not be set), held by the interrupt
// clean-up as its output when aheadSlot is -1, else in that ahead slot: it
// is closed by close (true when every byte was written out) and takes the
// name host; prints the end of the line and what went wrong. Returns 1 when
// the file took its name, else 0 (a troubled file, its temporary removed).
// A failed write ends the run.
int installRestored(const std::function<bool()>& close, const std::string& temp, int aheadSlot,
                    const std::string& host, const char* name, bool dated, int dots);

}  // namespace zr
