/*
 * Keeps each group as a mutex-guarded count of entries plus the blocks waiting for that count to
 * reach zero. The leave that brings it to zero wakes every waiter and submits the waiting blocks,
 * and waits and notifications test the same count under the same mutex.
 */
#include "platform/compat/dispatch/group.h"

#include "platform/compat/dispatch/DispatchClock.h"
#include "platform/compat/dispatch/QueueSubmission.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

struct dispatch_group_s {
    std::mutex mutex;
    std::condition_variable emptied;
    long count = 0;
    // Queue and block pairs registered while the count was non-zero; they are submitted in
    // registration order.
    std::vector<std::pair<dispatch_queue_t, dispatch_block_t>> notifications;
};

namespace {

// A nil group throws std::invalid_argument naming the call before any state is touched.
dispatch_group_s& requireGroup(const dispatch_group_t& group, const char* call) {
    if (!group) {
        throw std::invalid_argument(std::string(call) + ": the group is nil");
    }
    return *group;
}

}  // namespace

dispatch_group_t dispatch_group_create() {
    return std::make_shared<dispatch_group_s>();
}

void dispatch_group_enter(const dispatch_group_t& group) {
    dispatch_group_s& state = requireGroup(group, "dispatch_group_enter");
    std::lock_guard<std::mutex> lock(state.mutex);
    ++state.count;
}

void dispatch_group_leave(const dispatch_group_t& group) {
    dispatch_group_s& state = requireGroup(group, "dispatch_group_leave");
    std::vector<std::pair<dispatch_queue_t, dispatch_block_t>> due;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.count == 0) {
            std::fprintf(stderr, "dispatch_group_leave without a matching dispatch_group_enter\n");
            std::fflush(stderr);
            std::abort();
        }
        if (--state.count == 0) {
            // Swapping leaves the list empty for later notifications, and its blocks are submitted
            // after the mutex is released, so the group's lock is not held while queues are
            // touched.
            due.swap(state.notifications);
            state.emptied.notify_all();
        }
    }
    for (auto& notification : due) {
        dispatch_async(notification.first, std::move(notification.second));
    }
}

void dispatch_group_async(const dispatch_group_t& group, const dispatch_queue_t& queue, dispatch_block_t block) {
    requireGroup(group, "dispatch_group_async");
    if (!queue || !block) {
        throw std::invalid_argument("dispatch_group_async: the queue or the block is nil");
    }
    // Entering before submitting means a wait started right after this call already counts the
    // block.
    dispatch_group_enter(group);
    ovrix::compat::dispatch_detail::submitAsync(queue, std::move(block), nullptr, group);
}

namespace ovrix::compat {

void dispatchGroupAsyncShared(const dispatch_group_t& group, const dispatch_queue_t& queue, SharedBlock block) {
    requireGroup(group, "dispatchGroupAsyncShared");
    if (!queue || !block || !*block) {
        // Both an empty holder and a holder of an empty block are refused.
        throw std::invalid_argument("dispatchGroupAsyncShared: the queue or the block is nil");
    }
    dispatch_group_enter(group);
    dispatch_detail::submitAsync(queue, nullptr, std::move(block), group);
}

}  // namespace ovrix::compat

long dispatch_group_wait(const dispatch_group_t& group, dispatch_time_t timeout) {
    dispatch_group_s& state = requireGroup(group, "dispatch_group_wait");
    std::unique_lock<std::mutex> lock(state.mutex);
    // The predicate is checked under the lock first, so an already empty group returns 0 at once
    // even with DISPATCH_TIME_NOW; a timeout returns 1.
    return ovrix::compat::DispatchClock::waitUntil(state.emptied, lock, timeout, [&] { return state.count == 0; }) ? 0
                                                                                                                   : 1;
}

void dispatch_group_notify(const dispatch_group_t& group, const dispatch_queue_t& queue, dispatch_block_t block) {
    dispatch_group_s& state = requireGroup(group, "dispatch_group_notify");
    if (!queue || !block) {
        throw std::invalid_argument("dispatch_group_notify: the queue or the block is nil");
    }
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        // While blocks are in flight the pair waits for the emptying leave; otherwise it is
        // submitted at once, outside the lock.
        if (state.count != 0) {
            state.notifications.emplace_back(queue, std::move(block));
            return;
        }
    }
    dispatch_async(queue, std::move(block));
}
