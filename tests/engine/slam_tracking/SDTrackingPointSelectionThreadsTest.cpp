// The tracker's selection and the mapper's refresh of the same tracking points on two threads.
#include "engine/compute/pool/ThreadPool.h"
#include "engine/map/Map.h"
#include "engine/map/MapWriter.h"
#include "engine/slam_tracking/SDTrackingPointManager.h"
#include "engine/slam_tracking/SDTrackingPointSelector.h"
#include "tests/engine/slam_tracking/support/SlamPointScene.h"
#include "tests/support/RunOnOwnThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <vector>

namespace keldra {
namespace {

using Selector = SDTrackingPointSelector;

TooN::SE3<float> cameraAtX(float x) {
    return test::cameraAt(TooN::makeVector(x, 0.0f, 0.0f));
}

// Twelve keyframes one unit apart along x over a wall of points 5 units away; each point is seen
// by the keyframe below it and its neighbour, so the neighbourhood, and with it the local list,
// changes as the camera moves.
struct LongWall : test::SceneMap {
    LongWall() {
        for (int k = 0; k < 12; ++k) {
            addKeyFrame(cameraAtX(static_cast<float>(k)));
        }
        for (int i = 0; i < 1200; ++i) {
            const float x = -1.0f + 0.011f * static_cast<float>(i);
            const MapPoint point = addPoint(TooN::makeVector(x, -1.5f + 0.0025f * static_cast<float>(i % 1200), 5.0f),
                                            i % 4, 1.0f + static_cast<float>(i % 13));
            point->normal = TooN::makeVector(0.0f, 0.0f, -1.0f);
            const int below = std::clamp(static_cast<int>(x + 0.5f), 0, 11);
            observe(keyFrames[static_cast<std::size_t>(below)], point);
            observe(keyFrames[static_cast<std::size_t>(std::min(below + 1, 11))], point, 1);
        }
    }
};

TEST(SDTrackingPointSelectionThreads, TheMapperRefreshesWhileTheTrackerSelectsEachFrame) {
    LongWall wall;
    SDTrackingPointManager manager(wall.map);
    Selector selector(manager, true);
    selector.setCameraModel(test::pinholeCamera(), 1.0f);
    ThreadPool pool(3);
    pool.start(3);
    std::atomic<bool> tracking{true};
    std::atomic<int> refreshes{0};
    int selectedFrames = 0;
    ovrix::test::runOnOwnThread([&] {
        // The mapper's sliding-window task: refreshes around its own poses, moving the other way,
        // looks points up and moves the map's points under the writer lock.
        std::future<void> mapper = pool.enqueue(TaskPriority::Normal, 0, 1, [&] {
            for (int step = 0; tracking.load() || step < 20; ++step) {
                manager.updateLocalTrackingPoints(cameraAtX(11.0f - 0.5f * static_cast<float>(step % 23)));
                if (manager.getTrackingPointForMapPoint(wall.points[static_cast<std::size_t>(step % 1200)]) != nullptr) {
                    refreshes.fetch_add(1);
                }
                const MapWriter writer(wall.map);
                MapPoint point = wall.points[static_cast<std::size_t>((step * 7) % 1200)];
                point.setWorldPos(point.getWorldPos() + TooN::makeVector(0.0f, 0.0f, 1e-4f));
            }
        });
        const std::vector<int> options{32, 32 | 4 | 64, 32 | 2, 32 | 16, 32 | 4 | 16, 1 | 4};
        for (int frame = 0; frame < 120; ++frame) {
            const TooN::SE3<float> pose = cameraAtX(0.25f * static_cast<float>(frame % 45));
            // The tracker's step holds the manager's update lock while it writes the points'
            // tracking state, as the selection does.
            const std::lock_guard<std::recursive_mutex> step(manager.updateMutex);
            selector.updateSelection(pose, options[static_cast<std::size_t>(frame) % options.size()], frame % 40 == 0);
            // The pose estimate finds most of the selection again.
            for (std::size_t i = 0; i < selector.selectedPoints.size(); ++i) {
                selector.selectedPoints[i]->isInlier = i % 3 != 0;
            }
            selectedFrames += selector.selectedPoints.empty() ? 0 : 1;
        }
        tracking.store(false);
        mapper.get();
    });
    pool.stop();
    EXPECT_GT(refreshes.load(), 0);
    EXPECT_GT(selectedFrames, 100);
    for (const auto& point : selector.selectedPoints) {
        EXPECT_TRUE(point->isVisible);
    }
}

}  // namespace
}  // namespace keldra
