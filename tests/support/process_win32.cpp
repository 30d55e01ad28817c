// The Windows child process runner (see process.h).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <fstream>
#include <iterator>
#include <cstring>
#include <cwchar>
#include <stdexcept>

#include "support/process.h"

namespace zrtest {

namespace {

// Quoting that CommandLineToArgvW (and the C runtime) undo.
std::string quoted(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string out = "\"";
    size_t slashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++slashes;
        } else if (c == '"') {
            out.append(slashes * 2 + 1, '\\');
            slashes = 0;
        } else {
            out.append(slashes, '\\');
            slashes = 0;
        }
        if (c != '\\') out.push_back(c);
    }
    out.append(slashes * 2, '\\');
    return out + "\"";
}

std::string scratchName(const char* prefix) {
    char dir[MAX_PATH + 1], name[MAX_PATH + 1];
    if (!GetTempPathA(sizeof dir, dir) || !GetTempFileNameA(dir, prefix, 0, name))
        throw std::runtime_error("no temporary file");
    return name;
}

HANDLE inheritable(const std::string& name, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE h = CreateFileA(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                           disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + name);
    return h;
}

std::string slurp(const std::string& name) {
    std::ifstream f(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace

ProcessResult runProcess(const std::string& dir, const std::vector<std::string>& argv, const std::string& input,
                         const std::vector<std::string>& env) {
    const std::string inName = scratchName("zin"), outName = scratchName("zou"), errName = scratchName("zer");
    {
        std::ofstream f(inName, std::ios::binary | std::ios::trunc);
        f.write(input.data(), (std::streamsize)input.size());
    }
    std::string line;
    for (const std::string& a : argv) line += (line.empty() ? "" : " ") + quoted(a);

    // The parent's environment with the additions (ASCII names and values).
    std::wstring block;
    for (const std::string& e : env) block += std::wstring(e.begin(), e.end()) + L'\0';
    if (wchar_t* own = GetEnvironmentStringsW()) {
        for (const wchar_t* p = own; *p; p += std::wcslen(p) + 1) {
            const std::wstring entry = p;
            const std::wstring key = entry.substr(0, entry.find(L'=', 1) + 1);
            bool replaced = false;
            for (const std::string& e : env) replaced = replaced || std::wstring(e.begin(), e.end()).compare(0, key.size(), key) == 0;
            if (!replaced) block += entry + L'\0';
        }
        FreeEnvironmentStringsW(own);
    }
    block += L'\0';

    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = inheritable(inName, GENERIC_READ, OPEN_EXISTING);
    si.hStdOutput = inheritable(outName, GENERIC_WRITE, CREATE_ALWAYS);
    si.hStdError = inheritable(errName, GENERIC_WRITE, CREATE_ALWAYS);
    PROCESS_INFORMATION pi{};
    ProcessResult r;
    if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT, block.data(),
                       dir.empty() ? nullptr : dir.c_str(), &si, &pi)) {
        WaitForSingleObject(pi.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        r.status = (int)code;
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    } else {
        r.status = 127;
    }
    CloseHandle(si.hStdInput);
    CloseHandle(si.hStdOutput);
    CloseHandle(si.hStdError);
    r.out = slurp(outName);
    r.err = slurp(errName);
    DeleteFileA(inName.c_str());
    DeleteFileA(outName.c_str());
    DeleteFileA(errName.c_str());
    return r;
}

}  // namespace zrtest
