// Name handling of the driver: the selection of names a command works on.
#include "driver/names.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "driver/console.h"
#include "driver/driver.h"
#include "driver/fatal.h"
#include "platform/platform.h"

namespace zr {

namespace {

constexpr size_t kMaxMatchLength = 255;

char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c; }

bool hasDrive(const char* path) {
    const char c = path[0];
    return ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && path[1] == ':';
}

bool hasWildcard(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

// One position of a name or pattern walk: the end, the extension separator,
// or a plain byte (dots that do not separate an extension are plain).
enum Kind { kEnd, kSep, kByte };

struct Walk {
    std::string_view s;
    size_t sep;  // index of the separating dot, or npos
    Kind kind(size_t i) const {
        if (i >= s.size()) return kEnd;
        if (s[i] == '.' && (sep == std::string::npos || i == sep)) return kSep;
        return kByte;
    }
};

// The separating dot: every dot when the text has at most one (the classic
// walk), else only the last one.
size_t separator(std::string_view s, bool lastDotOnly) {
    if (!lastDotOnly) return std::string::npos;  // every dot separates
    return s.rfind('.');
}

}  // namespace

std::string normaliseName(std::string& text) {
    for (char& c : text) c = upperAscii(c);
    std::string copy = text;
    if (!copy.empty() && copy.back() == '.') copy.pop_back();
    return copy;
}

// "/" is this platform's directory separator and counts wherever a backslash
// does; the backslash keeps working too. A colon ends a drive only as "X:" at
// the start: elsewhere a POSIX name may hold one.
const char* baseName(const char* path) {
    const char* slash = std::strrchr(path, '\\');
    const char* forward = std::strrchr(path, '/');
    if (forward && (!slash || forward > slash)) slash = forward;
    if (slash) return slash + 1;
    if (hasDrive(path)) return path + 2;
    return path;
}

bool matchPattern(const char* nameText, const char* patternText) {
    if (std::strlen(nameText) > kMaxMatchLength || std::strlen(patternText) > kMaxMatchLength)
        return false;
    // Views, not copies: the directory search tests every name of a
    // directory against every pattern of the command line.
    std::string_view name = nameText, pattern = patternText;
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    if (!pattern.empty() && pattern.back() == '.') pattern.remove_suffix(1);

    // Names such as TRACK.01.WAV: only their last dot separates the extension,
    // in the name and in the pattern alike, so "*.WAV" and "*.*" reach it.
    bool lastDotOnly = std::count(name.begin(), name.end(), '.') > 1;
    Walk nw{name, separator(name, lastDotOnly)};
    Walk pw{pattern, separator(pattern, lastDotOnly)};

    size_t p = 0, n = 0;
    for (;;) {
        Kind pk = pw.kind(p);
        if (pk == kByte && pattern[p] == '*') {
            while (pw.kind(p) == kByte && (pattern[p] == '*' || pattern[p] == '?')) ++p;
            Kind ck = pw.kind(p);
            // The star stops at the first occurrence of the next pattern
            // position, at the separator or at the end; it never backtracks.
            while (nw.kind(n) == kByte) {
                if (ck == kByte && name[n] == pattern[p]) break;
                ++n;
            }
            continue;
        }
        if (pk == kByte && pattern[p] == '?') {
            if (nw.kind(n) == kByte) ++n;
            ++p;
            continue;
        }
        if (pk == kEnd) return nw.kind(n) == kEnd;
        if (pk == kSep) {
            Kind nk = nw.kind(n);
            if (nk == kEnd) {
                ++p;
            } else if (nk == kSep) {
                ++p;
                ++n;
            } else {
                return false;
            }
            continue;
        }
        if (nw.kind(n) != kByte || name[n] != pattern[p]) return false;
        ++p;
        ++n;
    }
}

bool isSelected(const char* entryName, std::vector<char>* matched) {
    const std::vector<std::string>& selection = runState().selection;
    if (matched) matched->resize(selection.size(), 0);
    bool any = false;
    for (size_t i = 0; i < selection.size(); ++i) {
        if (!matchPattern(entryName, baseName(selection[i].c_str()))) continue;
        if (!matched) return true;
        (*matched)[i] = 1;
        any = true;
    }
    return any;
}

void warnUnmatchedNames(const std::vector<char>& matched) {
    const std::vector<std::string>& selection = runState().selection;
    for (size_t i = 0; i < selection.size(); ++i) {
        if (hasWildcard(selection[i]) || (i < matched.size() && matched[i])) continue;
        printErr("Warning: '%s' not found in the archive.\n",
                 printableName(selection[i].c_str()).c_str());
        noteTroubledFile();
    }
}

namespace {

// The search hands both names over upper-cased already.
bool searchFilter(const char* name, const char* pattern) { return matchPattern(name, pattern); }

// "rqtmp<n>.OOO" in any case: a temporary file of this program, perhaps
// left by a run that was killed. A pattern never picks one up, so no later
// run reads what a killed one left half written.
bool isTemporaryName(const std::string& name) {
    if (name.size() < 10 || name.size() > 12) return false;
    std::string upper = name;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    if (upper.compare(0, 5, "RQTMP") != 0 || upper.compare(upper.size() - 4, 4, ".OOO") != 0)
        return false;
    for (size_t i = 5; i + 4 < upper.size(); ++i)
        if (upper[i] < '0' || upper[i] > '9') return false;
    return true;
}

// The last component of a host path (a trailing separator ignored).
std::string lastComponent(std::string host) {
    for (;;) {
        const size_t dir = platform::hostDirectory(host).size();
        if (dir < host.size() || host.size() <= 1) return host.substr(dir);
        host.pop_back();
    }
}

// One file for the selection of a: its name as the archive will know it, and
// the file on disk it stands for. The archive itself is never added to itself.
void addInput(const std::string& path, const std::string& host, bool keepDot = false) {
    RunState& st = runState();
    if (!st.archivePath.empty() && platform::fileKind(host) == platform::FileKind::Regular &&
        platform::sameFile(host, st.archivePath))
        return;
    std::string text = path;
    std::string element = normaliseName(text);
    st.selection.push_back(keepDot ? text : element);
    st.selectionHosts.push_back(host);
    if (st.selection.size() >= (size_t)kSelectionSlots)
        fatalError("\nError: Too many files to process.\n");
}

}  // namespace

void expandPattern(const char* pattern, platform::DirectoryListings* listings) {
    std::string prefix = pattern;
    for (char& c : prefix)
        if (c == '/') c = '\\';
    size_t cut = prefix.rfind('\\');
    if (cut == std::string::npos && hasDrive(prefix.c_str())) cut = 1;
    prefix.resize(cut == std::string::npos ? 0 : cut + 1);

    if (!hasWildcard(pattern)) {
        // A name without wildcards is looked up as typed, then in other
        // cases; one that names nothing is kept, so that adding it warns.
        std::string host = platform::hostPath(pattern);
        const size_t length = std::strlen(pattern);
        if (platform::fileKind(host) == platform::FileKind::Missing && length > 1 &&
            pattern[length - 1] == '.') {
            // "X.WAV." names X.WAV, as the search would find it.
            const std::string bare(pattern, length - 1);
            const std::string bareHost = platform::hostPath(bare.c_str());
            if (platform::fileKind(bareHost) != platform::FileKind::Missing) host = bareHost;
        }
        std::string typed = pattern;
        for (char& c : typed)
            if (c == '/') c = '\\';
        const std::string typedLast = typed.substr(prefix.size());
        if (typedLast.empty() || typedLast == "." || typedLast == "..") {
            // A directory as such ("sub/", "."): shown as typed in its warning.
            addInput(typed, host, true);
        } else {
            addInput(prefix + lastComponent(host), host);
        }
        return;
    }
    // The search hands over the names as they are on disk: each is opened in
    // that spelling, inside the directory the search read.
    std::string dirHost = prefix.empty() ? std::string() : platform::hostPath(prefix.c_str());
    if (!dirHost.empty() && dirHost.back() != '/') dirHost += '/';
    for (const std::string& found : platform::findFiles(pattern, searchFilter, listings)) {
        if (isTemporaryName(found)) continue;
        // A name the archive's code page cannot hold (Windows) is not stored
        // under another name.
        if (!platform::isRepresentableName(found.c_str())) {
            printErr("Warning: Name cannot be stored in code page 437 '%s' (skipping)\n",
                     printableName((prefix + found).c_str()).c_str());
            noteTroubledFile();
            continue;
        }
        addInput(prefix + found, dirHost + found);
    }
}

std::string inputHost(const char* element) {
    const RunState& st = runState();
    const size_t n = std::min(st.selection.size(), st.selectionHosts.size());
    for (size_t i = 0; i < n; ++i)
        if (st.selection[i].c_str() == element) return st.selectionHosts[i];
    for (size_t i = 0; i < n; ++i)
        if (st.selection[i] == element) return st.selectionHosts[i];
    return platform::hostPath(element);
}

bool namesAnotherFile(size_t i) {
    const RunState& st = runState();
    if (i >= st.selection.size() || i >= st.selectionHosts.size()) return true;
    const char* base = baseName(st.selection[i].c_str());
    for (size_t j = 0; j < i; ++j) {
        if (std::strcmp(baseName(st.selection[j].c_str()), base) != 0) continue;
        const std::string& a = st.selectionHosts[j];
        const std::string& b = st.selectionHosts[i];
        return !(a == b || platform::sameFile(a, b));
    }
    return true;
}

bool addableInput(const char* path, const std::string& host) {
    const std::string shown = printableName(path);
    switch (platform::fileKind(host)) {
        case platform::FileKind::Missing:
            printErr("Warning: No such file '%s' (skipping)\n", shown.c_str());
            return false;
        case platform::FileKind::Directory:
            printErr("Warning: '%s' is a directory (skipping)\n", shown.c_str());
            return false;
        case platform::FileKind::Other:
            printErr("Warning: Not a regular file '%s' (skipping)\n", shown.c_str());
            return false;
        case platform::FileKind::Regular: break;
    }
    if (std::strlen(baseName(path)) > 255) {
        printErr("Warning: File name too long '%s' (skipping)\n", shown.c_str());
        return false;
    }
    // The name on disk, as the entry will hold it: it must come back out.
    std::string stored = lastComponent(host);
    if (stored.empty() || !isStorableName(normaliseName(stored).c_str())) {
        printErr("Warning: File name '%s' holds a character that cannot be extracted (skipping)\n",
                 shown.c_str());
        return false;
    }
    return true;
}

void addDefaultExtension(std::string& name) {
    size_t slash = name.find_last_of("\\/");
    size_t start = slash == std::string::npos ? 0 : slash + 1;
    if (name.find('.', start) == std::string::npos) name += ".ZR";
}

bool archiveExists(std::string& name) {
    addDefaultExtension(name);
    return platform::fileExists(name.c_str());
}

std::string archiveHostPath(std::string typed, std::string& archiveName) {
    addDefaultExtension(typed);
    addDefaultExtension(archiveName);
    // The spelling typed, else another spelling of it that exists; only a
    // new archive takes the upper-case name.
    std::string host = platform::hostPath(typed.c_str());
    if (platform::fileKind(host) == platform::FileKind::Missing)
        host = platform::hostPath(archiveName.c_str());
    return host;
}

bool isSafeEntryName(const char* name, int storedLength) {
    size_t len = std::strlen(name);
    if (len == 0) return false;
    if (storedLength >= 0 && (size_t)storedLength != len) return false;  // a NUL inside
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    for (size_t i = 0; i < len; ++i) {
        unsigned char c = (unsigned char)name[i];
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
    }
    // A device (Windows) or a name the system would shorten to another.
    return platform::isPlainFileName(name);
}

bool isStorableName(const char* name) {
    // Bytes no DOS or Windows system can hold in a name.
    return isSafeEntryName(name) && std::strpbrk(name, "*?\"<>|") == nullptr;
}

std::string printableName(const char* name) {
    std::string s = name;
    for (char& c : s) {
        const unsigned char b = (unsigned char)c;
        if (b < 0x20 || b == 0x7F || (b >= 0x80 && b <= 0x9F)) c = '?';
    }
    return s;
}

}  // namespace zr
