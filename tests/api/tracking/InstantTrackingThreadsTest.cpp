/*
 * Tests that the instant tracker's public wrapper and its observer connector behave correctly when
 * called from several threads. One fixture test checks that the on-queue conversion and point
 * cloud calls run their completion blocks on the queue passed in. ProjectionReadingDelegate reads
 * all sixteen projection floats under the target's mutex while another thread keeps overwriting
 * them with matrices whose elements are all equal. PoseHandingDelegate forwards each
 * initialization pose to a serial queue and checks that the x translations arrive in frame order.
 * The last test repeats the projection check while trackers are created and released through a
 * manager on a worker thread.
 */
#include "api/tracking/InstantTrackerObserverConnector.h"
#include "api/tracking/OXDefaultInstantTrackingPointCloudDataProvider.h"
#include "api/tracking/OXInitializationPose.h"
#include "api/tracking/OXInstantTarget.h"
#include "api/tracking/OXInstantTracker.h"
#include "api/tracking/OXInstantTrackerConfiguration.h"
#include "api/tracking/OXInstantTrackerDelegate.h"
#include "api/tracking/OXTrackerManager.h"
#include "platform/compat/foundation/NSOperationQueue.h"
#include "tests/api/tracking/support/FakeTrackerManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace ovrix::api::test {
namespace {

class InstantTrackerQueueTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeInstantTracker> core = std::make_shared<FakeInstantTracker>();
    // Each test gets a new fake core and a tracker built on it, with a null second argument and a
    // fresh configuration.
    OXInstantTracker tracker{core, nullptr, std::make_shared<OXInstantTrackerConfiguration>()};
};

TEST_F(InstantTrackerQueueTest, OnQueueVariantsRunOnTheQueue) {
    auto queue = std::make_shared<NSOperationQueue>();
    // The fake core records its calls unlocked, as the SDK's tracker is asked one call at a time.
    queue->setMaxConcurrentOperationCount(1);
    // These are values for the fake core to return, so both calls have a result to deliver; the
    // test checks only which queue the completions run on.
    core->corePoint = {1, 0, 0};
    core->cloud = {{0, 0, 1}};
    std::shared_ptr<NSOperationQueue> conversionQueue;
    std::shared_ptr<NSOperationQueue> cloudQueue;
    // Each completion records NSOperationQueue::currentQueue(), which is the queue the block
    // actually ran on, not the one it was handed.
    tracker.convertScreenCoordinate(CGPoint{1, 1}, queue,
                                    [&](bool, const OXPoint3D*) { conversionQueue = NSOperationQueue::currentQueue(); });
    tracker.requestCurrentPointCloudOnQueue(
        queue, OXDefaultInstantTrackingPointCloudDataProvider::pointCloudDataProviderWithCompletionHandler(
                   [&](const NSArray&) { cloudQueue = NSOperationQueue::currentQueue(); }));
    // Blocks until both operations have run, so the captured pointers are written before they are
    // compared; without the wait the expectations could race the queue.
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(conversionQueue, queue);
    EXPECT_EQ(cloudQueue, queue);
}

// Reads every tracked target's projection while another thread changes it.
class ProjectionReadingDelegate : public OXInstantTrackerDelegate {
public:
    void instantTracker(OXInstantTracker*, std::shared_ptr<OXInitializationPose>) override {}
    void instantTrackerDidTrack(OXInstantTracker*, std::shared_ptr<OXInstantTarget> target) override {
        // Holds the target's recursive mutex across all 16 reads; the test counts on setters
        // taking the same lock, so a write landing between two reads shows up as torn.
        std::lock_guard<std::recursive_mutex> guard(target->synchronizedMutex());
        const float first = target->projection()[0];
        // Every projection the other thread sets has all 16 floats alike.
        for (int i = 1; i < 16; ++i) {
            if (target->projection()[i] != first) {
                // Adds one per element that differs from element 0, so a single torn read can add
                // up to 15.
                ++torn;
            }
        }
        ++tracked;
    }
    void instantTrackerDidStopTracking(OXInstantTracker*) override {}

    // Both counters are plain ints written from the delegate callbacks, and the test reads them
    // only after joining the thread that drives the connector.
    int torn = 0;
    int tracked = 0;
};

TEST(InstantConnectorThreads, ProjectionsWhileTheUpdateThreadTracks) {
    auto delegate = std::make_shared<ProjectionReadingDelegate>();
    auto connector = std::make_shared<ovrix::ios::InstantTrackerObserverConnector>(delegate);
    FakeInstantTarget target;
    std::atomic<bool> done{false};
    // The 300 frames form three sessions of 100: tracking starts at frames 0, 100 and 200 and
    // stops at 99, 199 and 299, so every didTrack call falls inside a session.
    std::thread update([&] {
        for (int frame = 0; frame < 300; ++frame) {
            if (frame % 100 == 0) {
                connector->startedTracking(target);
            }
            connector->didTrack(target);
            if (frame % 100 == 99) {
                connector->stoppedTracking();
            }
        }
        done = true;
    });
    float value = 0;
    // Until the update thread ends, the main thread writes matrices whose 16 elements all equal a
    // counter (1, 2, 3, ...), so a read that mixes two writes shows unequal elements.
    while (!done) {
        GLKMatrix4 projection;
        value += 1.0f;
        for (float& element : projection.m) {
            element = value;
        }
        connector->setProjectionMatrix(projection);
    }
    update.join();
    // 300 means each didTrack reached the delegate, one per frame.
    EXPECT_EQ(delegate->tracked, 300);
    EXPECT_EQ(delegate->torn, 0);
}

// Hands every pose to another thread, which reads it and lets it go there.
class PoseHandingDelegate : public OXInstantTrackerDelegate {
public:
    void instantTracker(OXInstantTracker*, std::shared_ptr<OXInitializationPose> pose) override {
        auto queue = reader;
        // The pose is moved into the block, so the last reference can be dropped on the reader's
        // thread rather than on the update thread.
        queue->addOperationWithBlock([this, pose = std::move(pose)] {
            const float* modelView = pose->modelView();
            // Each frame's pose is a translation along x by its frame number.
            if (modelView == nullptr || modelView[12] != static_cast<float>(lastSeen + 1)) {
                ++wrong;
            }
            // A missing pose stores -1, so the next pose is expected to be frame 0 again.
            lastSeen = static_cast<int>(modelView != nullptr ? modelView[12] : -1.0f);
            ++read;
        });
    }
    void instantTrackerDidTrack(OXInstantTracker*, std::shared_ptr<OXInstantTarget>) override {}
    void instantTrackerDidStopTracking(OXInstantTracker*) override {}

    // Only one block runs at a time, so the plain counters below are never touched by two blocks
    // at once, and the blocks run in the order they were added.
    std::shared_ptr<NSOperationQueue> reader = [] {
        auto queue = std::make_shared<NSOperationQueue>();
        queue->setMaxConcurrentOperationCount(1);
        return queue;
    }();
    // On the reader's queue only.
    int lastSeen = -1;
    int wrong = 0;
    int read = 0;
};

TEST(InstantConnectorThreads, PosesReadAndReleasedOnAnotherThreadWhileTheUpdateThreadReports) {
    auto delegate = std::make_shared<PoseHandingDelegate>();
    auto connector = std::make_shared<ovrix::ios::InstantTrackerObserverConnector>(delegate);
    std::thread update([&] {
        FakeInitializationPose pose;
        for (int frame = 0; frame < 300; ++frame) {
            // One pose object is reused with a new x translation each frame; the test passes only
            // if each pose the delegate receives keeps its own frame's value after this object is
            // overwritten.
            pose.pose = translation(static_cast<float>(frame), 0, 0);
            connector->changedInitializationPose(pose);
        }
    });
    update.join();
    // Joining the update thread only ends the reporting; the reader queue may still hold blocks,
    // so it is drained before the counters are read.
    delegate->reader->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(delegate->read, 300);
    EXPECT_EQ(delegate->wrong, 0);
}

TEST(TrackerManagerThreads, ProjectionsWhileTrackersComeAndGo) {
    FakeTrackerManager core;
    // The manager wraps a pointer to the fake core, which must outlive it; both are locals of this
    // test.
    auto manager = std::make_shared<OXTrackerManager>(&core);
    auto delegate = std::make_shared<ProjectionReadingDelegate>();
    std::atomic<bool> done{false};
    // The SDK's manager is not thread-safe for creation: one thread creates and releases.
    std::thread trackers([&] {
        for (int round = 0; round < 50; ++round) {
            auto tracker = manager->createInstantTracker(delegate, nullptr);
            FakeInstantTarget target;
            // The test treats the fake's most recently recorded observer as the one for this
            // tracker and drives one full session through it.
            core.instantObservers.back()->startedTracking(target);
            core.instantObservers.back()->didTrack(target);
            core.instantObservers.back()->stoppedTracking();
            // The tracker is released each round while the main thread keeps setting projections.
            tracker.reset();
        }
        done = true;
    });
    float value = 0;
    while (!done) {
        value += 1.0f;
        // All 16 elements share one value per call, as in the connector test.
        manager->setTargetProjectionMatrix(GLKMatrix4{{value, value, value, value, value, value, value, value, value,
                                                       value, value, value, value, value, value, value}});
    }
    trackers.join();
    // One didTrack per round over 50 rounds.
    EXPECT_EQ(delegate->tracked, 50);
    EXPECT_EQ(delegate->torn, 0);
}

}  // namespace
}  // namespace ovrix::api::test
