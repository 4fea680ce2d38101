#pragma once

// Operation queues of blocks. A queue runs at most maxConcurrentOperationCount operations at a
// time (by default a few), in the order they were added, on threads of its own, which carry the
// queue's quality of service; the main queue runs its operations on the main dispatch queue
// (ovrix::compat::drainMainQueue()). Cancelling drops the operations that have not started.
// Releasing a queue waits for its operations to end, except on one of its own threads.

#include "platform/compat/foundation/NSObjCRuntime.h"
#include "platform/compat/foundation/NSObject.h"

#include <functional>
#include <memory>
#include <mutex>

constexpr NSInteger NSOperationQueueDefaultMaxConcurrentOperationCount = -1;

class NSOperationQueue : public virtual NSObject, public std::enable_shared_from_this<NSOperationQueue> {
public:
    // Made with std::make_shared, so that currentQueue() can hand it out.
    NSOperationQueue();
    ~NSOperationQueue() override;

    static std::shared_ptr<NSOperationQueue> mainQueue();
    // The queue whose operation runs on this thread; the main queue on the first thread;
    // otherwise nil.
    static std::shared_ptr<NSOperationQueue> currentQueue();

    void addOperationWithBlock(std::function<void()> block);
    void cancelAllOperations();
    // Returns once no operation is waiting or running. Not from one of the queue's operations.
    void waitUntilAllOperationsAreFinished();
    // Waiting and running operations.
    NSUInteger operationCount() const;

    NSInteger maxConcurrentOperationCount() const;
    // 0 holds every operation back until the count is raised; negative is the default.
    void setMaxConcurrentOperationCount(NSInteger count);
    NSQualityOfService qualityOfService() const;
    void setQualityOfService(NSQualityOfService qualityOfService);

private:
    struct Core;
    struct MainTag {};

    explicit NSOperationQueue(MainTag);
    static void runOnWorker(std::shared_ptr<Core> core);
    static void runOneOnMain(const std::shared_ptr<Core>& core);
    static void runFront(Core& core, std::unique_lock<std::mutex>& lock);

    std::shared_ptr<Core> _core;
};
