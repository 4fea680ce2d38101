// The SLAM tracker's per-frame choice of tracking points and the refresh of its local points:
// - updateSelection over 2,000 local points of four keyframes at 640 x 480, at most 500 chosen,
//   with the options the tracker uses: 0 (ranked over the grid), 68 (coarse and fine groups,
//   overlapping points dropped) and 38 (refresh, then every visible local point); each frame two
//   thirds of the selection come back as inliers;
// - the manager's refresh over a map of 20 keyframes and 5,000 points: with an unchanged
//   keyframe set (every frame) and rebuilt (the camera jumps between two ends of the map);
// - the information choice of 160 points out of a selection of 500 (35 fine inliers, the rest
//   chosen by information).
// Figures: time and heap allocations per frame; no other library does this work.
#include "bench/support/Comparison.h"
#include "engine/map/Map.h"
#include "engine/slam_tracking/SDTrackingPointManager.h"
#include "engine/slam_tracking/SDTrackingPointSelector.h"
#include "tests/engine/slam_tracking/support/SlamPointScene.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using keldra::SDTrackingPointManager;
using keldra::SDTrackingPointSelector;
using keldra::test::cameraAt;
using keldra::test::pinholeCamera;
using keldra::test::pointAtPixel;
using ovrix::bench::runTimed;
using ovrix::bench::Side;

// `keyFrames` cameras 0.2 apart along x over a wall of `points` points, each seen by two of them.
struct SelectionScene {
    SelectionScene(int keyFrames, int points) {
        for (int k = 0; k < keyFrames; ++k) {
            scene.addKeyFrame(cameraAt(TooN::makeVector(0.2f * static_cast<float>(k), 0.0f, 0.0f)));
        }
        const keldra::CameraModel_<float> camera = pinholeCamera();
        for (int i = 0; i < points; ++i) {
            const float u = 5.0f + static_cast<float>((i * 37) % 630);
            const float v = 5.0f + static_cast<float>((i * 53) % 470);
            const float x = 0.2f * static_cast<float>(i % keyFrames);
            const keldra::MapPoint point = scene.addPoint(
                pointAtPixel(camera, cameraAt(TooN::makeVector(x, 0.0f, 0.0f)), u, v, 4.0f + 0.0005f * static_cast<float>(i)),
                i % 4, 1.0f + static_cast<float>(i % 97));
            point->normal = TooN::makeVector(0.0f, 0.0f, -1.0f);
            scene.observe(scene.keyFrames[static_cast<std::size_t>(i % keyFrames)], point);
            scene.observe(scene.keyFrames[static_cast<std::size_t>((i + 1) % keyFrames)], point);
        }
    }

    keldra::test::SceneMap scene;
};

void markInliers(SDTrackingPointSelector& selector) {
    for (std::size_t i = 0; i < selector.selectedPoints.size(); ++i) {
        selector.selectedPoints[i]->isInlier = i % 3 != 0;
    }
}

// Argument: the options.
void BM_UpdateSelection(benchmark::State& state) {
    const int options = static_cast<int>(state.range(0));
    SelectionScene scene(4, 2000);
    SDTrackingPointManager manager(scene.scene.map);
    SDTrackingPointSelector selector(manager, true);
    const keldra::CameraModel_<float> camera = pinholeCamera();
    selector.setCameraModel(camera, 1.0f);
    const TooN::SE3<float> pose = cameraAt(TooN::makeVector(0.3f, 0.0f, 0.0f));
    manager.updateLocalTrackingPoints(pose);
    selector.updateSelection(pose, options, true);
    runTimed(state, "selection " + std::to_string(options), Side::Ours, [&] {
        markInliers(selector);
        selector.setCameraModel(camera, 1.0f);
        selector.updateSelection(pose, options, false);
        benchmark::DoNotOptimize(selector.selectedPoints.data());
    });
    state.counters["local"] = static_cast<double>(manager.localTrackingPoints.size());
    state.counters["selected"] = static_cast<double>(selector.selectedPoints.size());
}
BENCHMARK(BM_UpdateSelection)->Arg(0)->Arg(68)->Arg(38)->Unit(benchmark::kMicrosecond);

// Argument: 1 to rebuild every frame (the camera alternates between the map's two ends).
void BM_RefreshLocalPoints(benchmark::State& state) {
    const bool rebuilt = state.range(0) != 0;
    SelectionScene scene(20, 5000);
    SDTrackingPointManager manager(scene.scene.map);
    const TooN::SE3<float> near = cameraAt(TooN::makeVector(0.0f, 0.0f, 0.0f));
    const TooN::SE3<float> far = cameraAt(TooN::makeVector(3.8f, 0.0f, 0.0f));
    bool atFar = false;
    runTimed(state, rebuilt ? "refresh rebuilt" : "refresh unchanged", Side::Ours, [&] {
        atFar = rebuilt && !atFar;
        manager.updateLocalTrackingPoints(atFar ? far : near);
        benchmark::DoNotOptimize(manager.localTrackingPoints.data());
    });
    state.counters["local"] = static_cast<double>(manager.localTrackingPoints.size());
}
BENCHMARK(BM_RefreshLocalPoints)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_SelectByInformation(benchmark::State& state) {
    SelectionScene scene(4, 2000);
    SDTrackingPointManager manager(scene.scene.map);
    SDTrackingPointSelector selector(manager, true);
    selector.setCameraModel(pinholeCamera(), 1.0f);
    const TooN::SE3<float> pose = cameraAt(TooN::makeVector(0.3f, 0.05f, -0.1f), TooN::makeVector(0.02f, -0.05f, 0.01f));
    manager.updateLocalTrackingPoints(pose);
    selector.updateSelection(pose, 0, true);
    const SDTrackingPointSelector::PointList selection = selector.selectedPoints;
    // 35 fine inliers: too few to fill the fine group, enough to leave it to the information
    // rule; no coarse one. Each group then chooses 80 points.
    int fineInliers = 0;
    for (const auto& point : selection) {
        point->isInlier = point->sceneLevel < 2 && fineInliers < 35;
        fineInliers += point->isInlier ? 1 : 0;
    }
    runTimed(state, "information", Side::Ours, [&] {
        selector.selectedPoints = selection;
        selector.selectPointsByInformation(pose);
        benchmark::DoNotOptimize(selector.selectedPoints.data());
    });
    state.counters["from"] = static_cast<double>(selection.size());
    state.counters["chosen"] = static_cast<double>(selector.selectedPoints.size());
}
BENCHMARK(BM_SelectByInformation)->Unit(benchmark::kMicrosecond);

}  // namespace
