// Reading a directory for the search on Windows: the normal and read-only
// files (no directories, hidden or system files, as DOS searched); the
// search itself is ../search_common.cpp.
#include <string>
#include <vector>

#include "platform/names_internal.h"
#include "platform/platform.h"
#include "platform/win32/win32_internal.h"

namespace zr::platform {

namespace {

constexpr unsigned char kRegular = 1;  // Entry::type of a file the search returns

}  // namespace

// Every entry of dir is read (the "*" pattern): the system's own wildcards
// would also match the short 8.3 aliases of long names, which DOS never had.
bool readListing(const std::string& dir, DirectoryListings::Listing& out) {
    out.dir = dir;
    out.entries.clear();
    std::string pattern = dir;
    if (!pattern.empty() && !win32::isSeparator(pattern.back()) && pattern.back() != ':')
        pattern += '\\';
    pattern += '*';
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileExW(win32::widePath(pattern).c_str(), FindExInfoBasic, &data,
                                FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    out.opened = h != INVALID_HANDLE_VALUE;
    if (!out.opened) return false;
    do {
        const DWORD a = data.dwFileAttributes;
        if (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                 FILE_ATTRIBUTE_DEVICE))
            continue;
        DirectoryListings::Entry entry;
        win32::narrowName(data.cFileName, &entry.name);  // "?" marks what the code page lacks
        entry.upper = entry.name;
        for (char& c : entry.upper) c = asciiUpper(c);
        entry.type = kRegular;
        out.entries.push_back(std::move(entry));
    } while (FindNextFileW(h, &data));
    FindClose(h);
    return true;
}

// Only normal and read-only files are listed.
bool isRegularEntry(const std::string&, const DirectoryListings::Entry& e) { return e.type == kRegular; }

}  // namespace zr::platform
