/*
 * Runs JointFeatureEdgeOptimizer::optimize five times over 40 synthetic points while a second
 * thread keeps loading each point's atomic isInlier and sceneLevel. The points sit on a small grid
 * in front of a pose 2 units ahead and are projected so that their pixels fit that pose exactly.
 * Each run starts from a slightly turned and shifted pose and must succeed with all 40 points
 * counted as inliers.
 */
#include "engine/object_tracking/JointFeatureEdgeOptimizer.h"

#include "engine/map/MapPoint.h"
#include "engine/map/SDTrackingPoint.h"
#include "engine/object_tracking/GradientMatchImage.h"
#include "tests/engine/object_tracking/support/EdgeModelScene.h"

#include <TooN/so3.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace keldra {
namespace {

// A run writes `isInlier` of the feature points while a mapper reads it and `sceneLevel` on its
// own thread.
TEST(JointFeatureEdgeOptimizerThreads, ARunWhileAnotherThreadReadsThePoints) {
    // The true pose has no rotation and puts the world origin 2 units along the camera's z axis,
    // so every grid point lies in front of the camera.
    const TooN::SE3<float> truth(TooN::SO3<float>(), TooN::makeVector(0.0f, 0.0f, 2.0f));
    std::vector<std::shared_ptr<SDTrackingPoint>> points;
    for (int i = 0; i < 40; ++i) {
        auto point = std::make_shared<SDTrackingPoint>(MapPoint());
        // x = (i % 8 - 4) / 8 runs from -0.5 to 0.375, y = (i / 8 - 2) / 8 runs from -0.25 to
        // 0.25, and z cycles through 0, 0.25 and 0.5; for i = 0 the point is (-0.5, -0.25, 0).
        point->worldPos = TooN::makeVector(static_cast<float>(i % 8 - 4) / 8.0f, static_cast<float>(i / 8 - 2) / 8.0f,
                                           static_cast<float>(i % 3) * 0.25f);
        const TooN::Vector<3, float> xc = truth * point->worldPos;
        // Pinhole projection with focal length 500 and centre (320, 240): for i = 0 the camera
        // point is (-0.5, -0.25, 2), which gives pixel (195, 177.5).
        point->pixFound = TooN::makeVector(500.0f * xc[0] / xc[2] + 320.0f, 500.0f * xc[1] / xc[2] + 240.0f);
        point->found = true;
        points.push_back(point);
    }
    const GradientMatchImage image({{640, 480}});
    JointFeatureEdgeOptimizer optimizer;
    optimizer.initialize(test::edgeCamera(), truth);
    optimizer.setCurrentFrame(points, image, {}, test::edgeCamera());
    JointFeatureEdgeOptimizer::OptimizerOptions options;
    options.featureSigmaStart = 20.0f;
    options.featureSigmaEnd = 4.0f;
    options.useSigmaSchedule = true;
    options.sigmaScheduleSteps = 4;
    options.checkValidity = true;
    // 16 is well below the 40 points given, so the validity check can pass only if the run keeps
    // most of the points.
    options.minPoints = 16;

    std::atomic<bool> running{true};
    std::atomic<long> seen{0};
    // do-while makes the reader scan the points at least once, even if the runs finish before it
    // is scheduled.
    std::thread reader([&] {
        do {
            for (const auto& point : points) {
                seen.fetch_add((point->isInlier.load() ? 1 : 0) + point->sceneLevel.load(), std::memory_order_relaxed);
            }
        } while (running.load());
    });
    for (int run = 0; run < 5; ++run) {
        // The start is 0.01 rad about y, 0.01 in x and 0.02 in z away from the true pose, so each
        // run has to move the pose back.
        TooN::SE3<float> pose(TooN::SO3<float>(TooN::makeVector(0.0f, 0.01f, 0.0f)),
                              TooN::makeVector(0.01f, 0.0f, 2.02f));
        EXPECT_TRUE(optimizer.optimize(pose, options));
        EXPECT_EQ(optimizer.inlierCount, 40);
    }
    // Clearing the flag and joining before the final loop means no thread is still reading the
    // points when they are checked or destroyed.
    running.store(false);
    reader.join();
    for (const auto& point : points) {
        EXPECT_TRUE(point->isInlier.load());
    }
}

}  // namespace
}  // namespace keldra
