// The open files of the platform layer, name kinds and listings, the
// signal-safe forms, processors, the x87 precision and code page 437: the
// same tests on POSIX and (under wine) on Windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/codepage.h"
#include "platform/platform.h"
#include "platform/scratch_dir.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace {

namespace p = zr::platform;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

struct Scratch : zrtest::ScratchDir {
    Scratch() : ScratchDir("zr-services-") {}
    std::string host(const std::string& name) const { return p::hostPath(path(name).c_str()); }
};

Bytes contents(const std::string& host) {
    std::ifstream f(host, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

Bytes counting(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = (uint8_t)(i * 7 + 3);
    return b;
}

TEST(OpenFiles, WriteSeekReadCutAndStatus) {
    Scratch s;
    const std::string name = s.host("DATA.BIN");
    const Bytes data = counting(100000);
    p::FileHandle f = p::openFile(name, p::FileAccess::Write);
    ASSERT_TRUE(f.valid());
    ASSERT_TRUE(p::writeFile(f, data.data(), data.size()));
    EXPECT_EQ(p::seekFile(f, 0, 1), 100000);
    EXPECT_EQ(p::seekFile(f, -10, 2), 99990);
    EXPECT_EQ(p::seekFile(f, -1, 0), -1);
    p::FileStatus st;
    ASSERT_TRUE(p::fileStatus(f, &st));
    EXPECT_EQ(st.size, 100000u);
    // A cut does not move the position; the byte written there lands past
    // the new end, and the gap reads as zeros.
    ASSERT_TRUE(p::setFileLength(f, 50000));
    EXPECT_EQ(p::seekFile(f, 0, 1), 99990);
    ASSERT_TRUE(p::closeFile(f));
    EXPECT_EQ(contents(name), Bytes(data.begin(), data.begin() + 50000));

    f = p::openFile(name, p::FileAccess::Read);
    ASSERT_TRUE(f.valid());
    Bytes got(60000);
    EXPECT_EQ(p::readFile(f, got.data(), got.size()), 50000);
    EXPECT_EQ(p::readFile(f, got.data(), got.size()), 0);  // the end
    // Reading at an offset leaves the position where it was.
    EXPECT_EQ(p::seekFile(f, 10, 0), 10);
    Bytes at(5);
    EXPECT_EQ(p::readFileAt(f, at.data(), at.size(), 49998), 2);
    EXPECT_EQ(at[0], data[49998]);
    EXPECT_EQ(p::readFileAt(f, at.data(), at.size(), 100), 5);
    EXPECT_EQ(at[4], data[104]);
    EXPECT_EQ(p::seekFile(f, 0, 1), 10);
    // A duplicate shares the position.
    p::FileHandle g = p::duplicateFile(f);
    ASSERT_TRUE(g.valid());
    uint8_t one = 0;
    EXPECT_EQ(p::readFile(g, &one, 1), 1);
    EXPECT_EQ(one, data[10]);
    EXPECT_EQ(p::seekFile(f, 0, 1), 11);
    EXPECT_TRUE(p::isSameFile(f, name));
    EXPECT_FALSE(p::isSameFile(f, s.host("OTHER.BIN")));
    EXPECT_TRUE(p::closeFile(g));
    EXPECT_TRUE(p::closeFile(f));
    EXPECT_FALSE(p::closeFile(p::FileHandle{}));
}

TEST(OpenFiles, WhatEachAccessRefuses) {
    Scratch s;
    const std::string name = s.host("A.WAV");
    EXPECT_FALSE(p::openFile(name, p::FileAccess::Read).valid());  // missing
    p::FileHandle f = p::openFile(name, p::FileAccess::CreateNew);
    ASSERT_TRUE(f.valid());
    ASSERT_TRUE(p::writeFile(f, "abc", 3));
    ASSERT_TRUE(p::syncFile(f));
    ASSERT_TRUE(p::closeFile(f));
    EXPECT_FALSE(p::openFile(name, p::FileAccess::CreateNew).valid());
    EXPECT_FALSE(p::openFile(name, p::FileAccess::Scratch).valid());
    EXPECT_EQ(contents(name), (Bytes{'a', 'b', 'c'}));
    // Write empties an existing file.
    f = p::openFile(name, p::FileAccess::Write);
    ASSERT_TRUE(f.valid());
    ASSERT_TRUE(p::closeFile(f));
    EXPECT_TRUE(contents(name).empty());
    // A directory is not a file to read.
    fs::create_directory(s.dir / "SUB");
    EXPECT_FALSE(p::openFile(s.host("SUB"), p::FileAccess::Read).valid());
}

TEST(OpenFiles, ScratchFileReadsBackWhatWasWritten) {
    Scratch s;
    const std::string name = s.host("rqtmp5.OOO");
    p::FileHandle f = p::openFile(name, p::FileAccess::Scratch);
    ASSERT_TRUE(f.valid());
#ifndef _WIN32
    ASSERT_TRUE(p::removeHostFile(name.c_str()));  // the caller's part on POSIX
#endif
    const Bytes data = counting(70000);
    ASSERT_TRUE(p::writeFile(f, data.data(), data.size()));
    Bytes got(data.size());
    EXPECT_EQ(p::readFileAt(f, got.data(), got.size(), 0), (int64_t)data.size());
    EXPECT_EQ(got, data);
    ASSERT_TRUE(p::closeFile(f));
    // Gone once closed, on either system.
    EXPECT_EQ(p::nameKind(name), p::NameKind::Missing);
    f = p::openUnnamedScratch("");
    if (f.valid()) {
        ASSERT_TRUE(p::writeFile(f, "x", 1));
        EXPECT_TRUE(p::closeFile(f));
    }
}

TEST(Names, KindsStatusListingRenameRemoveAndTimes) {
    Scratch s;
    const std::string a = s.host("A.WAV"), b = s.host("B.WAV");
    std::ofstream(a, std::ios::binary) << "12345";
    std::ofstream(b, std::ios::binary) << "xy";
    fs::create_directory(s.dir / "DIR");
    EXPECT_EQ(p::nameKind(a), p::NameKind::File);
    EXPECT_EQ(p::nameKind(s.host("DIR")), p::NameKind::Directory);
    EXPECT_EQ(p::nameKind(s.host("NONE")), p::NameKind::Missing);
    p::FileStatus st;
    ASSERT_TRUE(p::regularFileStatus(a, &st));
    EXPECT_EQ(st.size, 5u);
    EXPECT_FALSE(p::regularFileStatus(s.host("DIR"), &st));
    EXPECT_FALSE(p::regularFileStatus(s.host("NONE"), &st));

    std::vector<std::string> names;
    ASSERT_TRUE(p::directoryNames(s.dir.string(), &names));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"A.WAV", "B.WAV", "DIR"}));
    EXPECT_FALSE(p::directoryNames(s.host("NONE"), &names));

    // Before 2038, after it (archives keep unsigned 32-bit times), and 0.
    for (int64_t t : {int64_t(1000000000), int64_t(4000000000), int64_t(0)}) {
        ASSERT_TRUE(p::setHostFileTimes(a.c_str(), t, t));
        ASSERT_TRUE(p::regularFileStatus(a, &st));
        EXPECT_EQ(st.modified, t);
    }
    // The replacing rename keeps the moved file's time.
    ASSERT_TRUE(p::renameHostFile(a.c_str(), b.c_str()));
    EXPECT_EQ(contents(b), (Bytes{'1', '2', '3', '4', '5'}));
    ASSERT_TRUE(p::regularFileStatus(b, &st));
    EXPECT_EQ(st.modified, 0);
    EXPECT_EQ(p::nameKind(a), p::NameKind::Missing);
    EXPECT_FALSE(p::renameHostFile(a.c_str(), b.c_str()));
    ASSERT_TRUE(p::removeHostFile(b.c_str()));
    EXPECT_FALSE(p::removeHostFile(b.c_str()));
    EXPECT_FALSE(p::setHostFileTimes(b.c_str(), 1, 1));
}

void sayAtExit() { std::fputs("exit handlers ran\n", stderr); }

// The interrupt's last steps: its text reaches the error stream whole, and
// the process ends with the status at once, running no exit handlers.
TEST(ErrorStreamAndExit, TextGoesOutAndTheProcessEndsAtOnce) {
    EXPECT_EXIT(
        {
            std::atexit(sayAtExit);
            const char text[] = "\nError: User abort!\n";
            p::writeErrorStream(text, sizeof text - 1);
            p::exitNow(1);
        },
        ::testing::ExitedWithCode(1), "^\nError: User abort!\n$");
}

TEST(Processors, AtLeastOneAndNoMoreThanTheMachineHas) {
    const int n = p::availableProcessors();
    EXPECT_GE(n, 1);
    const unsigned machine = std::thread::hardware_concurrency();
    if (machine > 0) {
        EXPECT_LE(n, (int)machine);
    }
}

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
void setPrecisionControl(unsigned pc) {
    unsigned short cw;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    cw = (unsigned short)((cw & ~0x0300u) | (pc << 8));
    __asm__ volatile("fldcw %0" : : "m"(cw));
}

// The analysis of zr32 rounds to 64-bit mantissas, on every thread: a
// thread at 53 bits would pack the same file differently.
TEST(Precision, ExtendedOnEveryThread) {
    EXPECT_EQ(p::extendedPrecisionBits(), 64);
    int workerBits = 0;
    std::thread([&] { workerBits = p::extendedPrecisionBits(); }).join();
    EXPECT_EQ(workerBits, 64);

    setPrecisionControl(2);
    EXPECT_EQ(p::extendedPrecisionBits(), 53);
    volatile long double third = 1.0L;
    third = third / 3.0L;
    const long double at53 = third;
    p::useExtendedPrecision();
    EXPECT_EQ(p::extendedPrecisionBits(), 64);
    third = 1.0L;
    third = third / 3.0L;
    EXPECT_NE(at53, third);  // the precision shows in the results
}

#ifdef _WIN32
extern "C" const PIMAGE_TLS_CALLBACK zrExtendedPrecisionCallback;

// Windows starts threads at 53 bits (wine does not): the layer's TLS
// callback must be in the program's TLS directory, and must set 64 bits.
TEST(Precision, TheThreadStartCallbackIsRegisteredAndSetsExtended) {
    const auto* base = (const uint8_t*)GetModuleHandleW(nullptr);
    const auto* dos = (const IMAGE_DOS_HEADER*)base;
    const auto* nt = (const IMAGE_NT_HEADERS*)(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& tls = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_TLS];
    ASSERT_NE(tls.VirtualAddress, 0u);
    const auto* dir = (const IMAGE_TLS_DIRECTORY*)(base + tls.VirtualAddress);
    bool found = false;
    for (auto* cb = (const PIMAGE_TLS_CALLBACK*)dir->AddressOfCallBacks; cb && *cb; ++cb)
        found |= *cb == zrExtendedPrecisionCallback;
    EXPECT_TRUE(found);
    setPrecisionControl(2);
    zrExtendedPrecisionCallback(nullptr, DLL_THREAD_ATTACH, nullptr);
    EXPECT_EQ(p::extendedPrecisionBits(), 64);
}
#endif
#endif

TEST(CodePage437, EveryByteRoundTripsAndKnownLettersMap) {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back((char)b);
    const std::u16string u = p::cp437ToUtf16(all);
    ASSERT_EQ(u.size(), 256u);
    for (int b = 0; b < 128; ++b) EXPECT_EQ(u[b], (char16_t)b);
    EXPECT_EQ(u[0x80], u'\u00C7');  // Ç
    EXPECT_EQ(u[0x8E], u'\u00C4');  // Ä
    EXPECT_EQ(u[0x9E], u'\u20A7');  // ₧
    EXPECT_EQ(u[0xE1], u'\u00DF');  // ß
    EXPECT_EQ(u[0xFF], u'\u00A0');  // no-break space
    std::string back;
    EXPECT_TRUE(p::utf16ToCp437(u, &back));
    EXPECT_EQ(back, all);
}

TEST(CodePage437, CharactersItLacksBecomeAQuestionMark) {
    struct Case {
        std::u16string text;
        std::string bytes;
        bool whole;
    } cases[] = {
        {u"PIANO.WAV", "PIANO.WAV", true},
        {u"\u00C4RGER.WAV", "\x8ERGER.WAV", true},
        {u"\u20AC.WAV", "?.WAV", false},  // the euro sign
        {u"A\U0001F3B5B", "A?B", false},  // a pair of surrogates, one character
        {std::u16string(1, (char16_t)0xD800) + u"X", "?X", false},  // a lone surrogate
    };
    for (const Case& c : cases) {
        std::string got;
        EXPECT_EQ(p::utf16ToCp437(c.text, &got), c.whole) << c.bytes;
        EXPECT_EQ(got, c.bytes);
    }
    // In a command-line argument a typed "?" stays the wildcard it is, and
    // a character the code page lacks becomes DEL, which matches nothing.
    std::string arg;
    EXPECT_FALSE(p::utf16ToCp437(u"\u20AC?.WAV", &arg, p::kLackingInArgument));
    EXPECT_EQ(arg, "\x7F?.WAV");
}

TEST(CodePage437, WhichFoundNamesTheArchiveCanHold) {
    EXPECT_TRUE(p::isRepresentableName("PIANO.WAV"));
    EXPECT_TRUE(p::isRepresentableName("\x8ERGER.WAV"));
#ifdef _WIN32
    EXPECT_FALSE(p::isRepresentableName("?.WAV"));  // what a name the code page lacks is found as
#else
    EXPECT_TRUE(p::isRepresentableName("?.WAV"));  // a name of bytes, kept as it is
#endif
}

// Entry names that would reach a device or another file on Windows.
TEST(CodePage437, WhichEntryNamesNameAFileOfTheirOwn) {
    const char* fine[] = {"PIANO.WAV", "CONSOLE.WAV", "COM10",       "NULL",
                          "LPT.WAV",   "A.B.C",       "\x8ERGER.WAV"};
    for (const char* n : fine) EXPECT_TRUE(p::isPlainFileName(n)) << n;
    const char* devices[] = {"CON",  "con",     "NUL.WAV", "AUX.X.Y", "COM1", "lpt9.wav",
                             "PRN ", "CONOUT$", "X.WAV.",  "X.WAV ",  "A<B",  "A>B",
                             "A\"B", "A|B",     "A?B",     "A*B"};
    for (const char* n : devices) {
#ifdef _WIN32
        EXPECT_FALSE(p::isPlainFileName(n)) << n;
#else
        EXPECT_TRUE(p::isPlainFileName(n)) << n;   // any bytes but "/" name a file here
#endif
    }
}

TEST(Arguments, AVectorNotTheProcessOwnIsTakenAsItIs) {
    char a0[] = "zr", a1[] = "a", a2[] = "*.WAV";
    char* argv[] = {a0, a1, a2, nullptr};
    EXPECT_EQ(p::programArguments(3, argv), (std::vector<std::string>{"zr", "a", "*.WAV"}));
}

}  // namespace
