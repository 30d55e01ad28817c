// Child processes and in-process runs of the driver, their output captured.
#include "support/run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace zrtest {

namespace {

// Goes back to the start first: a child that inherited this descriptor shares its offset and
// leaves it behind the last byte written.
std::string drain(int fd) {
    std::string s;
    char buf[65536];
    lseek(fd, 0, SEEK_SET);
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, (size_t)n);
    return s;
}

int tempFile(std::string& name, const char* prefix) {
    std::string t = std::string("/tmp/") + prefix + ".XXXXXX";
    // mkstemp writes the final name over the X's, so it needs a writable, null-terminated copy.
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back('\0');
    int fd = mkstemp(buf.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    name = buf.data();
    return fd;
}

// A scratch file without a name.
int scratchFile() {
    std::string name;
    int fd = tempFile(name, "zrrun");
    // The file lives on without a name until its last descriptor is closed, so no one has to
    // delete it.
    unlink(name.c_str());
    return fd;
}

// The pointers lead into the strings of words, so the caller must keep that vector alive and
// unchanged while it uses the result. The null at the end is what exec expects.
std::vector<char*> argvOf(std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    return argv;
}

// In the child: the environment, then the program.
[[noreturn]] void execute(std::vector<std::string> argv, const std::vector<std::string>& env) {
    for (const std::string& e : env) {
        // Splits at the first "=", so "A=b=c" sets A to "b=c". An entry without one is passed
        // over.
        const size_t eq = e.find('=');
        if (eq != std::string::npos) setenv(e.substr(0, eq).c_str(), e.c_str() + eq + 1, 1);
    }
    std::vector<char*> args = argvOf(argv);
    // execv does not search PATH, and the callers have already changed directory, so a relative
    // program name counts from there. It returns only on failure.
    execv(args[0], args.data());
    // _exit skips the exit handlers and stdio buffers copied from the test process, which would
    // otherwise run or be written twice.
    _exit(127);
}

// A child ended by a signal gets 128 plus the signal's number, as in a shell: SIGKILL, 9, gives
// 137.
int statusOf(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

// The program installs its interrupt handler; the test process keeps its own.
struct KeepSignals {
    static constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction saved[3];
    KeepSignals() {
        for (int i = 0; i < 3; ++i) sigaction(kSignals[i], nullptr, &saved[i]);
    }
    ~KeepSignals() {
        for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &saved[i], nullptr);
    }
};

// Points fd at target for the life of the object.
struct Redirect {
    int fd, saved;
    // saved is initialised before the body runs, so it refers to the old file and not to target.
    Redirect(int fd_, int target) : fd(fd_), saved(dup(fd_)) { dup2(target, fd); }
    ~Redirect() {
        dup2(saved, fd);
        close(saved);
    }
};

// runProgram takes its arguments as main does, with the program's name in front.
std::vector<std::string> withProgramName(const std::vector<std::string>& args) {
    std::vector<std::string> words{"zr"};
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

// A pipe whose ends a program started later does not inherit (the child
// takes one with dup2, which keeps it open across the exec).
void privatePipe(int fds[2]) {
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
}

// Reads both pipes (a descriptor of -1 is none) until their writers have
// closed them, and closes them.
void readToTheEnd(int outFd, int errFd, RunResult& r) {
    // Both pipes are watched together. Reading one to its end first could hang, with the child
    // blocked on the other one when it is full.
    struct pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* texts[2] = {&r.out, &r.err};
    int open = (outFd >= 0) + (errFd >= 0);
    while (open > 0) {
        // A poll interrupted by a signal is simply tried again.
        if (poll(fds, 2, -1) < 0) continue;
        for (int i = 0; i < 2; ++i) {
            // A closed writer may show up as POLLHUP without POLLIN; the read then returns 0 and
            // the pipe is counted as finished.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                texts[i]->append(buf, (size_t)n);
            } else {
                close(fds[i].fd);
                // poll skips entries with a negative descriptor, so the finished pipe no longer
                // wakes the loop.
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

}  // namespace

// Output goes to files, so the child cannot block on it while the test does other things. The
// caller passes the result to finish, which waits, collects the text and removes the files.
Started start(const std::string& dir, const std::vector<std::string>& argv, const RunOptions& options,
              const Environment& env) {
    Started s;
    s.outFd = tempFile(s.outName, "zrout");
    s.errFd = tempFile(s.errName, "zrerr");
    int inFd = scratchFile();
    if (!options.input.empty() &&
        write(inFd, options.input.data(), options.input.size()) != (ssize_t)options.input.size())
        throw std::runtime_error("write failed");
    // The child shares this offset, and without the rewind it would start reading behind the
    // input.
    lseek(inFd, 0, SEEK_SET);
    int keys[2] = {-1, -1};
    if (options.inputPipe) privatePipe(keys);
    s.pid = fork();
    if (s.pid == 0) {
        dup2(options.inputPipe ? keys[0] : inFd, 0);
        if (options.ownGroup) setpgid(0, 0);
        if (options.timeLimit) alarm(options.timeLimit);  // survives the exec
        dup2(s.outFd, 1);
        dup2(s.errFd, 2);
        if (chdir(dir.c_str()) != 0) _exit(127);
        if (options.fileSizeLimit) {
            // An ignored signal stays ignored across the exec, so the setting reaches the program.
            signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
            struct rlimit r = {options.fileSizeLimit, options.fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &r);
        }
        execute(argv, env);
    }
    close(inFd);
    if (options.inputPipe) {
        // With only the child holding the reading end, a write after its death fails at once
        // instead of filling the pipe.
        close(keys[0]);
        s.inputFd = keys[1];
    }
    return s;
}

bool stillRunning(const Started& s) {
    siginfo_t info{};
    // WNOWAIT leaves an ended child to be collected by finish. With WNOHANG the call also returns
    // 0 when nothing has ended; si_pid, zeroed above, then stays 0 and means it is still running.
    return waitid(P_PID, (id_t)s.pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

bool sendInput(Started& s, const std::string& bytes) {
    if (s.inputFd < 0) return false;
    // A child that is gone makes the write fail instead of ending the test.
    struct sigaction ignore {
    }, saved{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &saved);
    // A partial write counts as a failure too.
    const bool sent = write(s.inputFd, bytes.data(), bytes.size()) == (ssize_t)bytes.size();
    sigaction(SIGPIPE, &saved, nullptr);
    return sent;
}

void closeInput(Started& s) {
    if (s.inputFd >= 0) close(s.inputFd);
    // Marks the pipe as closed, so finish can call this again after a test has done so.
    s.inputFd = -1;
}

RunResult finish(Started& s) {
    // Comes before the wait: a child that reads its input to the end would never exit while this
    // end is open.
    closeInput(s);
    int raw = 0;
    waitpid(s.pid, &raw, 0);
    RunResult r;
    r.status = statusOf(raw);
    r.out = drain(s.outFd);
    r.err = drain(s.errFd);
    close(s.outFd);
    close(s.errFd);
    unlink(s.outName.c_str());
    unlink(s.errName.c_str());
    return r;
}

RunResult run(const std::string& dir, const std::vector<std::string>& argv, const RunOptions& options,
              const Environment& env) {
    Started s = start(dir, argv, options, env);
    return finish(s);
}

RunResult runChild(const std::string& dir, const std::vector<std::string>& argv, const ChildSetup& setup,
                   const Environment& env) {
    Started s;
    s.outFd = tempFile(s.outName, "zrout");
    s.errFd = tempFile(s.errName, "zrerr");
    // A pipe whose reading end is closed before the child writes to it.
    int closed[2] = {-1, -1};
    if ((setup.closedOut || setup.closedErr) && pipe(closed) != 0)
        throw std::runtime_error("pipe failed");
    // With no reader left, a write to this pipe raises SIGPIPE, or fails if that signal is
    // ignored.
    if (closed[0] >= 0) close(closed[0]);
    int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
    if (setup.pipes) {
        privatePipe(outPipe);
        privatePipe(errPipe);
    }
    s.pid = fork();
    if (s.pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        // A closed stream takes precedence over pipes, and pipes over the files.
        dup2(setup.closedOut ? closed[1] : setup.pipes ? outPipe[1] : s.outFd, 1);
        dup2(setup.closedErr ? closed[1] : setup.pipes ? errPipe[1] : s.errFd, 2);
        if (chdir(dir.c_str()) != 0) _exit(127);
        // The signals as a shell leaves them: SIGPIPE and SIGXFSZ end the process.
        signal(SIGPIPE, SIG_DFL);
        signal(SIGXFSZ, SIG_DFL);
        if (setup.fileSizeLimit) {
            struct rlimit r = {setup.fileSizeLimit, setup.fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &r);
        }
        // The group goes first, because after setuid has given up root the process may no longer
        // change it.
        if (setup.uid >= 0 && (setgid((gid_t)setup.uid) != 0 || setuid((uid_t)setup.uid) != 0))
            _exit(126);
        execute(argv, env);
    }
    if (closed[1] >= 0) close(closed[1]);
    if (!setup.pipes) return finish(s);
    // The parent's copies of the writing ends must go, or the reading below would never see the
    // end.
    close(outPipe[1]);
    close(errPipe[1]);
    RunResult r;
    readToTheEnd(outPipe[0], errPipe[0], r);
    // The pipes are emptied before this wait; the other way round, a child blocked on a full pipe
    // would never exit.
    r.status = finish(s).status;  // the files stayed empty
    return r;
}

// Runs the driver inside the test process. Its standard descriptors, working directory and signal
// handlers are process-wide, so they are swapped for the call and put back afterwards.
RunResult runHere(const std::string& dir, const std::vector<std::string>& args, zr::Build build,
                  const std::string& input, int workers) {
    std::vector<std::string> words = withProgramName(args);
    std::vector<char*> argv = argvOf(words);

    int in = scratchFile(), out = scratchFile(), err = scratchFile();
    if (!input.empty() && write(in, input.data(), input.size()) != (ssize_t)input.size())
        throw std::runtime_error("write failed");
    lseek(in, 0, SEEK_SET);
    // A descriptor for the old directory lets fchdir return to it without knowing its path.
    int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (here < 0 || chdir(dir.c_str()) != 0) throw std::runtime_error("chdir failed");
    // Output the test has buffered must leave now, or it would be captured as the driver's.
    std::fflush(stdout);
    std::fflush(stderr);
    RunResult r;
    {
        KeepSignals keep;
        Redirect r0(0, in), r1(1, out), r2(2, err);
        zr::RunOptions options;
        options.workers = workers;
        r.status = zr::runProgram((int)words.size(), argv.data(), build, options);
        // Flushed while the redirections still hold; once they are undone, the rest would go to
        // the test's own output.
        std::fflush(stdout);
        std::fflush(stderr);
    }
    if (fchdir(here) != 0) throw std::runtime_error("fchdir failed");
    close(here);
    r.out = drain(out);
    r.err = drain(err);
    close(in);
    close(out);
    close(err);
    return r;
}

// Forks without an exec, so the limit binds the child alone and the test process keeps its own.
RunResult runLimited(const std::string& dir, const std::vector<std::string>& args, zr::Build build,
                     uint64_t limit) {
    std::vector<std::string> words = withProgramName(args);
    // The file size limit does not apply to pipes, so the captured text is not cut short by it.
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) throw std::runtime_error("pipe failed");
    // The child gets a copy of the stdio buffers; text left in them would be written a second time
    // by its flush below.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        close(outPipe[0]);
        close(errPipe[0]);
        if (chdir(dir.c_str()) != 0) _exit(127);
        // A write past the limit then returns an error that the driver can handle, where the
        // signal would end the process.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl = {(rlim_t)limit, (rlim_t)limit};
        setrlimit(RLIMIT_FSIZE, &rl);
        std::vector<char*> argv = argvOf(words);
        int status = zr::runProgram((int)words.size(), argv.data(), build);
        // _exit does not flush stdio, so the driver's remaining output has to be pushed out here.
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(status);
    }
    // Until these copies are closed the pipes have a writer, and the reading would not end.
    close(outPipe[1]);
    close(errPipe[1]);
    RunResult r;
    readToTheEnd(outPipe[0], errPipe[0], r);
    int raw = 0;
    waitpid(pid, &raw, 0);
    r.status = statusOf(raw);
    return r;
}

}  // namespace zrtest
