// One key without echo (pipe, file, end of input, a real terminal), the
// interrupt signals and local calendar time.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "support/wav.h"

namespace {

namespace p = zr::platform;

// Puts fd on standard input for the life of the object.
struct StdinFrom {
    int saved;
    explicit StdinFrom(int fd) : saved(dup(STDIN_FILENO)) { dup2(fd, STDIN_FILENO); }
    ~StdinFrom() {
        dup2(saved, STDIN_FILENO);
        close(saved);
    }
};

TEST(ReadKey, EachByteOfAPipeIsAKeyThenEndOfInputAnswersQ) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "yN\n", 3), 3);
    close(fds[1]);
    StdinFrom in(fds[0]);
    close(fds[0]);
    EXPECT_EQ(p::readKey(), 'y');
    EXPECT_EQ(p::readKey(), 'N');
    EXPECT_EQ(p::readKey(), '\n');
    EXPECT_EQ(p::readKey(), 'q');
    EXPECT_EQ(p::readKey(), 'q');  // never an endless wait
}

TEST(ReadKey, FromAFileAndFromAClosedInput) {
    zrtest::TempDir d;
    zrtest::writeFile(d.file("keys"), {'a', 0xFF});
    int fd = open(d.file("keys").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    {
        StdinFrom in(fd);
        EXPECT_EQ(p::readKey(), 'a');
        EXPECT_EQ(p::readKey(), 0xFF);  // a byte, not a negative char
        EXPECT_EQ(p::readKey(), 'q');
    }
    close(fd);
    int saved = dup(STDIN_FILENO);
    close(STDIN_FILENO);  // a read error
    EXPECT_EQ(p::readKey(), 'q');
    dup2(saved, STDIN_FILENO);
    close(saved);
}

std::atomic<int> lastSignal{0};
std::atomic<int> signalCount{0};
void recordSignal(int sig) {
    lastSignal = sig;
    ++signalCount;
}

// A pseudo-terminal on standard input: the key is read without a line end and
// without echo, and the terminal is left as it was found.
class Terminal : public ::testing::Test {
protected:
    int master = -1, slave = -1;
    void SetUp() override {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) GTEST_SKIP() << "no pty";
        slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
    }
    void TearDown() override {
        if (slave >= 0) close(slave);
        if (master >= 0) close(master);
    }
    // Types text once readKey has switched the terminal out of line mode.
    std::thread typeWhenRaw(const char* text) {
        return std::thread([this, text] {
            struct termios t;
            while (tcgetattr(slave, &t) == 0 && (t.c_lflag & ICANON)) usleep(1000);
            ssize_t n = write(master, text, strlen(text));
            (void)n;
        });
    }
    // What the terminal echoed so far: output is kept in order, so a marker
    // written now arrives behind any echo.
    std::string echoed() {
        EXPECT_EQ(write(slave, "!", 1), 1);
        std::string out;
        char c;
        while (read(master, &c, 1) == 1 && c != '!') out += c;
        return out;
    }
};

TEST_F(Terminal, KeyWithoutEchoOrLineEnd) {
    struct termios before;
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    ASSERT_TRUE(before.c_lflag & ECHO);
    StdinFrom in(slave);
    std::thread typist = typeWhenRaw("y");
    int key = p::readKey();
    typist.join();
    EXPECT_EQ(key, 'y');
    EXPECT_EQ(echoed(), "");
    struct termios after;
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
}

TEST_F(Terminal, CtrlCRestoresTheTerminalBeforeTheHandlerRuns) {
    struct termios before;
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    p::installInterruptHandler(recordSignal);
    lastSignal = 0;
    int key;
    {
        StdinFrom in(slave);
        std::thread typist = typeWhenRaw("\x03");
        key = p::readKey();
        typist.join();
    }
    p::installInterruptHandler(nullptr);
    EXPECT_EQ(lastSignal.load(), SIGINT);
    EXPECT_EQ(key, 'q');  // the handler returned: no key to answer
    struct termios after;
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
}

TEST(Interrupts, OneHandlerForIntTermAndHupAndBlocking) {
    p::installInterruptHandler(recordSignal);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        lastSignal = 0;
        raise(sig);
        EXPECT_EQ(lastSignal.load(), sig);
    }
    signalCount = 0;
    p::blockInterrupts(true);
    raise(SIGINT);
    EXPECT_EQ(signalCount.load(), 0);  // held back while blocked
    p::blockInterrupts(false);
    EXPECT_EQ(signalCount.load(), 1);  // delivered on unblocking
    p::installInterruptHandler(nullptr);
    struct sigaction sa;
    sigaction(SIGINT, nullptr, &sa);
    EXPECT_EQ(sa.sa_handler, SIG_DFL);
}

TEST(Calendar, LocalTimeFollowsTheTimeZone) {
    const char* old = getenv("TZ");
    std::string saved = old ? old : "";
    setenv("TZ", "UTC0", 1);
    tzset();
    struct Case {
        int64_t t;
        p::CalendarTime c;
    } cases[] = {
        {0, {1970, 1, 1, 0, 0, 0}},
        {951825600, {2000, 2, 29, 12, 0, 0}},
        {4294967295LL, {2106, 2, 7, 6, 28, 15}},  // the largest 32-bit unsigned time
    };
    for (const Case& c : cases) {
        p::CalendarTime r = p::localCalendar(c.t);
        EXPECT_EQ(r.year, c.c.year) << c.t;
        EXPECT_EQ(r.month, c.c.month) << c.t;
        EXPECT_EQ(r.day, c.c.day) << c.t;
        EXPECT_EQ(r.hour, c.c.hour) << c.t;
        EXPECT_EQ(r.minute, c.c.minute) << c.t;
        EXPECT_EQ(r.second, c.c.second) << c.t;
    }
    setenv("TZ", "EST5", 1);
    tzset();
    p::CalendarTime r = p::localCalendar(0);
    EXPECT_EQ(r.year, 1969);
    EXPECT_EQ(r.day, 31);
    EXPECT_EQ(r.hour, 19);
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

}  // namespace
