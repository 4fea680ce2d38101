// The tracker configuration file: the input is the file, loaded into the configuration store
// with every section linked in. A file that loads is then used: the SLAM tracker, built from it,
// tracks one frame of a textured plane against a stored map (as an instant map and as an object
// map, so that both radius paths run), and plane detection runs on a small cloud (a floor and a
// line of points) with the plane-detection section built from it. The store and the detection's
// shared record are reset afterwards.
#include "engine/config/CVConfig.h"
#include "engine/config/ConfigurationStore.h"
#include "engine/image_tracking/InitResult.h"
#include "engine/map/Map.h"
#include "engine/planes/PlaneDetectionContext.h"
#include "engine/planes/Reconstruction.h"
#include "engine/planes/ReconstructionConfiguration.h"
#include "engine/planes/SerializedMapInfo.h"
#include "engine/slam_tracking/SlamDescriptorTracker.h"
#include "tests/engine/slam_tracking/support/SlamTrackerScene.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using keldra::test::TexturedPlane;

// The map and the frames, made once: tracking a fixed map leaves it as it was.
struct Scene {
    Scene() {
        plane.buildMap(map);
        start = plane.frameAt(TexturedPlane::pathPose(0));
        next = plane.frameAt(TexturedPlane::pathPose(1), 1);
    }

    TexturedPlane plane;
    keldra::Map map;
    keldra::KeyFrame start;
    keldra::KeyFrame next;
};

Scene& scene() {
    static Scene instance;
    return instance;
}

void trackOneFrame(keldra::TrackMode mode) {
    Scene& s = scene();
    keldra::SlamDescriptorTracker tracker(keldra::TrackerType::RecognizedMap, 5, s.map, true, false, false, mode, 4,
                                          false);
    keldra::InitResult result;
    result.initKind = 3;
    result.pose = TexturedPlane::pathPose(0);
    result.firstKeyFrame = s.start;
    tracker.initTracking(keldra::test::pinholeCamera(), result);
    keldra::MultiFrame frames = keldra::test::multiFrameOf(s.next);
    tracker.run(frames);
}

// A 2 x 2 m floor of 11 x 11 points and 100 points on a line above it.
const std::vector<std::array<float, 3>>& smallCloud() {
    static const std::vector<std::array<float, 3>> points = [] {
        std::vector<std::array<float, 3>> cloud;
        for (int i = 0; i <= 10; ++i) {
            for (int j = 0; j <= 10; ++j) {
                cloud.push_back({0.2f * static_cast<float>(i) - 1.0f, 0.2f * static_cast<float>(j) - 1.0f,
                                 0.002f * static_cast<float>((i * 7 + j * 3) % 5)});
            }
        }
        for (int k = 0; k < 100; ++k) {
            cloud.push_back({0.01f * static_cast<float>(k) - 0.5f, 0.3f, 0.8f});
        }
        return cloud;
    }();
    return points;
}

void detectPlanesOnce() {
    keldra::SerializedMapInfo snapshot;
    for (const auto& p : smallCloud()) {
        snapshot.mapPoints.push_back({p[0], p[1], p[2]});
    }
    snapshot.maxParallax.assign(snapshot.mapPoints.size(), 10.0f);
    snapshot.nMeasurements.assign(snapshot.mapPoints.size(), 5);
    snapshot.nKeyFrames = 12;
    snapshot.nPoints = static_cast<std::int32_t>(snapshot.mapPoints.size());
    snapshot.mapInitialized = true;

    recon::Reconstruction::_config = keldra::ReconstructionConfiguration(false);
    recon::PlaneDetectionContext context;
    context.setGravity({0, 0, -2});
    context.setCamera({0, -2, 1.5f}, {0, 1, -0.5f});
    recon::Reconstruction::detectPlanes(context, snapshot, keldra::PlaneTypeAll, keldra::PlaneDetection::PlanesWithHulls,
                                        nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    scene();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream file(std::string(reinterpret_cast<const char*>(data), size));
    std::string error;
    if (keldra::ConfigurationStore::loadConfiguration(file, error)) {
        const keldra::CVConfig section;
        (void)section;
        trackOneFrame(keldra::TrackMode::Instant);
        trackOneFrame(keldra::TrackMode::ObjectMap);
        detectPlanesOnce();
    }
    keldra::ConfigurationStore::reset();
    recon::Reconstruction::_config = keldra::ReconstructionConfiguration(false);
    recon::Reconstruction::_previousPlanes.clear();
    return 0;
}
