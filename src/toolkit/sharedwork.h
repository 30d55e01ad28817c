// Work an encoder offers to idle threads: the encoder registers a source of
// small independent pieces (the analysis of blocks read ahead), and threads
// with nothing else to do take pieces from the sources registered.
//
// The encoder never depends on a helper: it can do every piece itself, so
// helpers only make it faster, and a run without any is the one-thread run.
#pragma once

#include <atomic>
#include <functional>

namespace zr {

// One encoder's offer. The encoder owns it; it must be withdrawn before it
// (or anything runOne reaches) goes away.
struct SharedWork {
    // Does one piece of the work; returns false when there was none to take.
    // Runs on a helper thread and must not throw.
    bool (*runOne)(void* context) = nullptr;
    void* context = nullptr;
    // Pieces waiting to be taken, kept by the encoder through
    // changeAvailable (a hint: runOne decides).
    alignas(64) std::atomic<int> available{0};
    std::atomic<int> users{0};  // helpers serving it, changed under the registry's lock
    std::atomic<bool> withdrawing{false};
};

// Registers an offer; helpers may call runOne from now on.
void offerWork(SharedWork& work);

// Unregisters an offer and waits until no helper runs a piece of it.
void withdrawWork(SharedWork& work);

// Adds delta to work.available; wakes the helpers when pieces were added.
void changeAvailable(SharedWork& work, int delta);

// Helper thread: runs pieces of the registered offers, the earliest offer
// with pieces available first, until done() returns true. done() is asked
// often, with or without the registry's lock, and again after wakeHelpers();
// it must be cheap, thread-safe and never block. A helper that finds nothing
// looks again for about 100 microseconds before it sleeps.
void serveSharedWork(const std::function<bool()>& done);

// Makes the waiting helpers ask their done() again.
void wakeHelpers();

}  // namespace zr
