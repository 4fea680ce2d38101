// Recognition threads hand trackers over while the update thread adopts them, publishes what
// recognition reads, loses extended trackers, stops and deactivates datasets (ThreadSanitizer
// pass).
#include "engine/service/TrackerManager.h"

#include "engine/map/MapCollection.h"
#include "engine/slam_init/Result3D.h"
#include "tests/engine/service/support/HandOverScene.h"
#include "tests/engine/service/support/ServiceScene.h"
#include "tests/engine/slam_tracking/support/SlamPointScene.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace keldra {
namespace {

using test::kImages;
using test::kMaps;

TEST(TrackerHandOverThreads, RecognitionHandsOverWhileTheUpdateThreadStepsStopsAndDeactivates) {
    test::HandOverScene scene(false);
    const auto images = std::make_shared<test::NamedImageTargets>(std::vector<std::string>{"poster"});
    const auto maps = test::oneMapCollection("chair", false);
    scene.activate(kImages, images, 3);
    scene.activate(kMaps, maps, 2);
    scene.setProperties(kMaps, "chair", true);
    scene.setMode(kMaps, TrackMode::ObjectMap);
    const CameraModel_<float> camera = test::pinholeCamera(320, 240, 250.0f);
    test::publishRecords(scene.manager, camera);

    std::atomic<bool> done{false};
    auto recognition = [&](std::uint32_t seed) {
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> place(-5.0f, 5.0f);
        const Model2d poster = test::targetModel("poster");
        while (!done.load()) {
            const float x = place(random);
            const float y = place(random);
            scene.manager.createPatchTracker({kImages, images}, test::poseAt(x, y, 2.0f), poster);
            Result3D result;
            result.mapIndex = 0;
            result.pose = test::poseAt(0.0f, 0.0f, 2.0f);
            scene.manager.createSlamTracker({kMaps, maps}, result);
        }
    };
    std::thread first(recognition, 1u);
    std::thread second(recognition, 2u);

    // The update thread. Each step adopts what is pending, marks the trackers it saw (as a run
    // does) and publishes them. Map trackers are lost as soon as they run, so that recognition
    // sets them up again; every third new image tracker stops the image dataset's trackers, and
    // every third relocalisation stops and deactivates the map dataset for a step.
    int imageTrackers = 0;
    int mapTrackers = 0;
    int relocalisations = 0;
    bool mapsInactive = false;
    std::set<TrackerBase*> lost;
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&] { return std::chrono::steady_clock::now() - start; };
    for (std::int64_t step = 0; elapsed() < std::chrono::seconds(30); ++step) {
        if (elapsed() >= std::chrono::seconds(1) && imageTrackers > 0 && mapTrackers > 0 && relocalisations > 0) {
            break;
        }
        scene.manager.updateNewlyRecognizedTargets();
        bool newImage = false;
        bool newRelocalisation = false;
        for (const std::shared_ptr<TrackerBase>& tracker : scene.manager.trackers) {
            if (tracker->lastFrameId < 0) {
                newImage = newImage || tracker->datasetId == kImages;
                imageTrackers += tracker->datasetId == kImages ? 1 : 0;
                mapTrackers += tracker->datasetId == kMaps ? 1 : 0;
            } else if (lost.count(tracker.get()) != 0 && tracker->isTrackerActive()) {
                newRelocalisation = true;
                ++relocalisations;
            }
            tracker->lastFrameId = step;
        }
        if (mapsInactive) {
            scene.datasets->activateDataset(kMaps);
            mapsInactive = false;
        }
        lost.clear();
        for (const std::shared_ptr<TrackerBase>& tracker : scene.manager.trackers) {
            if (tracker->datasetId == kMaps) {
                tracker->stopTracking();
                lost.insert(tracker.get());
            }
        }
        if (newImage && imageTrackers % 3 == 0) {
            scene.manager.stopTrackersForId(kImages);
        }
        if (newRelocalisation && relocalisations % 3 == 0) {
            scene.manager.stopTrackersForId(kMaps);
            scene.datasets->deactivateDataset(kMaps);
            mapsInactive = true;
            lost.clear();
        }
        test::publishRecords(scene.manager, camera);
    }
    done.store(true);
    first.join();
    second.join();
    EXPECT_GT(imageTrackers, 0);
    EXPECT_GT(mapTrackers, 0);
    EXPECT_GT(relocalisations, 0);

    // The update thread's last changes: stopping both datasets leaves nothing running, pending or waiting to be set up again.
    scene.manager.stopTrackersForId(kImages);
    scene.manager.stopTrackersForId(kMaps);
    scene.manager.updateNewlyRecognizedTargets();
    EXPECT_TRUE(scene.manager.trackers.empty());
    EXPECT_TRUE(scene.pending().empty());
}

}  // namespace
}  // namespace keldra
