// Names on Windows (built there only): the names of the file system in
// UTF-16 against the archive's code page 437, and entry names that Windows
// would take for a device or shorten.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "e2e/e2e_support.h"

namespace zre2e {
namespace {

constexpr uint32_t kT1 = 1000000000;
namespace fs = std::filesystem;

// The wide-character file calls: the C runtime's narrow names are in the
// ANSI code page, not the archive's.
void writeWide(const fs::path& path, const Bytes& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
}

Bytes readWide(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

class WindowsNames : public ::testing::TestWithParam<Program> {
protected:
    Program p() const { return GetParam(); }
    zrtest::TempDir dir;
    Result zr(const std::vector<std::string>& args) { return run(p(), dir.path, args); }
};

TEST_P(WindowsNames, NamesAreStoredInCodePage437AndOnesItLacksAreRefused) {
    const Bytes o = randomBytes(300, 1), euro = randomBytes(200, 2);
    writeWide(fs::path(dir.path) / L"\u00d6L.WAV", o);    // O with diaeresis: 99h
    writeWide(fs::path(dir.path) / L"\u20ac.WAV", euro);  // the euro sign: not in the code page
    const Result a = zr({"a", "ARC", "*.WAV"});
    EXPECT_EQ(a.status, 2);
    EXPECT_NE(a.err.find("Warning: Name cannot be stored in code page 437 '?.WAV' (skipping)\n"),
              std::string::npos)
        << a.err;
    const Bytes archive = readFile(dir.file("ARC.ZR"));
    const std::string stored(archive.begin(), archive.end());
    EXPECT_NE(stored.find("\x99L.WAV"), std::string::npos);
    EXPECT_EQ(stored.find("?.WAV"), std::string::npos);

    // Back under the name it had.
    zrtest::TempDir out;
    const Result x = run(p(), out.path, {"x", dir.file("ARC")});
    EXPECT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(readWide(fs::path(out.path) / L"\u00d6L.WAV"), o);
}

TEST_P(WindowsNames, DeviceNamesAndNamesTheSystemShortensAreUnsafe) {
    std::vector<Entry> entries;
    std::string expected;
    for (const char* name : {"CON", "NUL.WAV", "COM1.ZR", "LPT9", "A.", "B ", "C<D"}) {
        entries.push_back(storedEntry(name, {6, 6}, kT1));
        expected += std::string("Warning: Unsafe file name '") + name + "' (skipping)\n";
    }
    entries.push_back(storedEntry("SAFE", {4}, kT1));
    expected += storedExtractLine("SAFE", 1, false) + summary(1);
    writeFile(dir.file("ARC.ZR"), archiveBytes(entries));
    const Result x = zr({"x", "ARC"});
    EXPECT_EQ(x.status, 2);
    EXPECT_EQ(x.err, expected);
    EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{"ARC.ZR", "SAFE"}));
}

INSTANTIATE_TEST_SUITE_P(Programs, WindowsNames, ::testing::Values(Program::Zr32, Program::Zr16),
                         [](const auto& info) { return std::string(programName(info.param)); });

}  // namespace
}  // namespace zre2e
