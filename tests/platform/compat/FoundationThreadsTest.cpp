/*
 * Tests the threading pieces: NSThread, NSOperationQueue including its main queue, and
 * NSNotificationCenter with plain and queue-bound observers. Gate is a latch that holds a worker
 * in wait() until the test calls open(), which lets a test look at state while an operation is
 * known to be mid-run. eventually polls a condition for changes that happen on another thread.
 * Results written from workers go into atomics, except where the queue runs one operation at a
 * time and the test reads them only after the queue drains.
 */
#include "platform/compat/dispatch/queue.h"
#include "platform/compat/foundation/NSException.h"
#include "platform/compat/foundation/NSNotificationCenter.h"
#include "platform/compat/foundation/NSNumber.h"
#include "platform/compat/foundation/NSOperationQueue.h"
#include "platform/compat/foundation/NSThread.h"
#include "platform/compat/pthread/qos.h"
#include "tests/support/Eventually.h"
#include "tests/support/Gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using ovrix::test::eventually;
using ovrix::test::Gate;

TEST(NSThread, RunsItsBlockOnAThreadOfItsOwnThatOutlivesItsHandles) {
    // The thread running the tests counts as the main thread.
    EXPECT_TRUE(NSThread::isMainThread());
    EXPECT_EQ(NSThread::currentThread(), NSThread::mainThread());
    Gate proceed;
    std::atomic<bool> wasMain{true};
    std::atomic<bool> sawItself{false};
    std::atomic<qos_class_t> qos{QOS_CLASS_UNSPECIFIED};
    std::shared_ptr<NSThread> thread = NSThread::initWithBlock([&] {
        wasMain = NSThread::isMainThread();
        // The name is set after the block is created but before start, so it must be visible from
        // inside the running thread.
        sawItself = NSThread::currentThread()->name() == "worker";
        qos = qos_class_self();
        proceed.wait();
    });
    thread->setName("worker");
    thread->setQualityOfService(NSQualityOfServiceUserInteractive);
    EXPECT_FALSE(thread->isExecuting());
    thread->start();
    EXPECT_TRUE(thread->isExecuting());
    // Starting an already started thread raises NSException.
    EXPECT_THROW(thread->start(), NSException);
    const std::weak_ptr<NSThread> watched = thread;
    // Dropping the test's only handle while the block is parked on proceed shows that the running
    // thread keeps its own reference.
    thread.reset();
    EXPECT_FALSE(watched.expired()) << "a running thread holds its object";
    proceed.open();
    EXPECT_TRUE(eventually([&] { return watched.expired(); }));
    EXPECT_FALSE(wasMain);
    EXPECT_TRUE(sawItself);
    // NSQualityOfServiceUserInteractive, set before start, shows up as QOS_CLASS_USER_INTERACTIVE
    // inside the thread.
    EXPECT_EQ(qos, QOS_CLASS_USER_INTERACTIVE);
}

TEST(NSThread, AHandleReleasedAfterTheThreadEndedJoinsIt) {
    std::shared_ptr<NSThread> thread = NSThread::initWithBlock([] {});
    thread->start();
    ASSERT_TRUE(eventually([&] { return thread->isFinished(); }));
    EXPECT_FALSE(thread->isExecuting());
    // Nothing is checked after this reset: the test passes when dropping the last handle to a
    // finished thread returns normally.
    thread.reset();
}

TEST(NSOperationQueue, OneAtATimeRunsOperationsInOrderAndCancelDropsThoseNotStarted) {
    auto queue = std::make_shared<NSOperationQueue>();
    queue->setMaxConcurrentOperationCount(1);
    queue->setQualityOfService(NSQualityOfServiceUserInteractive);
    Gate firstStarted;
    Gate proceed;
    // A plain vector is enough because operations never overlap, which overlaps verifies, and the
    // vector is read only after the queue drains.
    std::vector<int> ran;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<bool> currentWasQueue{false};
    std::atomic<qos_class_t> qos{QOS_CLASS_UNSPECIFIED};
    queue->addOperationWithBlock([&] {
        currentWasQueue = NSOperationQueue::currentQueue() == queue;
        qos = qos_class_self();
        firstStarted.open();
        proceed.wait();
        ran.push_back(0);
    });
    for (int i = 1; i <= 20; ++i) {
        queue->addOperationWithBlock([&, i] {
            // fetch_add returns the count from before this operation entered, so any nonzero value
            // means another operation was inside at the same time.
            overlaps += inside.fetch_add(1) != 0 ? 1 : 0;
            ran.push_back(i);
            --inside;
        });
    }
    firstStarted.wait();
    // With the first operation held on proceed, the count includes the running operation plus the
    // 20 waiting ones.
    EXPECT_EQ(queue->operationCount(), 21u);
    proceed.open();
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(ran.size(), 21u);
    for (std::size_t i = 0; i < ran.size(); ++i) {
        // Running one at a time, the operations finish in the order they were added: 0 first, then
        // 1 through 20.
        EXPECT_EQ(ran[i], static_cast<int>(i));
    }
    EXPECT_EQ(overlaps, 0);
    EXPECT_TRUE(currentWasQueue);
    EXPECT_EQ(qos, QOS_CLASS_USER_INTERACTIVE);

    // Cancelling: the running operation ends, the waiting ones never start.
    ran.clear();
    Gate secondStarted;
    Gate release;
    queue->addOperationWithBlock([&] {
        secondStarted.open();
        release.wait();
        ran.push_back(100);
    });
    for (int i = 0; i < 5; ++i) {
        queue->addOperationWithBlock([&] { ran.push_back(-1); });
    }
    secondStarted.wait();
    // Cancelling while the first operation is parked on release removes the five waiting ones at
    // once, leaving only the running one in the count.
    queue->cancelAllOperations();
    EXPECT_EQ(queue->operationCount(), 1u);
    release.open();
    queue->waitUntilAllOperationsAreFinished();
    // The running operation finished normally, and none of the cancelled blocks ran.
    EXPECT_EQ(ran, std::vector<int>{100});
    EXPECT_EQ(queue->operationCount(), 0u);
}

TEST(NSOperationQueue, ReleasingTheQueueLetsItsOperationsEnd) {
    std::atomic<int> ran{0};
    {
        auto queue = std::make_shared<NSOperationQueue>();
        for (int i = 0; i < 10; ++i) {
            queue->addOperationWithBlock([&] { ++ran; });
        }
    }
    // This is checked with no wait after the queue's last reference is gone, so destroying the
    // queue must let all ten operations run first.
    EXPECT_EQ(ran, 10);
}

TEST(NSOperationQueue, TheMainQueueRunsItsOperationsWhereTheMainQueueIsDrained) {
    const std::shared_ptr<NSOperationQueue> main = NSOperationQueue::mainQueue();
    EXPECT_EQ(NSOperationQueue::currentQueue(), main) << "the first thread is the main queue's";
    std::atomic<bool> ranOnMain{false};
    std::thread poster([&] {
        // A thread created with std::thread belongs to no operation queue.
        EXPECT_EQ(NSOperationQueue::currentQueue(), nullptr);
        main->addOperationWithBlock([&] { ranOnMain = NSThread::isMainThread(); });
    });
    poster.join();
    // The operation posted from the other thread has not run yet, because the main queue runs its
    // work only when the main thread drains it.
    EXPECT_FALSE(ranOnMain);
    // Waiting on the main queue from the main thread runs the pending operation here, so the
    // operation sees itself on the main thread.
    main->waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(ranOnMain);
}

TEST(NSNotificationCenter, ObserversHearTheirNameAndObjectInOrderUntilRemoved) {
    NSNotificationCenter center;
    auto sender = std::make_shared<NSObject>();
    auto other = std::make_shared<NSObject>();
    std::vector<std::string> heard;
    const auto record = [&](const char* who) {
        return [&heard, who](const NSNotification& notification) {
            const NSNumber* value = notification.userInfo().objectOfTypeForKey<NSNumber>("value");
            heard.push_back(std::string(who) + ":" + notification.name() + ":" +
                            (value != nullptr ? value->stringValue() : "-"));
        };
    };
    // The three observers match on name only, on sender only, and on both; a nullopt name or a
    // null object matches anything.
    auto byName = center.addObserverForName(std::string("ping"), nullptr, nullptr, record("name"));
    auto bySender = center.addObserverForName(std::nullopt, sender, nullptr, record("sender"));
    auto both = center.addObserverForName(std::string("ping"), sender, nullptr, record("both"));
    center.postNotificationName("ping", sender, NSDictionary{{"value", NSNumber(1)}});
    center.postNotificationName("ping", other);
    center.postNotificationName("pong", sender);
    center.removeObserver(byName);
    center.postNotificationName("ping", sender);
    // Observers are called in the order they were added. The post from other reaches only the name
    // observer, "pong" reaches only the sender observer, and after byName is removed it hears
    // nothing.
    EXPECT_EQ(heard, (std::vector<std::string>{"name:ping:1", "sender:ping:1", "both:ping:1", "name:ping:-",
                                               "sender:pong:-", "sender:ping:-", "both:ping:-"}));
    center.removeObserver(bySender);
    center.removeObserver(both);
}

TEST(NSNotificationCenter, AQueueObserverRunsOnItsQueueAndThePostWaitsForIt) {
    NSNotificationCenter center;
    auto queue = std::make_shared<NSOperationQueue>();
    std::atomic<bool> ranOnQueue{false};
    std::atomic<bool> delivered{false};
    auto observer = center.addObserverForName(std::string("ping"), nullptr, queue, [&](const NSNotification&) {
        ranOnQueue = NSOperationQueue::currentQueue() == queue;
        // The sleep makes it likely that a post which did not wait for the observer would return
        // before delivered is set.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        delivered = true;
    });
    center.postNotificationName("ping", nullptr);
    EXPECT_TRUE(delivered) << "posting returns after the observer ran";
    EXPECT_TRUE(ranOnQueue);

    // A delivery cancelled on its queue ends the post without calling the observer. The post above
    // returned once the observer ran, which can be before its operation stopped counting: only
    // with the queue idle does a count of one mean the new delivery is waiting.
    delivered = false;
    queue->waitUntilAllOperationsAreFinished();
    // A limit of zero keeps the queue from starting anything, so the delivery operation from the
    // post below stays pending.
    queue->setMaxConcurrentOperationCount(0);
    std::thread poster([&] { center.postNotificationName("ping", nullptr); });
    ASSERT_TRUE(eventually([&] { return queue->operationCount() == 1; }));
    queue->cancelAllOperations();
    // Joining ensures the post on the other thread has returned after its delivery was cancelled,
    // before delivered is checked.
    poster.join();
    EXPECT_FALSE(delivered);
    center.removeObserver(observer);
}

}  // namespace
