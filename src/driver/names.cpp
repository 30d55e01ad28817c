// Name handling of the driver: the selection of names a command works on.
#include "driver/names.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "driver/driver.h"
#include "driver/fatal.h"
#include "platform/platform.h"

namespace zr {

namespace {

constexpr size_t kMaxMatchLength = 255;

char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c; }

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
// does; the backslash keeps working too.
const char* baseName(const char* path) {
    const char* slash = std::strrchr(path, '\\');
    const char* forward = std::strrchr(path, '/');
    if (forward && (!slash || forward > slash)) slash = forward;
    if (slash) return slash + 1;
    const char* colon = std::strrchr(path, ':');
    if (colon) return colon + 1;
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

bool isSelected(const char* entryName) {
    for (const std::string& element : runState().selection)
        if (matchPattern(entryName, baseName(element.c_str()))) return true;
    return false;
}

namespace {

// The search hands both names over upper-cased already.
bool searchFilter(const char* name, const char* pattern) { return matchPattern(name, pattern); }

}  // namespace

void expandPattern(const char* pattern, platform::DirectoryListings* listings) {
    std::string prefix = pattern;
    for (char& c : prefix)
        if (c == '/') c = '\\';
    size_t cut = prefix.rfind('\\');
    if (cut == std::string::npos) cut = prefix.rfind(':');
    prefix.resize(cut == std::string::npos ? 0 : cut + 1);

    RunState& st = runState();
    for (const std::string& found : platform::findFiles(pattern, searchFilter, listings)) {
        std::string path = prefix + found;
        st.selection.push_back(normaliseName(path));
        if (st.selection.size() >= (size_t)kSelectionSlots)
            fatalError("\nError: Too many files to process.\n");
    }
}

bool archiveExists(std::string& name) {
    size_t slash = name.find_last_of("\\/");
    size_t start = slash == std::string::npos ? 0 : slash + 1;
    if (name.find('.', start) == std::string::npos) name += ".ZR";
    return platform::fileExists(name.c_str());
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
    return true;
}

}  // namespace zr
