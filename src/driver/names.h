// Names on the command line and in the archive: upper-casing, base names,
// wildcard matching, the selection test, pattern expansion for adding, the
// default extension, and which entry names are safe to create on disk.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace zr {

// Upper-cases text in place (ASCII A-Z only) and returns a copy of it with
// one trailing "." removed when present.
std::string normaliseName(std::string& text);

// The part of path after its last backslash or slash; if none, after a drive
// "X:" at its start; else the whole path. A colon elsewhere is part of a name.
const char* baseName(const char* path);

// True when name matches the wildcard pattern ("*" and "?", byte compare,
// case-sensitive; names and patterns over 255 characters never match).
// Only the last dot of a name separates its extension; a name with at most
// one dot is matched by the classic 8.3 walk, whatever the pattern.
bool matchPattern(const char* name, const char* pattern);

// True when entryName matches the base name of a selection element (in order).
// With matched (resized to the selection), every element that matches is
// marked, not only the first.
bool isSelected(const char* entryName, std::vector<char>* matched = nullptr);

// x, t and d after the walk: a warning for each name without wildcards that
// selected no entry, each noted as a troubled file.
void warnUnmatchedNames(const std::vector<char>& matched);

// Appends to the selection the normalised path of every regular file that
// the directory search finds for one add pattern, and to selectionHosts the
// file on disk in the spelling found. A name without "*" or "?" is looked up
// itself (as typed first, then case-insensitively) and kept even when it
// names no regular file, so that adding it warns. The archive itself is
// never added. Ends the run with "\nError: Too many files to process.\n"
// when the count reaches 2000. Patterns searched with the same listings see
// each directory as it was read for the first of them.
void expandPattern(const char* pattern, platform::DirectoryListings* listings = nullptr);

// The host path of the file a selection element of a stands for (the
// spelling found on disk), else the element resolved as a name.
std::string inputHost(const char* element);

// a: selection element i repeats an earlier base name; true unless the two
// name the same file (then nothing is lost by skipping it).
bool namesAnotherFile(size_t i);

// a: whether the input path (a selection element, shown in warnings) with its
// host path can be added: a regular file, found from its status without
// opening it, whose name an extraction can give back. Prints the warning
// and returns false otherwise.
bool addableInput(const char* path, const std::string& host);

// Appends ".ZR" to name when the part after its last backslash (or slash)
// has no ".".
void addDefaultExtension(std::string& name);

// addDefaultExtension, then true when the file can be opened for reading.
bool archiveExists(std::string& name);

// The archive's host path for the name as typed and its upper-case form
// (both get the default extension): the typed spelling when it exists, else
// the first other spelling that does, else the upper-case name for a new
// archive.
std::string archiveHostPath(std::string typed, std::string& archiveName);

// True when an entry name may be created in the current directory: not
// empty, not "." or "..", no "/" or "\", no ":" (a drive on DOS), no control
// byte, (when the length read from the archive is given) no NUL inside, and
// on Windows no device name and none the system would change
// (platform::isPlainFileName).
bool isSafeEntryName(const char* name, int storedLength = -1);

// True when a name may be stored by a: a safe entry name without the bytes
// no DOS or Windows system allows in a name (* ? " < > |).
bool isStorableName(const char* name);

// The name as it can be shown on a terminal: every control byte (C0, DEL,
// 0x80-0x9F) becomes "?".
std::string printableName(const char* name);

}  // namespace zr
