// The Windows platform layer on a real (wine) file system: DOS-style names
// with drives, the search for normal and read-only files, names the code
// page lacks, long paths, renames, the key from a pipe and the console's
// interrupt events.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/scratch_dir.h"

namespace {

namespace p = zr::platform;
namespace fs = std::filesystem;

struct Scratch : zrtest::ScratchDir {
    Scratch() : ScratchDir("zr-win32-") {}
};

void make(const std::wstring& path, DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, attributes, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD put;
    WriteFile(h, "data", 4, &put, nullptr);
    CloseHandle(h);
}

bool matchAll(const char*, const char*) { return true; }

TEST(Win32Names, SeparatorsDrivesAndEmptyComponents) {
    struct Case {
        const char* dos;
        const char* host;
    } cases[] = {
        {"SUB/X.WAV", "SUB\\X.WAV"},
        {"SUB\\\\X.WAV", "SUB\\X.WAV"},
        {"C:X.WAV", "C:X.WAV"},  // the current directory of drive C
        {"c:/DIR/X.WAV", "c:\\DIR\\X.WAV"},
        {"\\\\SERVER\\SHARE\\X.WAV", "\\\\SERVER\\SHARE\\X.WAV"},
        {"//SERVER/SHARE/X.WAV", "\\\\SERVER\\SHARE\\X.WAV"},
        {"\\ROOT.WAV", "\\ROOT.WAV"},
        {"DIR\\", "DIR\\"},
        {"..\\UP.WAV", "..\\UP.WAV"},
    };
    for (const Case& c : cases) EXPECT_EQ(p::hostPath(c.dos), c.host) << c.dos;
}

TEST(Win32Names, ExistingFilesAreFoundInAnyCaseAndDevicesAreNoFiles) {
    Scratch s;
    make(fs::path(s.path("Piano.wav")).wstring());
    EXPECT_TRUE(p::fileExists(s.path("PIANO.WAV").c_str()));
    EXPECT_TRUE(p::fileExists((s.path() + "/piano.WAV").c_str()));
    EXPECT_FALSE(p::fileExists(s.path("PIANO").c_str()));
    EXPECT_FALSE(p::fileExists(s.path().c_str()));  // a directory
    p::FileStatus st;
    ASSERT_TRUE(p::fileStatus(s.path("PIANO.WAV").c_str(), &st));
    EXPECT_EQ(st.size, 4u);
    // An entry named like a device must not write to it.
    EXPECT_FALSE(p::openFile(std::string("NUL"), p::FileAccess::Write).valid());
    EXPECT_FALSE(p::openFile(std::string("CON"), p::FileAccess::Read).valid());
    EXPECT_FALSE(p::isOpenableFile("NUL"));
}

TEST(Win32Search, NormalAndReadOnlyFilesOnlySortedAsOnDisk) {
    Scratch s;
    const fs::path d = s.dir;
    make((d / L"b.wav").wstring());
    make((d / L"A.WAV").wstring(), FILE_ATTRIBUTE_READONLY);
    make((d / L"HIDDEN.WAV").wstring(), FILE_ATTRIBUTE_HIDDEN);
    make((d / L"SYSTEM.WAV").wstring(), FILE_ATTRIBUTE_SYSTEM);
    fs::create_directory(d / L"DIR.WAV");
    const std::vector<std::string> want = {"A.WAV", "b.wav"};
    EXPECT_EQ(p::findFiles((s.path() + "\\*.*").c_str(), matchAll), want);
    EXPECT_EQ(p::findFiles((s.path() + "/x").c_str(), matchAll), want);  // the filter decides
    // The filter gets upper-cased names and the pattern's last component.
    auto onlyB = [](const char* name, const char* pattern) {
        return std::string(pattern) == "B*" && std::string(name) == "B.WAV";
    };
    EXPECT_EQ(p::findFiles((s.path() + "\\b*").c_str(), onlyB), (std::vector<std::string>{"b.wav"}));
    p::DirectoryListings cache;
    EXPECT_EQ(p::findFiles((s.path() + "\\*").c_str(), matchAll, &cache), want);
    make((d / L"LATER.WAV").wstring());
    EXPECT_EQ(p::findFiles((s.path() + "\\*").c_str(), matchAll, &cache),
              want);  // one reading per command line
    EXPECT_TRUE(p::findFiles((s.path() + "\\NONE\\*").c_str(), matchAll).empty());
    SetFileAttributesW((d / L"A.WAV").wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(Win32Search, CodePageNamesAndNamesItLacks) {
    Scratch s;
    // "Ä" is byte 0x8E of the code page; the euro sign is not in it.
    make((s.dir / L"\u00C4RGER.WAV").wstring());
    make((s.dir / L"\u20AC.WAV").wstring());
    const std::vector<std::string> found = p::findFiles((s.path() + "\\*").c_str(), matchAll);
    ASSERT_EQ(found, (std::vector<std::string>{"?.WAV", "\x8ERGER.WAV"}));
    EXPECT_FALSE(p::isRepresentableName(found[0].c_str()));
    EXPECT_TRUE(p::isRepresentableName(found[1].c_str()));
    // The code-page name reaches the same file.
    const std::string arger = s.path() + "\\\x8ERGER.WAV";
    EXPECT_TRUE(p::fileExists(arger.c_str()));
    p::FileHandle f = p::openFile(p::hostPath((s.path() + "\\\x99L.WAV").c_str()),
                                  p::FileAccess::CreateNew);  // Ö
    ASSERT_TRUE(f.valid());
    p::closeFile(f);
    EXPECT_TRUE(fs::exists(s.dir / L"\u00D6L.WAV"));
}

TEST(Win32Names, PathsLongerThan260Characters) {
    Scratch s;
    std::string dos = s.path();
    for (int i = 0; i < 6; ++i) {
        dos += "\\" + std::string(60, (char)('A' + i));
        ASSERT_TRUE(
            CreateDirectoryW((L"\\\\?\\" + fs::absolute(fs::path(dos)).wstring()).c_str(), nullptr) ||
            GetLastError() == ERROR_ALREADY_EXISTS);
    }
    const std::string file = dos + "\\LONG.WAV";
    ASSERT_GT(file.size(), 300u);
    p::FileHandle f = p::openFile(p::hostPath(file.c_str()), p::FileAccess::Write);
    ASSERT_TRUE(f.valid());
    ASSERT_TRUE(p::writeFile(f, "12345", 5));
    ASSERT_TRUE(p::closeFile(f));
    p::FileStatus st;
    ASSERT_TRUE(p::fileStatus(file.c_str(), &st));
    EXPECT_EQ(st.size, 5u);
    EXPECT_TRUE(p::setFileTimes(file.c_str(), 1000000000, 1000000000));
    EXPECT_EQ(p::findFiles((dos + "\\*").c_str(), matchAll), (std::vector<std::string>{"LONG.WAV"}));
    EXPECT_TRUE(p::renameFile(file.c_str(), (dos + "\\MOVED.WAV").c_str()));
    EXPECT_TRUE(p::removeFile((dos + "\\MOVED.WAV").c_str()));
    std::error_code ignored;
    fs::remove_all(fs::path(L"\\\\?\\" + fs::absolute(s.dir).wstring()), ignored);
}

TEST(Win32Files, RenameReplacesOrRefusesAndOpenFilesMayBeRenamedAndRemoved) {
    Scratch s;
    make(fs::path(s.path("OLD.ZR")).wstring());
    make(fs::path(s.path("rqtmp0.OOO")).wstring());
    EXPECT_FALSE(p::renameNoReplace(s.path("rqtmp0.OOO").c_str(), s.path("OLD.ZR").c_str()));
    EXPECT_TRUE(fs::exists(s.path("rqtmp0.OOO")));
    EXPECT_TRUE(p::renameNoReplace(s.path("rqtmp0.OOO").c_str(), s.path("rqtmp1.OOO").c_str()));
    // The archive being read may be moved aside and back, and a temporary
    // file being written may be removed (the interrupt's clean-up does both).
    p::FileHandle reading = p::openFile(p::hostPath(s.path("OLD.ZR").c_str()), p::FileAccess::Read);
    ASSERT_TRUE(reading.valid());
    EXPECT_TRUE(p::renameFile(s.path("OLD.ZR").c_str(), s.path("rqtmp2.OOO").c_str()));
    EXPECT_TRUE(p::renameFile(s.path("rqtmp2.OOO").c_str(), s.path("OLD.ZR").c_str()));
    p::FileHandle writing = p::openFile(p::hostPath(s.path("rqtmp1.OOO").c_str()), p::FileAccess::Write);
    ASSERT_TRUE(writing.valid());
    EXPECT_TRUE(p::removeFile(s.path("rqtmp1.OOO").c_str()));
    p::closeFile(writing);
    p::closeFile(reading);
    EXPECT_FALSE(fs::exists(s.path("rqtmp1.OOO")));
    EXPECT_TRUE(p::renameFile(s.path("OLD.ZR").c_str(), s.path("NEW.ZR").c_str()));
    EXPECT_FALSE(p::renameFile(s.path("OLD.ZR").c_str(), s.path("NEW.ZR").c_str()));
}

// The update lock is the directory's: a second run waits while the first
// holds it, the first replaces the archive it read (closed first), and the
// second then reads the new one. Temporary names skip the taken ones.
TEST(Win32Update, TheDirectoryLockAndTheReplacedArchive) {
    using namespace std::chrono_literals;
    Scratch s;
    make(fs::path(s.path("ARC.ZR")).wstring());
    const std::string arc = p::hostPath(s.path("ARC.ZR").c_str()),
                      lockName = p::hostPath(s.path("rqlock.OOO").c_str());
    p::UpdateLock first, second;
    std::string target;
    ASSERT_EQ(p::lockForUpdate(arc, first, &target, nullptr), p::LockResult::locked);
    EXPECT_TRUE(first.archive.valid());
    EXPECT_NE(p::nameKind(lockName), p::NameKind::Missing);

    std::atomic<bool> got{false};
    std::string secondTarget;
    std::thread waiter([&] {
        p::lockForUpdate(arc, second, &secondTarget, nullptr);
        got = true;
    });
    std::this_thread::sleep_for(150ms);
    EXPECT_FALSE(got);

    std::string temp;
    p::FileHandle f = p::createTempBeside(arc, &temp);
    ASSERT_TRUE(f.valid());
    EXPECT_EQ(p::hostDirectory(temp) + "rqtmp0.OOO", temp);
    ASSERT_TRUE(p::writeFile(f, "new!", 4));
    ASSERT_TRUE(p::closeFile(f));
    p::prepareReplacement(first);
    EXPECT_FALSE(first.archive.valid());
    // A reader of the archive (another run's l, t or x) holds it open for a
    // moment: the replacement waits for it where it must.
    p::FileHandle reader = p::openFile(arc, p::FileAccess::Read);
    ASSERT_TRUE(reader.valid());
    std::thread readerEnds([&] {
        std::this_thread::sleep_for(300ms);
        p::closeFile(reader);
    });
    EXPECT_TRUE(p::renameHostFile(temp.c_str(), arc.c_str()));
    readerEnds.join();
    first.release();
    waiter.join();
    ASSERT_TRUE(second.archive.valid());
    char text[8] = {};
    EXPECT_EQ(p::readFile(second.archive, text, sizeof text), 4);
    EXPECT_STREQ(text, "new!");
    second.release();
    EXPECT_EQ(p::nameKind(lockName), p::NameKind::Missing);  // gone with its handle

    make(fs::path(s.path("rqtmp0.OOO")).wstring());
    f = p::createTempBeside(arc, &temp);
    ASSERT_TRUE(f.valid());
    EXPECT_EQ(p::hostDirectory(temp) + "rqtmp1.OOO", temp);
    p::closeFile(f);
    bool taken = false;
    EXPECT_FALSE(p::createPrivateFile(temp, &taken).valid());
    EXPECT_TRUE(taken);
    EXPECT_EQ(p::lockForUpdate(p::hostPath(s.path("NONE\\ARC.ZR").c_str()), first, &target, nullptr),
              p::LockResult::noDirectory);
}

// Standard input from a pipe for the life of the object.
struct InputFrom {
    HANDLE saved = GetStdHandle(STD_INPUT_HANDLE);
    explicit InputFrom(HANDLE h) { SetStdHandle(STD_INPUT_HANDLE, h); }
    ~InputFrom() { SetStdHandle(STD_INPUT_HANDLE, saved); }
};

TEST(Win32Console, EachByteOfAPipeIsAKeyThenEndOfInputAnswersQ) {
    HANDLE r, w;
    ASSERT_TRUE(CreatePipe(&r, &w, nullptr, 0));
    DWORD put;
    ASSERT_TRUE(WriteFile(w, "yN\n", 3, &put, nullptr));
    CloseHandle(w);
    {
        InputFrom in(r);
        EXPECT_EQ(p::readKey(), 'y');
        EXPECT_EQ(p::readKey(), 'N');
        EXPECT_EQ(p::readKey(), '\n');
        EXPECT_EQ(p::readKey(), 'q');
        EXPECT_EQ(p::readKey(), 'q');
    }
    CloseHandle(r);
    InputFrom none(INVALID_HANDLE_VALUE);
    EXPECT_EQ(p::readKey(), 'q');
}

// A run without a console (wine headless, a service) gets one: the tests
// below need it. False when there is none to be had.
bool haveConsole() {
    DWORD mode;
    if (GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode)) return true;
    AllocConsole();
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

INPUT_RECORD key(wchar_t c, bool down, WORD virtualKey = 0) {
    INPUT_RECORD r{};
    r.EventType = KEY_EVENT;
    r.Event.KeyEvent.bKeyDown = down;
    r.Event.KeyEvent.wRepeatCount = 1;
    r.Event.KeyEvent.wVirtualKeyCode = virtualKey;
    r.Event.KeyEvent.uChar.UnicodeChar = c;
    return r;
}

// From the console: key presses only, releases and keys without a
// character (shift) passed over, a letter outside ASCII in the code page.
TEST(Win32Console, KeyPressesOfTheConsole) {
    if (!haveConsole()) GTEST_SKIP() << "no console";
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    FlushConsoleInputBuffer(in);
    const INPUT_RECORD keys[] = {key(0, true, VK_SHIFT),  key(L'Y', true), key(L'Y', false),
                                 key(0, false, VK_SHIFT), key(L'n', true), key(L'\u00C4', true)};
    DWORD written = 0;
    ASSERT_TRUE(WriteConsoleInputW(in, keys, 6, &written));
    ASSERT_EQ(written, 6u);
    EXPECT_EQ(p::readKey(), 'Y');
    EXPECT_EQ(p::readKey(), 'n');
    EXPECT_EQ(p::readKey(), 0x8E);
}

std::atomic<int> gInterrupts{0};
void countInterrupt(int) { ++gInterrupts; }

// Ctrl-C reaches the handler, and waits while the interrupts are blocked.
TEST(Win32Interrupts, CtrlCWaitsForTheBlockedStep) {
    if (!haveConsole()) GTEST_SKIP() << "no console";
    SetConsoleCtrlHandler(nullptr, FALSE);  // Ctrl-C not ignored by this process
    p::installInterruptHandler(countInterrupt);
    p::blockInterrupts(true);
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
        p::blockInterrupts(false);
        p::installInterruptHandler(nullptr);
        GTEST_SKIP() << "no console to send Ctrl-C to";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int whileBlocked = gInterrupts.load();
    p::blockInterrupts(false);
    for (int i = 0; i < 100 && gInterrupts.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    p::installInterruptHandler(nullptr);
    if (gInterrupts.load() == 0) GTEST_SKIP() << "the console sent no Ctrl-C event";
    EXPECT_EQ(whileBlocked, 0);
    EXPECT_EQ(gInterrupts.load(), 1);
}

// The process's own command line, and standard streams that carry LF as
// the POSIX programs write it.
TEST(Win32Arguments, TheOwnCommandLineAndBinaryStandardStreams) {
    const std::vector<std::string> args = p::programArguments(__argc, __argv);
    ASSERT_EQ((int)args.size(), __argc);
    EXPECT_NE(args[0].find("platform_win32_test"), std::string::npos) << args[0];
    EXPECT_EQ(_setmode(_fileno(stdout), _O_BINARY), _O_BINARY);
    EXPECT_EQ(_setmode(_fileno(stderr), _O_BINARY), _O_BINARY);
}

TEST(Win32Calendar, LocalTimeOfTheEpochIsWithinADayOfIt) {
    const p::CalendarTime t = p::localCalendar(86400 * 365);
    EXPECT_EQ(t.year, t.month == 1 && t.day == 1 ? 1971 : 1970);
    const p::CalendarTime later = p::localCalendar(1000000000);  // 2001-09-09 01:46:40 UTC
    EXPECT_EQ(later.year, 2001);
    EXPECT_EQ(later.month, 9);
    EXPECT_GE(later.day, 8);
    EXPECT_LE(later.day, 9);
    EXPECT_EQ(later.second, 40);
}

}  // namespace
