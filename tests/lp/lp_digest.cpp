// Prints a digest of every LP stream the encoder writes for the synthetic set
// and the golden inputs, at maxOrder 2, 4 and 10 in both analysis precisions:
// one line per stream, "name maxOrder precision bytes fnv1a64". Builds made
// with different compilers or optimisation levels must print the same lines
// (tests/lp/check_opt_levels.sh compares them).
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "format/codec_error.h"
#include "lp/lp.h"
#include "stream/stream.h"
#include "stream/progress_marks.h"
#include "support/signals.h"
#include "support/wav.h"
#include "toolkit/lpc.h"

namespace {

void ignoreMark(void*, char) {}

uint64_t fnv1a(const std::vector<uint8_t>& bytes) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
}

std::vector<uint8_t> pack(const std::string& dir, const std::vector<uint8_t>& wav, int bits,
                          int channels, int maxOrder, zr::LpcPrecision precision) {
    const std::string in = dir + "/in.wav", out = dir + "/out.lp";
    zrtest::writeFile(in, wav);
    zr::Stream* src = zr::openStream(in.c_str(), zr::StreamMode::read, zr::Crc::on,
                                     zr::kStreamBufferSize);
    zr::Stream* arc = zr::openStream(out.c_str(), zr::StreamMode::write, zr::Crc::off,
                                     zr::kStreamBufferSize);
    if (!src || !arc) return {};
    src->sampleWidth = bits / 8;
    src->channels = channels;
    src->progressStep = 0xFFFFFFFFu;
    try {
        zr::EncodeOptions options;
        options.precision = precision;
        zr::lpEncode(*src, *arc, maxOrder, options);
    } catch (const zr::CodecError& e) {
        std::fprintf(stderr, "lpEncode failed (fault %d)\n", (int)e.fault);
    }
    zr::closeStream(*arc);
    zr::freeStream(arc);
    zr::freeStream(src);
    return zrtest::readFile(out);
}

}  // namespace

int main() {
    zrtest::TempDir dir;
    zr::setProgressSink(ignoreMark, nullptr);
    std::vector<zrtest::Signal> set = zrtest::syntheticSet();
    // Files on which the two precisions part.
    set.push_back({"music16_seed8", 16, 1, zrtest::music(570 * 10, 1, 16, 8)});
    set.push_back({"music8_seed39", 8, 1, zrtest::music(570 * 10, 1, 8, 39)});
    set.push_back({"music16_seed38", 16, 1, zrtest::music(570 * 10, 1, 16, 38)});
    for (const zrtest::Signal& s : set) {
        zrtest::WavShape shape;
        shape.bitsPerSample = s.bits;
        shape.channels = s.channels;
        const std::vector<uint8_t> wav = zrtest::makeWav(shape, s.samples);
        for (int maxOrder : {2, 4, 10}) {
            for (zr::LpcPrecision p : {zr::LpcPrecision::Extended, zr::LpcPrecision::Single}) {
                const std::vector<uint8_t> packed = pack(dir.path, wav, s.bits, s.channels, maxOrder, p);
                std::printf("%s %d %s %zu %016llx\n", s.name.c_str(), maxOrder,
                            p == zr::LpcPrecision::Single ? "single" : "extended", packed.size(),
                            (unsigned long long)fnv1a(packed));
            }
        }
    }
    return 0;
}
