// Names on the command line and in the archive: upper-casing, base names,
// wildcard matching, the selection test, pattern expansion for adding, the
// default extension, and which entry names are safe to create on disk.
#pragma once

#include <string>

#include "platform/platform.h"

namespace zr {

// Upper-cases text in place (ASCII A-Z only) and returns a copy of it with
// one trailing "." removed when present.
std::string normaliseName(std::string& text);

// The part of path after its last backslash; if none, after its last colon;
// else the whole path. Forward slashes are not separators here.
const char* baseName(const char* path);

// True when name matches the wildcard pattern ("*" and "?", byte compare,
// case-sensitive; names and patterns over 255 characters never match).
// Only the last dot of a name separates its extension; a name with at most
// one dot is matched by the classic 8.3 walk, whatever the pattern.
bool matchPattern(const char* name, const char* pattern);

// True when entryName matches the base name of a selection element (in order).
bool isSelected(const char* entryName);

// Appends to the selection the normalised path of every regular file that
// the directory search finds for one add pattern. Ends the run with
// "\nError: Too many files to process.\n" when the count reaches 2000.
// Patterns searched with the same listings see each directory as it was read
// for the first of them.
void expandPattern(const char* pattern, platform::DirectoryListings* listings = nullptr);

// Appends ".ZR" to name when the part after its last backslash has no ".";
// then true when the file can be opened for reading.
bool archiveExists(std::string& name);

// True when an entry name may be created in the current directory: not
// empty, not "." or "..", no "/" or "\", no ":" (a drive on DOS), no control
// byte, and (when the length read from the archive is given) no NUL inside.
bool isSafeEntryName(const char* name, int storedLength = -1);

}  // namespace zr
