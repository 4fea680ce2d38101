#include "engine/map/Map.h"
#include "engine/mapping/CachedMapInfo.h"
#include "engine/mapping/EPTrevalo.h"
#include "engine/serialization/PointXYZ.h"
#include "tests/engine/mapping/support/ExternalPoseScene.h"
#include "tests/engine/mapping/support/MapperScene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace keldra {
namespace {

using test::at;
using test::ScenePoint;

// A two-camera rig 0.3 wide moving sideways by 0.15 per set over a wall of points 3 to 6 ahead,
// its keyframes posed from outside, handed to an asynchronous mapper while another thread reads
// the summary and the point cloud.
TEST(EPTrevaloRig, AnAsynchronousMapperConvergesPointsWhileTheSummaryIsRead) {
    const std::vector<ScenePoint> scene = test::scenePoints(400, 5000, at(1.5f, 0, 4.5f), 6.0f, 3.0f, 21);
    Map map;
    EPTrevalo mapper(map, nullptr, false, 77);
    mapper.setUseExternalPose();

    std::atomic<bool> done{false};
    std::vector<std::size_t> cloudSizes;
    std::thread reader([&] {
        CachedMapInfo info;
        std::vector<PointXYZ> cloud;
        while (!done.load()) {
            mapper.getMapInfo(info);
            mapper.getPointCloud(cloud);
            cloudSizes.push_back(cloud.size());
            std::this_thread::yield();
        }
    });

    for (int set = 0; set < 20; ++set) {
        const float x = 0.15f * static_cast<float>(set);
        std::vector<KeyFrame> keyFrames = {
            test::keyFrameSeeing(test::cameraAt(at(x, 0, 0)), scene, 20, static_cast<unsigned>(2 * set + 1)),
            test::keyFrameSeeing(test::cameraAt(at(x + 0.3f, 0, 0)), scene, 20, static_cast<unsigned>(2 * set + 2))};
        // A set offered while the previous one is still inserted would be dropped.
        while (!mapper.acceptAddKeyframe()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        mapper.requestAddKeyFrame(keyFrames);
    }
    while (!mapper.acceptAddKeyframe()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    done = true;
    reader.join();

    ASSERT_FALSE(mapper.initializedPoints.empty());
    // The cloud only grows.
    EXPECT_TRUE(std::is_sorted(cloudSizes.begin(), cloudSizes.end()));
    std::vector<PointXYZ> cloud;
    mapper.getPointCloud(cloud);
    ASSERT_EQ(cloud.size(), mapper.initializedPoints.size());
    // Every converged point is one of the scene's, and no scene point converges twice: the
    // features of converged points make no new points.
    std::vector<int> convergedOf(scene.size(), 0);
    for (const PointXYZ& p : cloud) {
        float best = 1e30f;
        std::size_t nearest = 0;
        for (std::size_t s = 0; s < scene.size(); ++s) {
            const float distance = TooN::norm_sq(scene[s].position - at(p.x, p.y, p.z));
            if (distance < best) {
                best = distance;
                nearest = s;
            }
        }
        EXPECT_LT(best, 1e-4f) << "(" << p.x << ", " << p.y << ", " << p.z << ")";
        ++convergedOf[nearest];
    }
    EXPECT_EQ(std::count_if(convergedOf.begin(), convergedOf.end(), [](int n) { return n > 1; }), 0)
        << cloud.size() << " converged points of " << std::count_if(convergedOf.begin(), convergedOf.end(), [](int n) {
               return n > 0;
           }) << " scene points";
}

}  // namespace
}  // namespace keldra
