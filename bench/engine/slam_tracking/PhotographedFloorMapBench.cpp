// The map the keyframe mapper builds from six keyframes of a photographed floor (the tests'
// PhotographedFloor: graf1.png on the plane z = 0, a synchronous mapper, the instant start on
// the first keyframe and the others inserted at their true poses), for the figures of its
// points: each iteration builds the map untimed and times one local bundle adjustment of its
// last keyframe (what the mapper runs after every insertion). Counters: the map's points, the
// points measured per keyframe (mean), features measured by two points or more, and the tracking
// inliers: the mean inlier count of the SLAM tracker over the map at poses between the
// keyframes (computed once).
#include "bench/support/SmokeRun.h"
#include "engine/foundation/RandomStream.h"
#include "engine/image_tracking/InitResult.h"
#include "engine/image_tracking/MultiFrame.h"
#include "engine/map/Map.h"
#include "engine/map/MapReader.h"
#include "engine/mapping/Trevalo.h"
#include "engine/slam_tracking/SlamDescriptorTracker.h"
#include "tests/engine/slam_tracking/support/PhotographedFloor.h"

#include <benchmark/benchmark.h>

#include <TooN/se3.h>

#include <algorithm>
#include <chrono>
#include <numeric>

namespace {

using keldra::KeyFrame;
using keldra::Map;
using keldra::MapReader;
using keldra::Trevalo;
using keldra::test::PhotographedFloor;

constexpr long kFloorMapperOwner = 7700;

// The pose a fraction `t` of the way from keyframe k to keyframe k + 1.
TooN::SE3<float> floorPoseBetween(int k, float t) {
    const TooN::SE3<float> from = PhotographedFloor::poseAt(k);
    const TooN::SE3<float> to = PhotographedFloor::poseAt(k + 1);
    return TooN::SE3<float>::exp(t * (to * from.inverse()).ln()) * from;
}

// The SLAM tracker over the map (not extending it) at poses halfway between the keyframes: the
// mean of its inliers per frame.
double meanTrackingInliers(const PhotographedFloor& floor, Map& map) {
    auto tracker = keldra::test::trackerOver(map, keldra::TrackMode::Instant, false);
    keldra::InitResult result;
    result.initKind = 3;
    result.pose = PhotographedFloor::poseAt(0);
    result.firstKeyFrame = keldra::test::preparedFrame(keldra::test::renderPlane(result.pose, 0.0f, floor.texture));
    tracker->initTracking(keldra::test::pinholeCamera(), result);
    double inliers = 0.0;
    int frames = 0;
    for (int k = 0; k + 1 < PhotographedFloor::kKeyFrames; ++k) {
        for (const float t : {0.25f, 0.5f, 0.75f, 1.0f}) {
            const TooN::SE3<float> pose = floorPoseBetween(k, t);
            keldra::MultiFrame multi = keldra::test::multiFrameOf(
                keldra::test::preparedFrame(keldra::test::renderPlane(pose, 0.0f, floor.texture), frames));
            tracker->run(multi);
            inliers += static_cast<double>(std::count_if(tracker->trackedPoints.begin(), tracker->trackedPoints.end(),
                                                         [](const auto& point) { return static_cast<bool>(point->isInlier); }));
            ++frames;
        }
    }
    return inliers / frames;
}

void BM_PhotographedFloorBundleAdjust(benchmark::State& state) {
    const PhotographedFloor floor;
    if (!floor.texture.loaded()) {
        state.SkipWithError("graf1.png of opencv-doc is missing");
        return;
    }
    keldra::test::MapTally tally;
    double inliers = -1.0;
    for (auto _ : state) {
        ::RandomStream random(41);
        const ::RandomStream::Binding binding(random);
        Map map;
        Trevalo mapper(map, nullptr, true, kFloorMapperOwner);
        floor.map(mapper);
        tally = keldra::test::tallyOf(MapReader(map).get());
        if (inliers < 0.0) {
            inliers = meanTrackingInliers(floor, map);
        }
        const auto start = std::chrono::steady_clock::now();
        mapper.executeLocalBundleAdjust(mapper.lastKeyFrame);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(elapsed.count());
    }
    const auto keyFrames = static_cast<double>(std::max<std::size_t>(tally.pointsPerKeyFrame.size(), 1));
    state.counters["points"] = static_cast<double>(tally.points);
    const std::size_t measured =
        std::accumulate(tally.pointsPerKeyFrame.begin(), tally.pointsPerKeyFrame.end(), std::size_t{0});
    state.counters["points/keyframe"] = static_cast<double>(measured) / keyFrames;
    state.counters["shared features"] = static_cast<double>(
        std::accumulate(tally.sharedFeatures.begin(), tally.sharedFeatures.end(), std::size_t{0}));
    state.counters["tracking inliers"] = inliers;
}
BENCHMARK(BM_PhotographedFloorBundleAdjust)
    ->UseManualTime()
    ->Iterations(ovrix::bench::fixedIterations(5))
    ->Unit(benchmark::kMillisecond);

}  // namespace
