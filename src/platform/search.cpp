// Reading a directory for the search on POSIX: the visible entries and
// whether each is a regular file (the search itself is search_common.cpp).
#include <dirent.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/names_internal.h"
#include "platform/platform.h"

namespace zr::platform {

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

}  // namespace zr::platform
