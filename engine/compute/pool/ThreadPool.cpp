#include "engine/compute/pool/ThreadPool.h"

#include "common/logging/Logger.h"
#include "platform/compat/pthread/pthread_sched.h"

#include <stdexcept>
#include <vector>

namespace keldra {

using ovrix::common_code::CategoryTag;
using ovrix::common_code::Logger;
using ovrix::common_code::LoggerLevelTag;

namespace {

// The pool and the task a worker thread is running; unset on every other thread.
thread_local const ThreadPool* tlsPool = nullptr;
thread_local PoolTaskData* tlsRunningTask = nullptr;
thread_local TaskPriority tlsWorkerPriority = TaskPriority::High;

int threadPriorityFor(TaskPriority priority) {
    switch (priority) {
        case TaskPriority::High:
            return 45;
        case TaskPriority::Normal:
            return 35;
        case TaskPriority::Low:
            break;
    }
    return 20;
}

std::size_t indexOf(TaskPriority priority) {
    return static_cast<std::size_t>(priority);
}

}  // namespace

ThreadPool::ThreadPool(unsigned long count) : threadCount(count) {
    start(count);
}

ThreadPool::~ThreadPool() {
    stop();
}

void ThreadPool::start(unsigned long /*count*/) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!stopped) {
        return;
    }
    stopRequested = false;
    stopped = false;
    threadCount = kWorkerCount;
    // The queues were closed by the last stop; open ones keep their workers waiting instead of
    // spinning on empty takes.
    for (auto& queue : queues) {
        std::lock_guard<std::mutex> queueLock(queue.mutex);
        queue.stopped = false;
    }
    // Worker 0 serves queue 0, worker 1 queue 2, worker 2 queue 1. Each record is complete
    // before its thread starts, and the deque never moves records already made.
    for (TaskPriority priority : {TaskPriority::High, TaskPriority::Low, TaskPriority::Normal}) {
        WorkerThread& worker = workers.emplace_back(priority);
        worker.thread = std::thread([this, &worker] { workerLoop(worker); });
    }
}

void ThreadPool::stop() {
    std::unique_lock<std::mutex> lock(mutex);
    stopRequested = true;
    std::vector<PoolTask> dropped;
    for (auto& queue : queues) {
        {
            std::lock_guard<std::mutex> queueLock(queue.mutex);
            queue.queue.filter([](const PoolTask&) { return true; }, dropped);
            queue.stopped = true;
        }
        queue.notEmpty.notify_all();
    }
    // What a dropped task's work holds is destroyed with it and may post to the pool or stop
    // tasks of its own, so the dropped tasks go with no lock of the pool held, while the pool
    // still refuses new work, and before the running tasks are waited for.
    lock.unlock();
    dropped.clear();
    lock.lock();
    if (!stopRequested) {
        // Another stop ran to its end meanwhile.
        return;
    }
    for (WorkerThread& worker : workers) {
        if (worker.thread.joinable()) {
            worker.thread.join();
        }
    }
    workers.clear();
    stopRequested = false;
    stopped = true;
}

bool ThreadPool::enqueue(PoolTask& task, TaskPriority priority) {
    return submit(task, priority, true);
}

bool ThreadPool::submit(PoolTask& task, TaskPriority priority, bool discardFuture) {
    if (stopped) {
        start(threadCount);
    }
    if (stopRequested) {
        Logger::log(LoggerLevelTag::Warning, CategoryTag::Compute,
                    "ThreadPool: task \"%s\" refused, the pool is stopping", task.data->name.c_str());
        return false;
    }
    if (discardFuture && !task.data->repeatedWork) {
        (void)task.data->task.get_future();
    }
    if (stopped) {
        throw std::runtime_error("enqueue on stopped ThreadPool");
    }
    queues[indexOf(priority)].put(task);
    return true;
}

void ThreadPool::workerLoop(WorkerThread& self) {
    sched_param param{};
    param.sched_priority = threadPriorityFor(self.priority);
    // A refusal leaves the thread at the default policy, which is good enough.
    (void)ovrix::compat::pthread_setschedparam(pthread_self(), SCHED_RR, &param);

    tlsPool = this;
    tlsWorkerPriority = self.priority;
    BlockingPriorityQueue<PoolTask>& queue = queues[indexOf(self.priority)];
    // Stands in as the current task between tasks: made once, so that letting a task go
    // allocates nothing.
    const PoolTask idle;
    while (!stopRequested) {
        PoolTask task = queue.take();
        if (stopRequested) {
            bool empty;
            {
                std::lock_guard<std::mutex> lock(queue.mutex);
                empty = queue.queue.empty();
            }
            if (empty) {
                queue.handedOver(task);
                break;
            }
        }
        if (task.data->state == PoolTaskData::Empty) {
            queue.handedOver(task);
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(self.mutex);
            self.currentTask = task;
        }
        // Only now, with the task recorded as current, does it leave the queue's view.
        queue.handedOver(task);

        tlsRunningTask = task.data.get();
        try {
            task.run();
        } catch (const std::future_error& error) {
            // The work itself never throws here (its exceptions go to the future); this is a
            // task that was run before or has no work.
            Logger::log(LoggerLevelTag::Error, CategoryTag::Compute, "ThreadPool: task \"%s\" not run: %s",
                        task.data->name.c_str(), error.what());
        }
        tlsRunningTask = nullptr;
        // The task goes before the worker waits for the next one. The record itself (and what
        // its work holds, when this was its last holder) goes with `task` at the end of this
        // pass, with no lock held: its destruction may stop tasks or look at the workers.
        {
            std::lock_guard<std::mutex> lock(self.mutex);
            self.currentTask = idle;
        }
    }
    tlsPool = nullptr;
}

bool ThreadPool::isWorkerOf(TaskPriority priority) const {
    return tlsPool == this && tlsWorkerPriority == priority;
}

void ThreadPool::stopForId(long id) {
    auto ofOwner = [id](const PoolTask& task) { return task.data->ownerId == id; };

    PoolTaskData* const caller = tlsPool == this ? tlsRunningTask : nullptr;
    if (caller != nullptr) {
        caller->stopping = true;
    }

    // What a dropped task's work holds is destroyed with it, and may stop tasks of its own (a
    // tracker stops its mapping tasks), so the dropped tasks go once no lock of the pool is held.
    {
        std::vector<PoolTask> dropped;
        for (auto& queue : queues) {
            std::lock_guard<std::mutex> queueLock(queue.mutex);
            queue.queue.filter(ofOwner, dropped);
        }
    }

    std::unique_lock<std::mutex> lock(mutex, std::defer_lock);
    if (caller == nullptr) {
        lock.lock();
    }

    for (TaskPriority priority : {TaskPriority::Low, TaskPriority::Normal, TaskPriority::High}) {
        if (caller == nullptr) {
            while (isScheduledOrActive(ofOwner, priority)) {
                std::this_thread::yield();
            }
        } else {
            auto takenByOthers = [&ofOwner](const PoolTask& task) { return ofOwner(task) && !task.data->stopping; };
            while (isScheduled(takenByOthers, priority, false) || isActive(takenByOthers, priority)) {
                std::this_thread::yield();
            }
        }
    }

    if (caller != nullptr) {
        caller->stopping = false;
    }
}

}  // namespace keldra
