#include "engine/compute/pool/ThreadPool.h"
#include "tests/support/Eventually.h"
#include "tests/support/Gate.h"
#include "tests/support/RunOnOwnThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace keldra {
namespace {

using ovrix::test::eventually;
using ovrix::test::Gate;

// Waits for the future; true when its task was destroyed unrun. For a valid future of a pool
// task whose work throws no std::future_error, the only future_error get() can raise is the
// broken promise. The exception object is deliberately not read: the thread that broke the
// promise may release it concurrently through reference counting inside libstdc++, which
// ThreadSanitizer cannot see.
bool isBrokenPromise(std::future<void>& future) {
    if (!future.valid()) {
        return false;
    }
    try {
        future.get();
    } catch (const std::future_error&) {
        return true;
    }
    return false;
}

// Occupies the worker of `priority` until `release` opens; returns once it runs.
std::future<void> blockWorker(ThreadPool& pool, TaskPriority priority, Gate& started, Gate& release,
                              int64_t owner = -1) {
    auto future = pool.enqueue(priority, 0, owner, [&started, &release] {
        started.open();
        release.wait();
    });
    started.wait();
    return future;
}

TEST(ThreadPool, HasThreeWorkersWhateverTheCountServingQueuesZeroTwoOne) {
    for (unsigned long count : {0ul, 64ul}) {
        SCOPED_TRACE(count);
        ThreadPool pool(count);
        EXPECT_EQ(pool.threadCount, 3u);
        EXPECT_FALSE(pool.stopped);
        ASSERT_EQ(pool.workers.size(), 3u);
        EXPECT_EQ(pool.workers[0].priority, TaskPriority::High);
        EXPECT_EQ(pool.workers[1].priority, TaskPriority::Low);
        EXPECT_EQ(pool.workers[2].priority, TaskPriority::Normal);
        for (auto& worker : pool.workers) {
            std::lock_guard<std::mutex> lock(worker.mutex);
            EXPECT_EQ(worker.currentTask.data->state, PoolTaskData::Empty);
            EXPECT_EQ(worker.currentTask.data->ownerId, -1);
        }
    }
}

TEST(ThreadPool, LargerTypesRunFirstBehindABusyWorker) {
    ThreadPool pool(0);
    Gate started, release;
    auto blocker = blockWorker(pool, TaskPriority::Normal, started, release);

    std::mutex orderMutex;
    std::vector<std::string> order;
    std::vector<std::future<void>> futures;
    const std::pair<int32_t, const char*> tasks[] = {{6, "6a"}, {16, "16"}, {6, "6b"}, {2, "2"}};
    for (const auto& [type, name] : tasks) {
        std::string label = name;
        futures.push_back(pool.enqueue(TaskPriority::Normal, type, -1, [&orderMutex, &order, label] {
            std::lock_guard<std::mutex> lock(orderMutex);
            order.push_back(label);
        }));
    }
    {
        std::lock_guard<std::mutex> lock(pool.queues[1].mutex);
        EXPECT_EQ(pool.queues[1].queue.size(), 4u);
    }
    release.open();
    blocker.get();
    for (auto& future : futures) {
        future.get();
    }
    // The heap keeps no insertion order among equal types; its exchange rules put the first 6
    // before the second here.
    EXPECT_EQ(order, (std::vector<std::string>{"16", "6a", "6b", "2"}));
}

TEST(BlockingPriorityQueue, FilterKeepsTheHeapOrderOfTheRest) {
    // Dropping the removed tasks, and handing them to the caller, leave the same heap.
    for (bool handedOut : {false, true}) {
        SCOPED_TRACE(handedOut);
        BlockingPriorityQueue<PoolTask> queue;
        for (int32_t type : {3, 1, 4, 1, 5, 9, 2, 6, 5, 3}) {
            PoolTask task;
            task.data->type = type;
            queue.put(task);
        }
        const auto even = [](const PoolTask& task) { return task.data->type % 2 == 0; };
        std::vector<PoolTask> removed;
        if (handedOut) {
            queue.queue.filter(even, removed);
        } else {
            queue.queue.filter(even);
        }
        std::vector<int32_t> removedTypes;
        for (const PoolTask& task : removed) {
            removedTypes.push_back(task.data->type);
        }
        std::sort(removedTypes.begin(), removedTypes.end());
        EXPECT_EQ(removedTypes, handedOut ? (std::vector<int32_t>{2, 4, 6}) : std::vector<int32_t>{});
        std::vector<int32_t> taken;
        while (!queue.queue.empty()) {
            PoolTask task = queue.take();
            taken.push_back(task.data->type);
            queue.handedOver(task);
        }
        EXPECT_EQ(taken, (std::vector<int32_t>{9, 5, 5, 3, 3, 1, 1}));
        EXPECT_TRUE(queue.inHand.empty());
    }
}

TEST(ThreadPool, ADroppedTaskMayStopTasksAsItsWorkGoes) {
    // What a queued task's work holds (a tracker that stops its own mapping tasks as it goes)
    // is destroyed by the stop that drops the task: the nested stop must not find the pool locked.
    ThreadPool pool(0);
    constexpr int64_t kOwner = 7;
    constexpr int64_t kHeldOwner = 8;
    struct StopsOnDestruction {
        ThreadPool& pool;
        std::atomic<bool>& stopped;
        ~StopsOnDestruction() {
            pool.stopForId(kHeldOwner);
            stopped = true;
        }
    };
    Gate started, release;
    auto blocker = blockWorker(pool, TaskPriority::Normal, started, release);
    std::atomic<bool> nestedStopReturned{false};
    std::atomic<bool> ran{false};
    std::shared_ptr<StopsOnDestruction> held(new StopsOnDestruction{pool, nestedStopReturned});
    // Queued with its future discarded, so that the task alone holds its work.
    PoolTask queued = PoolTask::create([held, &ran] { ran = true; });
    queued.data->ownerId = kOwner;
    ASSERT_TRUE(pool.enqueue(queued, TaskPriority::Normal));
    queued = PoolTask();
    held.reset();
    pool.stopForId(kOwner);
    EXPECT_TRUE(nestedStopReturned);
    release.open();
    blocker.get();
    EXPECT_FALSE(ran);
}

TEST(ThreadPool, StopForIdDropsQueuedTasksAndWaitsForTheRunningOne) {
    ThreadPool pool(0);
    constexpr int64_t kOwner = 7;
    constexpr int64_t kOther = 8;
    Gate started, release;
    std::atomic<bool> stopReturned{false};
    std::atomic<bool> returnedBeforeBlockerEnded{true};
    auto running = pool.enqueue(TaskPriority::Normal, 0, kOwner, [&] {
        started.open();
        release.wait();
        returnedBeforeBlockerEnded = stopReturned.load();
    });
    started.wait();
    PoolTask runningTask;
    {
        std::lock_guard<std::mutex> lock(pool.workers[2].mutex);
        runningTask = pool.workers[2].currentTask;
    }
    ASSERT_EQ(runningTask.data->ownerId, kOwner);

    std::atomic<bool> droppedRan{false};
    auto queuedOwn = pool.enqueue(TaskPriority::Normal, 5, kOwner, [&] { droppedRan = true; });
    auto queuedOther = pool.enqueue(TaskPriority::Normal, 1, kOther, [] {});
    // Another owner's work at another priority, blocked so that it is still queued at the stop.
    Gate otherStarted, otherRelease;
    auto otherBlocker = blockWorker(pool, TaskPriority::Low, otherStarted, otherRelease, kOther);
    auto queuedOtherLow = pool.enqueue(TaskPriority::Low, 1, kOther, [] {});

    int32_t stateWhenReturned = -1;
    std::thread stopper([&] {
        pool.stopForId(kOwner);
        stateWhenReturned = runningTask.data->state;
        stopReturned = true;
    });
    // The queued task of the owner is dropped unrun: its future reports a broken promise.
    EXPECT_TRUE(isBrokenPromise(queuedOwn));
    release.open();
    stopper.join();
    running.get();
    EXPECT_FALSE(returnedBeforeBlockerEnded);
    EXPECT_EQ(stateWhenReturned, PoolTaskData::Done);
    EXPECT_FALSE(droppedRan);

    // The other owner's tasks are untouched.
    {
        std::lock_guard<std::mutex> lock(pool.queues[2].mutex);
        EXPECT_EQ(pool.queues[2].queue.size(), 1u);
    }
    otherRelease.open();
    EXPECT_NO_THROW(queuedOther.get());
    EXPECT_NO_THROW(otherBlocker.get());
    EXPECT_NO_THROW(queuedOtherLow.get());
}

TEST(ThreadPool, StopForIdIgnoresDoneAndForeignTasks) {
    ThreadPool pool(0);
    PoolTask finished = PoolTask::create([] {});
    finished.data->ownerId = 7;
    ASSERT_TRUE(pool.enqueue(finished, TaskPriority::High));
    // The future is ready a moment before the worker marks the task done.
    while (finished.data->state != PoolTaskData::Done) {
        std::this_thread::yield();
    }
    Gate started, release;
    auto foreign = blockWorker(pool, TaskPriority::Normal, started, release, 9);
    pool.stopForId(7);  // returns although owner 9's task is still running
    EXPECT_TRUE(pool.isScheduledOrActive([](const PoolTask& t) { return t.data->ownerId == 9; }, TaskPriority::Normal));
    release.open();
    foreign.get();
}

// A worker lets its task go once it has run, before it waits for the next: what the task's work
// holds goes with it, and the worker's current task is an ownerless empty one again. (A
// producer's kept record could not be queued again while an idle worker held it.)
TEST(ThreadPool, AWorkerLetsItsTaskGoOnceItHasRun) {
    ThreadPool pool(0);
    constexpr int64_t kOwner = 11;
    for (TaskPriority priority : {TaskPriority::High, TaskPriority::Normal, TaskPriority::Low}) {
        SCOPED_TRACE(static_cast<int>(priority));
        auto token = std::make_shared<int>(0);
        const std::weak_ptr<int> held = token;
        auto future = pool.enqueue(priority, 3, kOwner, [token = std::move(token)] { (void)*token; });
        ASSERT_TRUE(future.valid());
        // get() lets go of the future's share of the task.
        future.get();
        EXPECT_TRUE(eventually([&held] { return held.expired(); }));
        for (auto& worker : pool.workers) {
            std::lock_guard<std::mutex> lock(worker.mutex);
            EXPECT_EQ(worker.currentTask.data->state, PoolTaskData::Empty);
            EXPECT_EQ(worker.currentTask.data->ownerId, -1);
        }
    }
}

TEST(ThreadPool, AWorkerThatNeverRanATaskRunsNoneOfTheOwnerlessId) {
    ThreadPool pool(0);
    pool.start(3);
    const auto ownerless = [](const PoolTask& task) { return task.data->ownerId == -1; };
    for (TaskPriority priority : {TaskPriority::Low, TaskPriority::Normal, TaskPriority::High}) {
        EXPECT_FALSE(pool.isScheduledOrActive(ownerless, priority));
    }
    // Returns instead of waiting for the idle workers' empty tasks.
    pool.stopForId(-1);
    pool.stop();
}

TEST(ThreadPool, StopForIdFromATaskOfTheSameOwnerDoesNotWaitForItself) {
    ThreadPool pool(0);
    constexpr int64_t kOwner = 5;
    Gate queued;
    std::atomic<bool> laterRan{false};
    auto outer = pool.enqueue(TaskPriority::Normal, 0, kOwner, [&] {
        queued.wait();
        pool.stopForId(kOwner);
    });
    auto later = pool.enqueue(TaskPriority::Normal, 0, kOwner, [&] { laterRan = true; });
    queued.open();
    EXPECT_NO_THROW(outer.get());
    EXPECT_TRUE(isBrokenPromise(later));
    EXPECT_FALSE(laterRan);
}

TEST(ThreadPool, TwoTasksOfOneOwnerStoppingItTogetherBothReturn) {
    ThreadPool pool(0);
    constexpr int64_t kOwner = 5;
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    auto body = [&] {
        {
            std::unique_lock<std::mutex> lock(mutex);
            ++inside;
            changed.notify_all();
            changed.wait(lock, [&] { return inside == 2; });
        }
        pool.stopForId(kOwner);
    };
    auto first = pool.enqueue(TaskPriority::Normal, 0, kOwner, body);
    auto second = pool.enqueue(TaskPriority::Low, 0, kOwner, body);
    EXPECT_NO_THROW(first.get());
    EXPECT_NO_THROW(second.get());
}

// The worker takes a task from its queue and records it as current in two steps; a stop racing
// with that hand-over must still either drop the task or wait for it.
TEST(ThreadPool, StopForIdNeverReturnsBeforeATakenTaskHasRun) {
    ThreadPool pool(0);
    struct Flags {
        std::atomic<bool> stopReturned{false};
        std::atomic<bool> ranAfterStop{false};
    };
    for (int64_t owner = 0; owner < 2000; ++owner) {
        auto flags = std::make_shared<Flags>();
        auto future =
            pool.enqueue(TaskPriority::Low, 0, owner, [flags] { flags->ranAfterStop = flags->stopReturned.load(); });
        pool.stopForId(owner);
        flags->stopReturned = true;
        if (!isBrokenPromise(future)) {
            ASSERT_FALSE(flags->ranAfterStop) << "owner " << owner;
        }
    }
}

TEST(ThreadPool, TaskOfTheOwnerQueuedDuringTheStopIsWaitedFor) {
    ThreadPool pool(0);
    constexpr int64_t kOwner = 3;
    Gate started, release;
    auto running = blockWorker(pool, TaskPriority::Normal, started, release, kOwner);
    std::atomic<bool> lateRan{false};
    bool lateRanWhenStopReturned = false;
    std::thread stopper([&] {
        pool.stopForId(kOwner);
        lateRanWhenStopReturned = lateRan;
    });
    // Queued behind the running task, before or after the stopper's filter: when the filter did
    // not drop it, the stop cannot return before it has run.
    auto late = pool.enqueue(TaskPriority::Normal, 0, kOwner, [&] { lateRan = true; });
    release.open();
    stopper.join();
    running.get();
    if (!isBrokenPromise(late)) {
        EXPECT_TRUE(lateRanWhenStopReturned);
    }
}

TEST(ThreadPool, WorkThatThrowsReachesTheFutureAndTheWorkerGoesOn) {
    ThreadPool pool(0);
    auto failing = pool.enqueue(TaskPriority::High, 0, -1, [] { throw std::logic_error("bad work"); });
    EXPECT_THROW(failing.get(), std::logic_error);
    int value = 0;
    pool.enqueue(TaskPriority::High, 0, -1, [&value](int v) { value = v; }, 42).get();
    EXPECT_EQ(value, 42);
}

TEST(ThreadPool, ATaskIsQueuedOnceAndNeedsWork) {
    ThreadPool pool(0);
    Gate started, release;
    auto blocker = blockWorker(pool, TaskPriority::Normal, started, release);
    PoolTask task = PoolTask::create([] {});
    EXPECT_TRUE(pool.enqueue(task, TaskPriority::Normal));
    try {
        pool.enqueue(task, TaskPriority::Normal);
        ADD_FAILURE() << "second enqueue accepted";
    } catch (const std::future_error& error) {
        EXPECT_EQ(error.code(), std::future_errc::future_already_retrieved);
    }
    PoolTask empty;
    try {
        pool.enqueue(empty, TaskPriority::Normal);
        ADD_FAILURE() << "task without work accepted";
    } catch (const std::future_error& error) {
        EXPECT_EQ(error.code(), std::future_errc::no_state);
    }
    {
        std::lock_guard<std::mutex> lock(pool.queues[1].mutex);
        EXPECT_EQ(pool.queues[1].queue.size(), 1u);
    }
    release.open();
    blocker.get();
}

TEST(ThreadPool, EmptyTaskIsDroppedWithoutRunningOrBecomingCurrent) {
    ThreadPool pool(0);
    Gate started, release;
    auto blocker = blockWorker(pool, TaskPriority::Normal, started, release);
    PoolTask empty;
    empty.data->type = 100;  // taken before the real task
    pool.queues[1].put(empty);
    // What the worker records as its current task while it runs the real one.
    const PoolTaskData* currentWhileRunning = nullptr;
    PoolTask real = PoolTask::create([&pool, &currentWhileRunning] {
        std::lock_guard<std::mutex> lock(pool.workers[2].mutex);
        currentWhileRunning = pool.workers[2].currentTask.data.get();
    });
    auto done = real.data->task.get_future();
    pool.queues[1].put(real);
    release.open();
    blocker.get();
    done.get();
    EXPECT_EQ(currentWhileRunning, real.data.get());
    EXPECT_EQ(empty.data->state, PoolTaskData::Empty);
}

TEST(ThreadPool, DestroyingDropsQueuedTasksAndLetsTheRunningOneFinish) {
    auto pool = std::make_unique<ThreadPool>(0);
    Gate started, release;
    std::atomic<bool> runningEnded{false};
    auto running = pool->enqueue(TaskPriority::Normal, 0, -1, [&] {
        started.open();
        release.wait();
        runningEnded = true;
    });
    started.wait();
    std::atomic<bool> queuedRan{false};
    auto queued = pool->enqueue(TaskPriority::Normal, 0, -1, [&] { queuedRan = true; });

    bool endedBeforeDestructorReturned = false;
    std::thread destroyer([&] {
        pool.reset();
        endedBeforeDestructorReturned = runningEnded;
    });
    EXPECT_TRUE(isBrokenPromise(queued));
    release.open();
    destroyer.join();
    EXPECT_TRUE(endedBeforeDestructorReturned);
    EXPECT_NO_THROW(running.get());
    EXPECT_FALSE(queuedRan);
}

TEST(ThreadPool, AQueuedTaskWhoseDestructionUsesThePoolIsDroppedByStopWithoutADeadlock) {
    // What a dropped task's work holds goes when stop() drops the task; its destructor may use
    // the pool that is stopping: it meets neither the pool's lock nor a queue's.
    struct Case {
        const char* name;
        std::function<void(ThreadPool&)> use;
    };
    const Case cases[] = {
        {"posts a task", [](ThreadPool& pool) { EXPECT_FALSE(pool.enqueue(TaskPriority::Low, 0, -1, [] {}).valid()); }},
        // The busy worker may still be finishing its task: only that the look returns matters.
        {"looks at a queue", [](ThreadPool& pool) {
             static_cast<void>(pool.isScheduledOrActive([](const PoolTask&) { return true; }, TaskPriority::High));
         }},
        {"stops an owner", [](ThreadPool& pool) { pool.stopForId(9); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ThreadPool pool(0);
        struct UsesThePoolOnDestruction {
            std::function<void()> use;
            ~UsesThePoolOnDestruction() { use(); }
        };
        std::atomic<bool> used{false};
        auto held = std::make_shared<UsesThePoolOnDestruction>();
        held->use = [&pool, &c, &used] {
            c.use(pool);
            used = true;
        };
        Gate started, release;
        auto blocker = blockWorker(pool, TaskPriority::High, started, release);
        // Queued behind the busy worker with its future discarded: the task alone holds its work.
        PoolTask queued = PoolTask::create([held] {});
        ASSERT_TRUE(pool.enqueue(queued, TaskPriority::High));
        queued = PoolTask();
        held.reset();
        ovrix::test::runOnOwnThread(
            [&pool, &release] {
                // The busy worker finishes once the stop has begun, so the queued task is dropped.
                std::thread releaser([&pool, &release] {
                    while (!pool.stopRequested) {
                        std::this_thread::yield();
                    }
                    release.open();
                });
                pool.stop();
                releaser.join();
            },
            std::chrono::seconds(60));
        EXPECT_TRUE(used);
        EXPECT_TRUE(pool.stopped);
        EXPECT_NO_THROW(blocker.get());
    }
}

TEST(ThreadPool, EnqueueWhileStoppingIsRefusedVisibly) {
    auto pool = std::make_unique<ThreadPool>(0);
    ThreadPool* raw = pool.get();
    Gate started, release;
    bool futureValid = true;
    bool taskAccepted = true;
    auto running = raw->enqueue(TaskPriority::Normal, 0, -1, [&] {
        started.open();
        release.wait();
        futureValid = raw->enqueue(TaskPriority::High, 0, -1, [] {}).valid();
        PoolTask task = PoolTask::create([] {});
        taskAccepted = raw->enqueue(task, TaskPriority::High);
    });
    started.wait();
    std::thread destroyer([&] { pool.reset(); });
    while (!raw->stopRequested) {
        std::this_thread::yield();
    }
    release.open();
    destroyer.join();
    running.get();
    EXPECT_FALSE(futureValid);
    EXPECT_FALSE(taskAccepted);
}

TEST(ThreadPool, EnqueueOnAStoppedPoolStartsItAgain) {
    ThreadPool pool(0);
    pool.stop();
    EXPECT_TRUE(pool.stopped);
    EXPECT_TRUE(pool.workers.empty());
    int value = 0;
    pool.enqueue(TaskPriority::Low, 0, -1, [&value] { value = 1; }).get();
    EXPECT_EQ(value, 1);
    EXPECT_FALSE(pool.stopped);
    EXPECT_EQ(pool.workers.size(), 3u);
}

TEST(PoolTask, RunsInlineWithTheWorkersSteps) {
    PoolTask fresh;
    EXPECT_EQ(fresh.data->name, "UNNAMED");
    EXPECT_EQ(fresh.data->type, 0);
    EXPECT_EQ(fresh.data->state, PoolTaskData::Empty);
    EXPECT_EQ(fresh.data->ownerId, -1);

    int32_t stateInside = -1;
    PoolTaskData* record = nullptr;
    PoolTask task = PoolTask::create([&] { stateInside = record->state; });
    record = task.data.get();
    EXPECT_EQ(task.data->state, PoolTaskData::Scheduled);
    auto future = task.data->task.get_future();
    task.run();
    EXPECT_EQ(stateInside, PoolTaskData::Running);
    EXPECT_EQ(task.data->state, PoolTaskData::Done);
    EXPECT_NO_THROW(future.get());
}

// A repeatable record is queued again only once no one else holds it: not while it waits, not
// while it runs. What its work throws stays in it.
TEST(PoolTask, ARepeatableRecordRunsAgainOnceNoOtherHandleHoldsIt) {
    ThreadPool pool(0);
    std::atomic<int> runs{0};
    std::atomic<bool> fail{false};
    PoolTask task = PoolTask::repeatable([&runs, &fail] {
        ++runs;
        if (fail) {
            throw std::logic_error("bad work");
        }
    });
    EXPECT_EQ(task.data->state, PoolTaskData::Empty);
    EXPECT_FALSE(PoolTask::create([] {}).rearm());
    // Taken before the worker's other tasks, which have type 0.
    task.data->type = 1;

    Gate started, release;
    auto blocker = blockWorker(pool, TaskPriority::Normal, started, release);
    ASSERT_TRUE(task.rearm());
    EXPECT_TRUE(pool.enqueue(task, TaskPriority::Normal));
    EXPECT_FALSE(task.rearm());
    release.open();
    blocker.get();
    // The worker lets it go once it has run, with no other task to take.
    ASSERT_TRUE(eventually([&task] { return task.rearm(); }));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(task.data->state, PoolTaskData::Scheduled);

    fail = true;
    EXPECT_NO_THROW(task.run());
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(task.data->state, PoolTaskData::Done);
    ASSERT_TRUE(task.data->repeatedWorkError);
    EXPECT_THROW(std::rethrow_exception(task.data->repeatedWorkError), std::logic_error);

    fail = false;
    ASSERT_TRUE(task.rearm());
    EXPECT_FALSE(task.data->repeatedWorkError);
    EXPECT_TRUE(pool.enqueue(task, TaskPriority::Normal));
    pool.enqueue(TaskPriority::Normal, 0, -1, [] {}).get();
    EXPECT_EQ(runs, 3);
}

}  // namespace
}  // namespace keldra
