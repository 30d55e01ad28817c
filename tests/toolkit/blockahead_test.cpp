// Blocks analysed ahead by helper threads: the LP and ELP encoders write the
// bytes and marks of a one-thread run whoever analyses the blocks, also where
// the history guessed for a block was wrong, and failures end the run as
// they do on one thread.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "elp/elp.h"
#include "format/codec_error.h"
#include "lp/lp.h"
#include "support/faults.h"
#include "support/signals.h"
#include "stream/stream.h"
#include "stream/progress_marks.h"
#include "stream/faults.h"
#include "toolkit/blockahead.h"
#include "toolkit/lpc.h"
#include "toolkit/sharedwork.h"
#include "support/wav.h"

namespace {

// Threads that serve the offered work, as idle workers of the driver do.
struct HelperThreads {
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    explicit HelperThreads(int n) {
        for (int i = 0; i < n; ++i)
            threads.emplace_back([this] { zr::serveSharedWork([this] { return done.load(); }); });
    }
    ~HelperThreads() {
        done.store(true);
        zr::wakeHelpers();
        for (std::thread& t : threads) t.join();
    }
};

struct StreamFree {
    void operator()(zr::Stream* s) const { zr::freeStream(s); }
};
using StreamPtr = std::unique_ptr<zr::Stream, StreamFree>;

// The marks of a run; a stop raised from the sink at mark stopAt, as the
// driver's parallel add raises one when it abandons a file.
struct Marks {
    std::string text;
    size_t stopAt = 0;
};

void collect(void* context, char mark) {
    Marks& m = *static_cast<Marks*>(context);
    m.text.push_back(mark);
    if (m.text.size() == m.stopAt) throw std::runtime_error("stop");
}

struct Packed {
    zrtest::Bytes data;
    std::string marks;
    std::string error;
    bool operator==(const Packed& o) const {
        return data == o.data && marks == o.marks && error == o.error;
    }
};

// Packs a WAV file at level 2..5 with the given number of helpers.
Packed pack(const zrtest::Bytes& wav, int bits, int channels, int level, int helpers,
            uint64_t failAfter = 0, size_t stopAtMark = 0,
            zr::LpcPrecision precision = zr::LpcPrecision::Extended) {
    zrtest::TempDir dir;
    zrtest::writeFile(dir.file("in.wav"), wav);
    StreamPtr src(zr::openStream(dir.file("in.wav").c_str(), zr::StreamMode::read, zr::Crc::on,
                                 zr::kStreamBufferSize));
    StreamPtr arc(zr::openStream(dir.file("out.zr").c_str(), zr::StreamMode::write, zr::Crc::off,
                                 zr::kStreamBufferSize));
    EXPECT_TRUE(src && arc);
    src->sampleWidth = bits / 8;
    src->channels = channels;
    src->progressStep = 1000;
    Packed p;
    Marks marks;
    marks.stopAt = stopAtMark;
    {
        HelperThreads threads(helpers);
        zr::EncodeOptions options;
        options.precision = precision;
        options.helpers = helpers;
        zr::setProgressSink(collect, &marks);
        zr::failWritesAfter(failAfter);
        try {
            if (level == 5)
                zr::elpEncode(*src, *arc, options);
            else
                zr::lpEncode(*src, *arc, level == 2 ? 2 : level == 3 ? 4 : 10, options);
        } catch (const zr::CodecError& e) {
            p.error = zrtest::faultName(e.fault);
        } catch (const std::runtime_error& e) {
            p.error = e.what();
        }
        zr::failWritesAfter(0);
        zr::setProgressSink(nullptr, nullptr);
    }
    zr::closeStream(*arc);
    p.marks = marks.text;
    p.data = zrtest::readFile(dir.file("out.zr"));
    return p;
}

struct Input {
    const char* name;
    int bits, channels;
    std::vector<int32_t> samples;
};

std::vector<Input> inputs() {
    std::vector<Input> in;
    in.push_back({"flipping stereo", 16, 2, zrtest::flippingStereo(40)});
    in.push_back({"music stereo", 16, 2, zrtest::music(570 * 30 + 123, 2, 16, 3)});
    in.push_back({"8-bit mono", 8, 1, zrtest::music(570 * 25 + 1, 1, 8, 4)});
    std::vector<int32_t> mixed = zrtest::music(570 * 6, 2, 16, 5);
    const std::vector<int32_t> quiet = zrtest::silence(570 * 3 + 10, 2);
    mixed.insert(mixed.end(), quiet.begin(), quiet.end());
    const std::vector<int32_t> steady = zrtest::constant(570 * 2, 2, 1234);
    mixed.insert(mixed.end(), steady.begin(), steady.end());
    const std::vector<int32_t> shifted = zrtest::wasted(zrtest::music(570 * 8, 2, 16, 6), 16, 3);
    mixed.insert(mixed.end(), shifted.begin(), shifted.end());
    in.push_back({"silence, constants, wasted bits", 16, 2, mixed});
    in.push_back({"shorter than a block", 16, 2, zrtest::music(300, 2, 16, 10)});
    return in;
}

zrtest::Bytes wavOf(const Input& in) {
    zrtest::WavShape shape;
    shape.bitsPerSample = in.bits;
    shape.channels = in.channels;
    return zrtest::makeWav(shape, in.samples);
}

TEST(BlockAhead, HelpersGiveTheBytesAndMarksOfOneThread) {
    for (zr::LpcPrecision precision : {zr::LpcPrecision::Extended, zr::LpcPrecision::Single}) {
        for (const Input& in : inputs()) {
            const zrtest::Bytes wav = wavOf(in);
            for (int level = 2; level <= 5; ++level) {
                const Packed alone = pack(wav, in.bits, in.channels, level, 0, 0, 0, precision);
                ASSERT_EQ(alone.error, "");
                ASSERT_GT(alone.marks.size(), 1u);
                for (int helpers : {1, 3, 7}) {
                    const Packed helped = pack(wav, in.bits, in.channels, level, helpers, 0, 0,
                                               precision);
                    EXPECT_TRUE(helped == alone)
                        << in.name << ", level " << level << ", " << helpers << " helpers";
                }
            }
        }
    }
}

TEST(BlockAhead, AWrongGuessOfTheHistoryIsAnalysedAgain) {
    // Every block's guess wrong, whoever plans it: the bytes of a plain run
    // still, across pieces of blocks and with a short last block.
    Input in{"flipping stereo", 16, 2, zrtest::flippingStereo(37)};
    in.samples.resize(in.samples.size() + 2 * 100, 77);
    const zrtest::Bytes wav = wavOf(in);
    for (int level : {2, 5}) {
        const Packed alone = pack(wav, 16, 2, level, 0);
        for (int helpers : {0, 3}) {
            zr::guessHistoriesWrong(true);
            const uint64_t before = zr::aheadReplans();
            const Packed helped = pack(wav, 16, 2, level, helpers);
            const uint64_t replans = zr::aheadReplans() - before;
            zr::guessHistoriesWrong(false);
            EXPECT_EQ(replans, 38u) << "level " << level << ", " << helpers << " helpers";
            EXPECT_TRUE(helped == alone) << "level " << level << ", " << helpers << " helpers";
        }
    }
}

TEST(BlockAhead, FailuresEndTheRunAsOnOneThread) {
    const Input in{"music stereo", 16, 2, zrtest::music(570 * 200, 2, 16, 11)};
    const zrtest::Bytes wav = wavOf(in);
    for (int level : {3, 5}) {
        // A write that fails (the archive's buffer is written out every
        // 64000 bytes), and a stop raised from the progress sink.
        for (uint64_t failAfter : {1, 3}) {
            const Packed alone = pack(wav, 16, 2, level, 0, failAfter);
            const Packed helped = pack(wav, 16, 2, level, 5, failAfter);
            EXPECT_EQ(alone.error, "diskWrite");
            EXPECT_TRUE(helped == alone) << "level " << level << ", failing after " << failAfter;
        }
        for (size_t stopAt : {1, 7}) {
            const Packed alone = pack(wav, 16, 2, level, 0, 0, stopAt);
            const Packed helped = pack(wav, 16, 2, level, 5, 0, stopAt);
            EXPECT_EQ(alone.error, "stop");
            EXPECT_EQ(helped.error, "stop");
            EXPECT_EQ(helped.marks, alone.marks);
        }
        // The helpers are free again: a whole run still gives one thread's bytes.
        EXPECT_TRUE(pack(wav, 16, 2, level, 5) == pack(wav, 16, 2, level, 0));
    }
}

}  // namespace
