// DOS-style names on a POSIX file system: both separators, a leading drive,
// and case-insensitive lookup of every existing component.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/names_internal.h"
#include "platform/platform.h"

namespace zr::platform {

namespace {

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Joins a directory and a component; "" stands for the current directory.
std::string join(const std::string& dir, const std::string& part) {
    if (dir.empty()) return part;
    if (dir.back() == '/') return dir + part;
    return dir + "/" + part;
}

}  // namespace

bool equalsIgnoreCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        if (asciiUpper(*a) != asciiUpper(*b)) return false;
        if (*a == 0) return true;
    }
}

std::string resolveComponent(const std::string& dir, const std::string& part) {
    if (part == "." || part == "..") return part;
    if (exists(join(dir, part))) return part;  // the exact spelling wins
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return part;
    std::string best;
    bool found = false;
    while (const dirent* e = ::readdir(d)) {
        if (!equalsIgnoreCase(e->d_name, part.c_str())) continue;
        // Several spellings differing only in case: take the smallest in byte
        // order, so the choice does not depend on the directory's order.
        if (!found || std::strcmp(e->d_name, best.c_str()) < 0) best = e->d_name;
        found = true;
    }
    ::closedir(d);
    return found ? best : part;
}

SplitName splitDosName(const char* dosName) {
    std::string s = dosName ? dosName : "";
    for (char& c : s)
        if (c == '\\') c = '/';
    SplitName out;
    // A drive letter means nothing here: "C:NAME" is NAME in the current
    // directory and "C:\DIR" is /DIR, unless the name with its drive names an
    // existing entry (a POSIX name may contain a colon).
    if (s.size() >= 2 && s[1] == ':' &&
        ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'))) {
        std::string first = s.substr(0, s.find('/'));
        std::string drive = s.substr(0, 2);
        struct stat st;
        if (exists(resolveComponent("", first))) {
            // an existing name that merely looks like a drive: keep it
        } else if (first.size() > 2 && ::stat(resolveComponent("", drive).c_str(), &st) == 0 &&
                   S_ISDIR(st.st_mode)) {
            s.insert(2, "/");  // a directory named like the drive holds the rest
        } else {
            s.erase(0, 2);
        }
    }
    out.absolute = !s.empty() && s[0] == '/';
    out.trailingSlash = s.size() > 1 && s.back() == '/';
    size_t i = 0;
    while (i < s.size()) {
        size_t j = s.find('/', i);
        if (j == std::string::npos) j = s.size();
        if (j > i) out.parts.push_back(s.substr(i, j - i));  // empty components vanish
        i = j + 1;
    }
    return out;
}

std::string hostPath(const char* dosName) {
    SplitName n = splitDosName(dosName);
    std::string path = n.absolute ? "/" : "";
    bool lookup = true;  // once a component is missing, the rest is new
    for (const std::string& part : n.parts) {
        std::string real = lookup ? resolveComponent(path, part) : part;
        if (lookup && !exists(join(path, real))) lookup = false;
        path = join(path, real);
    }
    if (path.empty()) return (dosName && *dosName) ? "." : "";  // e.g. a bare "C:"
    if (n.trailingSlash && path.back() != '/') path += '/';
    return path;
}

bool fileExists(const char* dosName) {
    std::string p = hostPath(dosName);
    if (p.empty()) return false;
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
    ::close(fd);
    return ok;
}

}  // namespace zr::platform
