// One key without echo on Windows: a key press from the console's input
// events (nothing is echoed, the console mode is left alone), one byte from
// a pipe or a file. The end of input or an error answers 'q'.
#include <string>

#include "platform/codepage.h"
#include "platform/platform.h"
#include "platform/win32/win32_internal.h"

namespace zr::platform {

namespace {

int readByte(HANDLE in) {
    unsigned char c;
    DWORD got = 0;
    if (!ReadFile(in, &c, 1, &got, nullptr) || got != 1) return -1;
    return c;
}

// The character of the next key pressed, in code page 437 (a character the
// code page lacks is "?"). Keys without a character (shift, arrows) and key
// releases are passed over. Ctrl-C and Ctrl-Break reach the interrupt
// handler as on any console read.
int readConsoleKey(HANDLE in) {
    for (;;) {
        INPUT_RECORD r;
        DWORD got = 0;
        if (!ReadConsoleInputW(in, &r, 1, &got) || got != 1) return -1;
        if (r.EventType != KEY_EVENT || !r.Event.KeyEvent.bKeyDown) continue;
        const wchar_t c = r.Event.KeyEvent.uChar.UnicodeChar;
        if (c == 0) continue;
        std::string byte;
        utf16ToCp437(std::u16string(1, (char16_t)c), &byte);
        return (unsigned char)byte[0];
    }
}

}  // namespace

int readKey() {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (in == nullptr || in == INVALID_HANDLE_VALUE) return 'q';
    DWORD mode;
    const int c = GetConsoleMode(in, &mode) ? readConsoleKey(in) : readByte(in);
    return c < 0 ? 'q' : c;
}

bool isTerminal(int stream) {
    static const DWORD which[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    if (stream < 0 || stream > 2) return false;
    DWORD mode;
    return GetConsoleMode(GetStdHandle(which[stream]), &mode) != 0;
}

void writeErrorStream(const char* text, size_t n) {
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    while (n > 0) {
        DWORD put = 0;
        if (!WriteFile(err, text, n > 0x10000 ? 0x10000 : (DWORD)n, &put, nullptr) || put == 0) return;
        text += put;
        n -= put;
    }
}

}  // namespace zr::platform
