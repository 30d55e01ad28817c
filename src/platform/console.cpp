// One key without echo: raw mode on a terminal, one byte from a pipe or file.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/console_internal.h"
#include "platform/platform.h"

namespace zr::platform {

namespace {

struct termios savedMode;
volatile sig_atomic_t rawActive = 0;

int readByte() {
    unsigned char c;
    for (;;) {
        ssize_t r = ::read(STDIN_FILENO, &c, 1);
        if (r == 1) return c;
        if (r < 0 && errno == EINTR) continue;
        return -1;  // end of input or an error
    }
}

}  // namespace

void restoreConsole() {
    if (rawActive) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &savedMode);
        rawActive = 0;
    }
}

int readKey() {
    if (!::isatty(STDIN_FILENO)) {
        int c = readByte();
        return c < 0 ? 'q' : c;
    }
    struct termios raw;
    if (::tcgetattr(STDIN_FILENO, &savedMode) != 0) {
        int c = readByte();
        return c < 0 ? 'q' : c;
    }
    raw = savedMode;
    // No line buffering and no echo. The terminal's own signal keys are read as
    // bytes and re-raised below, after the mode is restored, so an interrupt
    // never leaves the terminal without echo.
    raw.c_lflag &= ~(tcflag_t)(ICANON | ECHO | ISIG);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    rawActive = 1;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
        rawActive = 0;
        int c = readByte();
        return c < 0 ? 'q' : c;
    }
    int c = readByte();
    int sig = 0;
    if (c >= 0 && savedMode.c_lflag & ISIG) {
        if (c == savedMode.c_cc[VINTR])
            sig = SIGINT;
        else if (c == savedMode.c_cc[VQUIT])
            sig = SIGQUIT;
    }
    restoreConsole();
    if (sig) {
        ::raise(sig);
        return 'q';  // the handler returned: answer as at the end of input
    }
    return c < 0 ? 'q' : c;
}

}  // namespace zr::platform
