// Image trackers on several threads at once, as engines of several SDK objects would run them:
// their initial passes share one estimator.
#include "engine/image_tracking/PatchTracker.h"

#include "engine/image_tracking/MultiFrame.h"
#include "tests/engine/image_tracking/support/PatchTrackerScene.h"
#include "tests/engine/image_tracking/support/SyntheticTargetSequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

namespace keldra {
namespace {

TEST(PatchTrackerThreads, TrackersOnSeveralThreadsShareTheInitialEstimatorSafely) {
    constexpr int kTrackers = 3;
    constexpr int kFrames = 3;
    const test::SyntheticTarget target(false);
    // Each thread tracks frames of its own.
    std::vector<std::vector<KeyFrame>> frames(kTrackers);
    for (std::vector<KeyFrame>& own : frames) {
        for (int i = 0; i < kFrames; ++i) {
            own.push_back(target.frameAt(target.poseAt(i, 60)));
        }
    }
    std::vector<std::unique_ptr<PatchTracker>> trackers;
    for (int t = 0; t < kTrackers; ++t) {
        trackers.push_back(test::makePatchTracker(ImageTrackerConfiguration(false, false)));
        test::startTracking(*trackers.back(), target.model, target.poseAt(0, 60));
    }
    std::vector<int> tracked(kTrackers, 0);
    std::vector<float> worst(kTrackers, 0.0f);
    std::vector<std::thread> threads;
    for (int t = 0; t < kTrackers; ++t) {
        threads.emplace_back([&, t] {
            MultiFrame multiFrame;
            multiFrame.keyFrames.push_back(KeyFrame());
            for (int i = 0; i < kFrames; ++i) {
                multiFrame.keyFrames.front() = frames[static_cast<std::size_t>(t)][static_cast<std::size_t>(i)];
                tracked[static_cast<std::size_t>(t)] += trackers[static_cast<std::size_t>(t)]->run(multiFrame) ? 1 : 0;
                worst[static_cast<std::size_t>(t)] =
                    std::max(worst[static_cast<std::size_t>(t)],
                             target.probeError(trackers[static_cast<std::size_t>(t)]->pointPose, target.poseAt(i, 60)));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kTrackers; ++t) {
        EXPECT_EQ(tracked[static_cast<std::size_t>(t)], kFrames) << "tracker " << t;
        EXPECT_LT(worst[static_cast<std::size_t>(t)], 1.0f) << "tracker " << t;
    }
}

}  // namespace
}  // namespace keldra
