// DOS-style names on a POSIX file system: both separators, a leading drive,
// and case-insensitive lookup of every existing component.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// The names in dir that differ from part only in ASCII case (not part
// itself), in byte order. Only read when the exact spelling does not do.
std::vector<std::string> caseVariants(const std::string& dir, const std::string& part) {
    std::vector<std::string> out;
    if (part == "." || part == "..") return out;
    if (DIR* d = ::opendir(dir.empty() ? "." : dir.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (part != e->d_name && equalsIgnoreCase(e->d_name, part.c_str())) out.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

namespace {

// The case variants one resolution has read already: a name that does not
// exist is looked up twice (as an existing name, then as a new one), and the
// directory is read once for both.
struct VariantMemo {
    struct Item {
        std::string dir, part;
        std::vector<std::string> variants;
    };
    std::vector<Item> items;
    const std::vector<std::string>& get(const std::string& dir, const std::string& part) {
        for (const Item& i : items)
            if (i.dir == dir && i.part == part) return i.variants;
        items.push_back(Item{dir, part, caseVariants(dir, part)});
        return items.back().variants;
    }
};

std::string resolveWith(VariantMemo& memo, const std::string& dir, const std::string& part) {
    if (exists(join(dir, part))) return part;
    const std::vector<std::string>& v = memo.get(dir, part);
    return v.empty() ? part : v.front();
}

}  // namespace

std::string resolveComponent(const std::string& dir, const std::string& part) {
    VariantMemo memo;
    return resolveWith(memo, dir, part);
}

SplitName splitDosName(const char* dosName) {
    std::string s = dosName ? dosName : "";
    for (char& c : s)
        if (c == '\\') c = '/';
    SplitName out;
    // A drive letter means nothing here: "C:NAME" is NAME in the current
    // directory and "C:\DIR" is /DIR, unless the name with its drive names an
    // existing entry (a POSIX name may contain a colon).
    if (s.size() >= 2 && s[1] == ':' && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'))) {
        std::string first = s.substr(0, s.find('/'));
        std::string drive = s.substr(0, 2);
        struct stat st;
        if (exists(resolveComponent("", first))) {
            // an existing name that merely looks like a drive: keep it
        } else if (first.size() > 2 && ::stat(resolveComponent("", drive).c_str(), &st) == 0 &&
                   S_ISDIR(st.st_mode)) {
            s = drive + '/' + s.substr(2);  // a directory named like the drive holds the rest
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

namespace {

bool isDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Depth-first over the spellings of each component: the first combination
// (exact spellings first, then byte order) under which the whole name exists.
bool findExisting(VariantMemo& memo, const std::string& dir, const std::vector<std::string>& parts,
                  size_t i, std::string* out) {
    if (i == parts.size()) {
        *out = dir;
        return true;
    }
    bool last = i + 1 == parts.size();
    auto tryPath = [&](const std::string& path) {
        if (last ? !exists(path) : !isDirectory(path)) return false;
        return findExisting(memo, path, parts, i + 1, out);
    };
    if (tryPath(join(dir, parts[i]))) return true;
    // A copy: the recursion may add to the memo.
    const std::vector<std::string> variants = memo.get(dir, parts[i]);
    for (const std::string& v : variants)
        if (tryPath(join(dir, v))) return true;
    return false;
}

// The existing directory under which a new name goes: the exact spelling,
// else the first case variant that is a directory, else part as written.
std::string directorySpelling(VariantMemo& memo, const std::string& dir, const std::string& part) {
    if (isDirectory(join(dir, part))) return part;
    for (const std::string& v : memo.get(dir, part))
        if (isDirectory(join(dir, v))) return v;
    return part;
}

}  // namespace

std::string hostPath(const char* dosName) {
    SplitName n = splitDosName(dosName);
    std::string base = n.absolute ? "/" : "";
    std::string path;
    VariantMemo memo;
    if (n.parts.empty() || !findExisting(memo, base, n.parts, 0, &path)) {
        // A new name: the existing directories it passes through are found
        // as above, the rest is kept as written.
        path = base;
        bool lookup = true;
        for (size_t i = 0; i < n.parts.size(); ++i) {
            bool last = i + 1 == n.parts.size();
            std::string real = n.parts[i];
            if (lookup && !last)
                real = directorySpelling(memo, path, real);
            else if (lookup)
                real = resolveWith(memo, path, real);
            path = join(path, real);
            if (!isDirectory(path)) lookup = false;
        }
    }
    if (path.empty()) return (dosName && *dosName) ? "." : "";  // e.g. a bare "C:"
    if (n.trailingSlash && path.back() != '/') path += '/';
    return path;
}

namespace {

bool sameStatus(const NameSnapshot& s, const struct stat& st) {
    return s.dev == (uint64_t)st.st_dev && s.ino == (uint64_t)st.st_ino &&
           s.size == (uint64_t)st.st_size && s.mtimeSec == (int64_t)st.st_mtim.tv_sec &&
           s.mtimeNsec == (int64_t)st.st_mtim.tv_nsec && s.ctimeSec == (int64_t)st.st_ctim.tv_sec &&
           s.ctimeNsec == (int64_t)st.st_ctim.tv_nsec;
}

void keepStatus(NameSnapshot& s, const struct stat& st) {
    s.dev = (uint64_t)st.st_dev;
    s.ino = (uint64_t)st.st_ino;
    s.size = (uint64_t)st.st_size;
    s.mtimeSec = (int64_t)st.st_mtim.tv_sec;
    s.mtimeNsec = (int64_t)st.st_mtim.tv_nsec;
    s.ctimeSec = (int64_t)st.st_ctim.tv_sec;
    s.ctimeNsec = (int64_t)st.st_ctim.tv_nsec;
}

std::string upperOf(const std::string& s) {
    std::string u = s;
    for (char& c : u) c = asciiUpper(c);
    return u;
}

// The snapshot as the directory is now: false when it cannot be read.
bool refresh(NameSnapshot& s) {
    struct stat st;
    if (::stat(".", &st) != 0) return false;
    if (s.valid && sameStatus(s, st)) return true;
    // Status first: a change while the directory is read shows next time.
    keepStatus(s, st);
    s.names.clear();
    DIR* d = ::opendir(".");
    if (!d) return s.valid = false;
    while (const dirent* e = ::readdir(d)) s.names[upperOf(e->d_name)].push_back(e->d_name);
    ::closedir(d);
    for (auto& [upper, spellings] : s.names)
        if (spellings.size() > 1) std::sort(spellings.begin(), spellings.end());
    return s.valid = true;
}

}  // namespace

std::string hostPathOfPlainName(const char* name, NameSnapshot& snapshot) {
    const std::string part = name ? name : "";
    if (part.empty() || part == "." || part == ".." || part.find_first_of("/\\:") != std::string::npos)
        return hostPath(name);
    if (exists(part)) return part;
    if (!refresh(snapshot)) return hostPath(name);
    // The variants in byte order, as caseVariants gives them: the first that
    // exists, else the first, else the name as given.
    auto found = snapshot.names.find(upperOf(part));
    if (found == snapshot.names.end()) return part;
    const std::string* first = nullptr;
    for (const std::string& spelling : found->second) {
        if (spelling == part) continue;
        if (!first) first = &spelling;
        if (exists(spelling)) return spelling;
    }
    return first ? *first : part;
}

void noteOwnChange(NameSnapshot& snapshot) {
    if (!snapshot.valid) return;
    struct stat st;
    if (::stat(".", &st) != 0) {
        snapshot.valid = false;
        return;
    }
    keepStatus(snapshot, st);
}

void noteCreated(NameSnapshot& snapshot, const std::string& host) {
    noteOwnChange(snapshot);
    if (!snapshot.valid) return;
    std::vector<std::string>& spellings = snapshot.names[upperOf(host)];
    auto it = std::lower_bound(spellings.begin(), spellings.end(), host);
    if (it == spellings.end() || *it != host) spellings.insert(it, host);
}

bool fileExists(const char* dosName) { return isOpenableFile(hostPath(dosName)); }

bool isOpenableFile(const std::string& p) {
    if (p.empty()) return false;
    // A FIFO or a device would make a plain open wait.
    int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
    ::close(fd);
    return ok;
}

FileKind fileKind(const std::string& host) {
    struct stat st;
    if (host.empty() || ::stat(host.c_str(), &st) != 0) return FileKind::Missing;
    if (S_ISREG(st.st_mode)) return FileKind::Regular;
    return S_ISDIR(st.st_mode) ? FileKind::Directory : FileKind::Other;
}

bool isRegularFile(FileHandle f) {
    struct stat st;
    return f.valid() && ::fstat((int)f.value, &st) == 0 && S_ISREG(st.st_mode);
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace zr::platform
