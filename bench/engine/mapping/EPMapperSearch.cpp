// The external-pose mapper's searches (640 x 480, focal length 500, keyframes of 1,000 level-0
// features: the scene points they see and random clutter):
//   - BM_EPFindMeasurements: 500 map points, each seen by two older keyframes, searched in a new
//     set of two keyframes (every point is found in both);
//   - BM_EPCurrentKeyframeBranch: new points between the same two keyframes over a map without
//     points (each of the 500 is triangulated once);
//   - BM_EPNeighbourBranch: new points from two current keyframes against their 10 neighbours
//     (4 map keyframes and 6 pending ones) for 300 scene points;
//   - BM_EPMeasurementsForNewPoints: further measurements of 300 new points, seen by the two
//     current keyframes, in the same 10 neighbours; the map is rebuilt outside the timed part;
//   - BM_EPInsertSet: one insertion of a set of a two-camera rig moving over a wall of 500
//     points, after three sets inserted outside the timed part.
// The branches make a map point per new point (their result); the searches' scratch lists are
// reused from set to set.
#include "bench/support/PreparedTiming.h"
#include "engine/map/Map.h"
#include "engine/map/MapWriter.h"
#include "engine/mapping/EPTrevalo.h"
#include "tests/engine/mapping/support/ExternalPoseScene.h"
#include "tests/engine/mapping/support/MapperScene.h"

#include <benchmark/benchmark.h>

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <vector>

namespace {

using keldra::EPTrevalo;
using keldra::KeyFrame;
using keldra::Map;
using keldra::MapPoint;
using keldra::test::ScenePoint;

constexpr long kEPSearchOwner = 7310;

TooN::Vector<3, float> along(float x, float y = 0.0f) {
    return TooN::makeVector(x, y, 0.0f);
}

// A keyframe of camera `camera` at `centre` facing +z, seeing `points`, with clutter up to 1,000
// features.
KeyFrame searchKeyFrame(const TooN::Vector<3, float>& centre, const std::vector<ScenePoint>& points, int camera,
                        unsigned seed) {
    const KeyFrame keyFrame =
        keldra::test::keyFrameSeeing(keldra::test::cameraAt(centre), points, 1000 - static_cast<int>(points.size()), seed);
    keyFrame->frameId = camera;
    return keyFrame;
}

// 500 scene points 4 to 6 ahead, two older keyframes that measured them and a new set of two.
struct MeasurementScene {
    MeasurementScene()
        : scene(keldra::test::scenePoints(500, 20000, TooN::makeVector(0.1f, 0.0f, 5.0f), 2.6f, 2.0f, 31)),
          old{searchKeyFrame(along(-0.4f), scene, 0, 1), searchKeyFrame(along(-0.2f), scene, 1, 2)},
          set{searchKeyFrame(along(0.0f), scene, 0, 3), searchKeyFrame(along(0.3f), scene, 1, 4)} {
        for (const ScenePoint& s : scene) {
            points.push_back(keldra::test::addScenePoint(map, s, old));
        }
    }

    std::vector<ScenePoint> scene;
    std::vector<KeyFrame> old;
    std::vector<KeyFrame> set;
    Map map;
    std::vector<MapPoint> points;
};

void BM_EPFindMeasurements(benchmark::State& state) {
    MeasurementScene scene;
    EPTrevalo mapper(scene.map, nullptr, true, kEPSearchOwner);
    std::vector<Map::Observation> found;
    ovrix::bench::timeEachAfter(
        state,
        [&] {
            mapper.runPoints.clear();
            for (const MapPoint& p : scene.points) {
                p->bad = false;
            }
        },
        [&] { mapper.findMeasurements(scene.set, found); });
    state.counters["found"] = static_cast<double>(found.size());
}
BENCHMARK(BM_EPFindMeasurements)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_EPCurrentKeyframeBranch(benchmark::State& state) {
    MeasurementScene scene;
    Map empty;
    EPTrevalo mapper(empty, nullptr, true, kEPSearchOwner);
    std::vector<MapPoint> points;
    std::vector<Map::Observation> measurements;
    ovrix::bench::timeEachAfter(
        state, [] {}, [&] { mapper.createNewPointsForCurrentKeyframes(scene.set, points, measurements); });
    state.counters["points"] = static_cast<double>(points.size());
}
BENCHMARK(BM_EPCurrentKeyframeBranch)->UseManualTime()->Unit(benchmark::kMillisecond);

// 300 scene points; two current keyframes; 4 map keyframes of camera 0 and 6 pending ones, all
// seeing the points.
struct NeighbourBenchScene {
    NeighbourBenchScene()
        : scene(keldra::test::scenePoints(300, 30000, TooN::makeVector(0.3f, 0.0f, 5.0f), 2.4f, 2.0f, 33)),
          current{searchKeyFrame(along(0.0f), scene, 0, 11), searchKeyFrame(along(0.3f), scene, 1, 12)} {
        for (int k = 0; k < 4; ++k) {
            listed.push_back(searchKeyFrame(along(-0.2f - 0.15f * static_cast<float>(k)), scene, 0,
                                            20 + static_cast<unsigned>(k)));
            listed.back()->laplacianVariance = static_cast<float>(k);
        }
        for (int k = 0; k < 6; ++k) {
            pending.push_back(searchKeyFrame(along(0.5f + 0.12f * static_cast<float>(k), 0.1f), scene, 1,
                                             30 + static_cast<unsigned>(k)));
            pending.back()->laplacianVariance = static_cast<float>(k);
        }
    }

    // The map lists the older keyframes; with `withPoints`, the scene points are new points
    // measured in both current keyframes.
    void rebuild(EPTrevalo& mapper, bool withPoints) {
        keldra::MapWriter(map).reset();
        for (const KeyFrame& k : listed) {
            keldra::MapWriter(map).addKeyFrame(k);
        }
        points.clear();
        if (withPoints) {
            for (const ScenePoint& s : scene) {
                points.push_back(keldra::test::addScenePoint(map, s, current));
            }
        }
        mapper.pendingKeyFrames = pending;
    }

    std::vector<ScenePoint> scene;
    std::vector<KeyFrame> current;
    std::vector<KeyFrame> listed;
    std::vector<KeyFrame> pending;
    std::vector<MapPoint> points;
    Map map;
};

void BM_EPNeighbourBranch(benchmark::State& state) {
    NeighbourBenchScene scene;
    EPTrevalo mapper(scene.map, nullptr, true, kEPSearchOwner);
    scene.rebuild(mapper, false);
    std::vector<MapPoint> points;
    std::vector<Map::Observation> measurements;
    ovrix::bench::timeEachAfter(
        state, [] {}, [&] { mapper.createNewPointsForNeighbouringKeyframes(scene.current, points, measurements); });
    state.counters["points"] = static_cast<double>(points.size());
}
BENCHMARK(BM_EPNeighbourBranch)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_EPMeasurementsForNewPoints(benchmark::State& state) {
    NeighbourBenchScene scene;
    EPTrevalo mapper(scene.map, nullptr, true, kEPSearchOwner);
    int added = 0;
    ovrix::bench::timeEachAfter(
        state, [&] { scene.rebuild(mapper, true); },
        [&] { added = mapper.findMeasurementsForNewPoints(scene.current, scene.points); });
    state.counters["added"] = static_cast<double>(added);
}
BENCHMARK(BM_EPMeasurementsForNewPoints)->UseManualTime()->Unit(benchmark::kMillisecond);

// Sets of a two-camera rig 0.3 wide moving sideways by 0.15 per set over a wall of points.
void BM_EPInsertSet(benchmark::State& state) {
    const std::vector<ScenePoint> scene =
        keldra::test::scenePoints(500, 40000, TooN::makeVector(1.5f, 0.0f, 4.5f), 6.0f, 3.0f, 35);
    constexpr int kSets = 12;
    constexpr int kWarmSets = 3;
    std::vector<std::vector<KeyFrame>> sets;
    for (int s = 0; s < kSets; ++s) {
        const float x = 0.15f * static_cast<float>(s);
        sets.push_back({searchKeyFrame(along(x), scene, 0, 100 + 2 * static_cast<unsigned>(s)),
                        searchKeyFrame(along(x + 0.3f), scene, 1, 101 + 2 * static_cast<unsigned>(s))});
    }
    Map map;
    EPTrevalo mapper(map, nullptr, true, kEPSearchOwner);
    mapper.setUseExternalPose();
    int next = kSets;
    ovrix::bench::timeEachAfter(
        state,
        [&] {
            if (next < kSets) {
                return;
            }
            keldra::MapWriter(map).reset();
            mapper.pendingKeyFrames.clear();
            mapper.initializedPoints.clear();
            for (next = 0; next < kWarmSets; ++next) {
                mapper.executeAddKeyframe(sets[static_cast<std::size_t>(next)]);
            }
        },
        [&] { mapper.executeAddKeyframe(sets[static_cast<std::size_t>(next++)]); });
}
BENCHMARK(BM_EPInsertSet)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
