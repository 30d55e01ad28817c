// Directory search for a wildcard pattern, on every system: the pattern's
// directory is read (once per command line with a cache) by the system's
// readListing, and its regular files whose upper-cased names pass the
// caller's filter are returned in byte order.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/names_internal.h"
#include "platform/platform.h"

namespace zr::platform {

std::vector<std::string> findFiles(const char* pattern, NameFilter filter, DirectoryListings* cache) {
    std::string p = pattern ? pattern : "";
    // The directory part ends at the last separator, else after a drive.
    size_t cut = p.find_last_of("/\\");
    std::string dirPart, namePart;
    if (cut != std::string::npos) {
        dirPart = p.substr(0, cut + 1);
        namePart = p.substr(cut + 1);
    } else if (p.size() >= 2 && p[1] == ':' && asciiUpper(p[0]) >= 'A' && asciiUpper(p[0]) <= 'Z') {
        dirPart = p.substr(0, 2);
        namePart = p.substr(2);
    } else {
        namePart = p;
    }
    std::string dir = dirPart.empty() ? std::string() : hostPath(dirPart.c_str());
    if (dir.empty()) dir.push_back('.');
    std::string upperPattern = namePart;
    for (char& c : upperPattern) c = asciiUpper(c);

    // A command line names the files of one directory many times over: it is
    // read once, and each pattern only tests the names it matches.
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
        if (filter && !filter(e.upper.c_str(), upperPattern.c_str())) continue;
        if (!isRegularEntry(dir, e)) continue;
        found.push_back(e.name);
    }
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace zr::platform
