// Terminal state shared between the key reader and the interrupt handler.
#pragma once

namespace zr::platform {

// Puts the terminal back as readKey found it if a read is in progress.
// Async-signal-safe: called by the interrupt trampoline before the handler.
void restoreConsole();

}  // namespace zr::platform
