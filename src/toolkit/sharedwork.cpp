// The registry of offered work and the helpers' loop.
#include "toolkit/sharedwork.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/compiler.h"

namespace zr {

namespace {

struct Registry {
    std::mutex lock;
    // Pieces available over all offers, and helpers asleep: a helper that
    // finds nothing first looks again for a moment, so a new piece usually
    // reaches it without the cost of waking a sleeping thread.
    alignas(64) std::atomic<int> total{0};
    alignas(64) std::atomic<int> sleepers{0};
    // Helpers spinning for work: pieces up to their number need no wake-up,
    // whose cost would fall on the encoder offering them.
    alignas(64) std::atomic<int> looking{0};
    std::condition_variable changed;   // pieces added, an offer gone, or a wake-up
    std::condition_variable released;  // a helper left runOne
    std::vector<SharedWork*> offers;   // in the order they were made
};

// Never destroyed: a thread still serving when the process exits must not
// find its lock and condition variables gone.
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

}  // namespace

void offerWork(SharedWork& work) {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    r.offers.push_back(&work);
}

void withdrawWork(SharedWork& work) {
    Registry& r = registry();
    work.withdrawing.store(true);
    std::unique_lock<std::mutex> hold(r.lock);
    r.offers.erase(std::remove(r.offers.begin(), r.offers.end(), &work), r.offers.end());
    r.released.wait(hold, [&] { return work.users == 0; });
    // Pieces left untaken (the encoder stopped early) are no one's now.
    r.total.fetch_sub(work.available.exchange(0));
}

void changeAvailable(SharedWork& work, int delta) {
    Registry& r = registry();
    work.available.fetch_add(delta);
    r.total.fetch_add(delta);
    // A helper going to sleep counts itself before it looks a last time, so
    // either it sees these pieces or this sees it asleep.
    if (delta <= 0 || r.sleepers.load() == 0) return;
    // A helper that stops looking looks a last time before it sleeps, and
    // one serving this offer wakes another when it finds more pieces than
    // helpers looking for them.
    if (r.looking.load() >= r.total.load() || work.users.load() > 0) return;
    // The lock orders this after its last look. One helper per call (a call
    // offers a piece): waking them all for every block costs more than the
    // block.
    { std::lock_guard<std::mutex> hold(r.lock); }
    r.changed.notify_one();
}

namespace {

// Spins until ready() or for about 100 microseconds; returns ready().
template <class Ready>
bool spinUntil(Ready ready) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(100);
    for (int k = 0;; ++k) {
        if (ready()) return true;
        cpuRelax();
        if ((k & 63) == 63 && std::chrono::steady_clock::now() >= until) return ready();
    }
}

}  // namespace

void serveSharedWork(const std::function<bool()>& done) {
    Registry& r = registry();
    // Spins as spinUntil, counted among the helpers looking.
    auto look = [&](auto ready) {
        r.looking.fetch_add(1);
        const bool found = spinUntil(ready);
        r.looking.fetch_sub(1);
        return found;
    };
    for (;;) {
        look([&] { return r.total.load(std::memory_order_relaxed) > 0 || done(); });
        std::unique_lock<std::mutex> hold(r.lock);
        SharedWork* pick = nullptr;
        auto ready = [&] {
            if (done()) return true;
            for (SharedWork* w : r.offers)
                if (w->available.load() > 0) {
                    pick = w;
                    return true;
                }
            return false;
        };
        if (!ready()) {
            r.sleepers.fetch_add(1);
            while (!ready()) r.changed.wait(hold);
            r.sleepers.fetch_sub(1);
        }
        if (!pick) return;
        ++pick->users;
        hold.unlock();
        // Stay with this offer while it keeps having pieces: the registry's
        // lock is for finding work, not for every piece.
        for (;;) {
            if (done() || pick->withdrawing.load()) break;
            // More pieces than the one about to be taken and no one looking
            // for them: wake a sleeping helper here rather than leave it to
            // the encoder.
            if (r.sleepers.load() > 0 && r.total.load() - 1 > r.looking.load()) {
                { std::lock_guard<std::mutex> wake(r.lock); }
                r.changed.notify_one();
            }
            if (pick->runOne(pick->context)) continue;
            if (!look([&] {
                    return pick->available.load(std::memory_order_relaxed) > 0 || done() ||
                           pick->withdrawing.load(std::memory_order_relaxed);
                }))
                break;
        }
        hold.lock();
        if (--pick->users == 0) r.released.notify_all();
    }
}

void wakeHelpers() {
    Registry& r = registry();
    { std::lock_guard<std::mutex> hold(r.lock); }
    r.changed.notify_all();
}

}  // namespace zr
