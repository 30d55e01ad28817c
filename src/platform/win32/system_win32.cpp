// Local time, processors, the command line and the standard streams on
// Windows, and the x87 precision of every thread as it starts.
#include "platform/win32/win32_internal.h"  // windows.h before shellapi.h

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/platform.h"
#include "platform/compiler.h"

namespace zr::platform {

CalendarTime localCalendar(int64_t seconds) {
    SYSTEMTIME utc, local;
    const FILETIME t = win32::fileTimeOf(seconds < 0 ? 0 : seconds);
    if (!FileTimeToSystemTime(&t, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local))
        return CalendarTime{1970, 1, 1, 0, 0, 0};
    return CalendarTime{local.wYear, local.wMonth,  local.wDay,
                        local.wHour, local.wMinute, local.wSecond};
}

int availableProcessors() {
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) return 1;
    int count = 0;
    for (; process; process &= process - 1) ++count;
    return count;
}

std::vector<std::string> programArguments(int argc, char** argv) {
    std::vector<std::string> out;
    // Only the process's own arguments come from its command line; a
    // caller's vector (a test running the driver) is taken as it is.
    // (The C runtime may hand main a copy of its own vector: the strings
    // are compared.)
    bool own = argc == __argc && argv && __argv;
    for (int i = 0; own && i < argc; ++i)
        own = argv[i] && __argv[i] && std::strcmp(argv[i], __argv[i]) == 0;
    if (own) {
        int n = 0;
        if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n)) {
            for (int i = 0; i < n; ++i) {
                std::u16string u;
                for (const wchar_t* p = wide[i]; *p; ++p) u.push_back((char16_t)*p);
                std::string name;
                utf16ToCp437(u, &name, kLackingInArgument);
                out.push_back(std::move(name));
            }
            LocalFree(wide);
            // The standard streams carry the bytes of the POSIX programs:
            // lines end in LF, which a console shows as a new line.
            _setmode(_fileno(stdout), _O_BINARY);
            _setmode(_fileno(stderr), _O_BINARY);
            return out;
        }
    }
    for (int i = 0; i < argc; ++i) out.push_back(argv[i] ? argv[i] : "");
    return out;
}

}  // namespace zr::platform

// Windows starts each thread with the x87 rounding to a 53-bit mantissa; the
// analysis of zr32 needs 64 bits, on the main thread and on every worker.
// A TLS callback runs on each thread before any code of the program.
#if defined(__GNUC__)
namespace {
void NTAPI extendedPrecisionOnStart(PVOID, DWORD reason, PVOID) {
    if (reason == DLL_PROCESS_ATTACH || reason == DLL_THREAD_ATTACH)
        zr::platform::useExtendedPrecision();
}
}  // namespace
// Between the C runtime's .CRT$XLA and .CRT$XLZ markers; the linker is told
// to keep it (see win32/CMakeLists.txt).
extern "C" ZR_SECTION_USED(".CRT$XLF") const PIMAGE_TLS_CALLBACK zrExtendedPrecisionCallback =
    extendedPrecisionOnStart;
#endif
