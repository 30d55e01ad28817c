// The worker pool with in-order commits.
#include "driver/pool.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "driver/recovery.h"
#include "platform/platform.h"
#include "toolkit/sharedwork.h"

namespace zr::parallel {

namespace {

// The pool of one runOrdered call: the items handed out and not yet
// started, of which a free worker takes the costliest. A worker with no item
// to take helps the codecs of the files being packed (shared work) until an
// item is handed out or the pool closes.
struct Pool {
    std::mutex lock;
    std::condition_variable itemDone;
    std::vector<size_t> waiting;
    std::vector<uint64_t> costs;
    std::vector<char> done;
    bool closing = false;
    std::atomic<bool> stop{false};
    std::atomic<size_t> queued{0};  // waiting.size(), for the idle workers' test
    std::vector<std::thread> threads;
    const OrderedWork& batch;

    Pool(size_t n, const OrderedWork& b) : costs(n, 0), done(n, 0), batch(b) {}
    ~Pool() { shutDown(); }

    // Under the lock, waiting not empty.
    size_t takeCostliest() {
        size_t best = 0;
        for (size_t k = 1; k < waiting.size(); ++k) {
            const size_t a = waiting[k], b = waiting[best];
            if (costs[a] > costs[b] || (costs[a] == costs[b] && a < b)) best = k;
        }
        const size_t i = waiting[best];
        waiting[best] = waiting.back();
        waiting.pop_back();
        queued.store(waiting.size());
        return i;
    }

    void workerLoop() {
        for (;;) {
            size_t i;
            {
                std::unique_lock<std::mutex> hold(lock);
                if (closing) return;
                if (waiting.empty()) {
                    hold.unlock();
                    serveSharedWork(
                        [this] { return stop.load(std::memory_order_relaxed) || queued.load() > 0; });
                    continue;
                }
                i = takeCostliest();
            }
            try {
                batch.work(i, stop);
            } catch (...) {
                // work must not throw; if it does, its result says so itself.
            }
            {
                std::lock_guard<std::mutex> hold(lock);
                done[i] = 1;
            }
            itemDone.notify_all();
        }
    }

    // Starts the threads with the interrupt signals blocked (they inherit the
    // mask), so the handler always runs on the calling thread.
    void start(int workers) {
        recovery::InterruptGuard guard;
        for (int w = 0; w < workers; ++w) {
            try {
                threads.emplace_back([this] { workerLoop(); });
            } catch (const std::system_error&) {
                break;  // fewer threads than asked for: they still do the work
            }
        }
    }

    void hand(size_t i, uint64_t cost) {
        {
            std::lock_guard<std::mutex> hold(lock);
            costs[i] = cost;
            waiting.push_back(i);
            queued.store(waiting.size());
        }
        wakeHelpers();
    }

    void waitFor(size_t i) {
        std::unique_lock<std::mutex> hold(lock);
        itemDone.wait(hold, [&] { return done[i] != 0; });
    }

    void shutDown() {
        {
            std::lock_guard<std::mutex> hold(lock);
            closing = true;
            waiting.clear();
            queued.store(0);
        }
        stop.store(true, std::memory_order_relaxed);
        wakeHelpers();
        for (std::thread& t : threads)
            if (t.joinable()) t.join();
        threads.clear();
    }
};

}  // namespace

int workerCount() {
    const int n = platform::availableProcessors();
    return n < kMaxWorkers ? n : kMaxWorkers;
}

size_t runOrdered(size_t n, int workers, const LookAhead& ahead, const OrderedWork& batch) {
    if (n == 0) return 0;
    const size_t minAhead = ahead.minAhead < 1 ? 1 : ahead.minAhead;
    const size_t maxAhead = ahead.maxAhead < minAhead ? minAhead : ahead.maxAhead;
    Pool pool(n, batch);
    pool.start(workers < 1 ? 1 : workers);
    if (pool.threads.empty()) return 0;
    size_t next = 0;
    uint64_t inFlight = 0;  // cost of the items handed out and not committed
    for (size_t i = 0; i < n; ++i) {
        while (next < n) {
            const uint64_t cost = batch.cost ? batch.cost(next) : 0;
            const size_t handedOut = next - i;
            if (handedOut >= maxAhead) break;
            if (handedOut >= minAhead && inFlight + cost > ahead.costBudget) break;
            if (batch.prepare) batch.prepare(next);
            pool.hand(next, cost);
            inFlight += cost;
            ++next;
        }
        pool.waitFor(i);
        inFlight -= pool.costs[i];
        if (!batch.commit(i)) {
            pool.shutDown();
            return i;
        }
    }
    pool.shutDown();
    return n;
}

}  // namespace zr::parallel
