/*
 * Checks the scheduling service's timing on a clock the test moves by hand. Intervals add up the
 * time between manager updates and late time carries over. A callback runs at most once per
 * update, and time spent paused is not counted. Scheduling and removal by id take effect in a set
 * order around updates. Each test schedules through the service pointer and drives time only
 * through the manager's update, pause and resume, so the service is called as the manager calls
 * it.
 */
#include "sdk/runtime/services/SchedulingService.h"

#include "sdk/runtime/services/ServiceManager.h"
#include "sdk/runtime/services/UniversalSDKServiceManagerWorker.h"
#include "tests/sdk/runtime/services/FakeServices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace ovrix::universal_sdk {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A scheduling service registered with a manager, on a clock the test moves by hand.
class SchedulingServiceTest : public testing::Test {
protected:
    SchedulingServiceTest() {
        // The clock lambda reads the fixture's `now`, so the service sees time move only when a
        // test advances it; the test keeps a plain pointer for its calls and never deletes it.
        service = new SchedulingService(manager, [this] { return now; });
        manager.registerService(service);
    }

    // One update tick, `step` after the previous one.
    void tick(milliseconds step) {
        // The clock moves before the update so the service measures this step within this same
        // update: a 16 ms step is 16 ms of elapsed time for the callbacks in that update.
        now += step;
        manager.update();
    }

    // Declared in construction order: the worker refers to the SDK and the manager to the worker,
    // so the manager is destroyed first while both still exist.
    test::FakeSDK sdk;
    UniversalSDKServiceManagerWorker worker{sdk};
    ServiceManager manager{worker};
    // Starts one hour after the clock's epoch; the tests only ever add to it, so only the steps
    // matter.
    steady_clock::time_point now{std::chrono::hours(1)};
    SchedulingService* service = nullptr;
};

TEST_F(SchedulingServiceTest, IsRunningFromItsRegistration) {
    // Running straight after registration, although the manager was never resumed.
    EXPECT_EQ(service->getState(), ServiceState::Running);
    EXPECT_EQ(manager.getServiceForName(ServiceIdentifier::Scheduling), service);
}

TEST_F(SchedulingServiceTest, OneSecondIntervalUnderSixteenMillisecondTicks) {
    std::vector<int> firedAt;
    int tickNumber = 0;
    service->scheduleCallback(1, [&] { firedAt.push_back(tickNumber); }, milliseconds(1000));
    for (tickNumber = 1; tickNumber <= 625; ++tickNumber) {  // 10 s
        tick(milliseconds(16));
    }
    ASSERT_FALSE(firedAt.empty());
    // 62 ticks make 992 ms and 63 make 1008 ms, so the first call is at tick 63, 8 ms late; those
    // 8 ms are kept, leaving 992 ms until the next call.
    EXPECT_EQ(firedAt.front(), 63) << "the first tick with 1000 ms or more accumulated (1008 ms)";
    EXPECT_EQ(firedAt.size(), 10u) << "a 1000 ms cadence on average";
    // 1008 ms plus 992 ms is 2000 ms, which is exactly tick 125 (125 × 16). Over 625 ticks (10000
    // ms) the calls fall at 1008, 2000, 3008, 4000 … 10000 ms, ten in all.
    EXPECT_EQ(firedAt[1], 125) << "lateness is carried: due at 2000 ms, reached at 2000 ms";
}

TEST_F(SchedulingServiceTest, LateTickFiresOnceThenCatchesUpAtTheNextTick) {
    int fired = 0;
    service->scheduleCallback(1, [&] { ++fired; }, milliseconds(1000));
    tick(milliseconds(16));
    // 2516 ms have built up against a 1000 ms interval, yet the callback runs only once in this
    // update.
    tick(milliseconds(2500));
    EXPECT_EQ(fired, 1) << "at most once per tick";
    // The overdue 1516 ms are not kept as a negative remainder; at zero, the next 16 ms update
    // fires again and the one after it does not.
    tick(milliseconds(16));
    EXPECT_EQ(fired, 2) << "the remaining time was clamped to 0";
    tick(milliseconds(16));
    EXPECT_EQ(fired, 2);
}

TEST_F(SchedulingServiceTest, StoppedTimeIsNotCounted) {
    int fired = 0;
    service->scheduleCallback(1, [&] { ++fired; }, milliseconds(1000));
    tick(milliseconds(600));
    // The ten seconds between pause and resume must not count: 600 ms before plus 16 ms after make
    // 616 ms, and 384 ms more reach exactly 1000 ms.
    manager.pause();
    now += std::chrono::seconds(10);
    manager.resume();
    now += milliseconds(16);
    manager.update();
    EXPECT_EQ(fired, 0) << "616 ms of running time";
    tick(milliseconds(384));
    EXPECT_EQ(fired, 1);
}

TEST_F(SchedulingServiceTest, ZeroIntervalRunsAtEveryTick) {
    int fired = 0;
    // A zero interval is due at every update, so five updates give five calls.
    service->scheduleCallback(1, [&] { ++fired; }, milliseconds(0));
    for (int i = 0; i < 5; ++i) {
        tick(milliseconds(16));
    }
    EXPECT_EQ(fired, 5);
}

TEST_F(SchedulingServiceTest, SchedulingATakenIdKeepsTheFirstCallbackAndItsTiming) {
    std::vector<int> fired;
    service->scheduleCallback(1, [&] { fired.push_back(1); }, milliseconds(100));
    tick(milliseconds(60));
    // Same id, shorter interval: had it replaced the first, its 10 ms would be reached in the next
    // update of 30 ms. Instead the first stays, due at 100 ms (60 + 30 + 10).
    service->scheduleCallback(1, [&] { fired.push_back(2); }, milliseconds(10));
    tick(milliseconds(30));
    EXPECT_TRUE(fired.empty());
    tick(milliseconds(10));
    EXPECT_EQ(fired, (std::vector<int>{1}));
}

TEST_F(SchedulingServiceTest, RemovalThenSchedulingBeforeTheTickLeavesNothing) {
    int fired = 0;
    // The removal still pending at the update also takes out the callback scheduled again under id
    // 1, so neither one ever runs.
    service->scheduleCallback(1, [&] { ++fired; }, milliseconds(0));
    service->removeCallback(1);
    service->scheduleCallback(1, [&] { fired += 100; }, milliseconds(0));
    tick(milliseconds(16));
    tick(milliseconds(16));
    EXPECT_EQ(fired, 0);

    // A removal of an id never stored is used up by the next tick: it must not erase a
    // callback stored under that id later.
    service->removeCallback(42);
    tick(milliseconds(16));
    service->scheduleCallback(42, [&] { fired += 1000; }, milliseconds(0));
    tick(milliseconds(16));
    EXPECT_EQ(fired, 1000);
}

TEST_F(SchedulingServiceTest, CallbackRemovedDuringATickStillRunsInThatTick) {
    std::vector<int> fired;
    service->scheduleCallback(1, [&] { fired.push_back(1); }, milliseconds(0));
    // Callback 2 removes callback 1 from inside the update; both still run in that update, in
    // either order, and only 2 is left afterwards.
    service->scheduleCallback(2, [&] {
        fired.push_back(2);
        service->removeCallback(1);
    }, milliseconds(0));
    tick(milliseconds(16));
    EXPECT_EQ(fired.size(), 2u);
    fired.clear();
    tick(milliseconds(16));
    EXPECT_EQ(fired, (std::vector<int>{2}));
}

TEST_F(SchedulingServiceTest, CallbackMayRescheduleItselfUnderANewId) {
    std::vector<int> fired;
    service->scheduleCallback(1, [&] {
        fired.push_back(1);
        service->removeCallback(1);
        // Id 1 runs in the first update (16 ms ≥ 10 ms) and replaces itself with id 2 at 20 ms. Id
        // 2 has 16 ms after the second update and 32 ms after the third, when it fires.
        service->scheduleCallback(2, [&] { fired.push_back(2); }, milliseconds(20));
    }, milliseconds(10));
    tick(milliseconds(16));
    EXPECT_EQ(fired, (std::vector<int>{1}));
    tick(milliseconds(16));
    EXPECT_EQ(fired, (std::vector<int>{1})) << "the new one counts from the next tick";
    tick(milliseconds(16));
    EXPECT_EQ(fired, (std::vector<int>{1, 2}));
}

TEST_F(SchedulingServiceTest, AppThreadSchedulesWhileTheUpdateThreadTicks) {
    std::atomic<int> fired{0};
    std::atomic<bool> stop{false};
    // The app thread adds ids 1 to 200 with zero intervals and removes the previous id each time,
    // the first time id 0, which was never stored. Meanwhile this thread keeps updating, and the
    // flags shared across the two threads are atomic.
    std::thread app([&] {
        for (unsigned long id = 1; id <= 200; ++id) {
            service->scheduleCallback(id, [&] { ++fired; }, milliseconds(0));
            service->removeCallback(id - 1);
        }
        stop = true;
    });
    while (!stop) {
        tick(milliseconds(1));
    }
    app.join();
    // One more update after the join applies whatever additions and removals are still pending;
    // only then is the count reset, so the last update counts just what remains.
    tick(milliseconds(1));
    fired = 0;
    tick(milliseconds(1));
    EXPECT_EQ(fired, 1) << "only the last id is left";
}

TEST(ScheduledCallback, EmptyCallbackRaisesWhenDue) {
    // A callback built with no function counts down normally (10 ms minus 5 ms leaves 5 ms); only
    // when it becomes due does calling the empty std::function throw std::bad_function_call.
    ScheduledCallback callback(nullptr, milliseconds(10));
    callback.update(milliseconds(5));
    EXPECT_EQ(callback.getRemaining(), milliseconds(5));
    EXPECT_THROW(callback.update(milliseconds(5)), std::bad_function_call);
}

}  // namespace
}  // namespace ovrix::universal_sdk
