#pragma once

#include <cstdint>
#include <memory>

namespace keldra {

class RecognizerService;
class ThreadPool;

// How the engine runs recognition passes on the compute engine's pool: at most one pass waits
// in the priority-2 queue, and a newer request replaces it, so a pass always starts on the
// newest frame and passes never pile up behind a slow one.
class RecognitionTask {
public:
    static constexpr const char* kName = "Recognize Task";
    static constexpr std::int32_t kType = 16;
    // Only the recognition task carries this owner.
    static constexpr long kOwnerId = 1;

    // Removes the waiting recognition tasks, then queues a pass of `service` at priority 2, or
    // runs it at once on the calling thread when `synchronous`, through the service's kept task
    // records (RecognizerService::passTasks; one thread requests passes). The task holds the
    // service until its pass has ended (or the task is dropped unrun). A pool that is stopping
    // takes no task; one that cannot be started throws std::runtime_error.
    static void queueRecognition(ThreadPool& pool, const std::shared_ptr<RecognizerService>& service,
                                 bool synchronous);
    // Stops the service's passes and deliveries, drops a waiting pass and waits for a running
    // one to end.
    static void stopRecognition(ThreadPool& pool, RecognizerService& service);
};

}  // namespace keldra
