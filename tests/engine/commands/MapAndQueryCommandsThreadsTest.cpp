// Map, reset, orientation and point-cloud commands among the engine's threads: recognition
// handing trackers over while resets and map starts drain, mappers refreshing their point clouds
// while commands copy them, and device orientations queued from a motion thread.
#include "engine/map/CollectionManager.h"
#include "tests/engine/commands/support/CommandScene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace keldra {
namespace {

using test::CommandScene;

// The update thread: steps (draining the queue) until told to stop, then once more.
class UpdateThread {
public:
    explicit UpdateThread(CommandScene& scene)
        : thread([this, &scene] {
              while (!stop.load()) {
                  scene.service.processSync();
                  scene.adoptPendingTrackers();
              }
              // The last step drains every command sent before stop was seen, so all their
              // completions run before join returns.
              scene.service.processSync();
          }) {}
    // Joining in the destructor keeps a test that leaves early from destroying a joinable
    // std::thread, which calls std::terminate.
    ~UpdateThread() { join(); }
    void join() {
        stop.store(true);
        // The joinable check makes join safe to call a second time, once by the test and again by
        // the destructor.
        if (thread.joinable()) {
            thread.join();
        }
    }

    // This member is declared before thread, so it is initialized before the thread that reads it
    // starts.
    std::atomic<bool> stop{false};
    std::thread thread;
};

TEST(MapCommandsThreads, RecognitionHandsTrackersOverWhileResetsAndMapStartsDrain) {
    CommandScene scene;
    scene.service.status.initialized.store(true);
    // Dataset 3 is active throughout, and the resets must leave it in the active set.
    scene.imageDataset(3);
    std::atomic<bool> stop{false};
    std::thread recognition([&] {
        TrackerManager& manager = scene.trackerManager();
        for (int number = 0; !stop.load(); ++number) {
            const long id = 1 + number % 3;
            auto tracker = std::make_shared<test::CommandTracker>("target_" + std::to_string(number), id,
                                                                   number % 2 == 0, scene.journal);
            std::lock_guard<std::mutex> lock(manager.mutex);
            // A tracker is handed over only while no extended tracker of its dataset runs and
            // fewer than 8 wait, which bounds the pending list.
            const bool extendedRuns = std::any_of(manager.trackerRecords.begin(), manager.trackerRecords.end(),
                                                  [id](const TrackerManager::TrackerRecord& record) {
                                                      return record.datasetId == id && record.extended;
                                                  });
            if (!extendedRuns && manager.newlyRecognizedTargets.size() < 8) {
                manager.trackModes[id] = TrackMode::ImageTargetExtended;
                manager.newlyRecognizedTargets.emplace_back(id, std::move(tracker));
            }
        }
    });
    UpdateThread update(scene);
    int completions = 0;
    int sent = 0;
    for (int round = 0; round < 200; ++round) {
        const long id = 1 + round % 2;
        scene.service.sendCommand(scene.factory().createStartMapCommand(
            id, round % 4 < 2 ? TrackMode::Instant : TrackMode::Generic, [&completions] { ++completions; }));
        scene.service.sendCommand(scene.factory().createResetCommand([&completions] { ++completions; }));
        if (round % 50 == 0) {
            // Low-power mode is switched on at rounds 0 and 100 and off at 50 and 150. These
            // commands have no completion, so they are not counted.
            scene.service.sendCommand(scene.factory().createSetLowPowerModeCommand(round % 100 == 0));
        }
        sent += 2;
        std::this_thread::yield();
    }
    stop.store(true);
    recognition.join();
    update.join();
    // completions is a plain int written only on the update thread, and the join before this read
    // orders those writes.
    EXPECT_EQ(completions, sent);
    EXPECT_EQ(scene.datasets().getActiveDatasets().count(3), 1u) << "a reset destroyed an image dataset";
}

// A tracker whose mapper replaces its point cloud on a thread of its own: all points of one
// refresh carry its number, and copies are taken under the mapper's lock.
class MappedTracker : public test::CommandTracker {
public:
    explicit MappedTracker(test::Journal& journal) : CommandTracker("instant", 1, true, journal) {}
    void getPointCloud(std::vector<PointXYZ>& points) override {
        std::lock_guard<std::mutex> lock(cloudMutex);
        points = cloud;
    }
    // The new cloud is built outside the lock and swapped in under it. Generation 20, for example,
    // gives 1 + 20 % 17 = 4 points, each with x 20.
    void refresh(int generation) {
        std::vector<PointXYZ> next(static_cast<std::size_t>(1 + generation % 17));
        for (PointXYZ& point : next) {
            point = {static_cast<float>(generation), 0.0f, 1.0f};
        }
        std::lock_guard<std::mutex> lock(cloudMutex);
        cloud = std::move(next);
    }

    std::mutex cloudMutex;
    std::vector<PointXYZ> cloud;
};

TEST(QueryCommandsThreads, PointCloudsAreCopiedWholeWhileMappersRefreshThem) {
    CommandScene scene;
    scene.service.status.initialized.store(true);
    auto tracker = std::make_shared<MappedTracker>(scene.journal);
    // The cloud already holds one point before any command runs, so an empty answer can only come
    // from a fault.
    tracker->refresh(0);
    // The tracker is added before any thread starts, so no lock is taken here.
    scene.trackerManager().trackers.push_back(tracker);
    std::atomic<bool> stop{false};
    std::thread mapper([&] {
        for (int generation = 1; !stop.load(); ++generation) {
            tracker->refresh(generation);
        }
    });
    UpdateThread update(scene);
    std::atomic<int> answers{0};
    std::atomic<int> torn{0};
    for (int i = 0; i < 500; ++i) {
        scene.service.sendCommand(scene.factory().createGetPointCloudCommand(1, [&](std::vector<PointXYZ>& points) {
            answers.fetch_add(1);
            // A whole copy is non-empty and every point has the same x, which comes from a single
            // refresh.
            const bool whole = !points.empty() && std::all_of(points.begin(), points.end(), [&](const PointXYZ& p) {
                return p.x == points.front().x;
            });
            torn.fetch_add(whole ? 0 : 1);
        }));
    }
    // The update thread is joined first, so all 500 answers arrive while the mapper is still
    // refreshing.
    update.join();
    stop.store(true);
    mapper.join();
    EXPECT_EQ(answers.load(), 500);
    EXPECT_EQ(torn.load(), 0);
}

TEST(MapCommandsThreads, OrientationsQueuedFromAMotionThreadEachReachTheTrackersOnce) {
    CommandScene scene;
    scene.service.status.initialized.store(true);
    std::shared_ptr<test::CommandTracker> tracker = scene.addTracker("instant", 1, true);
    constexpr int kEvents = 50;
    UpdateThread update(scene);
    std::thread motion([&] {
        for (int event = 1; event <= kEvents; ++event) {
            auto matrix = std::make_unique<float[]>(16);
            std::fill(matrix.get(), matrix.get() + 16, 0.0f);
            // Every event gets its own first entry on an otherwise diagonal matrix, so the
            // orientations differ from one another.
            matrix[0] = static_cast<float>(event);
            matrix[5] = 1.0f;
            matrix[10] = 1.0f;
            matrix[15] = 1.0f;
            scene.service.sendCommand(scene.factory().createUpdateOrientationCommand(std::move(matrix)));
            // The device's motion rate: 100 events a second.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    // Motion is joined before update, so the update thread's final step drains the last
    // orientations.
    motion.join();
    update.join();
    // Each of the 50 events reaches the tracker exactly once.
    EXPECT_EQ(scene.journal.taken(), std::vector<std::string>(kEvents, "instant orientation"));
    EXPECT_TRUE(scene.service.orientationPoseSet);
}

}  // namespace
}  // namespace keldra
