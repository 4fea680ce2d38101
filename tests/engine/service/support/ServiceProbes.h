#pragma once

// What the engine service's tests look at from outside: a log of events from several threads, and
// the recognition passes waiting on the compute engine's pool while its priority-2 worker is kept
// busy.

#include "engine/compute/pool/ThreadPool.h"
#include "engine/service/RecognitionTask.h"
#include "tests/support/Gate.h"

#include <algorithm>
#include <cstddef>
#include <future>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace keldra::test {

// What happened, in the order it happened, from any thread.
struct EventLog {
    void note(const char* what) {
        std::lock_guard<std::mutex> lock(mutex);
        events.emplace_back(what);
    }

    std::mutex mutex;
    std::vector<std::string> events;  // read once the threads are joined
};

inline bool isRecognitionPass(const PoolTask& task) {
    return task.data->type == RecognitionTask::kType;
}

// The recognition passes waiting in the pool's priority-2 queue, in queue order.
inline std::vector<PoolTask> waitingRecognitionPasses(ThreadPool& pool) {
    std::vector<PoolTask> passes;
    BlockingPriorityQueue<PoolTask>& queue = pool.queues[static_cast<std::size_t>(TaskPriority::Low)];
    std::lock_guard<std::mutex> lock(queue.mutex);
    std::copy_if(queue.queue.begin(), queue.queue.end(), std::back_inserter(passes), isRecognitionPass);
    return passes;
}

// Keeps the pool's priority-2 worker busy from construction until free() or the end of the
// object, so that recognition passes wait in the queue.
class BusyLowPriorityWorker {
public:
    explicit BusyLowPriorityWorker(ThreadPool& pool) {
        _done = pool.enqueue(TaskPriority::Low, 0, -1, [this] {
            _busy.open();
            _release.wait();
        });
        _busy.wait();
    }
    ~BusyLowPriorityWorker() { free(); }
    BusyLowPriorityWorker(const BusyLowPriorityWorker&) = delete;
    BusyLowPriorityWorker& operator=(const BusyLowPriorityWorker&) = delete;

    void free() {
        _release.open();
        if (_done.valid()) {
            _done.wait();
        }
    }

private:
    ovrix::test::Gate _busy;
    ovrix::test::Gate _release;
    std::future<void> _done;
};

}  // namespace keldra::test
