// The plane detection service with runs on a worker pool: which snapshot a queued run takes, a
// snapshot dropped while a run executes, destruction waiting for runs, and the update thread's
// calls meeting runs, resets and snapshots from other threads.
#include "engine/compute/pool/ThreadPool.h"
#include "engine/diagnostics/StatsPlanesStat.h"
#include "engine/diagnostics/StatsPointCloudEvolutionEntry.h"
#include "engine/foundation/RandomStream.h"
#include "engine/image_tracking/State.h"
#include "engine/map/MeasuredPointCloud.h"
#include "engine/planes/ReconstructionService.h"
#include "tests/engine/planes/support/ServiceScene.h"
#include "tests/support/Gate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace keldra {
namespace {

using ovrix::test::Gate;

// A floor of 21 x 21 points, and the same with a wall: small enough for quick runs.
recon::test::Cloud smallScene(bool withWall) {
    std::mt19937 random(11);
    recon::test::Cloud cloud;
    recon::test::addPatch(cloud, {{-1, -1, 0}, {1, 0, 0}, {0, 1, 0}, 2.0f, 2.0f}, 0.1f, 0.002f, 0, random);
    if (withWall) {
        recon::test::addPatch(cloud, {{-1, 1, 0}, {1, 0, 0}, {0, 0, 1}, 2.0f, 2.0f}, 0.1f, 0.002f, 1, random);
    }
    return cloud;
}

std::size_t queuedRuns(ThreadPool& pool) {
    BlockingPriorityQueue<PoolTask>& queue = pool.queues[static_cast<std::size_t>(TaskPriority::Low)];
    std::lock_guard<std::mutex> lock(queue.mutex);
    std::size_t count = 0;
    for (const PoolTask& task : queue.queue) {
        count += task.data->type == ReconstructionService::kPlaneDetectionTaskType ? 1 : 0;
    }
    return count;
}

// Hang guard for a condition another thread brings about.
template <typename Condition>
bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

class ReconstructionServiceThreadsTest : public ::testing::Test {
protected:
    ReconstructionServiceThreadsTest() {
        plane_service_test::resetPipeline();
        service->setPlaneDetectionMode(PlaneDetection::PlanesWithHulls);
        service->updatePose({0.0f, -2.0f, 1.5f}, {0.0f, 0.8f, -0.6f});
    }
    ~ReconstructionServiceThreadsTest() override {
        service.reset();
        pool.stop();
        plane_service_test::resetPipeline();
    }

    // Occupies the pool's priority-2 worker with a task of a larger type than a run's until
    // `release` opens.
    void holdWorker() {
        held = pool.enqueue(TaskPriority::Low, 9, -1, [this] {
            workerHeld.open();
            release.wait();
        });
        ASSERT_TRUE(held.valid());
        workerHeld.wait();
    }

    // Returns once every run queued so far has finished: runs go before a task of type 0.
    void drain() {
        std::future<void> after = pool.enqueue(TaskPriority::Low, 0, -1, [] {});
        ASSERT_TRUE(after.valid());
        after.wait();
    }

    void handOver(bool withWall, long owner = 7) {
        CachedMapInfo info;
        plane_service_test::fillSnapshot(info, smallScene(withWall), owner);
        service->updateMapInfo(info);
    }

    // Declared first: the service's detection stream takes its seed from this one when it is
    // made (before the constructor's reset runs), whatever the process drew before.
    RandomStream random{5};
    const RandomStream::Binding binding{random};
    ThreadPool pool{1};
    std::unique_ptr<ReconstructionService> service = std::make_unique<ReconstructionService>(false, pool);
    // Members: a gate must outlive the other thread's open(), which notifies after unlocking.
    Gate workerHeld;
    Gate release;
    std::future<void> held;
};

TEST_F(ReconstructionServiceThreadsTest, ASecondSnapshotReplacesTheQueuedOne) {
    holdWorker();
    handOver(false);
    handOver(true);
    EXPECT_EQ(queuedRuns(pool), 1u);
    release.open();
    drain();
    // The floor and the wall: the second snapshot's planes.
    EXPECT_EQ(service->getPlanes().size(), 2u);
    InternalStats stats;
    stats.pointCloudEvolution.resize(1);
    service->updateInternalStats(stats, 0);
    EXPECT_EQ(stats.pointCloudEvolution[0].planesStats.pointCoordinates.size(), 3 * smallScene(true).points.size());
}

TEST_F(ReconstructionServiceThreadsTest, ASnapshotArrivingWhileARunExecutesIsDropped) {
    {
        // The run waits for the pipeline while the test holds it.
        std::unique_lock<std::mutex> pipeline(ReconstructionService::detectionLock());
        handOver(false);
        ASSERT_TRUE(eventually([this] { return service->isBusy(); }));
        handOver(true);
        EXPECT_EQ(queuedRuns(pool), 0u);
    }
    drain();
    EXPECT_FALSE(service->isBusy());
    // Only the floor of the first snapshot.
    EXPECT_EQ(service->getPlanes().size(), 1u);
    // The next snapshot runs again.
    handOver(true);
    drain();
    EXPECT_EQ(service->getPlanes().size(), 2u);
}

TEST_F(ReconstructionServiceThreadsTest, AResetDuringARunDiscardsItsResult) {
    handOver(false);
    drain();
    ASSERT_EQ(service->getPlanes().size(), 1u);
    {
        std::unique_lock<std::mutex> pipeline(ReconstructionService::detectionLock());
        handOver(true);
        ASSERT_TRUE(eventually([this] { return service->isBusy(); }));
        service->reset();
        EXPECT_TRUE(service->getPlanes().empty());
    }
    drain();
    EXPECT_TRUE(service->getPlanes().empty());
    State state;
    service->updateState(state);
    EXPECT_TRUE(state.planes.empty());
}

// Under AddressSanitizer a run that outlived its service would read freed memory.
TEST_F(ReconstructionServiceThreadsTest, DestructionWaitsForAQueuedAndARunningRun) {
    // Queued behind the held worker.
    holdWorker();
    handOver(true);
    ASSERT_EQ(queuedRuns(pool), 1u);
    Gate destroying;
    std::thread destroyer([this, &destroying] {
        destroying.open();
        service.reset();
    });
    destroying.wait();
    release.open();
    destroyer.join();
    EXPECT_EQ(queuedRuns(pool), 0u);
    {
        std::lock_guard<std::mutex> lock(ReconstructionService::detectionLock());
        EXPECT_FALSE(recon::Reconstruction::_previousPlanes.empty());
    }

    // Running: held at the pipeline's lock while the service is destroyed.
    plane_service_test::resetPipeline();
    service = std::make_unique<ReconstructionService>(false, pool);
    service->setPlaneDetectionMode(PlaneDetection::Planes);
    std::unique_lock<std::mutex> pipeline(ReconstructionService::detectionLock());
    handOver(false);
    ASSERT_TRUE(eventually([this] { return service->isBusy(); }));
    Gate destroyingRun;
    std::thread runDestroyer([this, &destroyingRun] {
        destroyingRun.open();
        service.reset();
    });
    destroyingRun.wait();
    pipeline.unlock();
    runDestroyer.join();
    std::lock_guard<std::mutex> lock(ReconstructionService::detectionLock());
    EXPECT_FALSE(recon::Reconstruction::_previousPlanes.empty());
}

// The update thread's calls, a mapper handing over snapshots and the engine resetting meet the
// runs on the pool; ThreadSanitizer checks that what they share is guarded.
TEST_F(ReconstructionServiceThreadsTest, UpdateHitTestsAndResetMeetRunsOnOtherThreads) {
    std::vector<float> depth(64 * 48, 2.0f);
    ovrix::sdk::ManagedCameraFrame frame = plane_service_test::depthFrame(64, 48, depth, nullptr);
    const TargetState tracked = plane_service_test::trackedState(plane_service_test::sessionPose());
    std::thread mapper([this] {
        for (int k = 0; k < 4; ++k) {
            handOver(k % 2 == 1, 3);
        }
    });
    std::thread engine([this] {
        for (int k = 0; k < 4; ++k) {
            service->reset();
            service->setGravity({0.0f, 0.0f, -1.0f});
            service->setEppConfiguration(k % 2 == 0);
            service->setPlaneFilter(PlaneTypeAll);
        }
    });
    MeasuredPointCloud points;
    points.positions = {{0.0f, 0.5f, 0.0f}};
    for (int k = 0; k < 20; ++k) {
        service->update(tracked);
        service->newCameraFrameAvailable(frame);
        State state;
        service->updateState(state);
        Eigen::Vector3f point;
        service->getSceneHitPoint(0.5f, 0.5f, points, point);
        std::optional<Eigen::Vector3f> normal;
        EXPECT_TRUE(service->getDepthMapHitPoint(0.5f, 0.5f, point, normal));
        InternalStats stats;
        stats.pointCloudEvolution.resize(1);
        service->updateInternalStats(stats, -1);
    }
    mapper.join();
    engine.join();
    plane_service_test::endDelivery(frame);
    drain();
    // Whatever the interleaving, a run after the last reset leaves a consistent result.
    handOver(true);
    drain();
    EXPECT_EQ(service->getPlanes().size(), 2u);
}

}  // namespace
}  // namespace keldra
