// The interrupt signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT): one handler for
// all four. SIGPIPE and SIGXFSZ are ignored, so that a closed pipe or the
// file size limit makes a write fail, which the program reports, instead of
// ending it without its clean-up.
#include <signal.h>

#include "platform/console_internal.h"
#include "platform/platform.h"

namespace zr::platform {

namespace {

void (*volatile userHandler)(int) = nullptr;

// Puts the terminal back first: the handler may end the process.
void trampoline(int sig) {
    restoreConsole();
    if (userHandler) userHandler(sig);
}

sigset_t interruptSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGQUIT);
    return set;
}

}  // namespace

void installInterruptHandler(void (*handler)(int)) {
    userHandler = handler;
    struct sigaction sa = {};
    sa.sa_handler = handler ? trampoline : SIG_DFL;
    // While the handler runs the other interrupt signals wait, so clean-up is
    // never started twice. Interrupted system calls restart: the program's
    // reads and writes need not handle EINTR from a handler that returns.
    sa.sa_mask = interruptSet();
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    sigaction(SIGQUIT, &sa, nullptr);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, nullptr);
    sigaction(SIGXFSZ, &ignore, nullptr);
}

void blockInterrupts(bool block) {
    sigset_t set = interruptSet();
    pthread_sigmask(block ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

}  // namespace zr::platform
