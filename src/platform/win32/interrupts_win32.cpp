// Ctrl-C, Ctrl-Break and the console's close, log-off and shut-down events
// on Windows: one handler for all. The system runs it on a thread of its
// own while the program goes on, so blocking the interrupts is a lock the
// handler takes before it starts: it never sees a step cut in half.
#include <csignal>

#include "platform/platform.h"
#include "platform/win32/win32_internal.h"

namespace zr::platform {

namespace {

void (*volatile userHandler)(int) = nullptr;

CRITICAL_SECTION* gate() {
    static CRITICAL_SECTION section;
    static const bool ready = (InitializeCriticalSection(&section), true);
    (void)ready;
    return &section;
}

thread_local int blockDepth = 0;  // blockInterrupts(true) held by this thread

BOOL WINAPI onControl(DWORD event) {
    void (*handler)(int) = userHandler;
    if (!handler) return FALSE;  // the system's default: the process ends
    int sig;
    switch (event) {
        case CTRL_C_EVENT: sig = SIGINT; break;
        case CTRL_BREAK_EVENT: sig = SIGBREAK; break;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT: sig = SIGTERM; break;
        default: return FALSE;
    }
    EnterCriticalSection(gate());
    handler(sig);
    LeaveCriticalSection(gate());
    return TRUE;  // a handler that returned: the run goes on
}

}  // namespace

void installInterruptHandler(void (*handler)(int)) {
    gate();
    userHandler = handler;
    static bool installed = false;
    if (!installed) installed = SetConsoleCtrlHandler(onControl, TRUE) != 0;
}

void blockInterrupts(bool block) {
    if (block) {
        if (blockDepth++ == 0) EnterCriticalSection(gate());
    } else if (blockDepth > 0 && --blockDepth == 0) {
        LeaveCriticalSection(gate());
    }
}

void exitNow(int status) {
    // Ends every thread of the process at once, without the C runtime's
    // clean-up (the handler may run while the main thread holds its locks).
    TerminateProcess(GetCurrentProcess(), (UINT)status);
    ExitProcess((UINT)status);
}

}  // namespace zr::platform
