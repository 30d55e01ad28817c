// The worker pool with in-order commits, and the worker count it is given.
#include "driver/pool.h"
#include "platform/platform.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zr {
namespace {

using parallel::LookAhead;
using parallel::OrderedWork;
using parallel::runOrdered;

LookAhead fixedAhead(size_t items) {
    LookAhead a;
    a.minAhead = a.maxAhead = items;
    return a;
}

// A little work that takes a different time per item.
void spin(size_t i) {
    volatile uint64_t x = 0;
    for (size_t k = 0; k < (i * 7919) % 20000; ++k) x = x + k;
}

TEST(RunOrdered, CommitsEveryItemOnceInOrderWithinTheLookAhead) {
    constexpr size_t n = 300;
    std::vector<std::atomic<int>> worked(n);
    std::vector<size_t> committed;
    size_t prepared = 0, mostAhead = 0;
    OrderedWork batch;
    batch.prepare = [&](size_t i) {
        EXPECT_EQ(i, prepared);  // handed out in order
        ++prepared;
        mostAhead = std::max(mostAhead, prepared - committed.size());
    };
    batch.work = [&](size_t i, const std::atomic<bool>&) {
        spin(i);
        worked[i]++;
    };
    batch.commit = [&](size_t i) {
        EXPECT_EQ(worked[i].load(), 1) << i;
        committed.push_back(i);
        return true;
    };
    EXPECT_EQ(runOrdered(n, 5, fixedAhead(9), batch), n);
    ASSERT_EQ(committed.size(), n);
    for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(committed[i], i);
        EXPECT_EQ(worked[i].load(), 1);
    }
    EXPECT_EQ(mostAhead, 9u);
}

TEST(RunOrdered, TheCostBudgetBoundsTheLookAheadBeyondItsMinimum) {
    constexpr size_t n = 60;
    size_t prepared = 0, committed = 0, mostAhead = 0;
    OrderedWork batch;
    batch.cost = [](size_t i) { return (uint64_t)(i % 3 == 0 ? 10 : 1); };
    batch.prepare = [&](size_t) { mostAhead = std::max(mostAhead, ++prepared - committed); };
    batch.work = [](size_t i, const std::atomic<bool>&) { spin(i); };
    batch.commit = [&](size_t) {
        ++committed;
        return true;
    };
    LookAhead ahead;
    ahead.minAhead = 2;
    ahead.maxAhead = 50;
    ahead.costBudget = 14;  // 1 + 1 + 10 + 1 + 1 at most: five items
    EXPECT_EQ(runOrdered(n, 3, ahead, batch), n);
    EXPECT_EQ(mostAhead, 5u);

    // An item costlier than the budget still goes when it is within the minimum.
    prepared = committed = mostAhead = 0;
    batch.cost = [](size_t) { return (uint64_t)100; };
    EXPECT_EQ(runOrdered(n, 3, ahead, batch), n);
    EXPECT_EQ(mostAhead, 2u);
}

TEST(RunOrdered, AFreeWorkerTakesTheCostliestItemHandedOut) {
    // Item 0, the costliest, holds the one worker until the last item is
    // about to be handed out; the last is the cheapest, so it comes last
    // whenever it arrives.
    const std::vector<uint64_t> costs = {100, 9, 1, 9, 4, 3, 7, 0};
    std::mutex m;
    std::vector<size_t> started;
    std::atomic<bool> release{false};
    OrderedWork batch;
    batch.cost = [&](size_t i) { return costs[i]; };
    batch.prepare = [&](size_t i) {
        if (i + 1 == costs.size()) release = true;
    };
    batch.work = [&](size_t i, const std::atomic<bool>&) {
        {
            std::lock_guard<std::mutex> hold(m);
            started.push_back(i);
        }
        while (i == 0 && !release.load()) std::this_thread::yield();
    };
    batch.commit = [](size_t) { return true; };
    EXPECT_EQ(runOrdered(costs.size(), 1, fixedAhead(costs.size()), batch), costs.size());
    // Costliest first, the earlier of equals.
    EXPECT_EQ(started, (std::vector<size_t>{0, 1, 3, 6, 4, 5, 2, 7}));
}

TEST(RunOrdered, ACommitThatRefusesEndsTheBatchAndStopsRunningWork) {
    std::atomic<int> running{0}, started{0};
    OrderedWork batch;
    batch.work = [&](size_t i, const std::atomic<bool>& stop) {
        ++started;
        ++running;
        // Item 4 would never end on its own: only the stop ends it.
        while (i == 4 && !stop.load()) std::this_thread::yield();
        --running;
    };
    std::vector<size_t> committed;
    batch.commit = [&](size_t i) {
        committed.push_back(i);
        return i != 2;
    };
    EXPECT_EQ(runOrdered(100, 3, fixedAhead(6), batch), 2u);
    EXPECT_EQ(running.load(), 0);  // every worker joined
    EXPECT_LE(started.load(), 8);  // nothing beyond the look-ahead was started
    EXPECT_EQ(committed, (std::vector<size_t>{0, 1, 2}));
}

TEST(RunOrdered, AnExceptionOfACommitPassesAfterTheWorkersAreJoined) {
    std::atomic<int> running{0};
    OrderedWork batch;
    batch.work = [&](size_t i, const std::atomic<bool>& stop) {
        ++running;
        while (i == 5 && !stop.load()) std::this_thread::yield();
        --running;
    };
    batch.commit = [&](size_t i) {
        if (i == 3) throw std::runtime_error("commit failed");
        return true;
    };
    EXPECT_THROW(runOrdered(50, 4, fixedAhead(8), batch), std::runtime_error);
    EXPECT_EQ(running.load(), 0);
}

TEST(RunOrdered, WorkRunsWithTheInterruptSignalsBlocked) {
    std::atomic<int> unblocked{0};
    OrderedWork batch;
    batch.work = [&](size_t, const std::atomic<bool>&) {
        sigset_t mask;
        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        for (int sig : {SIGINT, SIGTERM, SIGHUP})
            if (!sigismember(&mask, sig)) ++unblocked;
    };
    batch.commit = [](size_t) { return true; };
    EXPECT_EQ(runOrdered(20, 4, fixedAhead(8), batch), 20u);
    EXPECT_EQ(unblocked.load(), 0);
    // The calling thread's own mask is as it was.
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    EXPECT_FALSE(sigismember(&mask, SIGINT));
}

TEST(WorkerCount, IsTheCpuCountOfTheAffinityMask) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    const int cpus = CPU_COUNT(&all);
    // A build without the Linux extras counts the processors online, which
    // a narrower mask (taskset) does not change.
    if (zr::platform::usableCpuCount() != cpus)
        GTEST_SKIP() << "this build counts the processors online, not the affinity mask";
    EXPECT_EQ(parallel::workerCount(), std::min(cpus, parallel::kMaxWorkers));

    cpu_set_t one;
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &all)) {
            CPU_SET(c, &one);
            break;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const int counted = zr::platform::usableCpuCount();
    const int workers = parallel::workerCount();
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    if (counted != 1) GTEST_SKIP() << "this build counts the processors online, not the affinity mask";
    EXPECT_EQ(workers, 1);
}

}  // namespace
}  // namespace zr
