// The tracker's end while its mapper works on the compute engine's pool.
#include "engine/compute/ComputeEngine.h"
#include "engine/compute/pool/ThreadPool.h"
#include "engine/map/Map.h"
#include "engine/slam_tracking/SlamDescriptorTracker.h"
#include "tests/engine/slam_tracking/support/SlamPointScene.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace keldra {
namespace {

constexpr int kTrackerNumber = 4711;

// Whether a pool worker is running a task of the tracker's number.
bool trackerTaskRuns() {
    for (ThreadPool::WorkerThread& worker : cmp::ComputeEngine::get_instance().getThreadPool().workers) {
        const std::lock_guard<std::mutex> lock(worker.mutex);
        if (worker.currentTask.data->ownerId == kTrackerNumber &&
            worker.currentTask.data->state == PoolTaskData::Running) {
            return true;
        }
    }
    return false;
}

// The mapper's sliding-window task rebuilds the tracker's local points; held at the point
// manager's lock, it is running when the tracker is destroyed. The destruction must wait for it:
// the task still uses the tracker's point manager (a use after free otherwise).
TEST(SlamDescriptorTrackerThreads, DestructionDuringAMapperTaskReturnsAfterIt) {
    test::SceneMap scene;
    for (int k = 0; k < 4; ++k) {
        const auto kf = static_cast<float>(k);
        const KeyFrame keyFrame = scene.addKeyFrame(test::cameraAt(TooN::makeVector(0.2f * kf, 0.0f, 0.0f)));
        for (int i = 0; i < 20; ++i) {
            const MapPoint point =
                scene.addPoint(TooN::makeVector(0.1f * static_cast<float>(i) - 1.0f, 0.05f * kf, 3.0f));
            scene.observe(keyFrame, point, i % 4);
        }
    }
    auto tracker = std::make_unique<SlamDescriptorTracker>(TrackerType::RecognizedMap, 1, scene.map, false, true,
                                                           false, TrackMode::Instant, kTrackerNumber, false);
    tracker->active = true;

    std::unique_lock<std::recursive_mutex> points(tracker->pointManager.updateMutex);
    tracker->mapper.requestUpdateSlidingWindow(test::cameraAt(TooN::makeVector(0.3f, 0.0f, 0.0f)));
    while (!trackerTaskRuns()) {
        std::this_thread::yield();
    }

    std::atomic<bool> destroyed{false};
    std::thread destroyer([&tracker, &destroyed] {
        tracker.reset();
        destroyed = true;
    });
    // The destruction cannot end while the task waits for the lock this thread holds. (The pause
    // only gives a faulty destructor the time to return early; the check does not rely on it.)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(destroyed.load());
    points.unlock();
    destroyer.join();
    EXPECT_TRUE(destroyed.load());
    EXPECT_FALSE(trackerTaskRuns());
}

}  // namespace
}  // namespace keldra
