// The worker pool: a batch of items run on worker threads whose results the
// calling thread takes in order, so that what it does with them is what a
// one-core run does.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace zr::parallel {

// The workers a run may use: the CPUs in the process's affinity mask (so
// `taskset -c 0` gives 1), at most kMaxWorkers; 1 when the mask cannot be
// read.
constexpr int kMaxWorkers = 64;
int workerCount();

// One batch of items 0..n-1 for runOrdered.
struct OrderedWork {
    // Calling thread, just before item i is handed to a worker (in order).
    std::function<void(size_t i)> prepare;
    // A worker thread, with the interrupt signals blocked. Must not throw.
    // stop turns true when the batch is being abandoned; long work should
    // look at it now and then and give up.
    std::function<void(size_t i, const std::atomic<bool>& stop)> work;
    // Calling thread, in order 0..n-1, each once its work has finished.
    // Returning false ends the batch there.
    std::function<bool(size_t i)> commit;
    // Optional: what item i costs (a file's size). A free worker takes the
    // costliest item handed out (the earliest of equals), so that a long
    // item starts early instead of holding up the end.
    std::function<uint64_t(size_t i)> cost;
};

// How far ahead of the commits items are handed out: always at least
// minAhead (>= 1) items, more while their costs together stay within
// costBudget, never more than maxAhead.
struct LookAhead {
    size_t minAhead = 1;
    size_t maxAhead = 1;
    uint64_t costBudget = 0;
};

// Runs the batch on up to `workers` threads and returns how many items were
// committed: n, or the index of the item whose commit returned false.
// Before it returns or lets an exception of prepare or commit pass, every
// worker has been stopped and joined, and no work runs any more. 0 without
// any commit when no thread could be started.
size_t runOrdered(size_t n, int workers, const LookAhead& ahead, const OrderedWork& batch);

}  // namespace zr::parallel
