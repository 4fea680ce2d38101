#pragma once

#include "common/timing/Timer.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <string>

namespace keldra {

// One unit of pool work. Always held through a shared pointer (keldra::PoolTask), so that the
// queue, the worker running it and the producer see the same record.
struct PoolTaskData {
    enum State : int32_t { Empty = 0, Scheduled = 1, Running = 2, Done = 3 };

    PoolTaskData() = default;
    PoolTaskData(const PoolTaskData&) = delete;
    PoolTaskData& operator=(const PoolTaskData&) = delete;

    std::packaged_task<void()> task;
    // Set instead of `task` in a record made with PoolTask::repeatable: run each time the record
    // is queued again. Such a record has no future; what the work last threw is kept here.
    std::function<void()> repeatedWork;
    std::exception_ptr repeatedWorkError;
    std::string name = "UNNAMED";
    // Ordering key within a queue: a larger type is taken first.
    int32_t type = 0;
    ovrix::common_code::Timer queuedTimer;
    ovrix::common_code::Timer runTimer;
    // Written by the thread running the task, read by others under a worker's mutex.
    std::atomic<int32_t> state{Empty};
    // -1: the task has no owner.
    int64_t ownerId = -1;
    // Set while the task itself is inside ThreadPool::stopForId; another stop made from a pool
    // task does not wait for it, which would let two such stops wait for each other.
    std::atomic<bool> stopping{false};
};

}  // namespace keldra
