// Directory search for a wildcard pattern: the regular, visible files of the
// pattern's directory whose upper-cased names pass the caller's filter.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/names_internal.h"
#include "platform/platform.h"

namespace zr::platform {

namespace {

// Reads the visible entries of dir ("." for the current one). False when the
// directory cannot be opened.
bool readListing(const std::string& dir, DirectoryListings::Listing& out) {
    out.dir = dir;
    out.entries.clear();
    DIR* d = ::opendir(dir.c_str());
    out.opened = d != nullptr;
    if (!d) return false;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;  // hidden, and "." / ".."
        DirectoryListings::Entry entry;
        entry.name = e->d_name;
        entry.upper = entry.name;
        for (char& c : entry.upper) c = asciiUpper(c);
        entry.type = e->d_type;
        out.entries.push_back(std::move(entry));
    }
    ::closedir(d);
    return true;
}

// True when the entry is a regular file, or a link to one. The directory's
// own entry type settles most names without a status call.
bool isRegularEntry(const std::string& dir, const DirectoryListings::Entry& e) {
    if (e.type == DT_REG) return true;
    if (e.type != DT_LNK && e.type != DT_UNKNOWN) return false;
    std::string full = dir.back() == '/' ? dir + e.name : dir + "/" + e.name;
    struct stat st;
    return ::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode);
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
    } else if (p.size() >= 2 && p[1] == ':' &&
               ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) {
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
