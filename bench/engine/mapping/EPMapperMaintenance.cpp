// The external-pose mapper's upkeep of its map (640 x 480, focal length 500):
//   - BM_EPLocalBundleAdjustment: the points of one insertion run (300 points, each seen by the
//     20 keyframes of a row 10 cm apart, exactly) adjusted from positions 1 cm off with every
//     pose held, then both passes over their observations; the points are put back outside the
//     timed part;
//   - BM_EPRefreshMapInfo: the summary over 10,000 converged points and a map of 20 keyframes
//     measuring 300 points (scene-depth medians, scales, the converged-point lists);
//   - BM_EPRemoveUntracked: the removal over 200 keyframes of two cameras, 400 points of which
//     100 are seen once, and 40 old keyframes without observations; the map is rebuilt outside
//     the timed part (the point forest is rebuilt inside, after the bad points go).
// The adjustment builds its problem afresh for each run (the adjuster's own allocations); the
// refresh allocates nothing once warm.
#include "bench/support/Comparison.h"
#include "bench/support/PreparedTiming.h"
#include "engine/map/Map.h"
#include "engine/map/MapWriter.h"
#include "engine/mapping/EPTrevalo.h"
#include "tests/engine/mapping/support/ExternalPoseScene.h"
#include "tests/engine/mapping/support/MapperScene.h"
#include "tests/engine/support/DrawnVector.h"

#include <benchmark/benchmark.h>

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <random>
#include <vector>

namespace {

using keldra::EPTrevalo;
using keldra::KeyFrame;
using keldra::Map;
using keldra::MapPoint;
using Vec3 = TooN::Vector<3, float>;

constexpr long kEPMaintenanceOwner = 7300;

// 20 keyframes in a row along x, 10 cm apart, facing +z, and 300 points 4 to 7 units ahead seen
// exactly by all of them.
struct RunScene {
    RunScene() {
        std::mt19937 random(41);
        std::uniform_real_distribution<float> lateral(-1.0f, 1.0f);
        std::uniform_real_distribution<float> depth(4.0f, 7.0f);
        for (int k = 0; k < 20; ++k) {
            keyFrames.push_back(keldra::test::bareKeyFrame(
                keldra::test::cameraAt(TooN::makeVector(0.1f * static_cast<float>(k) - 1.0f, 0.0f, 0.0f))));
        }
        for (int p = 0; p < 300; ++p) {
            const float z = depth(random);
            truth.push_back(keldra::test::drawnVector({lateral(random) * z / 3.0f, 0.7f * lateral(random) * z / 3.0f, z}));
            points.push_back(keldra::test::pointAt(truth.back()));
            keldra::test::addObserved(map, points.back(), keyFrames);
        }
    }

    // The points 1 cm off the truth (the same way every time), not converged.
    void perturb() {
        std::mt19937 random(43);
        std::uniform_real_distribution<float> offset(-0.01f, 0.01f);
        for (std::size_t p = 0; p < points.size(); ++p) {
            points[p].setWorldPos(truth[p] + keldra::test::drawnVector({offset(random), offset(random), offset(random)}));
            points[p]->isInitialized = false;
            points[p]->bad = false;
        }
    }

    Map map;
    std::vector<KeyFrame> keyFrames;
    std::vector<MapPoint> points;
    std::vector<Vec3> truth;
};

void BM_EPLocalBundleAdjustment(benchmark::State& state) {
    RunScene scene;
    EPTrevalo mapper(scene.map, nullptr, true, kEPMaintenanceOwner);
    ovrix::bench::timeEachAfter(
        state,
        [&] {
            scene.perturb();
            mapper.runPoints = scene.points;
        },
        [&] { mapper.localBundleAdjustment(); });
}
BENCHMARK(BM_EPLocalBundleAdjustment)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_EPRefreshMapInfo(benchmark::State& state) {
    RunScene scene;
    EPTrevalo mapper(scene.map, nullptr, true, kEPMaintenanceOwner);
    std::mt19937 random(47);
    std::uniform_real_distribution<float> across(-3.0f, 3.0f);
    for (int p = 0; p < 10000; ++p) {
        EPTrevalo::MapPointInitialized record;
        record.position = keldra::PointXYZ{across(random), across(random), 5.0f + across(random)};
        record.measurementCount = 10;
        mapper.initializedPoints.push_back(record);
    }
    ovrix::bench::runTimed(state, "epRefreshMapInfo", ovrix::bench::Side::Ours, [&] { mapper.refreshMapInfo(); });
}
BENCHMARK(BM_EPRefreshMapInfo)->Unit(benchmark::kMicrosecond);

// 200 keyframes of two cameras 1 cm apart, newest last: the 40 oldest hold no observation; 300
// points seen by two keyframes each and 100 seen by one.
void growRemovalScene(Map& map) {
    std::vector<KeyFrame> keyFrames;
    for (int k = 0; k < 200; ++k) {
        keyFrames.push_back(keldra::test::bareKeyFrame(keldra::test::cameraAt(
            TooN::makeVector(0.01f * static_cast<float>(k / 2), 0.1f * static_cast<float>(k % 2), 0.0f))));
        keyFrames.back()->frameId = k % 2;
        keldra::MapWriter(map).addKeyFrame(keyFrames.back());
    }
    for (int p = 0; p < 400; ++p) {
        const MapPoint point = keldra::test::pointAt(TooN::makeVector(0.01f * static_cast<float>(p % 20), 0.0f, 5.0f));
        const std::size_t first = 40 + static_cast<std::size_t>(p % 150);
        if (p < 300) {
            keldra::test::addObserved(map, point, {keyFrames[first], keyFrames[first + 10]});
        } else {
            keldra::test::addObserved(map, point, {keyFrames[first]});
        }
    }
}

void BM_EPRemoveUntracked(benchmark::State& state) {
    Map map;
    EPTrevalo mapper(map, nullptr, true, kEPMaintenanceOwner);
    ovrix::bench::timeEachAfter(
        state,
        [&] {
            keldra::MapWriter(map).reset();
            growRemovalScene(map);
        },
        [&] { mapper.removeUntrackedPointsAndKeyframes(2); });
}
BENCHMARK(BM_EPRemoveUntracked)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
