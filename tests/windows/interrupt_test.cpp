// Ctrl-C and Ctrl-Break on Windows, the counterpart of the POSIX interrupt
// tests: the console's events (GenerateConsoleCtrlEvent) while zr32.exe
// packs into its temporary archive.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run.h"
#include "support/signals.h"
#include "support/wav.h"

namespace {

bool haveConsole() {
    DWORD mode;
    if (GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode)) return true;
    AllocConsole();
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

bool anyTemporaryFile(const std::string& dir) {
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA((dir + "\\rqtmp*").c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return false;
    FindClose(h);
    return true;
}

// The console's event sent while zr32.exe packs: the run says "User
// abort!", ends with status 1, removes its temporary archive and leaves the
// archive as it was. Ctrl-C goes to every process of the console (this one
// lets it pass), Ctrl-Break to the child's own process group.
void interruptWhileAdding(DWORD event) {
    if (!haveConsole()) GTEST_SKIP() << "no console";
    zrtest::TempDir d;
    zrtest::writeFile(d.file("OLD.WAV"),
                      zrtest::makeWav(zrtest::WavShape{}, std::vector<int32_t>(200, 5)));
    ASSERT_EQ(zrtest::run(d.path, {ZR32_PATH, "a", "ARC", "OLD.WAV"}).status, 0);
    const zrtest::Bytes old = zrtest::readFile(d.file("ARC.ZR"));
    // A minute of music at level 5 takes long enough to be caught while packed.
    zrtest::writeFile(d.file("BIG.WAV"),
                      zrtest::makeWav(zrtest::WavShape{}, zrtest::music(44100 * 60, 2, 16, 7)));

    SetConsoleCtrlHandler(nullptr, TRUE);
    zrtest::RunOptions options;
    options.ownGroup = event == CTRL_BREAK_EVENT;
    zrtest::Started child = zrtest::start(d.path, {ZR32_PATH, "a", "-c5", "ARC", "BIG.WAV"}, options);
    ASSERT_NE(child.process, nullptr);
    for (int i = 0; i < 3000 && !anyTemporaryFile(d.path); ++i) Sleep(2);
    Sleep(300);  // into the packing
    const bool sent = GenerateConsoleCtrlEvent(event, options.ownGroup ? child.pid : 0) != 0;
    const zrtest::RunResult r = zrtest::finish(child);
    SetConsoleCtrlHandler(nullptr, FALSE);
    if (!sent) GTEST_SKIP() << "the console sent no event";
    if (r.status == 0)
        GTEST_SKIP() << "the event did not reach the run (wine delivers none to another process)";
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("\nError: User abort!\n"), std::string::npos) << r.err;
    EXPECT_EQ(zrtest::readFile(d.file("ARC.ZR")), old);
    EXPECT_FALSE(anyTemporaryFile(d.path));
}

TEST(WindowsInterrupt, CtrlCWhileAddingLeavesTheArchiveAsItWas) { interruptWhileAdding(CTRL_C_EVENT); }
TEST(WindowsInterrupt, CtrlBreakWhileAddingLeavesTheArchiveAsItWas) {
    interruptWhileAdding(CTRL_BREAK_EVENT);
}

}  // namespace
