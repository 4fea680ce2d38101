#pragma once

#include "engine/compute/pool/PoolTask.h"

#include <cstddef>
#include <cstdint>
#include <utility>

namespace keldra {

// How the keyframe mappers use the compute engine's worker pool: every mapping task runs at
// priority 1, one at a time on that priority's single worker, or inline on the requesting thread
// for a mapper built synchronous. The inspections look at the tasks of every owner.
class MappingTasks {
public:
    // Makes a task of `work` with the given name, type and owner, and runs it on the calling
    // thread (`synchronous`) or queues it at priority 1. What the work throws stays in the
    // task. A queue refused by the pool (while it stops) drops the task.
    template <typename Work>
    static void submit(Work&& work, const char* name, std::int32_t type, long ownerId, bool synchronous) {
        PoolTask task = PoolTask::create(std::forward<Work>(work));
        task.data->name = name;
        task.data->type = type;
        task.data->ownerId = ownerId;
        runOrQueue(task, synchronous);
    }

    // Runs `task` on the calling thread (`synchronous`) or queues it at priority 1: a record
    // made with PoolTask::repeatable, once readied by its rearm, goes this way.
    static void runOrQueue(PoolTask& task, bool synchronous);

    // Removes every task of `type` from the priority-1 queue, whichever owner queued it.
    static void removeQueued(std::int32_t type);
    // Whether the priority-1 queue holds a task whose type lies in [lowestType, highestType], or
    // the priority-1 worker runs one that has not finished.
    static bool isWaitingOrRunning(std::int32_t lowestType, std::int32_t highestType);
    // The number of tasks waiting in the priority-1 queue.
    static std::size_t waitingCount();
    // Removes the owner's queued tasks and waits until none of them runs.
    static void stopForId(long ownerId);
};

}  // namespace keldra
