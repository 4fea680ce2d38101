#include "engine/service/RecognitionTask.h"

#include "engine/compute/pool/PoolTask.h"
#include "engine/compute/pool/TaskPriority.h"
#include "engine/compute/pool/ThreadPool.h"
#include "engine/service/RecognizerService.h"

#include <cstddef>
#include <mutex>
#include <utility>

namespace keldra {

void RecognitionTask::queueRecognition(ThreadPool& pool, const std::shared_ptr<RecognizerService>& service,
                                       bool synchronous) {
    BlockingPriorityQueue<PoolTask>& queue = pool.queues[static_cast<std::size_t>(TaskPriority::Low)];
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        queue.queue.filter([](const PoolTask& task) { return task.data->type == kType; });
    }
    // A worker keeps its last task after it finished: the task lets the service go as soon as
    // its pass ends, so that this record does not keep the service alive.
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
}

}  // namespace keldra
