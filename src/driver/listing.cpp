// The listing table: name, sizes, ratio, date and time, method, audio format.
#include "driver/listing.h"

#include <cstring>

#include "driver/archive.h"
#include "driver/console.h"
#include "driver/driver.h"
#include "driver/names.h"
#include "driver/progress.h"
#include "format/wav.h"
#include "platform/platform.h"

namespace zr {

namespace {

// The dash groups repeat the field widths listEntry prints: 12 for the name, 8 for each size, 5
// for the ratio, 8 each for date and time. Change one and the other must follow.
constexpr const char* kRule = "------------ -------- -------- ----- -------- -------- ";
constexpr const char* kRuleAudio = "---- ------ ------ -----\n";

}  // namespace

void listHeader() {
    printOut("Filename     Original  Packed  Ratio   Date     Time   ");
    printOut("Type  Size   Chan   Rate\n");
    printOut("%s", kRule);
    printOut("%s", kRuleAudio);
}

void listEntry(Stream& reader) {
    RunState& st = runState();
    platform::CalendarTime t = platform::localCalendar((int64_t)reader.dateTime);
    // A name from the archive never reaches the terminal as a control byte.
    printOut("%-12s", printableName(reader.name).c_str());
    // A longer name is printed whole, and a second line opens with a field 12 wide so that the
    // sizes stay in their columns. A name of exactly 12 bytes keeps to one line.
    if (std::strlen(reader.name) > 12) printOut(" ======>\n%12s", "======>");
    printOut(" %8lu %8lu ", (unsigned long)reader.originalSize, (unsigned long)reader.packedSize);
    // An empty original has no ratio; the placeholder is six characters wide, like the percentage
    // with its trailing blank.
    if (reader.originalSize == 0) {
        printOut(" \?\?\?\? ");
    } else {
        printOut("%4d%% ", percentOf(reader.packedSize, reader.originalSize));
    }
    printOut("%.2d-%.2d-%.2d %.2d:%.2d:%.2d %s ", t.month, t.day, t.year % 100, t.hour, t.minute,
             t.second, methodTag[reader.method]);
    st.totalOriginal += reader.originalSize;
    st.totalPacked += reader.packedSize;

    // Taken before the WAV probe moves the reader, for the seek that ends the function.
    const uint64_t dataStart = tellStream(reader);
    if (isPcmWav(reader, reader.packedSize)) {
        printOut("%s %s %5ld\n", reader.sampleWidth == 1 ? " 8-bit" : "16-bit",
                 reader.channels == 1 ? " Mono " : "Stereo", (long)reader.sampleRate);
    } else {
        printOut("Not available\n");
    }
    seekStream(reader, (int64_t)dataStart, 0);
}

void listFooter(int64_t count) {
    RunState& st = runState();
    printOut("%s%s", kRule, kRuleAudio);
    printOut("%6d %s %8lu %8lu ", (int)count, count == 1 ? "file " : "files",
             (unsigned long)st.totalOriginal, (unsigned long)st.totalPacked);
    // True for no entries and for empty ones alone. Otherwise the ratio comes from the two sums,
    // so large entries weigh more than small ones.
    if (st.totalOriginal == 0) {
        printOut(" Hmmm\n");
    } else {
        printOut("%4d%%\n", percentOf(st.totalPacked, st.totalOriginal));
    }
}

}  // namespace zr
