// The registry of offered work and the helpers' loop.
#include "toolkit/sharedwork.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace zr {

namespace {

struct Registry {
    std::mutex lock;
    std::condition_variable changed;    // pieces added, an offer gone, or a wake-up
    std::condition_variable released;   // a helper left runOne
    std::vector<SharedWork*> offers;    // in the order they were made
};

Registry& registry() {
    static Registry r;
    return r;
}

std::atomic<int> gCapacity{0};

}  // namespace

void offerWork(SharedWork& work) {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    r.offers.push_back(&work);
}

void withdrawWork(SharedWork& work) {
    Registry& r = registry();
    std::unique_lock<std::mutex> hold(r.lock);
    r.offers.erase(std::remove(r.offers.begin(), r.offers.end(), &work), r.offers.end());
    r.released.wait(hold, [&] { return work.users == 0; });
}

void changeAvailable(SharedWork& work, int delta) {
    work.available.fetch_add(delta, std::memory_order_relaxed);
    if (delta <= 0) return;
    Registry& r = registry();
    // Taking the lock orders this against a helper that has just found
    // nothing and is about to wait. One helper per piece: waking them all
    // for every block costs more than the block.
    { std::lock_guard<std::mutex> hold(r.lock); }
    for (int k = 0; k < delta; ++k) r.changed.notify_one();
}

void setHelperCapacity(int threads) { gCapacity.store(threads > 0 ? threads : 0); }

int helperCapacity() { return gCapacity.load(std::memory_order_relaxed); }

void serveSharedWork(const std::function<bool()>& done) {
    Registry& r = registry();
    std::unique_lock<std::mutex> hold(r.lock);
    for (;;) {
        SharedWork* pick = nullptr;
        r.changed.wait(hold, [&] {
            if (done()) return true;
            for (SharedWork* w : r.offers)
                if (w->available.load(std::memory_order_relaxed) > 0) {
                    pick = w;
                    return true;
                }
            return false;
        });
        if (!pick) return;
        ++pick->users;
        hold.unlock();
        pick->runOne(pick->context);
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
