// The Windows child process runner (see process.h).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstring>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "support/process.h"
#include "support/run.h"

namespace zrtest {

namespace {

// Quoting that CommandLineToArgvW (and the C runtime) undo.
std::string quoted(const std::string& arg) {
    // Backslashes alone need no quoting. An empty argument does, because without its quotes it
    // would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string out = "\"";
    size_t slashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++slashes;
        } else if (c == '"') {
            // Backslashes in front of a quote are doubled and one more escapes the quote itself:
            // one backslash and a quote become three backslashes and a quote.
            out.append(slashes * 2 + 1, '\\');
            slashes = 0;
        } else {
            // In front of any other character backslashes stand for themselves, so the held run is
            // written unchanged.
            out.append(slashes, '\\');
            slashes = 0;
        }
        if (c != '\\') out.push_back(c);
    }
    // The closing quote comes next, so a run at the end is doubled; otherwise the last backslash
    // would escape that quote.
    out.append(slashes * 2, '\\');
    return out + "\"";
}

// With 0 as its number GetTempFileNameA also creates the file, which reserves the name.
// finishProcess deletes it.
std::string scratchName(const char* prefix) {
    char dir[MAX_PATH + 1], name[MAX_PATH + 1];
    if (!GetTempPathA(sizeof dir, dir) || !GetTempFileNameA(dir, prefix, 0, name))
        throw std::runtime_error("no temporary file");
    return name;
}

// The TRUE in the security attributes marks the handle as inheritable; without it the child could
// not use it as a standard stream.
HANDLE inheritable(const std::string& name, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE h = CreateFileA(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           &sa, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + name);
    return h;
}

std::string slurp(const std::string& name) {
    std::ifstream f(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace

Child startProcess(const std::string& dir, const std::vector<std::string>& argv,
                   const std::string& input, const std::vector<std::string>& env, bool ownGroup) {
    Child c;
    c.names[0] = scratchName("zin");
    c.names[1] = scratchName("zou");
    c.names[2] = scratchName("zer");
    {
        // The inner scope closes the file, so all of the input is written before the child's
        // handle is opened on it.
        std::ofstream f(c.names[0], std::ios::binary | std::ios::trunc);
        f.write(input.data(), (std::streamsize)input.size());
    }
    std::string line;
    for (const std::string& a : argv) {
        if (!line.empty()) line.push_back(' ');
        line += quoted(a);
    }

    // The parent's environment with the additions (ASCII names and values).
    std::wstring block;
    // The block is a row of null-terminated NAME=value strings, closed by one more null at its
    // end.
    for (const std::string& e : env) block += std::wstring(e.begin(), e.end()) + L'\0';
    if (wchar_t* own = GetEnvironmentStringsW()) {
        for (const wchar_t* p = own; *p; p += std::wcslen(p) + 1) {
            const std::wstring entry = p;
            // The search starts at the second character because Windows keeps entries whose names
            // begin with "=". The key includes its "=", so "PATH=" does not match an entry for
            // PATHEXT.
            const std::wstring key = entry.substr(0, entry.find(L'=', 1) + 1);
            bool replaced = false;
            for (const std::string& e : env)
                replaced = replaced || std::wstring(e.begin(), e.end()).compare(0, key.size(), key) == 0;
            if (!replaced) block += entry + L'\0';
        }
        FreeEnvironmentStringsW(own);
    }
    block += L'\0';

    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = c.streams[0] = inheritable(c.names[0], GENERIC_READ, OPEN_EXISTING);
    si.hStdOutput = c.streams[1] = inheritable(c.names[1], GENERIC_WRITE, CREATE_ALWAYS);
    si.hStdError = c.streams[2] = inheritable(c.names[2], GENERIC_WRITE, CREATE_ALWAYS);
    PROCESS_INFORMATION pi{};
    // The block holds wide characters although this is the ANSI call, so the Unicode flag is
    // required. Inheriting handles must be on for the three streams to reach the child.
    if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT | (ownGroup ? CREATE_NEW_PROCESS_GROUP : 0),
                       block.data(), dir.empty() ? nullptr : dir.c_str(), &si, &pi)) {
        // The thread handle is not needed; the process handle stays open for finishProcess to wait
        // on.
        CloseHandle(pi.hThread);
        c.process = pi.hProcess;
        c.id = pi.dwProcessId;
    }
    return c;
}

ProcessResult finishProcess(Child& c) {
    ProcessResult r;
    // Stays 127 when the process did not start, the status the POSIX runner gives for a program it
    // cannot execute.
    r.status = 127;
    if (c.process) {
        // The output files are read only after the child has ended, so their text is complete.
        WaitForSingleObject(c.process, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(c.process, &code);
        r.status = (int)code;
        CloseHandle(c.process);
        c.process = nullptr;
    }
    for (void*& h : c.streams) {
        if (h) CloseHandle(h);
        h = nullptr;
    }
    r.out = slurp(c.names[1]);
    r.err = slurp(c.names[2]);
    // The handles are closed by now, and the text has been copied into the result.
    for (const std::string& n : c.names) DeleteFileA(n.c_str());
    return r;
}

ProcessResult runProcess(const std::string& dir, const std::vector<std::string>& argv,
                         const std::string& input, const std::vector<std::string>& env) {
    Child c = startProcess(dir, argv, input, env);
    return finishProcess(c);
}

// run() of support/run.h: input and environment only (the other options
// are POSIX ones).
RunResult run(const std::string& dir, const std::vector<std::string>& argv, const RunOptions& options,
              const Environment& env) {
    const ProcessResult p = runProcess(dir, argv, options.input, env);
    RunResult r;
    r.status = p.status;
    r.out = p.out;
    r.err = p.err;
    return r;
}

}  // namespace zrtest
