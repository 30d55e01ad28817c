// WAV files through the coding levels end to end: every level restores the
// file in both programs, a file that does not pay is stored (and the
// archive cut to its logical end), and levels 0 and 1 agree across builds.
#include <gtest/gtest.h>

#include "e2e/e2e_support.h"
#include "support/signals.h"

namespace zre2e {
namespace {

// Packs generated WAV files, unpacks them again and compares the bytes, so the coded form itself
// is not checked against fixed data. Only the stored fallback is compared with a hand-made
// archive, which is why that file gets this fixed time: the time is part of the entry. The Codec
// tests run once per program, while CodecBuilds runs both programs on one file and compares their
// archives.
constexpr uint32_t kT1 = 1000000000;

zrtest::WavSpec spec(int bits, int channels, int rate) {
    zrtest::WavSpec s;
    s.bitsPerSample = bits;
    s.channels = channels;
    s.sampleRate = rate;
    return s;
}

class Codec : public ::testing::TestWithParam<Program> {
protected:
    Program p() const { return GetParam(); }
    zrtest::TempDir dir;
    Result zr(const std::vector<std::string>& args) { return run(p(), dir.path, args); }
};

TEST_P(Codec, EveryLevelRestoresTheFiles) {
    zrtest::TempDir src;
    struct File {
        std::string name;
        Bytes bytes;
    };
    zrtest::WavSpec withList = spec(16, 2, 44100);
    withList.before = {{"LIST", Bytes(14, 'i')}};
    withList.after = {{"id3 ", Bytes(5, 'x')}};
    // The files cover extra chunks around the audio, 8-bit mono, a broken last frame and a very
    // short file. In ODD.WAV a 16-bit stereo frame takes 4 bytes, so 1023 bytes are 255 frames and
    // 3 bytes left over, which must come back too.
    const std::vector<File> files = {
        {"S16.WAV", zrtest::makeWav(withList, zrtest::music(6000, 2, 16, 1))},
        {"M8.WAV", zrtest::makeWav(spec(8, 1, 8000), zrtest::music(5001, 1, 8, 2))},
        {"ODD.WAV", zrtest::makeWavRaw(spec(16, 2, 22050), randomBytes(1023, 3))},
        {"SHORT.WAV", zrtest::makeWav(spec(16, 1, 11025), zrtest::music(1, 1, 16, 4))},
    };
    for (const File& f : files) {
        writeFile(src.file(f.name), f.bytes);
        setMtime(src.file(f.name), kT1);
    }
    for (int level = 1; level <= 5; ++level) {
        // Each level starts a new archive instead of updating the one of the level before. On the
        // first pass there is nothing to remove.
        std::remove(src.file("ARC.ZR").c_str());
        Result r = run(p(), src.path, {"a", "-c" + std::to_string(level), "ARC", "*.WAV"});
        ASSERT_EQ(r.status, 0) << r.err;
        r = run(p(), src.path, {"t", "ARC"});
        EXPECT_EQ(r.status, 0);
        // An entry that fails its CRC is left out of the count, so a summary of 4 means that all
        // four files passed.
        EXPECT_TRUE(r.err.ends_with(summary(4))) << level << r.err;
        r = run(p(), src.path, {"l", "ARC", "S16.WAV"});
        EXPECT_NE(r.out.find("16-bit Stereo 44100\n"), std::string::npos) << r.out;
        // Files of the previous level must go: they could pass for this level's output, and they
        // would raise the overwrite question, which the empty standard input cannot answer.
        for (const std::string& n : listDir(dir.path)) std::remove(dir.file(n).c_str());
        writeFile(dir.file("ARC.ZR"), readFile(src.file("ARC.ZR")));
        r = zr({"x", "ARC"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.err.ends_with(summary(4))) << level << r.err;
        for (const File& f : files) {
            EXPECT_EQ(readFile(dir.file(f.name)), f.bytes) << f.name << " level " << level;
            EXPECT_EQ(mtimeOf(dir.file(f.name)), kT1);
        }
    }
}

TEST_P(Codec, FileThatDoesNotPayIsStoredAndTheArchiveCut) {
    const Bytes noise = zrtest::makeWav(spec(8, 1, 8000), zrtest::noise(6000, 1, 8, 127, 5));
    writeFile(dir.file("NOISE.WAV"), noise);
    setMtime(dir.file("NOISE.WAV"), kT1);
    Result r = zr({"a", "-c1", "ARC", "NOISE.WAV"});
    EXPECT_EQ(r.status, 0);
    const uint32_t size = (uint32_t)noise.size();
    const std::string coded = ruler(size) + "Adding     NOISE.WAV    1DIF ";
    // The second attempt starts with a carriage return and so overwrites the same line. Only the
    // start and the end of the output are compared, because the number of progress marks before
    // the switch is not fixed here.
    const std::string stored = "\rAdding     NOISE.WAV    0CPY " + std::string(dots(size), 'c') +
                               "\r=> (100%)  \n" + summary(1);
    EXPECT_EQ(r.err.substr(0, coded.size()), coded);
    EXPECT_TRUE(r.err.ends_with(stored)) << r.err;
    // The stored form is shorter than the coded one it replaced: nothing of
    // that stays behind the end marker.
    EXPECT_EQ(readFile(dir.file("ARC.ZR")), archiveBytes({storedEntry("NOISE.WAV", noise, kT1)}));
}

TEST_P(Codec, CodedEntriesAreCopiedAndDeletedLikeAnyOther) {
    const Bytes song = zrtest::makeWav(spec(16, 2, 44100), zrtest::music(4000, 2, 16, 6));
    writeFile(dir.file("SONG.WAV"), song);
    writeFile(dir.file("OTHER"), {1, 2});
    ASSERT_EQ(zr({"a", "-c3", "ARC", "SONG.WAV"}).status, 0);
    const Bytes first = readFile(dir.file("ARC.ZR"));
    // Adding and then deleting OTHER must carry the level 3 entry of SONG.WAV through both updates
    // byte for byte; -c0 applies only to the file being added.
    ASSERT_EQ(zr({"a", "-c0", "ARC", "OTHER"}).status, 0);
    ASSERT_EQ(zr({"d", "ARC", "OTHER"}).status, 0);
    EXPECT_EQ(readFile(dir.file("ARC.ZR")), first);
}

TEST(CodecBuilds, LevelsZeroAndOneAgreeAcrossPrograms) {
    zrtest::TempDir dir;
    // Both programs read this one file, so name, time and data are equal and any difference
    // between the archives comes from the programs.
    writeFile(dir.file("S.WAV"), zrtest::makeWav(spec(16, 2, 44100), zrtest::music(5000, 2, 16, 7)));
    for (const char* level : {"-c0", "-c1"}) {
        ASSERT_EQ(run(Program::Zr32, dir.path, {"a", level, "A32", "S.WAV"}).status, 0);
        ASSERT_EQ(run(Program::Zr16, dir.path, {"a", level, "A16", "S.WAV"}).status, 0);
        EXPECT_EQ(readFile(dir.file("A32.ZR")), readFile(dir.file("A16.ZR"))) << level;
        std::remove(dir.file("A32.ZR").c_str());
        std::remove(dir.file("A16.ZR").c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, Codec, ::testing::Values(Program::Zr32, Program::Zr16),
                         [](const auto& info) { return std::string(programName(info.param)); });

}  // namespace
}  // namespace zre2e
