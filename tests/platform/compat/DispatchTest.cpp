/*
 * Drives the dispatch compatibility layer through its public calls: serial queues, groups, shared
 * blocks, timers, time arithmetic, the main and global queues, semaphores and once. Each test
 * makes its own queues and groups, posts blocks that record into the test's locals, and reads
 * those locals only after a dispatch_sync, a group wait or a semaphore wait has ordered the blocks
 * before it. Gate holds a block at a known point until the test opens it, and kLiveness bounds
 * every wait that could otherwise hang. Tests that touch the main queue depend on GoogleTest
 * running them on the process's first thread.
 */
#include "platform/compat/dispatch/dispatch.h"
#include "platform/compat/pthread/qos.h"
#include "tests/support/Eventually.h"
#include "tests/support/Gate.h"
#include "tests/support/RunOnOwnThread.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using ovrix::test::eventually;
using ovrix::test::Gate;

// A serial queue at the user-interactive class with relative priority 0, the setup most tests
// need.
dispatch_queue_t interactiveQueue(const char* label) {
    return dispatch_queue_create(label,
                                 dispatch_queue_attr_make_with_qos_class(DISPATCH_QUEUE_SERIAL, QOS_CLASS_USER_INTERACTIVE, 0));
}

// Waits in these tests bound liveness only.
constexpr int64_t kLiveness = 10 * static_cast<int64_t>(NSEC_PER_SEC);

TEST(DispatchSerialQueue, RunsBlocksOneAtATimeInSubmissionOrderWithItsLabelAndClass) {
    // Relative priority -3 is read back at the end, so it must survive queue creation unchanged.
    const dispatch_queue_t queue = dispatch_queue_create(
        "test.fifo", dispatch_queue_attr_make_with_qos_class(DISPATCH_QUEUE_SERIAL, QOS_CLASS_USER_INTERACTIVE, -3));
    std::vector<int> order;
    // inside counts the blocks running at this moment. A fetch_add that finds it non-zero means
    // two blocks overlapped.
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    for (int i = 0; i < 300; ++i) {
        // i is captured by value because the loop goes on changing it. order has no lock, since
        // the queue's one-at-a-time rule is the thing under test.
        const auto record = [&, i] {
            overlaps += inside.fetch_add(1) != 0 ? 1 : 0;
            order.push_back(i);
            // Yielding while inside is raised widens the window in which a second block could
            // enter if the queue ran blocks side by side.
            std::this_thread::yield();
            --inside;
        };
        // Synchronous blocks keep their place among the asynchronous ones.
        if (i % 50 == 49) {
            // i % 50 == 49 picks 49, 99, …, 299. That is six synchronous calls, and because 299 is
            // the last, the loop returns only after all 300 blocks have run.
            dispatch_sync(queue, record);
        } else {
            dispatch_async(queue, record);
        }
    }
    std::string label;
    qos_class_t qos = QOS_CLASS_UNSPECIFIED;
    bool onQueue = false;
    // Label, class and current-queue state are read from inside a block, because only there does
    // the queue count as current.
    dispatch_sync(queue, [&] {
        label = dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL);
        qos = qos_class_self();
        onQueue = ovrix::compat::isCurrentQueue(queue);
    });
    ASSERT_EQ(order.size(), 300u);
    for (int i = 0; i < 300; ++i) {
        EXPECT_EQ(order[i], i);
    }
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(label, "test.fifo");
    EXPECT_EQ(qos, QOS_CLASS_USER_INTERACTIVE);
    EXPECT_TRUE(onQueue);
    int relativePriority = 0;
    EXPECT_EQ(dispatch_queue_get_qos_class(queue, &relativePriority), QOS_CLASS_USER_INTERACTIVE);
    EXPECT_EQ(relativePriority, -3);
    EXPECT_STREQ(dispatch_queue_get_label(queue), "test.fifo");
    // The same check made off the queue gives false. This shows that isCurrentQueue depends on the
    // calling thread.
    EXPECT_FALSE(ovrix::compat::isCurrentQueue(queue)) << "the test's own thread is not on the queue";
}

// Relative priorities above 0 or below QOS_MIN_RELATIVE_PRIORITY, and a class value the layer
// rejects, all give a null attribute instead of a clamped one.
TEST(DispatchSerialQueue, AttributesOutOfRangeMakeQueuesWithoutAClass) {
    EXPECT_EQ(dispatch_queue_attr_make_with_qos_class(DISPATCH_QUEUE_SERIAL, QOS_CLASS_USER_INTERACTIVE, 1), nullptr);
    EXPECT_EQ(dispatch_queue_attr_make_with_qos_class(DISPATCH_QUEUE_SERIAL, QOS_CLASS_USER_INTERACTIVE,
                                                      QOS_MIN_RELATIVE_PRIORITY - 1),
              nullptr);
    EXPECT_EQ(dispatch_queue_attr_make_with_qos_class(DISPATCH_QUEUE_SERIAL, static_cast<qos_class_t>(0x22), 0), nullptr);
    // A null label reads back as an empty string. A queue made without a class reports
    // unspecified, and a null out-pointer for the relative priority is accepted.
    const dispatch_queue_t plain = dispatch_queue_create(nullptr, DISPATCH_QUEUE_SERIAL);
    EXPECT_STREQ(dispatch_queue_get_label(plain), "");
    EXPECT_EQ(dispatch_queue_get_qos_class(plain, nullptr), QOS_CLASS_UNSPECIFIED);
}

TEST(DispatchSerialQueue, NilQueuesAndBlocksAreRefused) {
    const dispatch_queue_t queue = interactiveQueue("test.refusals");
    // A default-constructed queue handle is the nil queue that every call below must reject.
    const dispatch_queue_t nil;
    EXPECT_THROW(dispatch_async(nil, [] {}), std::invalid_argument);
    EXPECT_THROW(dispatch_sync(nil, [] {}), std::invalid_argument);
    EXPECT_THROW(dispatch_after(DISPATCH_TIME_NOW, nil, [] {}), std::invalid_argument);
    EXPECT_THROW(dispatch_async(queue, dispatch_block_t()), std::invalid_argument);
    EXPECT_THROW(dispatch_sync(queue, dispatch_block_t()), std::invalid_argument);
    EXPECT_THROW(dispatch_group_async(dispatch_group_create(), nil, [] {}), std::invalid_argument);
    const dispatch_group_t group = dispatch_group_create();
    const ovrix::compat::SharedBlock block = std::make_shared<const dispatch_block_t>([] {});
    // The shared form rejects each argument on its own: a null group, a nil queue, a null pointer,
    // and a pointer to an empty block.
    EXPECT_THROW(ovrix::compat::dispatchGroupAsyncShared(nullptr, queue, block), std::invalid_argument);
    EXPECT_THROW(ovrix::compat::dispatchGroupAsyncShared(group, nil, block), std::invalid_argument);
    EXPECT_THROW(ovrix::compat::dispatchGroupAsyncShared(group, queue, nullptr), std::invalid_argument);
    EXPECT_THROW(ovrix::compat::dispatchGroupAsyncShared(group, queue, std::make_shared<const dispatch_block_t>()),
                 std::invalid_argument);
    // None of the rejected calls entered the group, so a zero-timeout wait finds it empty and
    // returns 0 at once.
    EXPECT_EQ(dispatch_group_wait(group, DISPATCH_TIME_NOW), 0) << "a refused block leaves the group as it was";
    // A negative starting count gives no semaphore.
    EXPECT_EQ(dispatch_semaphore_create(-1), nullptr);
}

TEST(DispatchSerialQueue, ReleasingTheLastHandleWaitsForTheQueuedBlocks) {
    dispatch_queue_t queue = interactiveQueue("test.release");
    Gate started;
    Gate proceed;
    std::vector<int> ran;
    dispatch_async(queue, [&] {
        started.open();
        proceed.wait();
        ran.push_back(0);
    });
    for (int i = 1; i < 5; ++i) {
        dispatch_async(queue, [&ran, i] { ran.push_back(i); });
    }
    // Waiting for started makes sure the release below happens while the first block is blocked
    // inside the queue.
    started.wait();
    // The opener is the only thing that lets the first block finish. Without it the reset below
    // would wait forever, and the 20 ms sleep makes the reset begin waiting first.
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        proceed.open();
    });
    // Dropping the last handle returns only after all five queued blocks have run, so ran is
    // complete when it is read.
    queue.reset();
    opener.join();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(DispatchSerialQueue, AQueueReleasedInsideItsOwnBlockRunsWhatFollowsAndEnds) {
    // The thread count is noted now so the test can later see the queue's thread go away.
    const std::size_t threadsBefore = ovrix::compat::dispatchThreadCount();
    dispatch_queue_t queue = interactiveQueue("test.self-release");
    Gate proceed;
    const dispatch_semaphore_t followerRan = dispatch_semaphore_create(0);
    std::string followerLabel;
    // The block keeps its own handle. After the test drops its handle at 145, that copy is the
    // last one, and it is released on the queue's own thread.
    dispatch_async(queue, [handle = queue, &proceed, &followerLabel, followerRan]() mutable {
        proceed.wait();
        // The follower is posted before the release, so the queue must still run it even though
        // its last handle goes away inside the block before it.
        dispatch_async(handle, [&followerLabel, followerRan] {
            followerLabel = dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL);
            dispatch_semaphore_signal(followerRan);
        });
        handle.reset();  // the queue's last handle, released on its own thread
    });
    queue.reset();
    // The gate opens only after the test has dropped its own handle, which makes the block's
    // release the final one.
    proceed.open();
    ASSERT_EQ(dispatch_semaphore_wait(followerRan, dispatch_time(DISPATCH_TIME_NOW, kLiveness)), 0);
    EXPECT_EQ(followerLabel, "test.self-release");
    // eventually retries the check until it holds, because the queue's thread may finish after the
    // follower has signalled.
    EXPECT_TRUE(eventually([&] { return ovrix::compat::dispatchThreadCount() <= threadsBefore; }))
        << "the queue's thread ended";
}

TEST(DispatchSerialQueue, ReleasingTheLastHandleInsideAnotherQueuesBlockDoesNotWait) {
    const dispatch_queue_t releasing = interactiveQueue("test.releasing");
    dispatch_queue_t released = interactiveQueue("test.released");
    auto gate = std::make_shared<Gate>();
    const dispatch_semaphore_t ran = dispatch_semaphore_create(0);
    // The gate is a shared_ptr so it outlives this scope for whichever side touches it last.
    dispatch_async(released, [gate, ran] {
        gate->wait();
        dispatch_semaphore_signal(ran);
    });
    // Waiting for the released queue there would never end: its block waits for the gate that
    // the releasing block opens afterwards.
    ovrix::test::runOnOwnThread([&] {
        // The reset runs inside another queue's block. It must return before the gate opens,
        // because the released queue's pending block is waiting on that gate.
        dispatch_sync(releasing, [&released, gate] {
            released.reset();
            gate->open();
        });
    });
    // The released queue's block still ran after its last handle was dropped, so dropping the
    // handle did not discard queued work.
    EXPECT_EQ(dispatch_semaphore_wait(ran, dispatch_time(DISPATCH_TIME_NOW, kLiveness)), 0);
}

// A stand-in that let such a call through would deadlock: the alarm then ends the child with a
// signal and no message, and the expectation fails instead of hanging.
TEST(DispatchSyncDeathTest, SyncOntoAQueueTheCallerRunsOnEndsTheProcess) {
    // The threadsafe style re-runs the test binary in the child process, which is needed because
    // the dispatch layer has already started threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // alarm(10) kills a child that hangs, and the expected message must then be missing.
    EXPECT_DEATH(
        {
            alarm(10);
            const dispatch_queue_t queue = interactiveQueue("death.same");
            dispatch_sync(queue, [&] { dispatch_sync(queue, [] {}); });
        },
        "dispatch_sync onto the queue \"death.same\", which the calling code runs on");
    // The outer queue waits in dispatch_sync for the inner one's block: syncing back would deadlock.
    EXPECT_DEATH(
        {
            alarm(10);
            const dispatch_queue_t outer = interactiveQueue("death.outer");
            const dispatch_queue_t inner = interactiveQueue("death.inner");
            dispatch_sync(outer, [&] { dispatch_sync(inner, [&] { dispatch_sync(outer, [] {}); }); });
        },
        "\"death.outer\", which the calling code runs on");
    // The test thread is already on the main queue, so syncing onto it is the same self-deadlock
    // as above.
    EXPECT_DEATH(
        {
            alarm(10);
            dispatch_sync(dispatch_get_main_queue(), [] {});
        },
        "\"main\", which the calling code runs on");
    // Leaving a group that was never entered ends the process with its own message instead of
    // letting the count go negative.
    EXPECT_DEATH(
        {
            alarm(10);
            dispatch_group_leave(dispatch_group_create());
        },
        "dispatch_group_leave without a matching dispatch_group_enter");
}

// Inside nested syncs, every queue in the chain counts as current, while the label reports only
// the innermost queue.
TEST(DispatchSerialQueue, SyncAcrossQueuesSeesTheWholeChainAsCurrent) {
    const dispatch_queue_t outer = interactiveQueue("test.outer");
    const dispatch_queue_t inner = interactiveQueue("test.inner");
    bool outerHeld = false;
    bool innerHeld = false;
    std::string label;
    dispatch_sync(outer, [&] {
        dispatch_sync(inner, [&] {
            outerHeld = ovrix::compat::isCurrentQueue(outer);
            innerHeld = ovrix::compat::isCurrentQueue(inner);
            label = dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL);
        });
    });
    EXPECT_TRUE(outerHeld);
    EXPECT_TRUE(innerHeld);
    EXPECT_EQ(label, "test.inner");
}

TEST(DispatchGroup, AWaitShorterThanItsBlockTimesOutAndTheNotificationFollowsTheBlock) {
    const dispatch_queue_t work = interactiveQueue("test.group.work");
    const dispatch_queue_t answers = interactiveQueue("test.group.answers");
    const dispatch_group_t group = dispatch_group_create();
    Gate release;
    std::atomic<bool> blockDone{false};
    std::atomic<bool> notified{false};
    bool blockDoneWhenNotified = false;
    const dispatch_semaphore_t notifiedSignal = dispatch_semaphore_create(0);
    dispatch_group_async(group, work, [&] {
        release.wait();
        blockDone = true;
    });
    // The block is held at release, so a 50 ms wait must time out and return non-zero.
    EXPECT_NE(dispatch_group_wait(group, dispatch_time(DISPATCH_TIME_NOW, 50 * static_cast<int64_t>(NSEC_PER_MSEC))), 0);
    // The notification is registered while the group still holds the block, so it has to wait for
    // that block.
    dispatch_group_notify(group, answers, [&] {
        blockDoneWhenNotified = blockDone;
        notified = true;
        dispatch_semaphore_signal(notifiedSignal);
    });
    // This is only a point check: the block is still held, so the notification cannot have run
    // yet.
    EXPECT_FALSE(notified) << "the group is not empty yet";
    release.open();
    EXPECT_EQ(dispatch_group_wait(group, dispatch_time(DISPATCH_TIME_NOW, kLiveness)), 0);
    ASSERT_EQ(dispatch_semaphore_wait(notifiedSignal, dispatch_time(DISPATCH_TIME_NOW, kLiveness)), 0);
    // blockDone was already true when the notification read it, so the notification ran after the
    // block, not just after the wait.
    EXPECT_TRUE(blockDoneWhenNotified);
    // An empty group answers at once.
    EXPECT_EQ(dispatch_group_wait(group, DISPATCH_TIME_NOW), 0);
    // A notification on an empty group runs without any further post.
    dispatch_group_notify(group, answers, [&] { dispatch_semaphore_signal(notifiedSignal); });
    EXPECT_EQ(dispatch_semaphore_wait(notifiedSignal, dispatch_time(DISPATCH_TIME_NOW, kLiveness)), 0);
}

TEST(DispatchGroup, ASharedBlockRunsOncePerPostInItsPlaceAndTheQueueHoldsItMeanwhile) {
    const dispatch_queue_t queue = interactiveQueue("test.group.shared");
    const dispatch_group_t group = dispatch_group_create();
    Gate release;
    std::vector<std::string> order;
    // This first block holds the queue, so every post below queues up behind it in submission
    // order.
    dispatch_async(queue, [&] { release.wait(); });
    ovrix::compat::SharedBlock shared = std::make_shared<const dispatch_block_t>([&] {
        order.push_back(ovrix::compat::isCurrentQueue(queue) ? "shared" : "shared off its queue");
    });
    dispatch_group_async(group, queue, [&] { order.push_back("0"); });
    ovrix::compat::dispatchGroupAsyncShared(group, queue, shared);
    dispatch_group_async(group, queue, [&] { order.push_back("2"); });
    ovrix::compat::dispatchGroupAsyncShared(group, queue, shared);
    ovrix::compat::dispatchGroupAsyncShared(group, queue, shared);
    // The queue's handles are all that keep the block now.
    const std::weak_ptr<const dispatch_block_t> watched = shared;
    shared.reset();
    EXPECT_FALSE(watched.expired());
    // The three shared posts entered the group even though they have not run.
    EXPECT_NE(dispatch_group_wait(group, DISPATCH_TIME_NOW), 0) << "shared posts are in the group";
    release.open();
    ASSERT_EQ(dispatch_group_wait(group, dispatch_time(DISPATCH_TIME_NOW, kLiveness)), 0);
    // The group can empty before the queue lets go of the block's last reference. This sync waits
    // for that before the weak_ptr is checked.
    dispatch_sync(queue, [] {});
    // Each shared post ran once, in its own place between the owned blocks, and on the queue it
    // was posted to.
    EXPECT_EQ(order, (std::vector<std::string>{"0", "shared", "2", "shared", "shared"}));
    EXPECT_TRUE(watched.expired()) << "the queue lets the block go once its last post has run";
}

TEST(DispatchGroup, SharedBlocksReachTheMainAndGlobalQueuesToo) {
    // On Linux, the first thread's id equals the process id.
    ASSERT_EQ(gettid(), getpid()) << "GoogleTest runs tests on the process's first thread";
    struct Case {
        const char* name;
        dispatch_queue_t queue;
        bool drainsOnThisThread;
    };
    const Case cases[] = {
        {"main", dispatch_get_main_queue(), true},
        {"global", dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const dispatch_group_t group = dispatch_group_create();
        std::atomic<int> onQueue{0};
        const dispatch_queue_t queue = c.queue;
        // queue is captured by value so the block can ask whether it runs on that queue.
        const auto shared = std::make_shared<const dispatch_block_t>([&onQueue, queue] {
            onQueue += ovrix::compat::isCurrentQueue(queue) ? 1 : 0;
        });
        for (int i = 0; i < 3; ++i) {
            ovrix::compat::dispatchGroupAsyncShared(group, c.queue, shared);
        }
        // Main-queue blocks run only when this thread drains the queue, so the group wait below
        // would time out without this drain. The global queue runs its blocks on its own.
        if (c.drainsOnThisThread) {
            ovrix::compat::drainMainQueue();
        }
        ASSERT_EQ(dispatch_group_wait(group, dispatch_time(DISPATCH_TIME_NOW, kLiveness)), 0);
        EXPECT_EQ(onQueue.load(), 3);
    }
}

// A block's captures go after the group is left: code they release may wait for the group (a
// render loop released by its last frame does).
TEST(DispatchGroup, ABlocksCapturesGoAfterItLeavesItsGroup) {
    // The destructor waits on the group and stores the result. If the block's captures were
    // destroyed before the group was left, the wait would time out and store a non-zero value.
    struct WaitsForTheGroupWhenReleased {
        WaitsForTheGroupWhenReleased(dispatch_group_t group, std::atomic<long>* answer)
            : group(std::move(group)), answer(answer) {}
        dispatch_group_t group;
        std::atomic<long>* answer;
        ~WaitsForTheGroupWhenReleased() {
            *answer = dispatch_group_wait(group, dispatch_time(DISPATCH_TIME_NOW, kLiveness));
        }
    };
    const dispatch_queue_t queue = interactiveQueue("test.group.captures");
    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "shared block" : "owned block");
        const dispatch_group_t group = dispatch_group_create();
        // -1 means the destructor has not run yet.
        std::atomic<long> answer{-1};
        auto waiter = std::make_shared<WaitsForTheGroupWhenReleased>(group, &answer);
        // The waiter is moved into the capture, so the block holds the only reference and
        // destroying the capture runs the destructor.
        dispatch_block_t block = [waiter = std::move(waiter)] {};
        if (shared) {
            // The shared_ptr made here is a temporary, so the queue's reference is the one that
            // releases the block.
            ovrix::compat::dispatchGroupAsyncShared(group, queue,
                                                    std::make_shared<const dispatch_block_t>(std::move(block)));
        } else {
            dispatch_group_async(group, queue, std::move(block));
        }
        // The queue is serial, so this empty sync returns only after the posted block and its
        // captures are gone.
        dispatch_sync(queue, [] {});
        EXPECT_EQ(answer.load(), 0) << "the group was empty when the captures went";
    }
}

TEST(DispatchAfter, BlocksRunInTheOrderOfTheirTimesNeverEarlyAndKeepTheirQueue) {
    dispatch_queue_t queue = interactiveQueue("test.after");
    const dispatch_semaphore_t done = dispatch_semaphore_create(0);
    std::vector<int> order;
    // A block posted at DISPATCH_TIME_NOW is due at once and runs first.
    dispatch_after(DISPATCH_TIME_NOW, queue, [&] { order.push_back(0); });
    // Both times from one moment, so their order does not depend on how fast this thread runs.
    const auto submitted = std::chrono::steady_clock::now();
    const dispatch_time_t base = dispatch_time(DISPATCH_TIME_NOW, 0);
    std::chrono::steady_clock::duration lateAfter{};
    dispatch_after(dispatch_time(base, 40 * static_cast<int64_t>(NSEC_PER_MSEC)), queue, [&] {
        lateAfter = std::chrono::steady_clock::now() - submitted;
        order.push_back(2);
        dispatch_semaphore_signal(done);
    });
    // This block is posted after the 40 ms one but has the earlier time, so it runs before it.
    dispatch_after(dispatch_time(base, 10 * static_cast<int64_t>(NSEC_PER_MSEC)), queue, [&] { order.push_back(1); });
    // A block at DISPATCH_TIME_FOREVER never runs, so -1 never appears in order.
    dispatch_after(DISPATCH_TIME_FOREVER, queue, [&] { order.push_back(-1); });
    queue.reset();  // the timer holds the queue until the blocks are submitted
    // The 40 ms block is the last one due, so its signal means 0 and 1 have already run.
    ASSERT_EQ(dispatch_semaphore_wait(done, dispatch_time(DISPATCH_TIME_NOW, kLiveness)), 0);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    // submitted was taken before base, so 40 ms measured from submitted is a lower bound that a
    // block running early would fall short of.
    EXPECT_GE(lateAfter, std::chrono::milliseconds(40));
}

TEST(DispatchTime, MovesSaturateAndForeverStays) {
    // FOREVER plus or minus anything stays FOREVER.
    EXPECT_EQ(dispatch_time(DISPATCH_TIME_FOREVER, -5), DISPATCH_TIME_FOREVER);
    EXPECT_EQ(dispatch_time(100, 50), 150u);
    // 100 − 500 clamps to 1 rather than 0, so it never reads as DISPATCH_TIME_NOW.
    EXPECT_EQ(dispatch_time(100, -500), 1u) << "never reads as DISPATCH_TIME_NOW";
    // (FOREVER − 10) + INT64_MAX overflows, so the sum saturates at FOREVER − 1 and does not reach
    // FOREVER.
    EXPECT_EQ(dispatch_time(DISPATCH_TIME_FOREVER - 10, INT64_MAX), DISPATCH_TIME_FOREVER - 1);
    // NOW + 0 becomes a real timestamp, which is greater than the NOW sentinel.
    EXPECT_GT(dispatch_time(DISPATCH_TIME_NOW, 0), DISPATCH_TIME_NOW);
}

TEST(DispatchMainQueue, BlocksRunOnTheFirstThreadWhenItDrains) {
    ASSERT_EQ(gettid(), getpid()) << "GoogleTest runs tests on the process's first thread";
    // The first thread counts as being on the main queue even outside any drain.
    EXPECT_STREQ(dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL), "main");
    EXPECT_TRUE(ovrix::compat::isCurrentQueue(dispatch_get_main_queue()));
    std::vector<std::string> seen;
    std::atomic<bool> syncReturned{false};
    std::thread worker([&] {
        // Draining from a thread other than the first throws.
        EXPECT_THROW(ovrix::compat::drainMainQueue(), std::logic_error);
        dispatch_async(dispatch_get_main_queue(), [&] { seen.push_back("async"); });
        // The sync blocks the worker until the first thread drains it. The async posted just
        // before runs ahead of it.
        dispatch_sync(dispatch_get_main_queue(), [&] {
            seen.push_back(std::string("sync on ") + (gettid() == getpid() ? "first" : "other") + " thread, label " +
                           dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL));
        });
        syncReturned = true;
    });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Draining in 10 ms slices until the sync has returned, capped at 10 s, keeps the test from
    // hanging if the block never comes.
    while (!syncReturned && std::chrono::steady_clock::now() < limit) {
        ovrix::compat::drainMainQueue(std::chrono::milliseconds(10));
    }
    worker.join();
    EXPECT_EQ(seen, (std::vector<std::string>{"async", "sync on first thread, label main"}));
    // With nothing left queued, a drain runs nothing and returns 0.
    EXPECT_EQ(ovrix::compat::drainMainQueue(), 0u);
}

TEST(DispatchGlobalQueue, BlocksRunSideBySideSoOneMayWaitForAnother) {
    const dispatch_queue_t global = dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0);
    ASSERT_NE(global, nullptr);
    // The priority constant and the QoS class for "default" give the same queue.
    EXPECT_EQ(dispatch_get_global_queue(QOS_CLASS_DEFAULT, 0), global);
    // An unknown priority value, or non-zero flags, gives no queue.
    EXPECT_EQ(dispatch_get_global_queue(7, 0), nullptr);
    EXPECT_EQ(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 1), nullptr);
    // Shared: the second block may still be inside open() when the first has returned.
    auto second = std::make_shared<Gate>();
    std::string label;
    // The first block waits for the second, submitted after it: a single thread would never
    // get to it.
    dispatch_sync(global, [&] {
        // The gate is captured by value because the async block may still be inside open() after
        // this sync block returns.
        dispatch_async(global, [second] { second->open(); });
        second->wait();
        label = dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL);
        dispatch_sync(global, [] {});  // allowed on a concurrent queue
    });
    EXPECT_EQ(label, "global.default");
}

TEST(DispatchSemaphore, CountsSignalsAndTimesOutWithoutOne) {
    const dispatch_semaphore_t semaphore = dispatch_semaphore_create(1);
    // The starting count of 1 allows exactly one immediate wait. The second wait then times out at
    // once.
    EXPECT_EQ(dispatch_semaphore_wait(semaphore, DISPATCH_TIME_NOW), 0);
    EXPECT_NE(dispatch_semaphore_wait(semaphore, DISPATCH_TIME_NOW), 0);
    // A signal that wakes no waiter returns 0. The two signals add to the count, so both of the
    // following waits succeed.
    EXPECT_EQ(dispatch_semaphore_signal(semaphore), 0) << "nobody waited";
    EXPECT_EQ(dispatch_semaphore_signal(semaphore), 0);
    EXPECT_EQ(dispatch_semaphore_wait(semaphore, DISPATCH_TIME_NOW), 0);
    EXPECT_EQ(dispatch_semaphore_wait(semaphore, DISPATCH_TIME_NOW), 0);
    // The wait below either finds the signal already counted or is woken by it. Both paths return
    // 0.
    std::thread signaller([&] { dispatch_semaphore_signal(semaphore); });
    EXPECT_EQ(dispatch_semaphore_wait(semaphore, dispatch_time(DISPATCH_TIME_NOW, kLiveness)), 0);
    signaller.join();
}

TEST(DispatchOnce, RunsItsBlockOnceWhateverTheThreads) {
    dispatch_once_t token;
    std::atomic<int> runs{0};
    std::vector<std::thread> threads;
    std::atomic<int> sawItDone{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            dispatch_once(&token, [&] {
                // The sleep keeps the first caller inside the block while the other threads reach
                // dispatch_once.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                ++runs;
            });
            // Every caller finds runs at 1 after dispatch_once returns, so late callers waited for
            // the single run instead of returning early.
            sawItDone += runs.load() == 1 ? 1 : 0;
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(sawItDone, 8) << "every caller returned after the one run";
}

}  // namespace
