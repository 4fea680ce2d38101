// The object tracker with an asynchronous mapper: its sliding-window tasks run on the pool's
// worker while the tracker reads the map and its tracking points on the test's thread.

#include "engine/image_tracking/MultiFrame.h"
#include "engine/map/Map.h"
#include "engine/object_tracking/HybridTracker.h"
#include "tests/engine/mapping/support/HeldMappingWorker.h"
#include "tests/engine/object_tracking/support/BoxScene.h"
#include "tests/engine/object_tracking/support/BoxTracking.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace keldra {
namespace {

using test::TexturedBox;

constexpr int kBoxTrackerNumber = 3;

// The first frames of the box sequence: the tracker stays active and takes the box (verifying
// it) while the mapper's sliding-window requests run beside it on the pool.
TEST(HybridTrackerThreads, TracksTheBoxWhileTheMapperWorksOnThePool) {
    const TexturedBox box;
    Map map;
    box.buildMap(map);
    {
        HybridTracker tracker(TrackerType::Object, 1, map, false, kBoxTrackerNumber, false);
        MultiFrame first = box.frameAt(TexturedBox::sequencePose(0), 0);
        test::startOnBox(tracker, first, TexturedBox::sequencePose(0));
        for (int k = 0; k < 8; ++k) {
            SCOPED_TRACE(k);
            const TooN::SE3<float> truth = TexturedBox::sequencePose(k);
            MultiFrame frames = k == 0 ? first : box.frameAt(truth, k);
            ASSERT_TRUE(tracker.run(frames));
            // Reported, or held back for verification: the frame's pose was accepted. The
            // hand-over frame starts from the recogniser's pose before the mapper has had any
            // request, so nothing of the threads shows in it, and its pose may land a few
            // centimetres off (it is what the verification is for). Every later frame runs
            // beside the mapper's tasks and is accepted within 1 cm.
            const bool accepted = tracker.getTargetState().isTracked || tracker.verificationCount > 0;
            if (k > 0) {
                EXPECT_TRUE(accepted);
                EXPECT_LT(test::poseError(tracker.currentPose, truth).translation, 0.01f);
            }
            test::handOverAndPrepare(tracker, truth);
        }
    }
    // The mapper's tasks ended with the tracker.
    const std::vector<test::QueuedMappingTask> queued = test::queuedMappingTasks();
    EXPECT_TRUE(std::none_of(queued.begin(), queued.end(),
                             [](const test::QueuedMappingTask& task) { return task.ownerId == kBoxTrackerNumber; }));
}

// A tracker that goes while its mapper's request still waits behind another owner's task takes
// the request with it: the worker, once free, never runs it on a map or points already gone.
TEST(HybridTrackerThreads, DestructionWithTheMappersRequestQueuedDropsIt) {
    const TexturedBox box;
    auto map = std::make_unique<Map>();
    box.buildMap(*map);
    test::HeldMappingWorker held;
    {
        HybridTracker tracker(TrackerType::Object, 1, *map, false, kBoxTrackerNumber, false);
        MultiFrame first = box.frameAt(TexturedBox::sequencePose(0), 0);
        test::startOnBox(tracker, first, TexturedBox::sequencePose(0));
        for (int k = 0; k < 2; ++k) {
            MultiFrame frames = k == 0 ? first : box.frameAt(TexturedBox::sequencePose(k), k);
            test::trackBoxFrame(tracker, frames, TexturedBox::sequencePose(k));
        }
        const std::vector<test::QueuedMappingTask> queued = test::queuedMappingTasks();
        ASSERT_TRUE(std::any_of(queued.begin(), queued.end(),
                                [](const test::QueuedMappingTask& task) { return task.ownerId == kBoxTrackerNumber; }));
    }
    const std::vector<test::QueuedMappingTask> queued = test::queuedMappingTasks();
    EXPECT_TRUE(std::none_of(queued.begin(), queued.end(),
                             [](const test::QueuedMappingTask& task) { return task.ownerId == kBoxTrackerNumber; }));
    map.reset();
    held.release();
    test::waitForIdleMappingWorker();
}

}  // namespace
}  // namespace keldra
