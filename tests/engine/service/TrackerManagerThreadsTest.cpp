// The tracker manager among threads: removed trackers go on the worker pool under the manager's
// own task, the service's destruction lets a waiting deletion go, recognition lets replaced
// trackers go with its lock free, and steps change the trackers while recognition reads their
// records and writes track modes and diagnostics ask for map information and statistics.
#include "engine/service/TrackerManager.h"

#include "engine/compute/ComputeEngine.h"
#include "engine/compute/pool/ThreadPool.h"
#include "engine/diagnostics/InternalStats.h"
#include "engine/mapping/CachedMapInfo.h"
#include "engine/service/PaviskIr3dService.h"
#include "tests/engine/service/support/ScriptedTrackers.h"
#include "tests/engine/support/DiagnosticStatics.h"
#include "tests/support/Gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace keldra {
namespace {

using ovrix::test::Gate;
using test::ReleaseLog;
using test::ScriptedPatchTracker;
using test::ScriptedSlamTracker;
using test::ScriptedTracker;

// The owner of the tasks that keep a pool worker busy here.
constexpr std::int64_t kBlockerOwner = 914'000;

// Keeps the worker of the pool's priority-1 queue busy until `release` opens (also when the
// test ends early).
class BusyNormalWorker {
public:
    BusyNormalWorker() : _pool(cmp::ComputeEngine::get_instance().getThreadPool()) {
        _done = _pool.enqueue(TaskPriority::Normal, 0, kBlockerOwner, [this] {
            _started.open();
            _release.wait();
        });
        _started.wait();
    }
    ~BusyNormalWorker() { release(); }
    void release() {
        _release.open();
        if (_done.valid()) {
            _done.get();
        }
    }

private:
    ThreadPool& _pool;
    Gate _started;
    Gate _release;
    std::future<void> _done;
};

std::shared_ptr<ScriptedTracker> lostTracker(const std::string& name, const std::shared_ptr<ReleaseLog>& log) {
    auto tracker = std::make_shared<ScriptedTracker>(TrackerType::RecognizedMap, 1, name);
    tracker->active = false;
    tracker->script.log = log;
    return tracker;
}

TEST(TrackerManagerThreads, RemovedTrackersGoOnThePoolLastFirstUnderTheManagersOwnTask) {
    test::ManagerScene scene(false);
    scene.showGreyFrame();
    ThreadPool& pool = cmp::ComputeEngine::get_instance().getThreadPool();
    auto log = std::make_shared<ReleaseLog>();
    BusyNormalWorker busy;
    for (const char* name : {"a", "b", "c"}) {
        scene.add(lostTracker(name, log));
    }
    scene.manager.deleteAndUpdateTrackers(scene.manager.multiFrame, scene.status);
    EXPECT_TRUE(scene.manager.trackers.empty());
    PoolTask deletion;
    {
        auto& queue = pool.queues[static_cast<std::size_t>(TaskPriority::Normal)];
        std::lock_guard<std::mutex> lock(queue.mutex);
        int deletions = 0;
        for (const PoolTask& task : queue.queue) {
            if (task.data->ownerId == scene.manager.deletionOwnerId) {
                ++deletions;
                deletion = task;
                EXPECT_EQ(task.data->type, 0);
                EXPECT_EQ(task.data->name, "UNNAMED");
            }
        }
        ASSERT_EQ(deletions, 1);
    }
    EXPECT_LT(scene.manager.deletionOwnerId, -1);
    EXPECT_TRUE(log->names().empty());

    busy.release();
    // The work itself lets the trackers go, whoever else still holds the task's record.
    while (deletion.data->state != PoolTaskData::Done) {
        std::this_thread::yield();
    }
    EXPECT_EQ(log->names(), (std::vector<std::string>{"c", "b", "a"}));
    for (std::thread::id thread : log->threads()) {
        EXPECT_NE(thread, std::this_thread::get_id());
    }
}

TEST(TrackerManagerThreads, DestroyingTheServiceLetsAWaitingDeletionGo) {
    test::SharedTrackingScope shared(640, 360);
    auto service = std::make_unique<PaviskIr3dService>(false);
    TrackerManager& manager = service->trackerManager;
    test::showFrame(manager, test::greyImage());
    auto log = std::make_shared<ReleaseLog>();
    BusyNormalWorker busy;
    // A SLAM tracker stops its own pool tasks as it goes.
    auto slam = std::make_shared<ScriptedSlamTracker>(1, 601);
    slam->active = false;
    slam->script.log = log;
    manager.trackers.push_back(std::move(slam));
    manager.trackers.push_back(lostTracker("b", log));
    manager.deleteAndUpdateTrackers(manager.multiFrame, service->status);
    EXPECT_TRUE(log->names().empty());

    // The deletion waits behind the busy worker; the service does not leave it behind.
    service.reset();
    EXPECT_EQ(log->names(), (std::vector<std::string>{"b", "instant_601"}));
}

// A tracker whose destructor checks, from another thread, that the recognizer's lock is free.
class ProbesTheRecognizer : public ScriptedTracker {
public:
    ProbesTheRecognizer(RecognizerService& recognizer, std::atomic<int>& lockFree)
        : ScriptedTracker(TrackerType::InitializedMap, 1, "map_1"), _recognizer(recognizer), _lockFree(lockFree) {}
    ~ProbesTheRecognizer() override {
        std::thread probe([this] {
            std::unique_lock<std::mutex> lock(_recognizer.serviceMutex, std::try_to_lock);
            _lockFree = lock.owns_lock() ? 1 : 0;
        });
        probe.join();
    }

private:
    RecognizerService& _recognizer;
    std::atomic<int>& _lockFree;
};

TEST(TrackerManagerThreads, RecognitionLetsGoOfARemovedTrackerWithItsLockFree) {
    // The deletion releases the manager's reference; recognition, holding the list of the step
    // before, lets go of the last one at the next hand-over. The tracker's destructor may wait
    // for a recognition pass, which must not find recognition's lock held.
    test::ManagerScene scene;
    scene.showGreyFrame();
    std::atomic<int> lockFree{-1};
    auto tracker = std::make_shared<ProbesTheRecognizer>(*scene.recognizer, lockFree);
    scene.add(tracker);
    scene.step();
    tracker->script.activeAfter = false;
    tracker.reset();
    scene.step();
    EXPECT_TRUE(scene.manager.trackers.empty());
    EXPECT_EQ(lockFree, 1);
}

TEST(TrackerManagerThreads, StepsChangeTrackersWhileRecognitionAndDiagnosticsRead) {
    // The diagnostics write process-wide lists and messages.
    const test::DiagnosticStaticsScope statics;
    test::SharedTrackingScope shared(640, 360);
    PaviskIr3dService service(false);
    TrackerManager& manager = service.trackerManager;
    test::showFrame(manager, test::greyImage(), 1);
    constexpr std::int64_t kMapDataset = 2;
    // A map tracker that stays for the whole run, so that map information is there to read.
    manager.trackers.push_back(std::make_shared<ScriptedSlamTracker>(kMapDataset, 1000));
    auto log = std::make_shared<ReleaseLog>();

    std::atomic<bool> done{false};
    std::atomic<int> badRecords{0};
    std::thread recognition([&] {
        std::vector<TrackerManager::TrackerRecord> seen;
        for (int i = 0; !done; ++i) {
            {
                std::lock_guard<std::mutex> lock(manager.mutex);
                seen = manager.trackerRecords;
                const int width = manager.publishedCameraModel.cameraWidth;
                if (width != 0 && width != 640) {
                    ++badRecords;
                }
                manager.trackModes[100 + i % 3] = i % 2 == 0 ? TrackMode::ImageTargetExtended : TrackMode::Instant;
            }
            for (const TrackerManager::TrackerRecord& record : seen) {
                if (record.name.empty() || (record.datasetId != kMapDataset && record.datasetId < 100)) {
                    ++badRecords;
                }
            }
        }
    });
    std::thread diagnostics([&] {
        while (!done) {
            CachedMapInfo info;
            service.getMapInfo(info, kMapDataset);
            InternalStats stats;
            service.updateInternalStats(stats);
        }
    });

    int made = 0;
    int steps = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (std::int64_t frame = 2; std::chrono::steady_clock::now() < end; ++frame) {
        // The processing step runs under the command lock, as commands and diagnostics do.
        std::lock_guard<std::recursive_mutex> lock(service.commandLock);
        // Trackers handed over by recognition join, as the step's adoption adds them; each runs
        // once, loses its target and is removed.
        auto image = std::make_shared<ScriptedPatchTracker>(100 + frame % 3, "poster_" + std::to_string(frame));
        image->placeAt(test::squareCorners(static_cast<float>(40 * (frame % 8)), 100.0f, 100.0f));
        image->script.activeAfter = frame % 2 == 0;
        image->script.log = log;
        auto map = std::make_shared<ScriptedSlamTracker>(kMapDataset, static_cast<int>(2000 + frame % 100));
        map->script.activeAfter = false;
        map->script.log = log;
        manager.trackers.push_back(std::move(image));
        manager.trackers.push_back(std::move(map));
        made += 2;
        manager.publishTrackerRecords();
        manager.multiFrame.lastFrameId = frame;
        bool tracking = true;
        manager.runTrackersAndInitializers(service.alignmentPose, tracking, false);
        ++steps;
    }
    done = true;
    recognition.join();
    diagnostics.join();

    cmp::ComputeEngine::get_instance().getThreadPool().stopForId(manager.deletionOwnerId);
    EXPECT_GT(steps, 0);
    EXPECT_EQ(badRecords, 0);
    // Image trackers still tracking stay; every other tracker made went on the pool.
    std::size_t running = 0;
    for (const std::shared_ptr<TrackerBase>& tracker : manager.trackers) {
        running += tracker->datasetId != kMapDataset ? 1u : 0u;
    }
    EXPECT_EQ(log->names().size() + running, static_cast<std::size_t>(made));
}

}  // namespace
}  // namespace keldra
