#pragma once

#include "engine/compute/ComputeEngine.h"
#include "engine/compute/pool/ThreadPool.h"
#include "tests/support/Gate.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace keldra::test {

inline ThreadPool& mappingPool() {
    return cmp::ComputeEngine::get_instance().getThreadPool();
}

// Keeps the pool's priority-1 worker busy with a task of another owner (of the given type)
// until release() or destruction, so that requests stay queued where a test can look at them.
class HeldMappingWorker {
public:
    static constexpr long kOwner = 9000;

    explicit HeldMappingWorker(std::int32_t type = 0) {
        (void)mappingPool().enqueue(TaskPriority::Normal, type, kOwner, [this] {
            _started.open();
            _release.wait();
        });
        _started.wait();
    }
    ~HeldMappingWorker() {
        release();
        mappingPool().stopForId(kOwner);
    }
    HeldMappingWorker(const HeldMappingWorker&) = delete;
    HeldMappingWorker& operator=(const HeldMappingWorker&) = delete;

    void release() { _release.open(); }

private:
    ovrix::test::Gate _started;
    ovrix::test::Gate _release;
};

// A task of the priority-1 queue as a test compares it.
struct QueuedMappingTask {
    std::string name;
    std::int32_t type;
    std::int64_t ownerId;

    bool operator==(const QueuedMappingTask& other) const {
        return name == other.name && type == other.type && ownerId == other.ownerId;
    }
};

// The tasks waiting at priority 1, by descending type (equal types by owner, then name).
inline std::vector<QueuedMappingTask> queuedMappingTasks() {
    auto& queue = mappingPool().queues[static_cast<std::size_t>(TaskPriority::Normal)];
    std::vector<QueuedMappingTask> tasks;
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        for (const PoolTask& task : queue.queue) {
            tasks.push_back({task.data->name, task.data->type, task.data->ownerId});
        }
    }
    std::sort(tasks.begin(), tasks.end(), [](const QueuedMappingTask& a, const QueuedMappingTask& b) {
        if (a.type != b.type) {
            return a.type > b.type;
        }
        return a.ownerId != b.ownerId ? a.ownerId < b.ownerId : a.name < b.name;
    });
    return tasks;
}

// Waits until the priority-1 worker has finished its current task and nothing waits at
// priority 1 (the test's own tasks only: nothing else queues there meanwhile).
inline void waitForIdleMappingWorker() {
    while (mappingPool().isScheduledOrActive(
               [](const PoolTask& task) { return task.data->state != PoolTaskData::Empty; }, TaskPriority::Normal)) {
        std::this_thread::yield();
    }
}

}  // namespace keldra::test
