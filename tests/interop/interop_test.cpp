// End-to-end round trips of WAV files written by real tools (sox, ffmpeg):
// both programs pack them at several levels, list them with the expected
// method tag, test them, and the other program restores them bit for bit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/run.h"
#include "support/wav.h"

namespace {

using zrtest::Bytes;
using zrtest::RunResult;
using zrtest::TempDir;

// The full path of a program on the PATH, or "" when it is not installed.
std::string findTool(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

struct ToolCase {
    const char* tool;               // "sox" or "ffmpeg"
    const char* file;               // 8.3 upper-case name: the entry name is the same
    std::vector<std::string> args;  // tool arguments; the output file goes last
    bool stored;                    // not 8/16-bit PCM mono/stereo: packed as 0CPY
    const char* audio;              // the listing's audio columns, or "Not available"
};

const std::string kLavfi = "-hide_banner -loglevel error -nostdin -y -f lavfi -i";

std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream in(s);
    std::string w;
    while (in >> w) out.push_back(w);
    return out;
}

std::vector<std::string> ffmpegArgs(const std::string& source, const std::string& rest) {
    std::vector<std::string> a = split(kLavfi);
    a.push_back(source);
    for (const std::string& w : split(rest)) a.push_back(w);
    return a;
}

// Files as the tools write them by default, covering the shapes that matter:
// 8-bit unsigned, odd data sizes with the RIFF pad byte, LIST/INFO before the
// data, a "levl" chunk behind it, and WAVE_FORMAT_EXTENSIBLE, which is stored.
std::vector<ToolCase> toolCases() {
    return {
        {"sox", "SOXU8M.WAV", split("-n -r 8000 -b 8 -c 1 -e unsigned-integer -t wav"), false,
         " 8-bit  Mono   8000"},
        {"sox", "SOXU8S.WAV", split("-n -r 11025 -b 8 -c 2 -e unsigned-integer -t wav"), false,
         " 8-bit Stereo 11025"},
        {"sox", "SOXS16M.WAV", split("-n -r 22050 -b 16 -c 1 -e signed-integer -t wav"), false,
         "16-bit  Mono  22050"},
        {"sox", "SOXS16S.WAV", split("-n -r 44100 -b 16 -c 2 -e signed-integer -t wav"), false,
         "16-bit Stereo 44100"},
        {"sox", "SOX24.WAV", split("-n -r 44100 -b 24 -c 2 -e signed-integer -t wav"), true,
         "Not available"},
        {"sox", "SOXQUAD.WAV", split("-n -r 44100 -b 16 -c 4 -e signed-integer -t wav"), true,
         "Not available"},
        {"sox", "SOXFLT.WAV", split("-n -r 44100 -b 32 -c 1 -e floating-point -t wav"), true,
         "Not available"},
        {"ffmpeg", "FFLIST.WAV",
         ffmpegArgs("sine=frequency=440:sample_rate=44100:duration=0.3",
                    "-ac 2 -c:a pcm_s16le -metadata title=Interop -f wav"),
         false, "16-bit Stereo 44100"},
        {"ffmpeg", "FFU8PEAK.WAV",
         ffmpegArgs("sine=frequency=330:sample_rate=11025:duration=0.1001",
                    "-ac 1 -c:a pcm_u8 -write_peak on -peak_format 1 -f wav"),
         false, " 8-bit  Mono  11025"},
        {"ffmpeg", "FF16PEAK.WAV",
         ffmpegArgs("sine=frequency=550:sample_rate=22050:duration=0.2",
                    "-ac 2 -c:a pcm_s16le -write_peak on -f wav"),
         false, "16-bit Stereo 22050"},
        {"ffmpeg", "FFEXT.WAV",
         ffmpegArgs("sine=frequency=440:sample_rate=96000:duration=0.1", "-ac 2 -c:a pcm_s16le -f wav"),
         true, "Not available"},
    };
}

// sox takes its generator behind the output name: a tone per channel, of a
// length that gives odd data sizes for 8-bit mono.
std::vector<std::string> soxArgs(const ToolCase& c, const std::string& out) {
    std::vector<std::string> a = c.args;
    a.push_back(out);
    for (const std::string& w : split("synth 0.1501 sine 440 sine 660 sine 550 sine 770 vol 0.7"))
        a.push_back(w);
    return a;
}

const char* const kTags[] = {"0CPY", "1DIF", "2SLP", "3NLP", "4ALP", "5ELP"};

struct Program {
    const char* name;
    const char* path;
};
const Program kPrograms[] = {{"zr32", ZR32_PATH}, {"zr16", ZR16_PATH}};

// The listing line of one entry (the line that begins with its name).
std::string listingLine(const std::string& listing, const std::string& name) {
    std::stringstream in(listing);
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, name.size() + 1, name + " ") == 0) return line;
    return "";
}

class ToolRoundTrip : public ::testing::TestWithParam<ToolCase> {};

TEST_P(ToolRoundTrip, PackListTestRestoreWithBothPrograms) {
    const ToolCase& c = GetParam();
    std::string tool = findTool(c.tool);
    if (tool.empty())
        GTEST_SKIP() << c.tool << " is not installed (Debian package " << c.tool
                     << "); interoperability with its WAV files is not checked";

    TempDir dir;
    std::vector<std::string> argv = {tool};
    if (std::string(c.tool) == "sox") {
        for (const std::string& w : soxArgs(c, c.file)) argv.push_back(w);
    } else {
        for (const std::string& w : c.args) argv.push_back(w);
        argv.push_back(c.file);
    }
    RunResult made = zrtest::run(dir.path, argv);
    ASSERT_EQ(made.status, 0) << c.tool << " failed: " << made.err;
    Bytes original = zrtest::readFile(dir.file(c.file));
    ASSERT_GT(original.size(), 44u);

    for (const Program& packer : kPrograms) {
        const Program& other = &packer == &kPrograms[0] ? kPrograms[1] : kPrograms[0];
        for (int level : {0, 1, 2, 3, 4, 5}) {
            SCOPED_TRACE(std::string(packer.name) + " -c" + std::to_string(level) + " " + c.file);
            std::string arc = "L";
            arc += std::to_string(level);
            arc += &packer == &kPrograms[0] ? "Z32" : "Z16";
            RunResult add = zrtest::run(dir.path,
                                        {packer.path, "a", "-c" + std::to_string(level), arc, c.file});
            ASSERT_EQ(add.status, 0) << add.err;
            ASSERT_NE(add.err.find("1 file processed."), std::string::npos) << add.err;

            RunResult list = zrtest::run(dir.path, {packer.path, "l", arc});
            ASSERT_EQ(list.status, 0) << list.err;
            std::string line = listingLine(list.out, c.file);
            ASSERT_FALSE(line.empty()) << list.out;
            const char* tag = c.stored ? "0CPY" : kTags[level];
            EXPECT_NE(line.find(std::string(" ") + tag + " "), std::string::npos) << line;
            EXPECT_NE(line.find(c.audio), std::string::npos) << line;

            for (const Program& tester : kPrograms) {
                RunResult test = zrtest::run(dir.path, {tester.path, "t", arc});
                EXPECT_EQ(test.status, 0) << tester.name << ": " << test.err;
                EXPECT_NE(test.err.find("CRC OK"), std::string::npos) << tester.name << test.err;
                EXPECT_NE(test.err.find("1 file processed."), std::string::npos) << test.err;
            }

            // The other program restores the file in a fresh directory.
            TempDir out;
            zrtest::writeFile(out.file(arc + ".ZR"), zrtest::readFile(dir.file(arc + ".ZR")));
            RunResult ext = zrtest::run(out.path, {other.path, "x", arc});
            ASSERT_EQ(ext.status, 0) << other.name << ": " << ext.err;
            EXPECT_EQ(zrtest::readFile(out.file(c.file)), original)
                << other.name << " did not restore the bytes of " << c.file;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(RealTools, ToolRoundTrip, ::testing::ValuesIn(toolCases()),
                         [](const ::testing::TestParamInfo<ToolCase>& info) {
                             std::string n = info.param.file;
                             return n.substr(0, n.find('.'));
                         });

}  // namespace
