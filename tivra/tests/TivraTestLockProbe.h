// Tells whether the configuration store's lock is free for other threads
// while the calling thread runs (inside a callback, say). The lock is
// recursive, so the calling thread itself could always take it again: a
// second thread tries instead, and the caller waits for it with a deadline.
#ifndef TIVRA_TEST_LOCK_PROBE_H
#define TIVRA_TEST_LOCK_PROBE_H

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tivra.h"

namespace tivra_test {

class LockProbe {
public:
    // True when a second thread took and released the lock within the wait.
    // A free lock is taken at once, so the wait costs nothing then; it is
    // long enough that a slow or loaded machine never reads a free lock as
    // held.
    bool FreeForOthers(std::chrono::milliseconds wait = std::chrono::seconds(20))
    {
        auto state = std::make_shared<State>();
        std::thread probe([state] {
            AcquireLock();
            ReleaseLock();
            std::lock_guard<std::mutex> lock(state->m);
            state->taken = true;
            state->cv.notify_all();
        });
        bool free;
        {
            std::unique_lock<std::mutex> lock(state->m);
            free = state->cv.wait_for(lock, wait, [&state] { return state->taken; });
        }
        if (free) {
            probe.join();
        } else {
            // Held by the caller: the probe gets the lock once the SDK lets
            // it go, and is joined later.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_pending.push_back(std::move(probe));
        }
        return free;
    }

    // Joins the probes that found the lock held (call with the lock free).
    void JoinPending()
    {
        std::vector<std::thread> probes;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            probes.swap(m_pending);
        }
        for (std::thread &t : probes) {
            t.join();
        }
    }

private:
    struct State {
        std::mutex m;
        std::condition_variable cv;
        bool taken = false;
    };
    std::mutex m_mutex;
    std::vector<std::thread> m_pending;
};

} // namespace tivra_test

#endif // TIVRA_TEST_LOCK_PROBE_H
