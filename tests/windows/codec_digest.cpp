// Packs every signal of the synthetic set with the codecs of levels 1 to 5
// as zr32 (extended analysis) and zr16 (single precision) do, unpacks each
// stream and checks it gives the WAV file back, and writes the WAV files and
// the packed streams to a directory. Built for Linux and for Windows, so
// that tools/check-windows.sh can compare the two directories byte for byte:
// the encoders' decisions rest on x87 extended arithmetic, which each system
// must carry out alike. One line per stream on the output:
// "name level build bytes". Exit status 1 when a stream does not unpack.
//
// --x87-53 first sets the x87 of the calling thread to a 53-bit mantissa, as
// Windows starts a thread, to show what that precision would change.
// --more N adds N further music signals (other seeds, widths and channels).
// --wav-from DIR packs the WAV files another run wrote to DIR instead of
// the generated ones (the signal generators call the system's sine, which
// need not round alike everywhere), and says on the error stream which of
// the generated files differ from them.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <stdlib.h>
#endif

#include "dif/dif.h"
#include "elp/elp.h"
#include "format/codec_error.h"
#include "format/wav.h"
#include "lp/lp.h"
#include "platform/platform.h"
#include "stream/stream.h"
#include "stream/progress_marks.h"
#include "support/signals.h"
#include "toolkit/lpc.h"

namespace {

using Bytes = std::vector<uint8_t>;

void ignoreMark(void*, char) {}

void put(Bytes& b, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back((uint8_t)(v >> (8 * i)));
}
void put(Bytes& b, const char* text) {
    for (; *text; ++text) b.push_back((uint8_t)*text);
}

// A plain 44-byte-header PCM file of the signal.
Bytes wavOf(const zrtest::Signal& s) {
    Bytes data;
    for (int32_t v : s.samples) {
        if (s.bits == 8)
            data.push_back((uint8_t)(v + 128));
        else
            put(data, (uint32_t)v, 2);
    }
    const int align = s.channels * s.bits / 8;
    Bytes b;
    put(b, "RIFF");
    put(b, (uint32_t)(36 + data.size()), 4);
    put(b, "WAVEfmt ");
    put(b, 16, 4);
    put(b, 1, 2);
    put(b, (uint32_t)s.channels, 2);
    put(b, 44100, 4);
    put(b, 44100u * (uint32_t)align, 4);
    put(b, (uint32_t)align, 2);
    put(b, (uint32_t)s.bits, 2);
    put(b, "data");
    put(b, (uint32_t)data.size(), 4);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

bool save(const std::string& path, const Bytes& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write((const char*)bytes.data(), (std::streamsize)bytes.size());
    return (bool)f;
}

Bytes load(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Packs the file at in into out with the codec of level; false on an error.
bool pack(const std::string& in, const std::string& out, int level, zr::LpcPrecision precision) {
    zr::Stream* src = zr::openStream(in.c_str(), zr::StreamMode::read, zr::Crc::on,
                                     zr::kStreamBufferSize);
    zr::Stream* arc = zr::openStream(out.c_str(), zr::StreamMode::write, zr::Crc::off,
                                     zr::kStreamBufferSize);
    bool ok = src && arc && zr::isPcmWav(*src) && zr::seekStream(*src, 0, 0) == 0;
    if (ok) {
        src->progressStep = 0xFFFFFFFFu;
        zr::EncodeOptions options;
        options.precision = precision;
        try {
            if (level == 1)
                zr::difEncode(*src, *arc);
            else if (level <= 4)
                zr::lpEncode(*src, *arc, level == 2 ? 2 : level == 3 ? 4 : 10, options);
            else
                zr::elpEncode(*src, *arc, options);
        } catch (const zr::CodecError& e) {
            std::fprintf(stderr, "encoder fault %d\n", (int)e.fault);
            ok = false;
        }
    }
    if (arc && !zr::closeStream(*arc)) ok = false;
    zr::freeStream(arc);
    zr::freeStream(src);
    return ok;
}

bool unpack(const std::string& in, const std::string& out, int level, size_t originalSize) {
    zr::Stream* arc = zr::openStream(in.c_str(), zr::StreamMode::read, zr::Crc::off,
                                     zr::kStreamBufferSize);
    zr::Stream* dst = zr::openStream(out.c_str(), zr::StreamMode::write, zr::Crc::on,
                                     zr::kStreamBufferSize);
    bool ok = arc && dst;
    if (ok) {
        // What the entry header would give the decoder.
        arc->originalSize = (uint32_t)originalSize;
        arc->packedSize = (uint32_t)load(in).size();
        arc->progressStep = 0xFFFFFFFFu;
        try {
            if (level == 1)
                zr::difDecode(*arc, *dst);
            else if (level <= 4)
                zr::lpDecode(*arc, *dst);
            else
                zr::elpDecode(*arc, *dst);
        } catch (const zr::CodecError& e) {
            std::fprintf(stderr, "decoder fault %d\n", (int)e.fault);
            ok = false;
        }
    }
    if (dst && !zr::closeStream(*dst)) ok = false;
    zr::freeStream(dst);
    zr::freeStream(arc);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    _fmode = _O_BINARY;  // the streams open their files with the C runtime for now
#endif
    std::string dir, wavFrom;
    int more = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--more") == 0 && i + 1 < argc) {
            more = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--wav-from") == 0 && i + 1 < argc) {
            wavFrom = argv[++i];
        } else if (std::strcmp(argv[i], "--x87-53") == 0) {
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
            unsigned short cw;
            __asm__ volatile("fnstcw %0" : "=m"(cw));
            cw = (unsigned short)((cw & ~0x0300) | 0x0200);
            __asm__ volatile("fldcw %0" : : "m"(cw));
#endif
        } else {
            dir = argv[i];
        }
    }
    if (dir.empty()) {
        std::fprintf(stderr, "usage: codec_digest [--x87-53] [--more N] [--wav-from DIR] DIRECTORY\n");
        return 2;
    }
    zr::setProgressSink(ignoreMark, nullptr);
    std::printf("x87 %d\n", zr::platform::extendedPrecisionBits());
    std::vector<zrtest::Signal> set = zrtest::syntheticSet();
    // Files on which the two precisions part.
    set.push_back({"music16_seed8", 16, 1, zrtest::music(570 * 10, 1, 16, 8)});
    set.push_back({"music8_seed39", 8, 1, zrtest::music(570 * 10, 1, 8, 39)});
    set.push_back({"music16_seed38", 16, 1, zrtest::music(570 * 10, 1, 16, 38)});
    for (int k = 0; k < more; ++k) {
        const int bits = k % 3 == 2 ? 8 : 16, channels = 1 + k % 2;
        set.push_back({"music_more" + std::to_string(k), bits, channels,
                       zrtest::music(570 * 8, channels, bits, 1000 + (uint32_t)k)});
    }
    int failures = 0;
    int index = 0;
    for (const zrtest::Signal& s : set) {
        char base[16];
        std::snprintf(base, sizeof base, "S%03d", index++);
        Bytes wav = wavOf(s);
        if (!wavFrom.empty()) {
            const Bytes given = load(wavFrom + "/" + base + ".WAV");
            if (given != wav)
                std::fprintf(stderr, "%s (%s): generated here differently\n", base, s.name.c_str());
            wav = given;
        }
        const std::string wavPath = dir + "/" + base + ".WAV";
        if (!save(wavPath, wav)) {
            std::fprintf(stderr, "cannot write %s\n", wavPath.c_str());
            return 1;
        }
        for (int level = 1; level <= 5; ++level) {
            for (const char* build : {"zr32", "zr16"}) {
                const zr::LpcPrecision precision = build[2] == '1' ? zr::LpcPrecision::Single
                                                                   : zr::LpcPrecision::Extended;
                const std::string packed = dir + "/" + base + "." + std::to_string(level) + "." + build;
                const std::string back = dir + "/back.wav";
                const bool ok = pack(wavPath, packed, level, precision) &&
                                unpack(packed, back, level, wav.size()) && load(back) == wav;
                if (!ok) {
                    std::fprintf(stderr, "%s (%s) level %d %s: no round trip\n", base, s.name.c_str(),
                                 level, build);
                    ++failures;
                }
                std::printf("%s %s %d %s %zu\n", base, s.name.c_str(), level, build,
                            load(packed).size());
            }
        }
    }
    std::remove((dir + "/back.wav").c_str());
    return failures ? 1 : 0;
}
