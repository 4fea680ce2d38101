#include "engine/service/RecognitionTask.h"

#include "engine/compute/pool/PoolTask.h"
#include "engine/compute/pool/TaskPriority.h"
#include "engine/compute/pool/ThreadPool.h"
#include "engine/service/RecognizerService.h"

#include <array>
#include <cstddef>
#include <mutex>
#include <utility>

namespace keldra {

namespace {

// The work of a kept record: the pass of the service it holds from the request until the pass
// starts; the pass holds the service until it ends.
struct PassWork {
    std::shared_ptr<RecognizerService> held;

    void operator()() {
        const std::shared_ptr<RecognizerService> pass = std::move(held);
        if (pass) {
            pass->recognize();
        }
    }
};

PassWork& workOf(PoolTask& record) {
    return *record.data->repeatedWork.target<PassWork>();
}

}  // namespace

void RecognitionTask::queueRecognition(ThreadPool& pool, const std::shared_ptr<RecognizerService>& service,
                                       bool synchronous) {
    BlockingPriorityQueue<PoolTask>& queue = pool.queues[static_cast<std::size_t>(TaskPriority::Low)];
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        queue.queue.filter([](const PoolTask& task) { return task.data->type == kType; });
    }
    // Passes go through the service's kept records, so that a request makes none.
    std::array<PoolTask, 2>& records = service->passTasks;
    if (!records[0].data->repeatedWork) {
        for (PoolTask& record : records) {
            record = PoolTask::repeatable(PassWork{});
            record.data->name = kName;
            record.data->type = kType;
            record.data->ownerId = kOwnerId;
        }
    }
    for (PoolTask& record : records) {
        if (record.rearm()) {
            workOf(record).held = service;
            if (synchronous) {
                record.run();
            } else if (!pool.enqueue(record, TaskPriority::Low)) {
                workOf(record).held.reset();
            }
            return;
        }
    }
    // Both records are out: one waits while the other runs (or has only just ended and its
    // worker has not yet let it go). The task lets the service go as soon as its pass ends.
    PoolTask task = PoolTask::create([held = service]() mutable {
        const std::shared_ptr<RecognizerService> pass = std::move(held);
        pass->recognize();
    });
    task.data->name = kName;
    task.data->type = kType;
    task.data->ownerId = kOwnerId;
    if (synchronous) {
        task.run();
    } else {
        (void)pool.enqueue(task, TaskPriority::Low);
    }
}

void RecognitionTask::stopRecognition(ThreadPool& pool, RecognizerService& service) {
    service.recognitionStopped.store(true);
    pool.stopForId(kOwnerId);
    // A dropped pass's record lets the service go; last, since the service may go with it.
    std::array<std::shared_ptr<RecognizerService>, 2> released;
    for (std::size_t i = 0; i < released.size(); ++i) {
        PoolTask& record = service.passTasks[i];
        if (record.data->repeatedWork) {
            released[i] = std::move(workOf(record).held);
        }
    }
}

}  // namespace keldra
