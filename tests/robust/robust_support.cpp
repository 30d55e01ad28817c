// Sample files and the archive of every method.
#include "robust/robust_support.h"

#include <stdexcept>

#include "support/signals.h"
#include "support/wav.h"

namespace zrrobust {

// The order of the list matters: packEveryMethod takes the level from the position, so M8.WAV is
// packed at level 0, W16.WAV at 4, and the last three files at 5.
std::vector<File> sampleFiles(int frames) {
    using namespace zrtest;
    auto wav = [](int bits, int channels, const std::vector<int32_t>& s) {
        WavShape shape;
        shape.bitsPerSample = bits;
        shape.channels = channels;
        return makeWav(shape, s);
    };
    WavShape chunky;
    // Seven bytes of data, so the chunk after it starts at an even offset only through the RIFF
    // pad byte.
    chunky.before.push_back({"LIST", {'I', 'N', 'F', 'O', 1, 2, 3}});  // odd size
    chunky.after.push_back({"junk", {9, 9, 9, 9}});
    chunky.fmtExtra = 2;
    const Bytes text = zre2e::randomBytes(300, 7);
    return {
        {"M8.WAV", wav(8, 1, music(frames, 1, 8, 1))},
        {"S8.WAV", wav(8, 2, music(frames, 2, 8, 2))},
        {"M16.WAV", wav(16, 1, music(frames, 1, 16, 3))},
        {"S16.WAV", wav(16, 2, music(frames, 2, 16, 4))},
        {"W16.WAV", makeWav(chunky, wasted(music(frames + 7, 2, 16, 5), 16, 3))},
        {"E16.WAV", wav(16, 2, music(frames, 2, 16, 6))},
        {"NOISE.WAV", wav(16, 1, noise(frames / 2, 1, 16, 32767, 8))},
        {"TEXT.TXT", text},
    };
}

Bytes packEveryMethod(const std::string& dir, const std::vector<File>& files) {
    for (const File& f : files) {
        zre2e::writeFile(dir + "/" + f.name, f.bytes);
        // Set after the write, which would itself change the time.
        zre2e::setMtime(dir + "/" + f.name, kFileTime);
    }
    for (size_t i = 0; i < files.size(); ++i) {
        int level = i < 5 ? (int)i : 5;
        // The level is an option of the whole run, so each file gets a run of its own, adding to
        // the same ARC.
        Outcome r = runHere(dir, {"a", "-c" + std::to_string(level), "ARC", files[i].name});
        if (r.status != 0) throw std::runtime_error("packing failed: " + r.err);
    }
    return zre2e::readFile(dir + "/ARC.ZR");
}

bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }
bool endsWith(const std::string& s, const std::string& suffix) {
    // The size test comes first: with a longer suffix the subtraction would wrap and compare would
    // throw std::out_of_range.
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace zrrobust
