// Directory search on Windows: the normal and read-only files of the
// pattern's directory (no directories, hidden or system files, as DOS
// searched), matched by the program's own filter on the upper-cased names.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/names_internal.h"
#include "platform/platform.h"
#include "platform/win32/win32_internal.h"

namespace zr::platform {

namespace {

constexpr unsigned char kRegular = 1;  // Entry::type of a file the search returns

// Every entry of dir is read (the "*" pattern): the system's own wildcards
// would also match the short 8.3 aliases of long names, which DOS never had.
bool readListing(const std::string& dir, DirectoryListings::Listing& out) {
    out.dir = dir;
    out.entries.clear();
    std::string pattern = dir;
    if (!pattern.empty() && !win32::isSeparator(pattern.back()) && pattern.back() != ':') pattern += '\\';
    pattern += '*';
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileExW(win32::widePath(pattern).c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                nullptr, FIND_FIRST_EX_LARGE_FETCH);
    out.opened = h != INVALID_HANDLE_VALUE;
    if (!out.opened) return false;
    do {
        const DWORD a = data.dwFileAttributes;
        if (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DEVICE))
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

}  // namespace

std::vector<std::string> findFiles(const char* pattern, NameFilter filter, DirectoryListings* cache) {
    std::string p = pattern ? pattern : "";
    // The directory part ends at the last separator, else after a drive.
    size_t cut = p.find_last_of("/\\");
    std::string dirPart, namePart;
    if (cut != std::string::npos) {
        dirPart = p.substr(0, cut + 1);
        namePart = p.substr(cut + 1);
    } else if (p.size() >= 2 && p[1] == ':' && win32::isDriveLetter(p[0])) {
        dirPart = p.substr(0, 2);
        namePart = p.substr(2);
    } else {
        namePart = p;
    }
    std::string dir = dirPart.empty() ? std::string(".") : hostPath(dirPart.c_str());
    std::string upperPattern = namePart;
    for (char& c : upperPattern) c = asciiUpper(c);

    DirectoryListings::Listing scratch;
    const DirectoryListings::Listing* listing = nullptr;
    if (cache) {
        for (const DirectoryListings::Listing& l : cache->dirs)
            if (l.dir == dir) listing = &l;
        if (!listing) {
            cache->dirs.emplace_back();
            readListing(dir, cache->dirs.back());
            listing = &cache->dirs.back();
        }
    } else {
        readListing(dir, scratch);
        listing = &scratch;
    }

    std::vector<std::string> found;
    for (const DirectoryListings::Entry& e : listing->entries) {
        if (e.type != kRegular) continue;
        if (filter && !filter(e.upper.c_str(), upperPattern.c_str())) continue;
        found.push_back(e.name);
    }
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace zr::platform
