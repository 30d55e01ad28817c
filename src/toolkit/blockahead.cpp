// The read-ahead ring of blocks, its planning by helpers, and the in-order
// writer that checks each block's history before writing it.
#include "toolkit/blockahead.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "stream/bits.h"
#include "stream/byteorder.h"
#include "stream/progress_marks.h"
#include "toolkit/sharedwork.h"
#include "platform/compiler.h"

namespace zr {

namespace {

constexpr int kSlotValues = kAheadMaxHistory + kAheadBlockFrames;
constexpr int kMaxWindow = 128;

std::atomic<uint64_t> gReplans{0};
std::atomic<bool> gWrongGuesses{false};

// Wasted low bits of v[0..n-1] as wastedBits counts them (32: all zero),
// without shifting.
int shiftOf(const int32_t* v, int n) {
    uint32_t any = 0;
    for (int i = 0; i < n; ++i) any |= (uint32_t)v[i];
    return any == 0 ? 32 : trailingZeros32(any);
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

// A block's place in the ring. Its state hands it between the threads: the
// writer fills a Free slot and makes it Waiting; whoever moves it from
// Waiting to Planning (one compare-and-swap) plans it and makes it Planned;
// the writer writes a Planned slot and frees it. The contents belong to
// whoever the state says.
//
// The writer only copies a block's bytes in; whoever plans it unpacks them
// and guesses its history from the block before (prev), whose slot stays
// untouched until this one is planned: the writer frees a slot only once
// the block after it has been written.
struct alignas(64) Slot {
    enum State : uint8_t { Free, Waiting, Planning, Planned };
    std::atomic<uint8_t> state{Free};
    // values and shift hold the unpacked block (set before it is planned).
    std::atomic<bool> unpacked{false};
    int n = 0;
    int shift[3] = {};
    const Slot* prev = nullptr;      // the block before, null for the first
    unsigned char* plans = nullptr;  // the codec's, 64-byte aligned in planStorage
    std::unique_ptr<unsigned char[]> planStorage;
    alignas(64) int32_t values[3][kSlotValues];
    alignas(64) uint8_t bytes[kAheadBlockFrames * 4];  // as read: up to 4 bytes a frame
};

// The signals of n frames of bytes into out[0..2] (right and side in
// stereo) and the wasted bits of each.
void unpackBlock(const uint8_t* bytes, int n, int sampleWidth, int channels, int32_t* const out[3],
                 int shift[3]) {
    if (channels == 2) {
        uint32_t any[3] = {0, 0, 0};
        int32_t* const l = out[0];
        int32_t* const r = out[1];
        int32_t* const side = out[2];
        if (sampleWidth == 2) {
            // Unpacking, the side signal and the three wasted-bits tests in one pass.
            for (int i = 0; i < n; ++i) {
                const uint32_t w = loadLe32(bytes + 4 * i);
                const uint32_t a = (uint32_t)((int32_t)(w << 16) >> 16),
                               b = (uint32_t)((int32_t)w >> 16);
                const uint32_t d = b - a;
                l[i] = (int32_t)a;
                r[i] = (int32_t)b;
                side[i] = (int32_t)d;
                any[0] |= a;
                any[1] |= b;
                any[2] |= d;
            }
        } else {
            int32_t* const ch[2] = {l, r};
            unpackFrames(bytes, n, sampleWidth, channels, ch);
            for (int i = 0; i < n; ++i) {
                const uint32_t a = (uint32_t)l[i], b = (uint32_t)r[i], d = b - a;
                side[i] = (int32_t)d;
                any[0] |= a;
                any[1] |= b;
                any[2] |= d;
            }
        }
        for (int k = 0; k < 3; ++k) shift[k] = any[k] == 0 ? 32 : trailingZeros32(any[k]);
    } else {
        int32_t* const ch[2] = {out[0], nullptr};
        unpackFrames(bytes, n, sampleWidth, channels, ch);
        shift[0] = shiftOf(out[0], n);
    }
}

struct Ahead {
    const AheadCodec& codec;
    void* state;
    Stream& source;
    const int channels;
    const int sampleWidth;
    const int history;
    const unsigned fullMask;
    // Slots are made as they are first needed, at most window + 1 of them
    // (the last block written is held for its successor's planner), and
    // reused from freeSlots (the latest freed first, its memory still warm).
    // Block b is in ring[b % window] from its reading to its writing.
    const size_t window;
    std::vector<std::unique_ptr<Slot>> owned;
    std::vector<Slot*> freeSlots;
    std::unique_ptr<std::atomic<Slot*>[]> ring;

    // What the threads share has cache lines of its own: a helper spinning
    // on one must not be disturbed by every change to the writer's own
    // fields.
    alignas(64) std::atomic<int> waiting{0};  // blocks read and not yet taken

    // Blocks read and written; only the writer changes them, helpers read
    // them to know where to look.
    alignas(64) std::atomic<uint64_t> nextRead{0}, nextWrite{0};
    // The second channel the latest written block coded: planners guess
    // that the blocks they plan follow it.
    std::atomic<int> lastChoice{1};

    // The writer sleeps here when a helper still plans the block it needs.
    alignas(64) std::atomic<bool> writerWaiting{false};
    std::mutex lock;
    std::condition_variable planned;

    alignas(64) SharedWork offer;

    // The writer's own.
    alignas(64) bool ended = false;
    int frameCount = kAheadBlockFrames;
    Slot* lastRead = nullptr;  // the latest block read
    Slot* held = nullptr;      // the latest block written
    // The true history of the next block written.
    int32_t trueTail[3][kAheadMaxHistory] = {};
    bool offered = false;
    int piece = 1;        // blocks a helper takes at once
    int deepPieces = 2;   // pieces read ahead before the writer plans a later block
    int unannounced = 0;  // blocks read and not yet offered

    Ahead(Stream& src, const AheadCodec& c, void* st, int window, int blocksPerPiece, int helpers)
        : codec(c),
          state(st),
          source(src),
          channels(src.channels == 2 ? 2 : 1),
          sampleWidth(src.sampleWidth),
          history(c.history),
          fullMask(src.channels == 2 ? 7u : 1u),
          window((size_t)window),
          ring(new std::atomic<Slot*>[(size_t)window]),
          piece(blocksPerPiece),
          deepPieces(std::max(2, helpers + 1)) {
        for (size_t i = 0; i < this->window; ++i) ring[i].store(nullptr);
        owned.reserve(this->window + 1);
        freeSlots.reserve(this->window + 1);
    }

    // A free slot, made if there are fewer than window + 1; null when none
    // can be had.
    Slot* freeSlot() {
        if (!freeSlots.empty()) {
            Slot* s = freeSlots.back();
            freeSlots.pop_back();
            return s;
        }
        if (owned.size() > window) return nullptr;
        std::unique_ptr<Slot> s(new (std::nothrow) Slot);
        if (!s) return nullptr;
        s->planStorage.reset(new (std::nothrow) unsigned char[codec.planBytes + 64]);
        if (!s->planStorage) return nullptr;
        unsigned char* base = s->planStorage.get();
        s->plans = base + ((64 - (reinterpret_cast<uintptr_t>(base) & 63)) & 63);
        owned.push_back(std::move(s));
        return owned.back().get();
    }

    // Every helper is out of this stream's blocks once it returns.
    void release() {
        if (offered) withdrawWork(offer);
        offered = false;
    }

    Slot* slotOf(uint64_t block) const { return ring[(size_t)(block % window)].load(); }

    AheadBlock view(const Slot& s, bool record) const {
        AheadBlock b;
        b.record = record;
        b.n = s.n;
        b.channels = channels;
        for (int k = 0; k < 3; ++k) b.signal[k] = s.values[k] + kAheadMaxHistory;
        return b;
    }

    // Looks before it swaps, so that helpers scanning the ring only read the
    // states the writer keeps changing.
    bool take(Slot* s) {
        uint8_t expected = Slot::Waiting;
        if (!s || s->state.load(std::memory_order_relaxed) != Slot::Waiting ||
            !s->state.compare_exchange_strong(expected, Slot::Planning))
            return false;
        waiting.fetch_sub(1);
        return true;
    }

    // Unpacks a taken block and gives it its history: the true one when the
    // writer plans the block it is about to write, else the guess from the
    // block before, left as the latest stereo choice would leave it.
    void prepare(Slot& s, bool trueHistory) {
        const int signals = channels == 2 ? 3 : 1;
        int32_t* const out[3] = {s.values[0] + kAheadMaxHistory, s.values[1] + kAheadMaxHistory,
                                 s.values[2] + kAheadMaxHistory};
        unpackBlock(s.bytes, s.n, sampleWidth, channels, out, s.shift);
        s.unpacked.store(true, std::memory_order_release);
        if (history == 0) return;
        if (gWrongGuesses.load(std::memory_order_relaxed)) {
            for (int k = 0; k < signals; ++k)
                for (int i = 1; i <= history; ++i) out[k][-i] = i;
            return;
        }
        if (trueHistory || !s.prev) {
            // Only the writer reads trueTail; the first block's history is zeros.
            for (int k = 0; k < signals; ++k) {
                if (trueHistory)
                    std::memcpy(out[k] - history, trueTail[k], sizeof(int32_t) * (size_t)history);
                else
                    std::memset(out[k] - history, 0, sizeof(int32_t) * (size_t)history);
            }
            return;
        }
        const Slot& p = *s.prev;
        if (p.unpacked.load(std::memory_order_acquire)) {
            const int32_t* const from[3] = {p.values[0] + kAheadMaxHistory,
                                            p.values[1] + kAheadMaxHistory,
                                            p.values[2] + kAheadMaxHistory};
            rollGuess(s, p.n, from, p.shift);
            return;
        }
        // Its planner is still at it: unpack a copy.
        alignas(64) int32_t v[3][kAheadBlockFrames];
        int32_t* const to[3] = {v[0], v[1], v[2]};
        int shift[3];
        unpackBlock(p.bytes, p.n, sampleWidth, channels, to, shift);
        const int32_t* const from[3] = {v[0], v[1], v[2]};
        rollGuess(s, p.n, from, shift);
    }

    void rollGuess(Slot& s, int prevN, const int32_t* const from[3], const int shift[3]) {
        const int choice = lastChoice.load(std::memory_order_relaxed);
        for (int k = 0; k < (channels == 2 ? 3 : 1); ++k) {
            int32_t* h = s.values[k] + kAheadMaxHistory - history;
            // Older values than the block before are not at hand; a guess
            // that lacks them is found out like any other.
            std::memset(h, 0, sizeof(int32_t) * (size_t)history);
            roll(h, history, from[k], prevN, k == 0 || k == choice ? shift[k] : 0);
        }
    }

    // Plans a slot taken by this thread and hands it to the writer.
    void planTaken(Slot& s, bool record, bool trueHistory = false) {
        prepare(s, trueHistory);
        codec.plan(codec.settings, view(s, record), fullMask, s.plans);
        s.state.store(Slot::Planned);
        // The writer announces its sleep before its last look at the state.
        if (writerWaiting.load()) {
            { std::lock_guard<std::mutex> hold(lock); }
            planned.notify_one();
        }
    }

    // A helper takes up to a piece of consecutive waiting blocks, the
    // earliest first: a block alone can cost less than handing it over.
    static bool helpOne(void* context) {
        Ahead& a = *static_cast<Ahead*>(context);
        Slot* taken[kMaxWindow];
        int count = 0;
        const uint64_t from = a.nextWrite.load(), to = a.nextRead.load();
        for (uint64_t b = from; b < to && count < a.piece; ++b) {
            Slot* s = a.slotOf(b);
            if (a.take(s))
                taken[count++] = s;
            else if (count > 0)
                break;
        }
        if (count == 0) return false;
        changeAvailable(a.offer, -count);
        for (int i = 0; i < count; ++i) a.planTaken(*taken[i], true);
        return true;
    }

    // Reads the next block's bytes into the free slot s. False at the end
    // of the data.
    bool readOne(Slot& s) {
        const uint64_t b = nextRead.load(std::memory_order_relaxed);
        const int n = readFrameBytes(source, s.bytes, frameCount);
        if (n <= 0) return false;
        frameCount = n;
        s.n = n;
        s.prev = lastRead;
        s.unpacked.store(false, std::memory_order_relaxed);
        lastRead = &s;
        ring[(size_t)(b % window)].store(&s, std::memory_order_release);
        s.state.store(Slot::Waiting, std::memory_order_release);
        waiting.fetch_add(1);
        nextRead.store(b + 1, std::memory_order_release);
        ++unannounced;
        return true;
    }

    // Reads ahead, offering the blocks a piece at a time: up to window
    // blocks, but never more than the given number of pieces that no one
    // has taken, so that with every helper busy elsewhere the ring stays
    // short.
    void fill(int pieces = 2) {
        while (!ended) {
            const uint64_t inFlight = nextRead.load(std::memory_order_relaxed) -
                                      nextWrite.load(std::memory_order_relaxed);
            if (inFlight >= window) break;
            if (inFlight > 0 && waiting.load() >= pieces * piece) break;
            Slot* s = freeSlot();
            if (!s) break;  // no memory for more: go on with the blocks there are
            if (!readOne(*s)) {
                freeSlots.push_back(s);
                ended = true;
            }
            if (offered && (unannounced >= piece || (ended && unannounced > 0))) {
                changeAvailable(offer, unannounced);
                unannounced = 0;
            }
        }
    }

    // Waits up to micros for a helper to finish planning s; true when it has.
    static bool spinWhilePlanning(const Slot& s, int micros) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(micros);
        for (int k = 1; s.state.load(std::memory_order_relaxed) == Slot::Planning; ++k) {
            cpuRelax();
            if ((k & 31) == 0 && std::chrono::steady_clock::now() >= until) break;
        }
        return s.state.load() == Slot::Planned;
    }

    // The block about to be written, planned (by whoever got to it). While
    // a helper plans it, the writer waits a moment (for cheap blocks),
    // plans a later block, or, with none left to plan,
    // waits longer and then sleeps: a sleeping writer wakes late, and the
    // writer is what the others wait for.
    void awaitPlanned(Slot& s) {
        for (bool spun = false;; spun = true) {
            const uint8_t st = s.state.load();
            if (st == Slot::Planned) return;
            if (st == Slot::Waiting && take(&s)) {
                if (offered) changeAvailable(offer, -1);
                planTaken(s, false, true);
                return;
            }
            // Cheap blocks (many to a piece) are often that close to done;
            // the wait for a costly one is better spent analysing another.
            if (!spun && st == Slot::Planning && piece > 2) {
                spinWhilePlanning(s, 20);
                continue;
            }
            // About to be busy for a block's analysis: first enough blocks
            // read for every helper to have a piece meanwhile.
            fill(deepPieces);
            bool planned_other = false;
            const uint64_t to = nextRead.load(std::memory_order_relaxed);
            for (uint64_t b = nextWrite.load(std::memory_order_relaxed) + 1; b < to; ++b) {
                Slot* other = slotOf(b);
                if (take(other)) {
                    if (offered) changeAvailable(offer, -1);
                    planTaken(*other, true);
                    planned_other = true;
                    break;
                }
            }
            if (planned_other) continue;
            if (spinWhilePlanning(s, 1000)) return;
            std::unique_lock<std::mutex> hold(lock);
            writerWaiting.store(true);
            planned.wait(hold, [&] { return s.state.load() == Slot::Planned; });
            writerWaiting.store(false);
            return;
        }
    }

    // The next block, if planned already, is on its way to this core's
    // cache while this one is written: its history, its last values (for
    // the true history after it) and what the codec reads of its plans.
    void prefetchPlanned(const Slot& s) const {
        if (s.state.load(std::memory_order_relaxed) != Slot::Planned) return;
        const int signals = channels == 2 ? 3 : 1;
        for (int k = 0; k < signals; ++k) {
            const int32_t* v = s.values[k] + kAheadMaxHistory;
            for (int i = -history; i < 0; i += 16) ZR_PREFETCH(v + i);
            for (int i = std::max(0, s.n - history); i < s.n; i += 16) ZR_PREFETCH(v + i);
            ZR_PREFETCH(v + s.n - 1);
        }
        if (codec.prefetch) codec.prefetch(s.plans);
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
            codec.plan(codec.settings, view(s, false), redo, s.plans);
        }
    }

    void writeOne(Slot& s) {
        const int choice = codec.write(state, view(s, false), s.plans);
        roll(trueTail[0], history, s.values[0] + kAheadMaxHistory, s.n, s.shift[0]);
        if (channels == 2) {
            for (int k = 1; k <= 2; ++k)
                roll(trueTail[k], history, s.values[k] + kAheadMaxHistory, s.n,
                     k == choice ? s.shift[k] : 0);
            lastChoice.store(choice, std::memory_order_relaxed);
        }
    }

    void run() {
        const uint32_t frameBytes = (uint32_t)(source.sampleWidth * source.channels);
        uint64_t progress = tellStream(source);
        if (window > 1) {
            offer.runOne = &Ahead::helpOne;
            offer.context = this;
            offerWork(offer);
            offered = true;
        }
        for (;;) {
            fill();
            const uint64_t b = nextWrite.load(std::memory_order_relaxed);
            if (b == nextRead.load(std::memory_order_relaxed)) break;
            Slot& s = *slotOf(b);
            awaitPlanned(s);
            if (b + 1 < nextRead.load(std::memory_order_relaxed)) prefetchPlanned(*slotOf(b + 1));
            checkHistory(s);
            writeOne(s);
            // Release stores: nothing here pairs with a later load of another
            // variable, and a full fence would wait for the output just written.
            s.state.store(Slot::Free, std::memory_order_release);
            if (held) freeSlots.push_back(held);
            held = &s;
            nextWrite.store(b + 1, std::memory_order_release);
            progress += (uint64_t)s.n * frameBytes;
            if (progress >= source.progressStep) {
                progress -= source.progressStep;
                emitProgress('o');
            }
        }
    }
};

}  // namespace

bool encodeAhead(Stream& source, const AheadCodec& codec, void* state, int helpers) {
    const int piece = std::clamp(codec.blocksPerPiece, 1, kMaxWindow / 4);
    // Room for every helper to hold a piece and the next one to be waiting.
    const int window = helpers <= 0 ? 1 : std::min(kMaxWindow, piece * (2 * helpers + 2));
    std::unique_ptr<Ahead> ahead;
    try {
        ahead.reset(new Ahead(source, codec, state, window, piece, helpers));
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Two slots up front: without them nothing can be coded (the block
    // written last is held while the next one is read).
    Slot* first = ahead->freeSlot();
    Slot* second = first ? ahead->freeSlot() : nullptr;
    if (!second) return false;
    ahead->freeSlots.push_back(first);
    ahead->freeSlots.push_back(second);
    try {
        ahead->run();
    } catch (...) {
        ahead->release();
        throw;
    }
    ahead->release();
    return true;
}

uint64_t aheadReplans() { return gReplans.load(std::memory_order_relaxed); }

void guessHistoriesWrong(bool on) { gWrongGuesses.store(on); }

}  // namespace zr
