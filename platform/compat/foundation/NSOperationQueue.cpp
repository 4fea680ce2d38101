/*
 * A queue's state lives in a shared Core. Worker threads and main-queue dispatch blocks hold the
 * Core by shared_ptr, so it can outlive the NSOperationQueue object. addOperationWithBlock appends
 * to `pending`. For the main queue it then posts one runOneOnMain per operation to the main
 * dispatch queue; otherwise it starts or wakes a worker. Workers take the front operation whenever
 * `running` is under the limit. runFront runs each operation without the lock, with the
 * thread-local current queue set. Destruction marks the Core as closing and joins the workers,
 * which first run whatever they still may.
 */
#include "platform/compat/foundation/NSOperationQueue.h"

#include "platform/compat/dispatch/queue.h"
#include "platform/compat/foundation/NSThread.h"
#include "platform/compat/pthread/qos.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

struct NSOperationQueue::Core {
    // The most operations side by side when the queue is left at the default.
    static constexpr NSInteger kDefaultConcurrency = 4;

    explicit Core(bool main) : main(main) {}

    // A negative maximum means the default of 4; 0 means no operation may start.
    NSInteger concurrency() const { return maxConcurrent < 0 ? kDefaultConcurrency : maxConcurrent; }
    bool mayStartOne() const { return !pending.empty() && static_cast<NSInteger>(running) < concurrency(); }

    const bool main;
    std::mutex mutex;
    std::condition_variable work;
    std::condition_variable finished;
    std::deque<std::function<void()>> pending;
    // `running` counts operations that are executing; `idle` counts workers waiting on `work`, so
    // that an add does not start a thread when one is free.
    std::size_t running = 0;
    std::size_t idle = 0;
    std::vector<std::thread> threads;
    bool closing = false;
    NSInteger maxConcurrent = NSOperationQueueDefaultMaxConcurrentOperationCount;
    NSQualityOfService qualityOfService = NSQualityOfServiceDefault;
    // Weak, so the Core never keeps its queue alive; it is filled in at the first add, because
    // shared_from_this cannot be used in a constructor.
    std::weak_ptr<NSOperationQueue> owner;
};

namespace {

// Weak, so that knowing the current queue does not keep it alive.
thread_local std::weak_ptr<NSOperationQueue> operationQueueOfThisThread;

}  // namespace

// Called under the core's lock with an operation waiting: runs it without the lock, as the
// queue's current operation.
void NSOperationQueue::runFront(Core& core, std::unique_lock<std::mutex>& lock) {
    // Popped and counted before unlocking, so no other worker takes the same operation or goes
    // over the limit.
    std::function<void()> block = std::move(core.pending.front());
    core.pending.pop_front();
    ++core.running;
    // The previous value is restored afterwards, so when an operation is run while another queue's
    // operation is already on this thread's stack, the outer queue is current again once the inner
    // one returns.
    std::weak_ptr<NSOperationQueue> outer = std::exchange(operationQueueOfThisThread, core.owner);
    lock.unlock();
    block();
    block = nullptr;  // its captures go before the operation counts as finished
    operationQueueOfThisThread = std::move(outer);
    lock.lock();
    --core.running;
    // Wakes waitUntilAllOperationsAreFinished to re-check.
    core.finished.notify_all();
}

NSOperationQueue::NSOperationQueue() : _core(std::make_shared<Core>(false)) {}

NSOperationQueue::NSOperationQueue(MainTag) : _core(std::make_shared<Core>(true)) {
    // setMaxConcurrentOperationCount leaves the main queue alone, so it stays serial.
    _core->maxConcurrent = 1;
    _core->qualityOfService = NSQualityOfServiceUserInteractive;
}

NSOperationQueue::~NSOperationQueue() {
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(_core->mutex);
        _core->closing = true;
        // Joined after the lock is released, because workers need that lock to see `closing` and
        // leave.
        threads.swap(_core->threads);
    }
    _core->work.notify_all();
    for (std::thread& thread : threads) {
        // If the last reference is dropped inside an operation, the destructor runs on a worker,
        // and a thread cannot join itself. That worker is detached; its own shared_ptr keeps the
        // Core alive.
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else {
            thread.join();
        }
    }
}

std::shared_ptr<NSOperationQueue> NSOperationQueue::mainQueue() {
    static const std::shared_ptr<NSOperationQueue>& queue = *new std::shared_ptr<NSOperationQueue>([] {
        std::shared_ptr<NSOperationQueue> made(new NSOperationQueue(MainTag{}));
        // Set at once, so currentQueue() on the main thread can hand this queue out before
        // anything is added.
        made->_core->owner = made;
        return made;
    }());
    return queue;
}

std::shared_ptr<NSOperationQueue> NSOperationQueue::currentQueue() {
    if (std::shared_ptr<NSOperationQueue> queue = operationQueueOfThisThread.lock()) {
        return queue;
    }
    return NSThread::isMainThread() ? mainQueue() : nullptr;
}

void NSOperationQueue::addOperationWithBlock(std::function<void()> block) {
    if (!block) {
        return;
    }
    std::lock_guard<std::mutex> lock(_core->mutex);
    // weak_from_this stays empty for a queue that no shared_ptr owns, so such a queue is never
    // reported by currentQueue().
    if (_core->owner.expired()) {
        _core->owner = weak_from_this();
    }
    _core->pending.push_back(std::move(block));
    if (_core->main) {
        // One dispatch per operation; each runs at most one pending operation and holds the Core
        // by value.
        dispatch_async(dispatch_get_main_queue(), [core = _core] { runOneOnMain(core); });
        return;
    }
    // For example, with a limit of 4, 1 running and 2 pending, wanted is 3. A thread is started
    // only if fewer workers are idle than operations are pending. Since workers only leave when
    // closing, `threads` counts every live worker.
    const NSInteger wanted = std::min<NSInteger>(_core->concurrency(), static_cast<NSInteger>(_core->pending.size() + _core->running));
    if (_core->idle < _core->pending.size() && static_cast<NSInteger>(_core->threads.size()) < wanted) {
        _core->threads.emplace_back(runOnWorker, _core);
    }
    _core->work.notify_one();
}

void NSOperationQueue::runOnWorker(std::shared_ptr<Core> core) {
    std::unique_lock<std::mutex> lock(core->mutex);
    // Applied once when the worker starts, so a later setQualityOfService reaches only workers
    // started after it.
    if (core->qualityOfService != NSQualityOfServiceDefault) {
        pthread_set_qos_class_self_np(static_cast<qos_class_t>(core->qualityOfService), 0);
    }
    for (;;) {
        ++core->idle;
        // A closing queue whose operations may never start (at most 0 at a time) ends too.
        core->work.wait(lock, [&] {
            return core->mayStartOne() || (core->closing && (core->pending.empty() || core->concurrency() == 0));
        });
        --core->idle;
        // Reached only on close; the loop ends once nothing more may start, after the pending
        // operations have run if the limit allows any.
        if (!core->mayStartOne()) {
            break;
        }
        runFront(*core, lock);
        // Wakes other workers, which may now have a free slot, or may need to see that the queue
        // is closing.
        core->work.notify_all();
    }
}

void NSOperationQueue::runOneOnMain(const std::shared_ptr<Core>& core) {
    std::unique_lock<std::mutex> lock(core->mutex);
    if (!core->pending.empty()) {  // else cancelled
        runFront(*core, lock);
    }
}

void NSOperationQueue::cancelAllOperations() {
    // Declared before the lock, so the dropped blocks are destroyed after it is released; their
    // destructors may take other locks.
    std::deque<std::function<void()>> dropped;
    std::lock_guard<std::mutex> lock(_core->mutex);
    dropped.swap(_core->pending);
    _core->finished.notify_all();
}

void NSOperationQueue::waitUntilAllOperationsAreFinished() {
    const auto idle = [this] { return _core->pending.empty() && _core->running == 0; };
    if (_core->main && NSThread::isMainThread()) {
        // The main queue's operations run on this very thread.
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(_core->mutex);
                if (idle()) {
                    return;
                }
            }
            // Runs main-queue work on this thread for up to 10 ms, then checks again.
            ovrix::compat::drainMainQueue(std::chrono::milliseconds(10));
        }
    }
    std::unique_lock<std::mutex> lock(_core->mutex);
    _core->finished.wait(lock, idle);
}

NSUInteger NSOperationQueue::operationCount() const {
    std::lock_guard<std::mutex> lock(_core->mutex);
    return _core->pending.size() + _core->running;
}

NSInteger NSOperationQueue::maxConcurrentOperationCount() const {
    std::lock_guard<std::mutex> lock(_core->mutex);
    return _core->maxConcurrent;
}

void NSOperationQueue::setMaxConcurrentOperationCount(NSInteger count) {
    std::lock_guard<std::mutex> lock(_core->mutex);
    if (_core->main) {
        return;
    }
    _core->maxConcurrent = count < 0 ? NSOperationQueueDefaultMaxConcurrentOperationCount : count;
    // When the limit is raised, enough workers are started for what is pending now; e.g. a change
    // from 0 to 2 with 3 pending, and no workers yet, starts 2.
    while (static_cast<NSInteger>(_core->threads.size()) < std::min<NSInteger>(_core->concurrency(), static_cast<NSInteger>(_core->pending.size()))) {
        _core->threads.emplace_back(runOnWorker, _core);
    }
    _core->work.notify_all();
}

NSQualityOfService NSOperationQueue::qualityOfService() const {
    std::lock_guard<std::mutex> lock(_core->mutex);
    return _core->qualityOfService;
}

void NSOperationQueue::setQualityOfService(NSQualityOfService qualityOfService) {
    std::lock_guard<std::mutex> lock(_core->mutex);
    // Workers already running keep the class they started with.
    _core->qualityOfService = qualityOfService;
}
