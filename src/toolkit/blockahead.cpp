// The read-ahead ring of blocks, its planning by helpers, and the in-order
// writer that checks each block's history before writing it.
#include "toolkit/blockahead.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "stream/bits.h"
#include "toolkit/sharedwork.h"

namespace zr {

namespace {

constexpr int kSlotValues = kAheadMaxHistory + kAheadBlockFrames;
constexpr int kMaxWindow = 64;

std::atomic<uint64_t> gReplans{0};

// Wasted low bits of v[0..n-1] as wastedBits counts them (32: all zero),
// without shifting.
int shiftOf(const int32_t* v, int n) {
    uint32_t any = 0;
    for (int i = 0; i < n; ++i) any |= (uint32_t)v[i];
    return any == 0 ? 32 : __builtin_ctz(any);
}

// tail[0..history-1] becomes the last history values of tail followed by
// v[0..n-1], each v shifted right by shift where 1..31 (as coding leaves it).
void roll(int32_t* tail, int history, const int32_t* v, int n, int shift) {
    if (history == 0) return;
    const int keep = n >= history ? 0 : history - n;
    if (keep > 0) std::memmove(tail, tail + (history - keep), sizeof(int32_t) * (size_t)keep);
    const int32_t* from = v + (n - (history - keep));
    const int t = shift >= 1 && shift <= 31 ? shift : 0;
    for (int i = 0; i < history - keep; ++i) tail[keep + i] = from[i] >> t;
}

struct Slot {
    enum State : uint8_t { Free, Waiting, Planning, Planned };
    State state = Free;
    int n = 0;
    int shift[3] = {};
    int32_t values[3][kSlotValues];
    unsigned char* plans = nullptr;
};

struct Ahead {
    const AheadCodec& codec;
    void* state;
    Stream& source;
    const int channels;
    const int history;
    const unsigned fullMask;
    std::vector<Slot> slots;  // block b lives in slots[b % size]
    std::unique_ptr<unsigned char[]> planMemory;

    std::mutex lock;
    std::condition_variable planned;
    uint64_t nextRead = 0, nextWrite = 0;  // under lock while helpers may look

    bool ended = false;
    int frameCount = kAheadBlockFrames;
    // The history the next block read is given, and the true one of the
    // next block written.
    int32_t readTail[3][kAheadMaxHistory] = {};
    int32_t trueTail[3][kAheadMaxHistory] = {};
    int lastChoice = 1;  // the second channel the latest written block coded

    SharedWork offer;
    bool offered = false;

    Ahead(Stream& src, const AheadCodec& c, void* st, int window)
        : codec(c),
          state(st),
          source(src),
          channels(src.channels == 2 ? 2 : 1),
          history(c.history),
          fullMask(src.channels == 2 ? 7u : 1u) {
        slots.resize((size_t)window);
        const size_t stride = (c.planBytes + 63) & ~(size_t)63;
        planMemory.reset(new (std::nothrow) unsigned char[stride * (size_t)window + 64]);
        if (!planMemory) return;
        unsigned char* base = planMemory.get();
        base += (64 - (reinterpret_cast<uintptr_t>(base) & 63)) & 63;
        for (int i = 0; i < window; ++i) slots[(size_t)i].plans = base + stride * (size_t)i;
    }
    ~Ahead() {
        if (offered) withdrawWork(offer);
    }

    Slot& slotOf(uint64_t block) { return slots[(size_t)(block % slots.size())]; }

    AheadBlock view(const Slot& s) const {
        AheadBlock b;
        b.n = s.n;
        b.channels = channels;
        for (int k = 0; k < 3; ++k) b.signal[k] = s.values[k] + kAheadMaxHistory;
        return b;
    }

    void plan(Slot& s, unsigned mask) { codec.plan(codec.settings, view(s), mask, s.plans); }

    // Under lock: the earliest block read and not yet taken, or null.
    Slot* firstWaiting() {
        for (uint64_t b = nextWrite; b < nextRead; ++b)
            if (slotOf(b).state == Slot::Waiting) return &slotOf(b);
        return nullptr;
    }

    // Takes a waiting block (lock held on entry and exit), plans it unlocked.
    void planTaken(Slot& s, std::unique_lock<std::mutex>& hold) {
        s.state = Slot::Planning;
        hold.unlock();
        if (offered) changeAvailable(offer, -1);
        plan(s, fullMask);
        hold.lock();
        s.state = Slot::Planned;
    }

    static bool helpOne(void* context) {
        Ahead& a = *static_cast<Ahead*>(context);
        std::unique_lock<std::mutex> hold(a.lock);
        Slot* s = a.firstWaiting();
        if (!s) return false;
        a.planTaken(*s, hold);
        hold.unlock();
        a.planned.notify_all();
        return true;
    }

    // Reads the next block into its slot. False at the end of the data.
    bool readOne() {
        if (nextRead > 0) {
            // The previous block's share of the history: left as coded, the
            // second channels as the latest choice suggests.
            const Slot& prev = slotOf(nextRead - 1);
            roll(readTail[0], history, prev.values[0] + kAheadMaxHistory, prev.n, prev.shift[0]);
            if (channels == 2)
                for (int k = 1; k <= 2; ++k)
                    roll(readTail[k], history, prev.values[k] + kAheadMaxHistory, prev.n,
                         k == lastChoice ? prev.shift[k] : 0);
        }
        Slot& s = slotOf(nextRead);
        int32_t* const ch[2] = {s.values[0] + kAheadMaxHistory, s.values[1] + kAheadMaxHistory};
        const int n = readFrames(source, ch, frameCount);
        if (n <= 0) return false;
        frameCount = n;
        s.n = n;
        if (channels == 2) {
            int32_t* side = s.values[2] + kAheadMaxHistory;
            for (int i = 0; i < n; ++i) side[i] = (int32_t)((uint32_t)ch[1][i] - (uint32_t)ch[0][i]);
        }
        for (int k = 0; k < (channels == 2 ? 3 : 1); ++k) {
            std::memcpy(s.values[k] + kAheadMaxHistory - history, readTail[k],
                        sizeof(int32_t) * (size_t)history);
            s.shift[k] = shiftOf(s.values[k] + kAheadMaxHistory, n);
        }
        {
            std::lock_guard<std::mutex> hold(lock);
            s.state = Slot::Waiting;
            ++nextRead;
        }
        if (offered) changeAvailable(offer, 1);
        return true;
    }

    void fill() {
        while (!ended && nextRead - nextWrite < slots.size())
            if (!readOne()) ended = true;
    }

    // The block about to be written, planned (by whoever got to it).
    void awaitPlanned(Slot& s) {
        std::unique_lock<std::mutex> hold(lock);
        while (s.state != Slot::Planned) {
            if (s.state == Slot::Waiting) {
                planTaken(s, hold);
                break;
            }
            // A helper is planning it: plan a later block meanwhile.
            if (Slot* other = firstWaiting())
                planTaken(*other, hold);
            else
                planned.wait(hold);
        }
    }

    // Gives each signal whose guessed history differs from the true one the
    // true history and plans it again.
    void checkHistory(Slot& s) {
        unsigned redo = 0;
        for (int k = 0; k < (channels == 2 ? 3 : 1); ++k) {
            int32_t* h = s.values[k] + kAheadMaxHistory - history;
            if (std::memcmp(h, trueTail[k], sizeof(int32_t) * (size_t)history) != 0) {
                std::memcpy(h, trueTail[k], sizeof(int32_t) * (size_t)history);
                redo |= 1u << k;
            }
        }
        if (redo) {
            gReplans.fetch_add(1, std::memory_order_relaxed);
            plan(s, redo);
        }
    }

    void writeOne(Slot& s) {
        const int choice = codec.write(state, view(s), s.plans);
        roll(trueTail[0], history, s.values[0] + kAheadMaxHistory, s.n, s.shift[0]);
        if (channels == 2) {
            for (int k = 1; k <= 2; ++k)
                roll(trueTail[k], history, s.values[k] + kAheadMaxHistory, s.n,
                     k == choice ? s.shift[k] : 0);
            lastChoice = choice;
        }
    }

    void run() {
        const uint32_t frameBytes = (uint32_t)(source.sampleWidth * source.channels);
        uint64_t progress = tellStream(source);
        if (slots.size() > 1) {
            offer.runOne = &Ahead::helpOne;
            offer.context = this;
            offerWork(offer);
            offered = true;
        }
        for (;;) {
            fill();
            if (nextWrite == nextRead) break;
            Slot& s = slotOf(nextWrite);
            awaitPlanned(s);
            checkHistory(s);
            writeOne(s);
            {
                std::lock_guard<std::mutex> hold(lock);
                s.state = Slot::Free;
                ++nextWrite;
            }
            progress += (uint64_t)s.n * frameBytes;
            if (progress >= source.progressStep) {
                progress -= source.progressStep;
                emitProgress('o');
            }
        }
    }
};

}  // namespace

int encodeAhead(Stream& source, const AheadCodec& codec, void* state) {
    const int helpers = helperCapacity();
    const int window = helpers <= 0 ? 1 : std::min(kMaxWindow, 3 * (helpers + 1) + 1);
    std::unique_ptr<Ahead> ahead;
    try {
        ahead.reset(new Ahead(source, codec, state, window));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (!ahead->planMemory) return 0;
    ahead->run();
    return 1;
}

uint64_t aheadReplans() { return gReplans.load(std::memory_order_relaxed); }

}  // namespace zr
