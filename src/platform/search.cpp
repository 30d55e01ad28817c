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

std::vector<std::string> findFiles(const char* pattern, NameFilter filter) {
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

    std::vector<std::string> found;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return found;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;  // hidden, and "." / ".."
        std::string full = dir.back() == '/' ? dir + e->d_name : dir + "/" + e->d_name;
        struct stat st;
        if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        std::string upper = e->d_name;
        for (char& c : upper) c = asciiUpper(c);
        if (filter && !filter(upper.c_str(), upperPattern.c_str())) continue;
        found.push_back(e->d_name);
    }
    ::closedir(d);
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace zr::platform
