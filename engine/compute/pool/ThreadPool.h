#pragma once

#include "engine/compute/pool/BlockingPriorityQueue.h"
#include "engine/compute/pool/PoolTask.h"
#include "engine/compute/pool/TaskPriority.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

namespace keldra {

// The engine's pool of background threads: exactly three workers, one per priority queue, each
// queue a heap ordered by task type. Tasks carry an owner id so that an owner can drop its
// queued work and wait for its running work with stopForId.
//
// Locks: the pool `mutex` serialises start, stop and the waiting of stopForId (and is held
// through their waiting; stop lets it go only while the tasks it dropped are destroyed); each
// queue and each worker has a mutex of its own. The pool mutex
// comes before a queue's or a worker's; a queue's and a worker's mutex are never held together.
// put, take, enqueue and running work never take the pool mutex.
//
// The queues and workers are open to users: lock a queue's mutex to look at its tasks or to call
// `queue.filter`, a worker's mutex to read its `currentTask`.
class ThreadPool {
public:
    struct WorkerThread {
        explicit WorkerThread(TaskPriority servedPriority) : priority(servedPriority) {}

        std::thread thread;
        TaskPriority priority;
        // The task this worker runs. The worker lets it go as soon as it has run, before it
        // waits for the next one (an empty record, no owner, stands in while it has none), so
        // a producer's kept record is free to be queued again once its run is over.
        PoolTask currentTask;
        // Guards currentTask.
        std::mutex mutex;
    };

    static constexpr std::size_t kWorkerCount = 3;

    // `count` (the hardware's thread count, as the engine passes it) does not change the number
    // of workers.
    explicit ThreadPool(unsigned long count);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Starts the three workers when the pool is stopped; the argument is not used.
    void start(unsigned long count);
    // Drops every queued task unrun, lets running tasks finish and joins the workers. The dropped
    // tasks are destroyed first, with no lock of the pool held, while the pool still refuses
    // work: a task whose destruction uses the pool meets no lock it holds.
    void stop();

    // Queues `task` at `priority`. Of a task made with PoolTask::create the future is taken and
    // discarded here, so it can be queued once only (std::future_error otherwise, and for a
    // task without work); a repeatable one is queued again after each PoolTask::rearm. Returns false, queuing nothing, while the pool is stopping. Throws
    // std::runtime_error when the pool could not be started.
    bool enqueue(PoolTask& task, TaskPriority priority);

    // Makes a task of `callable(args...)` with the given type and owner, queues it and returns
    // its future. While the pool is stopping no task is made and the future is empty
    // (valid() == false).
    template <typename Callable, typename... Args>
    std::future<void> enqueue(TaskPriority priority, int32_t type, int64_t ownerId, Callable&& callable,
                              Args&&... args) {
        if (stopRequested) {
            return {};
        }
        PoolTask task = PoolTask::create(std::forward<Callable>(callable), std::forward<Args>(args)...);
        task.data->type = type;
        task.data->ownerId = ownerId;
        std::future<void> result = task.data->task.get_future();
        if (!submit(task, priority, false)) {
            return {};
        }
        return result;
    }

    // Removes the queued tasks of owner `id` and waits until none of its tasks is queued or
    // running at any priority. Tasks of the owner queued meanwhile are waited for too. The removed
    // tasks are destroyed before the wait, with no lock of the pool held, so that what their work
    // holds may stop tasks itself as it goes.
    //
    // Called from a pool task, it does not take the pool mutex (the workers cannot go away while
    // one of them runs the caller), and it waits only for the owner's tasks that other workers
    // have already taken: not for the calling task, not for tasks that are themselves inside
    // stopForId, and not for queued ones, which may need the caller's worker to run. This keeps
    // an owner's task that stops its own owner from waiting for itself or for a worker it holds.
    void stopForId(long id);

    // Whether the calling thread is this pool's worker of `priority`. Work that would queue
    // tasks at that priority and wait for them does it itself instead: the queue's single worker
    // is the caller and would never get to them.
    bool isWorkerOf(TaskPriority priority) const;

    // True while the queue of `priority` holds a task matching `predicate` (taken but not yet
    // recorded by a worker counts as queued), or a worker serving `priority` has a matching
    // current task that is not done.
    template <typename Predicate>
    bool isScheduledOrActive(Predicate&& predicate, TaskPriority priority) {
        return isScheduled(predicate, priority) || isActive(predicate, priority);
    }

    // Constructed in place and never moved while the pool runs; empty while it is stopped.
    std::deque<WorkerThread> workers;
    // Indexed by TaskPriority.
    std::array<BlockingPriorityQueue<PoolTask>, kWorkerCount> queues;
    // True only while stop runs.
    std::atomic<bool> stopRequested{false};
    // True while the pool has no workers.
    std::atomic<bool> stopped{true};
    std::atomic<unsigned long> threadCount{0};
    std::mutex mutex;

private:
    // Starts a stopped pool, refuses while stopping, takes and drops the task's future when
    // asked to, and queues the task.
    bool submit(PoolTask& task, TaskPriority priority, bool discardFuture);
    void workerLoop(WorkerThread& self);

    // Queued tasks (when `includeQueued`) and tasks taken but not yet recorded by a worker.
    template <typename Predicate>
    bool isScheduled(Predicate& predicate, TaskPriority priority, bool includeQueued = true) {
        auto& queue = queues[static_cast<std::size_t>(priority)];
        std::lock_guard<std::mutex> lock(queue.mutex);
        if (includeQueued) {
            for (const PoolTask& task : queue.queue) {
                if (predicate(task)) {
                    return true;
                }
            }
        }
        for (const PoolTask& task : queue.inHand) {
            if (predicate(task)) {
                return true;
            }
        }
        return false;
    }

    template <typename Predicate>
    bool isActive(Predicate& predicate, TaskPriority priority) {
        for (WorkerThread& worker : workers) {
            if (worker.priority != priority) {
                continue;
            }
            std::lock_guard<std::mutex> lock(worker.mutex);
            // A worker between tasks holds an empty one, which has no owner (-1).
            const int32_t state = worker.currentTask.data->state;
            if (predicate(worker.currentTask) && state != PoolTaskData::Done && state != PoolTaskData::Empty) {
                return true;
            }
        }
        return false;
    }
};

}  // namespace keldra
