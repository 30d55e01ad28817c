// Helpers the Windows layer shares: host paths to UTF-16 for the wide calls,
// FILETIME to seconds since 1970, and the one way files are opened.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <string>

namespace zr::platform::win32 {

// A host path (code page 437, "\" separators) as the wide calls take it.
// A path too long for the plain calls becomes absolute with the "\\?\"
// prefix, which lifts the 260-character limit where the system allows it.
std::wstring widePath(const char* host);
inline std::wstring widePath(const std::string& host) { return widePath(host.c_str()); }
// A name from the file system in the code page: false (with "?" for the
// characters it lacks) when it cannot be represented.
bool narrowName(const wchar_t* name, std::string* out);

int64_t unixSeconds(const FILETIME& t);
FILETIME fileTimeOf(int64_t seconds);

// CreateFileW with the sharing every open here uses: others may read,
// write, and rename or remove the file while it is open (as on POSIX, where
// an open file never keeps its name).
HANDLE openWide(const std::wstring& path, DWORD access, DWORD disposition, DWORD flags);

inline bool isSeparator(char c) { return c == '\\' || c == '/'; }
inline bool isDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace zr::platform::win32
