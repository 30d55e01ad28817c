// DOS-style names on Windows: both separators, the drive prefix kept, case
// left to the file system (which ignores it); converted to UTF-16 with code
// page 437 at every call.
#include <algorithm>
#include <string>

#include "platform/codepage.h"
#include "platform/platform.h"
#include "platform/win32/win32_internal.h"

namespace zr::platform {

namespace win32 {

std::wstring widePath(const char* host) {
    std::u16string u = cp437ToUtf16(host ? host : "");
    std::wstring w(u.begin(), u.end());
    if (w.rfind(L"\\\\?\\", 0) == 0) return w;
    // Short paths go as they are: the limit is MAX_PATH less room for an 8.3
    // name (what CreateDirectory keeps for directories), and it holds for
    // the path the system makes of a relative one.
    const bool absolute = (w.size() >= 3 && w[1] == L':' && (w[2] == L'\\' || w[2] == L'/')) ||
                          (w.size() >= 2 && (w[0] == L'\\' || w[0] == L'/') &&
                           (w[1] == L'\\' || w[1] == L'/'));
    const size_t reach = w.size() + (absolute ? 0 : GetCurrentDirectoryW(0, nullptr));
    if (reach < MAX_PATH - 12) return w;
    DWORD need = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (need == 0) return w;
    std::wstring full(need, L'\0');
    DWORD got = GetFullPathNameW(w.c_str(), need, full.data(), nullptr);
    if (got == 0 || got >= need) return w;
    full.resize(got);
    if (full.rfind(L"\\\\.\\", 0) == 0 || full.rfind(L"\\\\?\\", 0) == 0) return full;  // a device
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);           // \\server\share
    return L"\\\\?\\" + full;
}

bool narrowName(const wchar_t* name, std::string* out) {
    std::u16string u;
    for (const wchar_t* p = name; *p; ++p) u.push_back((char16_t)*p);
    return utf16ToCp437(u, out);
}

int64_t unixSeconds(const FILETIME& t) {
    const int64_t ticks = (int64_t)(((uint64_t)t.dwHighDateTime << 32) | t.dwLowDateTime);
    int64_t seconds = ticks / 10000000;
    if (ticks % 10000000 < 0) --seconds;
    return seconds - 11644473600LL;  // 1601 to 1970
}

FILETIME fileTimeOf(int64_t seconds) {
    const uint64_t ticks = (uint64_t)(seconds + 11644473600LL) * 10000000u;
    FILETIME t;
    t.dwLowDateTime = (DWORD)ticks;
    t.dwHighDateTime = (DWORD)(ticks >> 32);
    return t;
}

HANDLE openWide(const std::wstring& path, DWORD access, DWORD disposition, DWORD flags) {
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, disposition, flags, nullptr);
}

}  // namespace win32

using win32::isDriveLetter;
using win32::isSeparator;

std::string hostPath(const char* dosName) {
    const std::string s = dosName ? dosName : "";
    std::string out;
    size_t i = 0;
    if (s.size() >= 2 && s[1] == ':' && isDriveLetter(s[0])) {
        out = s.substr(0, 2);  // a real drive here
        i = 2;
    } else if (s.size() >= 2 && isSeparator(s[0]) && isSeparator(s[1])) {
        out = "\\\\";  // a network name: \\server\share
        i = 2;
    }
    // One "\" for each run of separators: empty components vanish.
    bool lastWasSeparator = false;
    for (; i < s.size(); ++i) {
        if (isSeparator(s[i])) {
            if (!lastWasSeparator) out.push_back('\\');
            lastWasSeparator = true;
        } else {
            out.push_back(s[i]);
            lastWasSeparator = false;
        }
    }
    return out;
}

std::string hostPathOfPlainName(const char* name, NameSnapshot&) { return hostPath(name); }

void noteCreated(NameSnapshot&, const std::string&) {}

bool fileExists(const char* dosName) { return isOpenableFile(hostPath(dosName)); }

bool isOpenableFile(const std::string& host) {
    if (host.empty()) return false;
    FileHandle f = openFile(host, FileAccess::Read);
    if (!f.valid()) return false;
    closeFile(f);
    return true;
}

bool isRepresentableName(const char* name) {
    for (const char* p = name; p && *p; ++p)
        if (*p == '?' || *p == '*') return false;
    return true;
}

bool isPlainFileName(const char* name) {
    const std::string n = name ? name : "";
    if (n.empty() || n.back() == '.' || n.back() == ' ') return false;
    if (n.find_first_of("<>\"|?*") != std::string::npos) return false;
    // The device names hold with any extension ("NUL.WAV" is NUL) and with
    // blanks before it.
    std::string stem = n.substr(0, n.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (char& c : stem) c = (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
    static const char* const devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* d : devices)
        if (stem == d) return false;
    if (stem.size() == 4 && (stem.rfind("COM", 0) == 0 || stem.rfind("LPT", 0) == 0) && stem[3] >= '0' &&
        stem[3] <= '9')
        return false;
    return true;
}

}  // namespace zr::platform
