// The camera-tracked mapper's map maintenance (640 x 480, focal length 500):
//   - BM_LocalBundleAdjust: the local adjustment of a new keyframe and its five most covisible
//     ones (a window of 6) over 2,000 points, each seen by the 6 keyframes with 0.5 px noise,
//     poses 5 mm and points 1 cm off; the map is put back at that start outside the timed part.
//     Both passes, the initialisation test and the refresh of the summary are timed; with
//     argument 1 every other point is one the mapper holds on its start plane (held where it is,
//     its measurements still posing the keyframes), as an instant map's floor points are;
//   - BM_RedundantKeyframeScan: the redundancy of 100 keyframes over 10,000 points, none of them
//     redundant (each point seen by three keyframes), so the task ends after one scan;
//   - BM_FindDominantPlane: the dominant plane of 5,000 points, 4,000 on a tilted plane.
#include "bench/support/Comparison.h"
#include "engine/foundation/OXRandGen.h"
#include "engine/map/Map.h"
#include "engine/map/MapReader.h"
#include "engine/map/MapWriter.h"
#include "engine/mapping/Trevalo.h"
#include "tests/engine/mapping/support/MapperScene.h"
#include "tests/engine/support/DrawnVector.h"

#include <benchmark/benchmark.h>

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <chrono>
#include <random>
#include <vector>

namespace {

using keldra::KeyFrame;
using keldra::Map;
using keldra::MapPoint;
using keldra::Trevalo;
using Vec3 = TooN::Vector<3, float>;

constexpr long kMaintenanceOwner = 7200;

// Six keyframes 0.2 units apart along x and 2,000 points 4 to 8 units ahead seen by all of them.
struct WindowScene {
    WindowScene() {
        std::mt19937 random(17);
        std::uniform_real_distribution<float> lateral(-1.5f, 1.5f);
        std::uniform_real_distribution<float> depth(4.0f, 8.0f);
        std::normal_distribution<float> noise(0.0f, 0.5f);
        for (int k = 0; k < 6; ++k) {
            keyFrames.push_back(keldra::test::mapperKeyFrame(
                keldra::test::cameraAt(TooN::makeVector(0.2f * static_cast<float>(k), 0.0f, 0.0f)), {}));
            truePoses.push_back(keyFrames.back().getCamFromWorld());
        }
        std::vector<MapPoint> points(2000);
        std::vector<Map::Observation> links;
        for (MapPoint& point : points) {
            const float z = depth(random);
            point.setWorldPos(keldra::test::drawnVector({lateral(random) * z / 4.0f, 0.75f * lateral(random) * z / 4.0f, z}));
            truePositions.push_back(point->worldPos);
            for (const KeyFrame& keyFrame : keyFrames) {
                keldra::Measurement m;
                m.rootPos = keldra::test::pixelOf(keyFrame.getCamFromWorld(), point->worldPos) +
                            keldra::test::drawnVector({noise(random), noise(random)});
                links.emplace_back(keyFrame, point, m);
            }
        }
        keldra::MapWriter writer(map);
        for (const KeyFrame& keyFrame : keyFrames) {
            writer.addKeyFrame(keyFrame);
        }
        writer.addPoints(points);
        writer.addMeasurements(links);
        keyFrames[0].setFixed(true);
        keyFrames[1].setFixed(true);
    }

    // Poses 5 mm and points 1 cm off the truth, the same way every time.
    void perturb() {
        std::mt19937 random(23);
        std::uniform_real_distribution<float> offset(-1.0f, 1.0f);
        for (std::size_t k = 2; k < keyFrames.size(); ++k) {
            keyFrames[k].setCamFromWorld(
                TooN::SE3<float>(keldra::test::drawnVector({0.005f * offset(random), 0.005f * offset(random),
                                                  0.005f * offset(random), 0.0f, 0.0f, 0.0f})) *
                truePoses[k]);
        }
        keldra::MapReader reader(map);
        for (std::size_t p = 0; p < reader.getPoints().size(); ++p) {
            reader.getPoints()[p]->worldPos =
                truePositions[p] + 0.01f * keldra::test::drawnVector({offset(random), offset(random), offset(random)});
            reader.getPoints()[p]->bad = false;
        }
    }

    Map map;
    std::vector<KeyFrame> keyFrames;
    std::vector<TooN::SE3<float>> truePoses;
    std::vector<Vec3> truePositions;
};

void BM_LocalBundleAdjust(benchmark::State& state) {
    WindowScene scene;
    Trevalo mapper(scene.map, nullptr, true, kMaintenanceOwner);
    mapper.initialized = true;
    if (state.range(0) == 1) {
        keldra::MapReader reader(scene.map);
        for (std::size_t p = 0; p < reader.getPoints().size(); p += 2) {
            mapper.planePoints.insert(reader.getPoints()[p]);
        }
    }
    // The adjuster keeps its problem from run to run: the timed runs are warm ones.
    scene.perturb();
    mapper.executeLocalBundleAdjust(scene.keyFrames.back());
    std::int64_t allocations = 0;
    for (auto _ : state) {
        scene.perturb();
        const std::int64_t before = ovrix::bench::allocationCount.load(std::memory_order_relaxed);
        const auto start = std::chrono::steady_clock::now();
        mapper.executeLocalBundleAdjust(scene.keyFrames.back());
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        allocations += ovrix::bench::allocationCount.load(std::memory_order_relaxed) - before;
        state.SetIterationTime(elapsed.count());
    }
    const double iterations = state.iterations() > 0 ? static_cast<double>(state.iterations()) : 1.0;
    state.counters["allocs/iter"] = static_cast<double>(allocations) / iterations;
}
BENCHMARK(BM_LocalBundleAdjust)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RedundantKeyframeScan(benchmark::State& state) {
    Map map;
    std::vector<KeyFrame> keyFrames(100);
    std::vector<MapPoint> points(10000);
    std::vector<Map::Observation> links;
    for (std::size_t p = 0; p < points.size(); ++p) {
        for (std::size_t o = 0; o < 3; ++o) {
            links.emplace_back(keyFrames[(p + o * 37) % keyFrames.size()], points[p], keldra::Measurement());
        }
    }
    {
        keldra::MapWriter writer(map);
        for (const KeyFrame& keyFrame : keyFrames) {
            writer.addKeyFrame(keyFrame);
        }
        writer.addPoints(points);
        writer.addMeasurements(links);
    }
    Trevalo mapper(map, nullptr, true, kMaintenanceOwner);
    mapper.firstKeyFrame = keyFrames.front();
    mapper.lastKeyFrame = keyFrames.back();
    ovrix::bench::runTimed(state, "redundantKeyframeScan", ovrix::bench::Side::Ours,
                           [&] { mapper.executeRemoveRedundantKeyframe(); });
}
BENCHMARK(BM_RedundantKeyframeScan)->Unit(benchmark::kMillisecond);

void BM_FindDominantPlane(benchmark::State& state) {
    std::mt19937 random(31);
    std::uniform_real_distribution<float> across(-2.0f, 2.0f);
    std::uniform_real_distribution<float> noise(-0.01f, 0.01f);
    std::vector<MapPoint> points(5000);
    for (std::size_t i = 0; i < points.size(); ++i) {
        const float x = across(random);
        const float y = across(random);
        const float offPlane = i % 5 == 4 ? 0.5f + std::fabs(across(random)) : noise(random);
        points[i].setWorldPos(TooN::makeVector(x, y, 3.0f + 0.3f * x + 0.2f * y + offPlane));
    }
    Map map;
    keldra::MapWriter(map).addPoints(points);
    Trevalo mapper(map, nullptr, true, kMaintenanceOwner);
    OXRandGen::seed(3);
    keldra::MapReader reader(map);
    ovrix::bench::runTimed(state, "findDominantPlane", ovrix::bench::Side::Ours,
                           [&] { benchmark::DoNotOptimize(mapper.findDominantPlane(reader)); });
}
BENCHMARK(BM_FindDominantPlane)->Unit(benchmark::kMillisecond);

}  // namespace
