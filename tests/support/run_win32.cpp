// The run helpers of support/run.h on Windows: a child started with
// CreateProcessW, its command line quoted for the child's parser, standard
// input from a file of the bytes or from a pipe, output and error collected
// through files (large outputs cannot block; a test may read them while the
// child runs) or through pipes read by two threads, extra environment
// entries added, and the child's exit status.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "platform/codepage.h"
#include "support/run.h"

namespace zrtest {

namespace {

// A path of the host (the program, a directory, a scratch file): UTF-8.
std::wstring hostWide(const std::string& path) {
    if (path.empty()) return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, path.data(), (int)path.size(), nullptr, 0);
    std::wstring out((size_t)n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path.data(), (int)path.size(), out.data(), n);
    return out;
}

std::string hostNarrow(const wchar_t* path) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, path, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? (size_t)n : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, path, -1, out.data(), n, nullptr, nullptr);
    out.resize(std::strlen(out.c_str()));
    return out;
}

// An argument: the bytes the program is to see. It reads its UTF-16 command
// line in code page 437, so the bytes reach it as they reach the POSIX
// program.
std::wstring argumentWide(const std::string& bytes) {
    const std::u16string u = zr::platform::cp437ToUtf16(bytes);
    return std::wstring(u.begin(), u.end());
}

// Quoting that CommandLineToArgvW (and the C runtime) undo.
std::wstring quoted(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
        } else if (c == L'"') {
            out.append(slashes * 2 + 1, L'\\');
            slashes = 0;
        } else {
            out.append(slashes, L'\\');
            slashes = 0;
        }
        if (c != L'\\') out.push_back(c);
    }
    out.append(slashes * 2, L'\\');
    return out + L"\"";
}

// A new empty file in the temporary directory; its name (UTF-8).
std::string scratchName(const wchar_t* prefix) {
    wchar_t dir[MAX_PATH + 1], name[MAX_PATH + 1];
    if (!GetTempPathW(MAX_PATH + 1, dir) || !GetTempFileNameW(dir, prefix, 0, name))
        throw std::runtime_error("no temporary file");
    return hostNarrow(name);
}

HANDLE inheritable(const std::string& name, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE h = CreateFileW(hostWide(name).c_str(), access,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + name);
    return h;
}

// A pipe whose reading end (childReads false: writing end) the child inherits.
void pipeFor(bool childReads, HANDLE* childEnd, HANDLE* ownEnd) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE r, w;
    if (!CreatePipe(&r, &w, &sa, 0)) throw std::runtime_error("no pipe");
    *childEnd = childReads ? r : w;
    *ownEnd = childReads ? w : r;
    SetHandleInformation(*ownEnd, HANDLE_FLAG_INHERIT, 0);
}

// Reads the pipe until its writers have closed it, and closes it (a null
// handle is none).
void readToTheEnd(HANDLE pipe, std::string* text) {
    if (!pipe) return;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(pipe, buf, sizeof buf, &got, nullptr) && got > 0) text->append(buf, got);
    CloseHandle(pipe);
}

std::string slurp(const std::string& name) {
    std::ifstream f(std::filesystem::path(hostWide(name)), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The parent's environment with the additions, which replace entries of
// the same name (compared without case, as Windows compares them).
std::wstring environmentWith(const Environment& env) {
    std::vector<std::wstring> added;
    for (const std::string& e : env) added.push_back(hostWide(e));
    std::wstring block;
    for (const std::wstring& e : added) block += e + L'\0';
    if (wchar_t* own = GetEnvironmentStringsW()) {
        for (const wchar_t* p = own; *p; p += std::wcslen(p) + 1) {
            const std::wstring entry = p;
            const size_t eq = entry.find(L'=', 1);  // "=C:=C:\\..." names start with "="
            bool replaced = false;
            for (const std::wstring& e : added)
                replaced = replaced || (eq != std::wstring::npos && e.size() > eq && e[eq] == L'=' &&
                                        _wcsnicmp(e.c_str(), entry.c_str(), eq) == 0);
            if (!replaced) block += entry + L'\0';
        }
        FreeEnvironmentStringsW(own);
    }
    return block + L'\0';
}

// Starts the child with the three handles (closed here afterwards). argv[0]
// is the program's path.
void launch(Started& s, const std::string& dir, const std::vector<std::string>& argv, HANDLE in,
            HANDLE out, HANDLE err, const Environment& env, bool ownGroup) {
    std::wstring line;
    for (size_t i = 0; i < argv.size(); ++i) {
        if (i > 0) line.push_back(L' ');
        line += quoted(i == 0 ? hostWide(argv[i]) : argumentWide(argv[i]));
    }
    std::wstring block = environmentWith(env);
    const std::wstring where = hostWide(dir);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT | (ownGroup ? CREATE_NEW_PROCESS_GROUP : 0),
                       block.data(), where.empty() ? nullptr : where.c_str(), &si, &pi)) {
        CloseHandle(pi.hThread);
        s.process = pi.hProcess;
        s.pid = pi.dwProcessId;
    }
    for (HANDLE h : {in, out, err}) CloseHandle(h);
}

}  // namespace

Started start(const std::string& dir, const std::vector<std::string>& argv, const RunOptions& options,
              const Environment& env) {
    Started s;
    s.timeLimit = options.timeLimit;
    s.outName = scratchName(L"zou");
    s.errName = scratchName(L"zer");
    HANDLE in;
    if (options.inputPipe) {
        pipeFor(true, &in, &s.inputHandle);
    } else {
        s.inName = scratchName(L"zin");
        {
            std::ofstream f(std::filesystem::path(hostWide(s.inName)),
                            std::ios::binary | std::ios::trunc);
            f.write(options.input.data(), (std::streamsize)options.input.size());
        }
        in = inheritable(s.inName, GENERIC_READ, OPEN_EXISTING);
    }
    launch(s, dir, argv, in, inheritable(s.outName, GENERIC_WRITE, CREATE_ALWAYS),
           inheritable(s.errName, GENERIC_WRITE, CREATE_ALWAYS), env, options.ownGroup);
    return s;
}

bool stillRunning(const Started& s) {
    return s.process && WaitForSingleObject(s.process, 0) == WAIT_TIMEOUT;
}

bool sendInput(Started& s, const std::string& bytes) {
    DWORD done = 0;
    return s.inputHandle &&
           WriteFile(s.inputHandle, bytes.data(), (DWORD)bytes.size(), &done, nullptr) &&
           done == bytes.size();
}

void closeInput(Started& s) {
    if (s.inputHandle) CloseHandle(s.inputHandle);
    s.inputHandle = nullptr;
}

RunResult finish(Started& s) {
    closeInput(s);
    RunResult r;
    r.status = 127;  // it did not start
    if (s.process) {
        const DWORD wait = s.timeLimit ? s.timeLimit * 1000u : INFINITE;
        if (WaitForSingleObject(s.process, wait) == WAIT_TIMEOUT) {
            TerminateProcess(s.process, kTimedOut);
            WaitForSingleObject(s.process, INFINITE);
        }
        DWORD code = 0;
        GetExitCodeProcess(s.process, &code);
        r.status = (int)code;
        CloseHandle(s.process);
        s.process = nullptr;
    }
    if (!s.outName.empty()) r.out = slurp(s.outName);
    if (!s.errName.empty()) r.err = slurp(s.errName);
    for (const std::string* n : {&s.inName, &s.outName, &s.errName})
        if (!n->empty()) DeleteFileW(hostWide(*n).c_str());
    return r;
}

RunResult run(const std::string& dir, const std::vector<std::string>& argv, const RunOptions& options,
              const Environment& env) {
    Started s = start(dir, argv, options, env);
    return finish(s);
}

// A pipe with its reading end closed at once: every write of the child to
// it fails (ERROR_NO_DATA), as a write to a pipe without a reader does on
// POSIX. The POSIX-only fields of the setup are not used here.
RunResult runChild(const std::string& dir, const std::vector<std::string>& argv, const ChildSetup& setup,
                   const Environment& env) {
    Started s;
    s.inName = scratchName(L"zin");
    s.outName = scratchName(L"zou");
    s.errName = scratchName(L"zer");
    HANDLE streams[2], readers[2] = {nullptr, nullptr};
    for (int i = 0; i < 2; ++i) {
        if (i == 0 ? setup.closedOut : setup.closedErr) {
            HANDLE reader;
            pipeFor(false, &streams[i], &reader);
            CloseHandle(reader);
        } else if (setup.pipes) {
            pipeFor(false, &streams[i], &readers[i]);
        } else {
            streams[i] = inheritable(i == 0 ? s.outName : s.errName, GENERIC_WRITE, CREATE_ALWAYS);
        }
    }
    launch(s, dir, argv, inheritable(s.inName, GENERIC_READ, OPEN_EXISTING), streams[0], streams[1], env,
           false);
    if (!setup.pipes) return finish(s);
    // Both pipes at once (one thread each): a child that fills one while
    // the other is read would wait for ever.
    RunResult r;
    std::thread err([&] { readToTheEnd(readers[1], &r.err); });
    readToTheEnd(readers[0], &r.out);
    err.join();
    r.status = finish(s).status;  // the files stayed empty
    return r;
}

namespace {

// Points the C runtime's descriptor fd and the system's standard handle at
// the file for the life of the object, in binary mode (the program's own
// start does that for its streams).
struct Redirect {
    int fd, saved, mode;
    DWORD which;
    HANDLE savedHandle;
    Redirect(int fd_, int target, DWORD which_)
        : fd(fd_), saved(_dup(fd_)), which(which_), savedHandle(GetStdHandle(which_)) {
        _dup2(target, fd);
        mode = _setmode(fd, _O_BINARY);
        SetStdHandle(which, (HANDLE)_get_osfhandle(fd));
    }
    ~Redirect() {
        _dup2(saved, fd);
        _close(saved);
        if (mode != -1) _setmode(fd, mode);
        SetStdHandle(which, savedHandle);
    }
};

int scratchFd(std::string& name, const std::string& bytes) {
    name = scratchName(L"zrh");
    const int fd = _wopen(hostWide(name).c_str(), _O_RDWR | _O_BINARY | _O_TRUNC);
    if (fd < 0) throw std::runtime_error("cannot open " + name);
    if (!bytes.empty() && _write(fd, bytes.data(), (unsigned)bytes.size()) != (int)bytes.size())
        throw std::runtime_error("write failed");
    _lseek(fd, 0, SEEK_SET);
    return fd;
}

}  // namespace

RunResult runHere(const std::string& dir, const std::vector<std::string>& args, zr::Build build,
                  const std::string& input, int workers) {
    std::vector<std::string> words{"zr"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    std::string names[3];
    const int in = scratchFd(names[0], input), out = scratchFd(names[1], ""),
              err = scratchFd(names[2], "");
    const std::filesystem::path here = std::filesystem::current_path();
    std::filesystem::current_path(std::filesystem::path(hostWide(dir)));
    std::fflush(stdout);
    std::fflush(stderr);
    RunResult r;
    {
        Redirect r0(0, in, STD_INPUT_HANDLE), r1(1, out, STD_OUTPUT_HANDLE),
            r2(2, err, STD_ERROR_HANDLE);
        zr::RunOptions options;
        options.workers = workers;
        r.status = zr::runProgram((int)words.size(), argv.data(), build, options);
        std::fflush(stdout);
        std::fflush(stderr);
    }
    std::filesystem::current_path(here);
    for (int fd : {in, out, err}) _close(fd);
    r.out = slurp(names[1]);
    r.err = slurp(names[2]);
    for (const std::string& n : names) DeleteFileW(hostWide(n).c_str());
    return r;
}

}  // namespace zrtest
