/*
 * Tests how Trevalo schedules its mapping work on the shared mapping pool, and what it does when
 * it is reset, destroyed or asked for its status line. While a HeldMappingWorker is alive,
 * requested tasks stay queued, and queuedMappingTasks() lists each one's name, type and owner id
 * so a test can check what a request added, replaced or removed. Gates pause the manager's update
 * on the worker thread, so a test can make requests while a task runs and then let it finish.
 * Tests clear the pool with stopForId or waitForIdleMappingWorker so later tests start with an
 * empty queue.
 */
#include "engine/diagnostics/InternalStats.h"
#include "engine/diagnostics/StatsFrameDataEntry.h"
#include "engine/diagnostics/StatsTargetStats3d.h"
#include "engine/map/Map.h"
#include "engine/map/MapReader.h"
#include "engine/map/MapWriter.h"
#include "engine/mapping/Trevalo.h"
#include "tests/engine/mapping/support/HeldMappingWorker.h"
#include "tests/engine/mapping/support/RecordingTrackingPointManager.h"
#include "tests/engine/support/StatsRecordsCleared.h"
#include "tests/support/Gate.h"

#include <gtest/gtest.h>

#include <TooN/se3.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace keldra {
namespace {

using test::HeldMappingWorker;
using test::mappingPool;
using test::QueuedMappingTask;
using test::queuedMappingTasks;
using test::RecordingTrackingPointManager;

// Identity rotation with translation x on the first axis, so tests tell poses apart by
// get_translation()[0] alone.
TooN::SE3<float> poseAlongX(float x) {
    return TooN::SE3<float>(TooN::SO3<float>(), TooN::makeVector(x, 0.0f, 0.0f));
}

// Queues a task of another owner that does nothing.
void queueForeignTask(std::int32_t type, long owner) {
    (void)mappingPool().enqueue(TaskPriority::Normal, type, owner, [] {});
}

// The worker is held, so both requests wait in the queue: one UPDATE SLIDING WINDOW task of type 3
// for owner 101 remains, and after release the manager sees only x = 2. It sees it on a thread
// other than the test's, so the request was queued, not run inline.
TEST(TrevaloScheduling, ASecondSlidingWindowRequestReplacesTheFirstAndCarriesItsPose) {
    Map map;
    RecordingTrackingPointManager manager;
    ovrix::test::Gate updated;
    manager.onUpdate = [&updated] { updated.open(); };
    HeldMappingWorker held;
    // False makes the mapper queue its tasks on the pool; the synchronous test passes true to run
    // them inline instead.
    Trevalo mapper(map, &manager, false, 101);

    mapper.requestUpdateSlidingWindow(poseAlongX(1.0f));
    mapper.requestUpdateSlidingWindow(poseAlongX(2.0f));
    EXPECT_EQ(queuedMappingTasks(), (std::vector<QueuedMappingTask>{{"UPDATE SLIDING WINDOW", 3, 101}}));

    held.release();
    // The gate only shows the update started; waiting for an idle worker ensures it has also
    // finished before the recordings are read.
    updated.wait();
    test::waitForIdleMappingWorker();
    const auto poses = manager.recordedPoses();
    ASSERT_EQ(poses.size(), 1u);
    EXPECT_EQ(poses[0].get_translation()[0], 2.0f);
    EXPECT_NE(manager.recordedThreads()[0], std::this_thread::get_id());
}

// Requests reuse the mapper's task records: a request made while an earlier one runs must not
// hand the running update its pose, and one made once the worker is done with a record must run
// again with its own.
TEST(TrevaloScheduling, SlidingWindowRequestsMadeWhileOneRunsAndAfterEachKeepTheirOwnPoses) {
    Map map;
    RecordingTrackingPointManager manager;
    ovrix::test::Gate running;
    ovrix::test::Gate finish;
    manager.onUpdate = [&running, &finish] {
        running.open();
        finish.wait();
    };
    Trevalo mapper(map, &manager, false, 111);

    mapper.requestUpdateSlidingWindow(poseAlongX(1.0f));
    running.wait();
    mapper.requestUpdateSlidingWindow(poseAlongX(2.0f));
    mapper.requestUpdateSlidingWindow(poseAlongX(3.0f));
    // The running task is not listed, and the requests for 2 and 3 share one queued entry.
    EXPECT_EQ(queuedMappingTasks(), (std::vector<QueuedMappingTask>{{"UPDATE SLIDING WINDOW", 3, 111}}));
    finish.open();
    test::waitForIdleMappingWorker();

    for (int k = 4; k <= 7; ++k) {
        mapper.requestUpdateSlidingWindow(poseAlongX(static_cast<float>(k)));
        test::waitForIdleMappingWorker();
    }
    std::vector<float> seen;
    for (const TooN::SE3<float>& pose : manager.recordedPoses()) {
        seen.push_back(pose.get_translation()[0]);
    }
    // Trace: pose 1 runs and blocks in onUpdate. Poses 2 and 3 merge into one queued task carrying
    // 3, so 2 is never seen. Then 4 to 7 each run alone after the worker is idle, six poses in
    // all.
    EXPECT_EQ(seen, (std::vector<float>{1.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f}));
}

// b's requests replace the tasks a queued under owner 102 because they have the same type, so only
// owner 103's three remain. The expected order is types 4, 3, 2, although b requested 3, 4, 2, so
// the list follows type, highest first.
TEST(TrevaloScheduling, ReplacingRequestsRemoveTheQueuedTaskOfTheirTypeWhoeverQueuedIt) {
    Map mapA;
    Map mapB;
    HeldMappingWorker held;
    Trevalo a(mapA, nullptr, false, 102);
    Trevalo b(mapB, nullptr, false, 103);

    a.requestUpdateSlidingWindow(poseAlongX(1.0f));
    a.requestHandleBadPoints();
    a.requestRemoveRedundantKeyframe();
    b.requestUpdateSlidingWindow(poseAlongX(2.0f));
    b.requestHandleBadPoints();
    b.requestRemoveRedundantKeyframe();
    EXPECT_EQ(queuedMappingTasks(), (std::vector<QueuedMappingTask>{{"HANDLE BAD POINTS", 4, 103},
                                                                    {"UPDATE SLIDING WINDOW", 3, 103},
                                                                    {"REMOVE REDUNDANT KEYFRAMES", 2, 103}}));
}

// Local bundle adjustments are not replaced: two requests give two type-5 entries, while each
// other request gives one task.
TEST(TrevaloScheduling, EveryRequestQueuesItsNamedTypedTaskAndLocalAdjustmentsAccumulate) {
    Map map;
    HeldMappingWorker held;
    Trevalo mapper(map, nullptr, false, 104);
    const KeyFrame keyFrame;

    mapper.requestAddKeyFrame(keyFrame);
    mapper.requestLocalBundleAdjust(keyFrame);
    mapper.requestLocalBundleAdjust(keyFrame);
    mapper.requestHandleBadPoints();
    mapper.requestUpdateSlidingWindow(poseAlongX(0.0f));
    mapper.requestRemoveRedundantKeyframe();
    EXPECT_EQ(queuedMappingTasks(), (std::vector<QueuedMappingTask>{{"ADD KEYFRAME", 6, 104},
                                                                    {"BUNDLE ADJUST LOCAL", 5, 104},
                                                                    {"BUNDLE ADJUST LOCAL", 5, 104},
                                                                    {"HANDLE BAD POINTS", 4, 104},
                                                                    {"UPDATE SLIDING WINDOW", 3, 104},
                                                                    {"REMOVE REDUNDANT KEYFRAMES", 2, 104}}));
    // A second keyframe is refused now that one waits.
    mapper.requestAddKeyFrame(keyFrame);
    // The type-6 task already waiting makes acceptAddKeyframe refuse, so no seventh task is
    // queued.
    EXPECT_EQ(queuedMappingTasks().size(), 6u);
}

// Tasks of owner 106 decide acceptance as much as the mapper's own. Any waiting type 4, 5 or 6
// refuses, while 2, 3 and 7 do not. For example, {2, 5} refuses because of the 5.
TEST(TrevaloScheduling, KeyframesAreRefusedWhileTypesFourToSixOfAnyOwnerWait) {
    struct Case {
        std::vector<std::int32_t> waiting;
        bool accepted;
    };
    const Case cases[] = {{{}, true},   {{2}, true},  {{3}, true},     {{2, 3, 3}, true}, {{4}, false},
                          {{5}, false}, {{6}, false}, {{2, 5}, false}, {{7}, true}};
    Map map;
    Trevalo mapper(map, nullptr, false, 105);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "waiting types " << ::testing::PrintToString(c.waiting));
        HeldMappingWorker held;
        for (const std::int32_t type : c.waiting) {
            queueForeignTask(type, 106);
        }
        EXPECT_EQ(mapper.acceptAddKeyframe(), c.accepted);
        mapper.requestAddKeyFrame(KeyFrame());
        // requestAddKeyFrame follows the same rule and adds one task only when the check accepts.
        EXPECT_EQ(queuedMappingTasks().size(), c.waiting.size() + (c.accepted ? 1 : 0));
        // Both owners are cleared before the held worker is released at the end of the iteration,
        // so no case's tasks run or leak into the next case.
        mappingPool().stopForId(105);
        mappingPool().stopForId(106);
    }
}

TEST(TrevaloScheduling, ARunningTaskOfTypeFiveRefusesUntilItIsFinished) {
    Map map;
    Trevalo mapper(map, nullptr, false, 107);
    {
        // Here the held worker is occupied by a task of type 5, so the refusal comes from a
        // running task, not a queued one.
        HeldMappingWorker held(5);
        EXPECT_FALSE(mapper.acceptAddKeyframe());
    }
    // Once the holder is destroyed and the worker is idle, nothing of type 4 to 6 is left, and the
    // keyframe is accepted.
    test::waitForIdleMappingWorker();
    EXPECT_TRUE(mapper.acceptAddKeyframe());
}

TEST(TrevaloScheduling, ASynchronousMapperRunsTasksInlineAndKeepsWhatTheyThrow) {
    Map map;
    RecordingTrackingPointManager manager;
    // True runs each request on the calling thread before it returns.
    Trevalo mapper(map, &manager, true, 108);

    mapper.requestUpdateSlidingWindow(poseAlongX(3.0f));
    ASSERT_EQ(manager.recordedPoses().size(), 1u);
    EXPECT_EQ(manager.recordedPoses()[0].get_translation()[0], 3.0f);
    EXPECT_EQ(manager.recordedThreads()[0], std::this_thread::get_id());

    manager.onUpdate = [] { throw std::runtime_error("inside the task"); };
    // The exception from onUpdate does not leave the request.
    EXPECT_NO_THROW(mapper.requestUpdateSlidingWindow(poseAlongX(4.0f)));
    // A count of two expects the pose to be recorded before onUpdate throws.
    EXPECT_EQ(manager.recordedPoses().size(), 2u);
    EXPECT_TRUE(queuedMappingTasks().empty());

    // Without a manager the update does nothing.
    Trevalo alone(map, nullptr, true, 109);
    // With no manager the update has nothing to call and nothing to record.
    EXPECT_NO_THROW(alone.requestUpdateSlidingWindow(poseAlongX(5.0f)));
}

TEST(TrevaloScheduling, TheDestructorWaitsForTheRunningTaskAndNoCallbackFollows) {
    Map map;
    RecordingTrackingPointManager manager;
    auto mapper = std::make_unique<Trevalo>(map, &manager, false, 110);
    std::atomic<int> callbacks{0};
    // The counter must stay 0: the only refreshMapInfo happens after the destructor has cleared
    // the callback.
    mapper->setMapInfoCallback([&callbacks](CachedMapInfo&) { ++callbacks; });

    ovrix::test::Gate running;
    ovrix::test::Gate finish;
    std::mutex orderMutex;
    std::vector<std::string> order;
    auto record = [&orderMutex, &order](const char* event) {
        std::lock_guard<std::mutex> lock(orderMutex);
        order.push_back(event);
    };
    // The unique_ptr is reset on another thread while the task still needs the object, so the task
    // captures the raw pointer.
    Trevalo* const raw = mapper.get();
    // The task refreshes the summary once released, as the mapper's tasks do when they end.
    manager.onUpdate = [&, raw] {
        running.open();
        finish.wait();
        raw->refreshMapInfo();
        record("task ended");
    };
    mapper->requestUpdateSlidingWindow(poseAlongX(1.0f));
    running.wait();

    std::thread destroyer([&] {
        // reset blocks in the destructor until the running task has ended.
        mapper.reset();
        record("destroyed");
    });
    // The destructor clears the callback first; only then may the task go on.
    while (raw->mapInfoCallback.isSet()) {
        std::this_thread::yield();
    }
    finish.open();
    destroyer.join();

    // "task ended" before "destroyed" shows that the destructor waited for the task.
    EXPECT_EQ(order, (std::vector<std::string>{"task ended", "destroyed"}));
    EXPECT_EQ(callbacks.load(), 0);
}

TEST(TrevaloScheduling, ResetAndStopEmptiesTheMapAndDropsOnlyTheOwnersTasks) {
    Map map;
    {
        // The writer's scope closes before the mapper is built, so the map holds one keyframe, two
        // points and the good flag.
        MapWriter writer(map);
        writer.addKeyFrame(KeyFrame());
        writer.addPoints({MapPoint(), MapPoint()});
        writer.setGood(true);
    }
    Map other;
    HeldMappingWorker held;
    Trevalo mapper(map, nullptr, false, 111);
    Trevalo neighbour(other, nullptr, false, 112);
    // Set by hand so the reset is seen to clear it.
    mapper.initialized = true;
    const KeyFrame keyFrame;
    mapper.requestLocalBundleAdjust(keyFrame);
    mapper.requestLocalBundleAdjust(keyFrame);
    neighbour.requestLocalBundleAdjust(keyFrame);

    mapper.resetAndStopMapping();

    // Only owner 111's two adjustments are dropped; the neighbour's task under 112 stays.
    EXPECT_EQ(queuedMappingTasks(), (std::vector<QueuedMappingTask>{{"BUNDLE ADJUST LOCAL", 5, 112}}));
    MapReader reader(map);
    EXPECT_TRUE(reader.getKeyFrames().empty());
    EXPECT_TRUE(reader.getPoints().empty());
    // The reset empties keyframes and points but leaves the good flag set.
    EXPECT_TRUE(reader.isGood());
    EXPECT_FALSE(mapper.initialized);
    EXPECT_EQ(mapper.mapInfo.pointCount.load(), 0);
    // The summary's counts are zeroed but its owner id is kept.
    EXPECT_EQ(mapper.mapInfo.ownerId.load(), 111);
}

TEST(TrevaloScheduling, TheStatusLineCountsTheWaitingTasksOfEveryOwner) {
    const test::StatsRecordsCleared records;
    Map map;
    Trevalo mapper(map, nullptr, false, 113);
    // The line's numbers come straight from mapInfo, so they are set here rather than built from
    // the map.
    mapper.mapInfo.pointCount = 150;
    mapper.mapInfo.keyFrameCount = 7;
    mapper.mapInfo.meanSceneDepth = 1.5f;
    mapper.initialized = true;

    InternalStats stats;
    stats.frameData.emplace_back();
    stats.frameData.back().targets3d.emplace_back();
    stats.frameData.back().targets3d.emplace_back();
    {
        HeldMappingWorker held;
        // Two tasks of owner 114 count toward "Tasks: 2" although the mapper is 113.
        queueForeignTask(0, 114);
        queueForeignTask(0, 114);
        mapper.updateInternalStats(stats);
        // Stopped while still held, so they never run.
        mappingPool().stopForId(114);
    }
    EXPECT_EQ(InternalStats::FrameDataEntry::_localizerMessage,
              "pts: 150 kfs: 7 | Tasks: 2 initialized: 1 mean depth: 1.5");
    const auto& target = stats.frameData.back().targets3d.back();
    EXPECT_EQ(target.numKeyFrames.current, 7);
    EXPECT_EQ(target.numPoints.current, 150);
    // Only the last target record of the last frame gets the counts; the first stays 0.
    EXPECT_EQ(stats.frameData.back().targets3d.front().numPoints.current, 0);

    // Without a record for the frame only the line is written.
    InternalStats empty;
    mapper.initialized = false;
    // No frame record exists, so only the line changes. It shows Tasks 0 because nothing waits,
    // and initialized 0.
    mapper.updateInternalStats(empty);
    EXPECT_EQ(InternalStats::FrameDataEntry::_localizerMessage,
              "pts: 150 kfs: 7 | Tasks: 0 initialized: 0 mean depth: 1.5");
    // The line is process-wide: leave it as the other suites expect it.
    InternalStats::FrameDataEntry::_localizerMessage.clear();
}

}  // namespace
}  // namespace keldra
