/*
 * Counting semaphores built on a mutex and a condition variable: wait takes one from the count
 * under the lock, blocking until it is positive or the timeout passes, and signal adds one and
 * wakes a single waiter when any thread is counted as waiting.
 */
#include "platform/compat/dispatch/semaphore.h"

#include "platform/compat/dispatch/DispatchClock.h"

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>

struct dispatch_semaphore_s {
    std::mutex mutex;
    std::condition_variable signalled;
    long count = 0;
    // Threads inside dispatch_semaphore_wait right now; signal reads it to decide whether to
    // notify and what to return.
    long waiting = 0;
};

namespace {

dispatch_semaphore_s& requireSemaphore(const dispatch_semaphore_t& semaphore, const char* call) {
    if (!semaphore) {
        throw std::invalid_argument(std::string(call) + ": the semaphore is nil");
    }
    return *semaphore;
}

}  // namespace

dispatch_semaphore_t dispatch_semaphore_create(long value) {
    if (value < 0) {
        return nullptr;
    }
    auto semaphore = std::make_shared<dispatch_semaphore_s>();
    semaphore->count = value;
    return semaphore;
}

long dispatch_semaphore_wait(const dispatch_semaphore_t& semaphore, dispatch_time_t timeout) {
    dispatch_semaphore_s& state = requireSemaphore(semaphore, "dispatch_semaphore_wait");
    std::unique_lock<std::mutex> lock(state.mutex);
    ++state.waiting;
    const bool taken =
        ovrix::compat::DispatchClock::waitUntil(state.signalled, lock, timeout, [&] { return state.count > 0; });
    --state.waiting;
    // On timeout the count is left alone, so a later signal still leaves one to take.
    if (!taken) {
        return 1;
    }
    --state.count;
    return 0;
}

long dispatch_semaphore_signal(const dispatch_semaphore_t& semaphore) {
    dispatch_semaphore_s& state = requireSemaphore(semaphore, "dispatch_semaphore_signal");
    std::lock_guard<std::mutex> lock(state.mutex);
    ++state.count;
    if (state.waiting == 0) {
        return 0;
    }
    state.signalled.notify_one();
    return 1;
}
