#include "platform/compat/dispatch/queue.h"

#include "platform/compat/dispatch/DispatchClock.h"
#include "platform/compat/dispatch/QueueSubmission.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct dispatch_queue_attr_s {
    qos_class_t qos;
    int relativePriority;
};

namespace ovrix::compat::dispatch_detail {

// What code running in a queue's blocks sees of the queue; it lives as long as blocks of the
// queue can run, which may be longer than the queue's last handle.
struct QueueIdentity {
    QueueIdentity(std::string label, qos_class_t qos, int relativePriority, bool serial)
        : label(std::move(label)), qos(qos), relativePriority(relativePriority), serial(serial) {}

    const std::string label;
    const qos_class_t qos;
    const int relativePriority;
    const bool serial;
};

// The queues the calling code runs on, innermost first: the queue whose block runs on this
// thread, then, for a block submitted with dispatch_sync, the queues its waiting submitter runs
// on. The nodes live on the stacks of the threads involved, each for as long as its block runs.
struct QueueChain {
    const QueueIdentity* queue;
    const QueueChain* outer;
};

thread_local const QueueChain* tChain = nullptr;

bool onFirstThread() {
    return gettid() == getpid();
}

const QueueIdentity& mainIdentity() {
    static const QueueIdentity& identity = *new QueueIdentity("main", QOS_CLASS_USER_INTERACTIVE, 0, true);
    return identity;
}

const QueueChain* currentChain() {
    static const QueueChain firstThreadChain{&mainIdentity(), nullptr};
    if (tChain != nullptr) {
        return tChain;
    }
    // Code on the first thread runs on the main queue even outside its blocks.
    return onFirstThread() ? &firstThreadChain : nullptr;
}

bool chainHolds(const QueueChain* chain, const QueueIdentity* queue) {
    for (; chain != nullptr; chain = chain->outer) {
        if (chain->queue == queue) {
            return true;
        }
    }
    return false;
}

// One submitted block.
struct WorkItem {
    // dispatch_async: the queue owns the block, or shares one its poster made once.
    dispatch_block_t owned;
    SharedBlock shared;
    // dispatch_group_async: the group to leave once the block has run.
    dispatch_group_t group;
    // dispatch_sync: the submitter owns the block and waits; it sees `*done` set under the
    // queue's lock once the block has run.
    const dispatch_block_t* borrowed = nullptr;
    const QueueChain* callerChain = nullptr;
    bool* done = nullptr;
    // The global queue the block was submitted to (the global queues share their threads).
    const QueueIdentity* queue = nullptr;
};

// First in, first out, over a ring that grows and never shrinks: a queue that has reached its
// usual depth allocates nothing more per block.
class WorkRing {
public:
    bool empty() const { return _count == 0; }
    std::size_t size() const { return _count; }

    void push(WorkItem&& item) {
        if (_count == _slots.size()) {
            grow();
        }
        _slots[(_head + _count) & (_slots.size() - 1)] = std::move(item);
        ++_count;
    }

    WorkItem pop() {
        WorkItem item = std::move(_slots[_head]);
        _slots[_head].owned = nullptr;
        _slots[_head].shared.reset();
        _slots[_head].group.reset();
        _head = (_head + 1) & (_slots.size() - 1);
        --_count;
        return item;
    }

private:
    void grow() {
        std::vector<WorkItem> bigger(_slots.empty() ? 8 : 2 * _slots.size());
        for (std::size_t i = 0; i < _count; ++i) {
            bigger[i] = std::move(_slots[(_head + i) & (_slots.size() - 1)]);
        }
        _slots.swap(bigger);
        _head = 0;
    }

    std::vector<WorkItem> _slots;
    std::size_t _head = 0;
    std::size_t _count = 0;
};

// Runs `item` as a block of `queue` on the calling thread. The block's captures are released
// here, outside every lock of the queue: releasing them may release the queue itself.
void runItem(const QueueIdentity& queue, WorkItem& item) {
    struct ChainScope {
        ChainScope(const QueueIdentity& queue, const QueueChain* callerChain)
            : node{&queue, callerChain}, outer(tChain) {
            tChain = &node;
        }
        ~ChainScope() { tChain = outer; }
        QueueChain node;
        const QueueChain* outer;
    };
    {
        ChainScope scope(queue, item.borrowed != nullptr ? item.callerChain : nullptr);
        if (item.borrowed != nullptr) {
            (*item.borrowed)();
        } else if (item.shared) {
            (*item.shared)();
        } else {
            item.owned();
        }
        if (item.group) {
            dispatch_group_leave(item.group);
        }
    }
    item.owned = nullptr;
    item.shared.reset();
    item.group.reset();
}

WorkItem asyncItem(dispatch_block_t&& block, SharedBlock&& shared = nullptr, const dispatch_group_t& group = nullptr) {
    WorkItem item;
    item.owned = std::move(block);
    item.shared = std::move(shared);
    item.group = group;
    return item;
}

WorkItem syncItem(const dispatch_block_t& block, const QueueChain* callerChain, bool* done,
                  const QueueIdentity* queue = nullptr) {
    WorkItem item;
    item.borrowed = &block;
    item.callerChain = callerChain;
    item.done = done;
    item.queue = queue;
    return item;
}

// Under the queue's lock, once the item has run: releases a submitter waiting in dispatch_sync.
void markDone(const WorkItem& item, std::condition_variable& syncDone) {
    if (item.done != nullptr) {
        *item.done = true;
        syncDone.notify_all();
    }
}

std::atomic<std::size_t> serialThreads{0};

struct SerialCore : QueueIdentity {
    using QueueIdentity::QueueIdentity;

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable syncDone;
    WorkRing items;
    bool closing = false;
    std::thread thread;
};

void runSerialQueue(std::shared_ptr<SerialCore> core) {
    ++serialThreads;
    pthread_set_qos_class_self_np(core->qos, core->relativePriority);
    std::unique_lock<std::mutex> lock(core->mutex);
    for (;;) {
        core->wake.wait(lock, [&] { return !core->items.empty() || core->closing; });
        if (core->items.empty()) {
            break;
        }
        WorkItem item = core->items.pop();
        lock.unlock();
        runItem(*core, item);
        lock.lock();
        markDone(item, core->syncDone);
    }
    lock.unlock();
    core.reset();
    --serialThreads;
}

// The main queue: blocks wait for the first thread to drain them.
struct MainQueueState {
    std::mutex mutex;
    std::condition_variable queued;
    std::condition_variable syncDone;
    WorkRing items;
};

MainQueueState& mainQueueState() {
    static MainQueueState& state = *new MainQueueState;
    return state;
}

// The threads of the global queues, shared by all of them; they wait for work once started.
struct GlobalPool {
    static constexpr std::size_t kMaxThreads = 64;

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable syncDone;
    WorkRing items;
    std::size_t idle = 0;
    std::size_t threads = 0;
};

GlobalPool& globalPool() {
    static GlobalPool& pool = *new GlobalPool;
    return pool;
}

void runGlobalThread(GlobalPool& pool) {
    std::unique_lock<std::mutex> lock(pool.mutex);
    for (;;) {
        ++pool.idle;
        pool.wake.wait(lock, [&] { return !pool.items.empty(); });
        --pool.idle;
        WorkItem item = pool.items.pop();
        lock.unlock();
        pthread_set_qos_class_self_np(item.queue->qos, item.queue->relativePriority);
        runItem(*item.queue, item);
        lock.lock();
        markDone(item, pool.syncDone);
    }
}

// Called under the pool's lock.
void submitToGlobalPool(WorkItem&& item) {
    GlobalPool& pool = globalPool();
    pool.items.push(std::move(item));
    // Every waiting block gets a thread, so a block that waits for another never stalls the pool.
    if (pool.items.size() > pool.idle && pool.threads < GlobalPool::kMaxThreads) {
        ++pool.threads;
        std::thread(runGlobalThread, std::ref(pool)).detach();
    }
    pool.wake.notify_one();
}

// Blocks of dispatch_after wait here until their time, holding their queue.
struct AfterTimer {
    std::mutex mutex;
    std::condition_variable changed;
    std::multimap<dispatch_time_t, std::pair<dispatch_queue_t, dispatch_block_t>> pending;
    bool started = false;
};

AfterTimer& afterTimer() {
    static AfterTimer& timer = *new AfterTimer;
    return timer;
}

void runAfterTimer(AfterTimer& timer) {
    std::unique_lock<std::mutex> lock(timer.mutex);
    for (;;) {
        if (timer.pending.empty()) {
            timer.changed.wait(lock);
            continue;
        }
        const dispatch_time_t first = timer.pending.begin()->first;
        if (first > DispatchClock::now()) {
            timer.changed.wait_until(lock, DispatchClock::toTimePoint(first));
            continue;
        }
        auto entry = std::move(timer.pending.begin()->second);
        timer.pending.erase(timer.pending.begin());
        lock.unlock();
        // The handle goes along with the block, so the queue's last handle (when this is it) is
        // released on the queue's own thread instead of making this thread wait for the queue.
        dispatch_queue_t queue = entry.first;
        dispatch_async(queue, [queue = std::move(entry.first), block = std::move(entry.second)] { block(); });
        queue.reset();
        lock.lock();
    }
}

[[noreturn]] void failSyncOntoHeldQueue(const QueueIdentity& queue) {
    std::fprintf(stderr,
                 "dispatch_sync onto the queue \"%s\", which the calling code runs on: the block could never run "
                 "(deadlock)\n",
                 queue.label.c_str());
    std::fflush(stderr);
    std::abort();
}

void requireQueue(const dispatch_queue_t& queue, const char* call) {
    if (!queue) {
        throw std::invalid_argument(std::string(call) + ": the queue is nil");
    }
}

void requireBlock(const dispatch_block_t& block, const char* call) {
    if (!block) {
        throw std::invalid_argument(std::string(call) + ": the block is nil");
    }
}

}  // namespace ovrix::compat::dispatch_detail

struct dispatch_queue_s {
    virtual ~dispatch_queue_s() = default;
    virtual const ovrix::compat::dispatch_detail::QueueIdentity& identity() const = 0;
    virtual void async(ovrix::compat::dispatch_detail::WorkItem&& item) = 0;
    // Runs `block` and returns once it has run; `callerChain` is what the caller runs on.
    virtual void sync(const dispatch_block_t& block, const ovrix::compat::dispatch_detail::QueueChain* callerChain) = 0;
};

namespace dq = ovrix::compat::dispatch_detail;

namespace ovrix::compat::dispatch_detail {

class SerialQueue final : public dispatch_queue_s {
public:
    SerialQueue(std::string label, qos_class_t qos, int relativePriority)
        : _core(std::make_shared<SerialCore>(std::move(label), qos, relativePriority, true)) {}

    ~SerialQueue() override {
        bool started = false;
        {
            std::lock_guard<std::mutex> lock(_core->mutex);
            _core->closing = true;
            started = _core->thread.joinable();
        }
        _core->wake.notify_all();
        if (!started) {
            return;
        }
        // Waiting inside a block could deadlock (a queued block may wait for the queue running
        // this one), and a thread cannot join itself: there the queue finishes on its own.
        if (tChain != nullptr || _core->thread.get_id() == std::this_thread::get_id()) {
            _core->thread.detach();
        } else {
            _core->thread.join();
        }
    }

    const QueueIdentity& identity() const override { return *_core; }

    void async(WorkItem&& item) override {
        std::lock_guard<std::mutex> lock(_core->mutex);
        _core->items.push(std::move(item));
        startThreadIfNeeded();
        _core->wake.notify_one();
    }

    void sync(const dispatch_block_t& block, const QueueChain* callerChain) override {
        bool done = false;
        std::unique_lock<std::mutex> lock(_core->mutex);
        _core->items.push(syncItem(block, callerChain, &done));
        startThreadIfNeeded();
        _core->wake.notify_one();
        _core->syncDone.wait(lock, [&] { return done; });
    }

private:
    void startThreadIfNeeded() {
        if (!_core->thread.joinable()) {
            _core->thread = std::thread(runSerialQueue, _core);
        }
    }

    std::shared_ptr<SerialCore> _core;
};

class MainQueue final : public dispatch_queue_s {
public:
    const QueueIdentity& identity() const override { return mainIdentity(); }

    void async(WorkItem&& item) override {
        MainQueueState& state = mainQueueState();
        std::lock_guard<std::mutex> lock(state.mutex);
        state.items.push(std::move(item));
        state.queued.notify_all();
    }

    void sync(const dispatch_block_t& block, const QueueChain* callerChain) override {
        MainQueueState& state = mainQueueState();
        bool done = false;
        std::unique_lock<std::mutex> lock(state.mutex);
        state.items.push(syncItem(block, callerChain, &done));
        state.queued.notify_all();
        state.syncDone.wait(lock, [&] { return done; });
    }
};

class GlobalQueue final : public dispatch_queue_s {
public:
    GlobalQueue(const char* label, qos_class_t qos) : _identity(label, qos, 0, false) {}

    const QueueIdentity& identity() const override { return _identity; }

    void async(WorkItem&& item) override {
        item.queue = &_identity;
        GlobalPool& pool = globalPool();
        std::lock_guard<std::mutex> lock(pool.mutex);
        submitToGlobalPool(std::move(item));
    }

    void sync(const dispatch_block_t& block, const QueueChain* callerChain) override {
        GlobalPool& pool = globalPool();
        bool done = false;
        std::unique_lock<std::mutex> lock(pool.mutex);
        submitToGlobalPool(syncItem(block, callerChain, &done, &_identity));
        pool.syncDone.wait(lock, [&] { return done; });
    }

private:
    const QueueIdentity _identity;
};

void submitAsync(const dispatch_queue_t& queue, dispatch_block_t&& block, SharedBlock&& shared,
                 const dispatch_group_t& group) {
    queue->async(asyncItem(std::move(block), std::move(shared), group));
}

// A handle to a queue that is never destroyed.
dispatch_queue_t everlasting(dispatch_queue_s& queue) {
    return dispatch_queue_t(&queue, [](dispatch_queue_s*) {});
}

}  // namespace ovrix::compat::dispatch_detail

dispatch_queue_attr_t dispatch_queue_attr_make_with_qos_class(dispatch_queue_attr_t, qos_class_t qos,
                                                              int relativePriority) {
    static constexpr std::array<qos_class_t, 6> classes = {QOS_CLASS_UNSPECIFIED, QOS_CLASS_BACKGROUND,
                                                          QOS_CLASS_UTILITY,     QOS_CLASS_DEFAULT,
                                                          QOS_CLASS_USER_INITIATED, QOS_CLASS_USER_INTERACTIVE};
    constexpr int priorities = 1 - QOS_MIN_RELATIVE_PRIORITY;
    static const auto table = [] {
        std::array<std::array<dispatch_queue_attr_s, priorities>, classes.size()> made{};
        for (std::size_t c = 0; c < classes.size(); ++c) {
            for (int p = 0; p < priorities; ++p) {
                made[c][static_cast<std::size_t>(p)] = dispatch_queue_attr_s{classes[c], -p};
            }
        }
        return made;
    }();
    if (relativePriority < QOS_MIN_RELATIVE_PRIORITY || relativePriority > 0) {
        return nullptr;
    }
    for (std::size_t c = 0; c < classes.size(); ++c) {
        if (classes[c] == qos) {
            return &table[c][static_cast<std::size_t>(-relativePriority)];
        }
    }
    return nullptr;
}

dispatch_queue_t dispatch_queue_create(const char* label, dispatch_queue_attr_t attr) {
    const qos_class_t qos = attr != nullptr ? attr->qos : QOS_CLASS_UNSPECIFIED;
    const int relativePriority = attr != nullptr ? attr->relativePriority : 0;
    return std::make_shared<dq::SerialQueue>(label != nullptr ? label : "", qos, relativePriority);
}

const char* dispatch_queue_get_label(const dispatch_queue_t& queue) {
    if (queue) {
        return queue->identity().label.c_str();
    }
    const dq::QueueChain* chain = dq::currentChain();
    return chain != nullptr ? chain->queue->label.c_str() : "";
}

qos_class_t dispatch_queue_get_qos_class(const dispatch_queue_t& queue, int* relativePriority) {
    dq::requireQueue(queue, "dispatch_queue_get_qos_class");
    if (relativePriority != nullptr) {
        *relativePriority = queue->identity().relativePriority;
    }
    return queue->identity().qos;
}

void dispatch_async(const dispatch_queue_t& queue, dispatch_block_t block) {
    dq::requireQueue(queue, "dispatch_async");
    dq::requireBlock(block, "dispatch_async");
    queue->async(dq::asyncItem(std::move(block)));
}

void dispatch_sync(const dispatch_queue_t& queue, const dispatch_block_t& block) {
    dq::requireQueue(queue, "dispatch_sync");
    dq::requireBlock(block, "dispatch_sync");
    const dq::QueueChain* chain = dq::currentChain();
    if (queue->identity().serial && dq::chainHolds(chain, &queue->identity())) {
        dq::failSyncOntoHeldQueue(queue->identity());
    }
    queue->sync(block, chain);
}

void dispatch_after(dispatch_time_t when, const dispatch_queue_t& queue, dispatch_block_t block) {
    dq::requireQueue(queue, "dispatch_after");
    dq::requireBlock(block, "dispatch_after");
    if (when == DISPATCH_TIME_FOREVER) {
        return;
    }
    if (when == DISPATCH_TIME_NOW) {
        queue->async(dq::asyncItem(std::move(block)));
        return;
    }
    dq::AfterTimer& timer = dq::afterTimer();
    std::lock_guard<std::mutex> lock(timer.mutex);
    timer.pending.emplace(when, std::make_pair(queue, std::move(block)));
    if (!timer.started) {
        timer.started = true;
        std::thread(dq::runAfterTimer, std::ref(timer)).detach();
    }
    timer.changed.notify_all();
}

dispatch_queue_t dispatch_get_main_queue() {
    static dq::MainQueue& queue = *new dq::MainQueue;
    static const dispatch_queue_t& handle = *new dispatch_queue_t(dq::everlasting(queue));
    return handle;
}

dispatch_queue_t dispatch_get_global_queue(long identifier, unsigned long flags) {
    struct Globals {
        dq::GlobalQueue background{"global.background", QOS_CLASS_BACKGROUND};
        dq::GlobalQueue utility{"global.utility", QOS_CLASS_UTILITY};
        dq::GlobalQueue standard{"global.default", QOS_CLASS_DEFAULT};
        dq::GlobalQueue userInitiated{"global.user-initiated", QOS_CLASS_USER_INITIATED};
        dq::GlobalQueue userInteractive{"global.user-interactive", QOS_CLASS_USER_INTERACTIVE};
        dispatch_queue_t handles[5] = {dq::everlasting(background), dq::everlasting(utility), dq::everlasting(standard),
                                       dq::everlasting(userInitiated), dq::everlasting(userInteractive)};
    };
    static Globals& globals = *new Globals;
    if (flags != 0) {
        return nullptr;
    }
    switch (identifier) {
    case DISPATCH_QUEUE_PRIORITY_BACKGROUND:
    case QOS_CLASS_BACKGROUND:
        return globals.handles[0];
    case DISPATCH_QUEUE_PRIORITY_LOW:
    case QOS_CLASS_UTILITY:
        return globals.handles[1];
    case DISPATCH_QUEUE_PRIORITY_DEFAULT:
    case QOS_CLASS_DEFAULT:
        return globals.handles[2];
    case DISPATCH_QUEUE_PRIORITY_HIGH:
    case QOS_CLASS_USER_INITIATED:
        return globals.handles[3];
    case QOS_CLASS_USER_INTERACTIVE:
        return globals.handles[4];
    default:
        return nullptr;
    }
}

namespace ovrix::compat {

std::size_t drainMainQueue() {
    return drainMainQueue(std::chrono::milliseconds(0));
}

std::size_t drainMainQueue(std::chrono::milliseconds waitForFirst) {
    if (!dq::onFirstThread()) {
        throw std::logic_error("drainMainQueue: the main queue runs on the process's first thread only");
    }
    dq::MainQueueState& state = dq::mainQueueState();
    std::size_t ran = 0;
    std::unique_lock<std::mutex> lock(state.mutex);
    if (state.items.empty() && waitForFirst.count() > 0) {
        state.queued.wait_for(lock, waitForFirst, [&] { return !state.items.empty(); });
    }
    while (!state.items.empty()) {
        dq::WorkItem item = state.items.pop();
        lock.unlock();
        dq::runItem(dq::mainIdentity(), item);
        ++ran;
        lock.lock();
        if (item.done != nullptr) {
            *item.done = true;
            state.syncDone.notify_all();
        }
    }
    return ran;
}

bool isCurrentQueue(const dispatch_queue_t& queue) {
    return queue && dq::chainHolds(dq::currentChain(), &queue->identity());
}

std::size_t dispatchThreadCount() {
    return dq::serialThreads.load();
}

}  // namespace ovrix::compat
