/*
 * Thin static wrappers that send mapping work to the one pool owned by the compute engine's single
 * instance, and inspect that pool, always at TaskPriority::Normal. Removing and counting lock that
 * queue's own mutex, and the check for waiting or running tasks goes through the pool.
 */
#include "engine/mapping/MappingTasks.h"

#include "engine/compute/ComputeEngine.h"
#include "engine/compute/pool/ThreadPool.h"

#include <mutex>

namespace keldra {

namespace {

ThreadPool& mappingPool() {
    return cmp::ComputeEngine::get_instance().getThreadPool();
}

// The Normal queue, found by the priority's value; callers lock its mutex before they touch its
// heap.
BlockingPriorityQueue<PoolTask>& mappingQueue() {
    return mappingPool().queues[static_cast<std::size_t>(TaskPriority::Normal)];
}

}  // namespace

void MappingTasks::runOrQueue(PoolTask& task, bool synchronous) {
    if (synchronous) {
        task.run();
    } else {
        (void)mappingPool().enqueue(task, TaskPriority::Normal);
    }
}

void MappingTasks::removeQueued(std::int32_t type) {
    BlockingPriorityQueue<PoolTask>& queue = mappingQueue();
    // The lock keeps the worker from popping while the predicate, which matches the tasks of
    // `type`, is applied to the heap.
    std::lock_guard<std::mutex> lock(queue.mutex);
    queue.queue.filter([type](const PoolTask& task) { return task.data->type == type; });
}

bool MappingTasks::isWaitingOrRunning(std::int32_t lowestType, std::int32_t highestType) {
    return mappingPool().isScheduledOrActive(
        [lowestType, highestType](const PoolTask& task) {
            return task.data->type >= lowestType && task.data->type <= highestType;
        },
        TaskPriority::Normal);
}

std::size_t MappingTasks::waitingCount() {
    BlockingPriorityQueue<PoolTask>& queue = mappingQueue();
    std::lock_guard<std::mutex> lock(queue.mutex);
    return queue.queue.size();
}

void MappingTasks::stopForId(long ownerId) {
    mappingPool().stopForId(ownerId);
}

}  // namespace keldra
