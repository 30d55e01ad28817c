// In-process and size-limited runs of the driver, sample files and the
// archive of every method.
#include "robust/robust_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "support/signals.h"
#include "support/wav.h"

namespace zrrobust {

namespace {

// Runs the driver on a command line and returns its exit status with what it wrote to both output
// streams. runHere calls the driver inside this process, so it has to lend it file descriptors,
// the current directory and signal handlers and then take them back. runLimited gives all that to
// a forked child and only reads its pipes. packEveryMethod drives runHere once per sample file to
// build one archive. Failures of the setup throw, while failures of the driver show in the
// returned status.
std::vector<char*> argvOf(std::vector<std::string>& words) {
    std::vector<char*> argv;
    // The pointers refer to the caller's strings, so words must stay alive and unchanged while
    // argv is in use.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    return argv;
}

int scratchFile() {
    char name[] = "/tmp/zrrobust.XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    // The file loses its name at once but lives until its last descriptor closes, so nothing stays
    // in /tmp even after a throw.
    unlink(name);
    return fd;
}

std::string drain(int fd) {
    std::string s;
    char buf[65536];
    // The redirected descriptors share this file offset, so it stands behind the last byte
    // written.
    lseek(fd, 0, SEEK_SET);
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, (size_t)n);
    return s;
}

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
    // The original must be duplicated before dup2 replaces it, or there would be nothing to
    // restore.
    Redirect(int fd_, int target) : fd(fd_), saved(dup(fd_)) { dup2(target, fd); }
    ~Redirect() {
        dup2(saved, fd);
        close(saved);
    }
};

}  // namespace

Outcome runHere(const std::string& dir, const std::vector<std::string>& args, zr::Build build,
            const std::string& input) {
    std::vector<std::string> words{"zr"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv = argvOf(words);

    int in = scratchFile(), out = scratchFile(), err = scratchFile();
    if (!input.empty() && write(in, input.data(), input.size()) != (ssize_t)input.size())
        throw std::runtime_error("write failed");
    // Writing the input moved the offset that descriptor 0 will share; without the rewind the
    // driver would see an empty input.
    lseek(in, 0, SEEK_SET);
    // An open descriptor leads back to the old directory through fchdir without needing its path.
    int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (here < 0 || chdir(dir.c_str()) != 0) throw std::runtime_error("chdir failed");
    // Text the test has buffered so far must leave now, or it would end up in the scratch files.
    std::fflush(stdout);
    std::fflush(stderr);
    Outcome r;
    {
        KeepSignals keep;
        // These objects are destroyed in reverse order, descriptors first and signal handlers
        // last.
        Redirect r0(0, in), r1(1, out), r2(2, err);
        r.status = zr::runProgram((int)words.size(), argv.data(), build);
        // The driver's buffered text has to go out while descriptors 1 and 2 still point at the
        // scratch files.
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

Outcome runLimited(const std::string& dir, const std::vector<std::string>& args, zr::Build build,
               uint64_t limit) {
    std::vector<std::string> words{"zr"};
    words.insert(words.end(), args.begin(), args.end());
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) throw std::runtime_error("pipe failed");
    // The child inherits a copy of unflushed text and would send it into the pipes as driver
    // output.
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
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl = {(rlim_t)limit, (rlim_t)limit};
        setrlimit(RLIMIT_FSIZE, &rl);
        std::vector<char*> argv = argvOf(words);
        int status = zr::runProgram((int)words.size(), argv.data(), build);
        std::fflush(stdout);
        std::fflush(stderr);
        // _exit skips the exit handlers inherited from the test process and does not flush stdio,
        // hence the two flushes before it.
        _exit(status);
    }
    // While the parent holds a write end, its read never reports the end of the data and the loop
    // below never finishes.
    close(outPipe[1]);
    close(errPipe[1]);
    Outcome r;
    struct pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* texts[2] = {&r.out, &r.err};
    int open = 2;
    // Both pipes are served together, because a child blocked on one full pipe would never close
    // the other.
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                texts[i]->append(buf, (size_t)n);
            } else {
                close(fds[i].fd);
                // poll ignores entries with a negative descriptor, so a finished pipe no longer
                // wakes the loop.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int raw = 0;
    // Waiting comes after both pipes are drained; a child blocked on a full pipe could not exit.
    waitpid(pid, &raw, 0);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return r;
}

std::vector<File> sampleFiles(int frames) {
    using namespace zrtest;
    auto wav = [](int bits, int channels, const std::vector<int32_t>& s) {
        WavSpec spec;
        spec.bitsPerSample = bits;
        spec.channels = channels;
        return makeWav(spec, s);
    };
    WavSpec chunky;
    chunky.before.push_back({"LIST", {'I', 'N', 'F', 'O', 1, 2, 3}});  // odd size
    chunky.after.push_back({"junk", {9, 9, 9, 9}});
    chunky.fmtExtra = 2;
    const Bytes text = zre2e::randomBytes(300, 7);
    // The order matters, since packEveryMethod takes the level from the index: M8.WAV gets 0,
    // W16.WAV gets 4, and E16.WAV and those behind it get 5.
    return {
        {"M8.WAV", wav(8, 1, music(frames, 1, 8, 1))},
        {"S8.WAV", wav(8, 2, music(frames, 2, 8, 2))},
        {"M16.WAV", wav(16, 1, music(frames, 1, 16, 3))},
        {"S16.WAV", wav(16, 2, music(frames, 2, 16, 4))},
        {"W16.WAV", makeWav(chunky, wasted(music(frames + 7, 2, 16, 5), 16, 3))},
        {"E16.WAV", wav(16, 2, music(frames, 2, 16, 6))},
        {"NOISE.WAV", wav(16, 1, noise(frames / 2, 1, 16, 32767, 8))},
        {"TEXT.TXT", text},
    };
}

Bytes packEveryMethod(const std::string& dir, const std::vector<File>& files) {
    for (const File& f : files) {
        zre2e::writeFile(dir + "/" + f.name, f.bytes);
        // The time is set after the write, which would otherwise replace it.
        zre2e::setMtime(dir + "/" + f.name, kFileTime);
    }
    for (size_t i = 0; i < files.size(); ++i) {
        int level = i < 5 ? (int)i : 5;
        // Every run names the same archive, so the entries gather in it one by one. Names are
        // relative because runHere changes into dir.
        Outcome r = runHere(dir, {"a", "-c" + std::to_string(level), "ARC", files[i].name});
        if (r.status != 0) throw std::runtime_error("packing failed: " + r.err);
    }
    return zre2e::readFile(dir + "/ARC.ZR");
}

// Searching backwards from position 0 can match only at the start, so the rest of s is not
// scanned.
bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }
bool endsWith(const std::string& s, const std::string& suffix) {
    // The length test comes first because the unsigned subtraction would wrap for a suffix longer
    // than s.
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace zrrobust
