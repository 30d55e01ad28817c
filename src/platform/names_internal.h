// Helpers shared by the name resolution and the directory search.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace zr::platform {

inline char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c; }
bool equalsIgnoreCase(const char* a, const char* b);

// A DOS-style name taken apart: separators unified, a meaningless drive
// dropped, empty components removed.
struct SplitName {
    bool absolute = false;
    bool trailingSlash = false;
    std::vector<std::string> parts;
};
SplitName splitDosName(const char* dosName);

// The on-disk spelling of part inside host directory dir ("" = current):
// part itself if it exists as written, else the first case-insensitive match
// in byte order, else part unchanged.
std::string resolveComponent(const std::string& dir, const std::string& part);

// The search's use of the system (search.cpp, win32/search_win32.cpp): the
// entries of dir ("." for the current one) with their upper-cased names,
// false when it cannot be read; and whether an entry is a regular file (a
// link to one counts).
bool readListing(const std::string& dir, DirectoryListings::Listing& out);
bool isRegularEntry(const std::string& dir, const DirectoryListings::Entry& e);

}  // namespace zr::platform
