// The map at the size of a grown SLAM map, as its users meet it:
//   - the keyframe queries of every tracked frame over 200 keyframes: the keyframes closest to
//     the camera pose, and the most covisible keyframes of one keyframe (allocating only the
//     result);
//   - relocalisation: 500 frame descriptors (half of them map descriptors with a few bits
//     changed) matched against the forest over 10,000 points (four trees, as the mappers build
//     it), allocating only the result. Beside it, OpenCV's hierarchical clustering index (FLANN)
//     over the same descriptors with the same branching, tree count and leaf size, asked for the
//     two nearest neighbours with one leaf's worth of checks per tree;
//   - the mapper's edits: 500 new links added to a map of 10,000 points, and 100 of its points
//     removed as bad in one pass;
//   - the repair after reading a map of 100 keyframes: with its graph intact, and with the graph
//     rebuilt from the observations.
// The map is rebuilt or restored outside the timed part where an edit changes it; the
// allocation figures count the timed part alone.
#include "bench/support/Comparison.h"
#include "bench/support/ForestSearchOracle.h"
#include "engine/foundation/FeaturePoint.h"
#include "engine/foundation/OXRandGen.h"
#include "engine/map/Map.h"
#include "tests/engine/support/DrawnVector.h"

#include <benchmark/benchmark.h>

#ifdef OVRIX_HAVE_OPENCV
#include <opencv2/core.hpp>
#endif

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

using keldra::FeaturePoint;
using keldra::KeyFrame;
using keldra::Map;
using keldra::MapPoint;
using keldra::Measurement;
using ovrix::bench::runTimed;
using ovrix::bench::Side;

constexpr int kSceneObservers = 5;
constexpr int kMatchedDescriptors = 500;

// A map of `keyFrames` keyframes along a circle, looking inwards, and `points` points of random
// 32-byte descriptors, each seen by five neighbouring keyframes; forest of the mappers.
struct MapScene {
    MapScene(int keyFrames, int points) {
        std::mt19937 random(4242);
        std::uniform_real_distribution<float> spread(-1.0f, 1.0f);
        for (int k = 0; k < keyFrames; ++k) {
            const float angle = 6.2831853f * static_cast<float>(k) / static_cast<float>(keyFrames);
            const KeyFrame keyFrame;
            keyFrame.setCamFromWorld(TooN::SE3<float>(TooN::makeVector(0.0f, 0.0f, 3.0f, 0.0f, angle, 0.0f)));
            map.addKeyFrame(keyFrame);
        }
        std::vector<MapPoint> made(static_cast<std::size_t>(points));
        std::vector<Map::Observation> links;
        for (std::size_t p = 0; p < made.size(); ++p) {
            made[p].setWorldPos(keldra::test::drawnVector({spread(random), spread(random), spread(random)}));
            made[p]->descriptor.resize(32);
            for (unsigned char& byte : made[p]->descriptor) {
                byte = static_cast<unsigned char>(random());
            }
            const std::size_t first = p * static_cast<std::size_t>(keyFrames) / made.size();
            for (int o = 0; o < kSceneObservers; ++o) {
                const std::size_t k = (first + static_cast<std::size_t>(o)) % static_cast<std::size_t>(keyFrames);
                links.emplace_back(map.getKeyFrames()[k], made[p], Measurement());
            }
        }
        map.addPoints(made);
        map.addMeasurements(links);
        OXRandGen::seed(7);
        map.buildRandomForest(map.getPoints(), Map::kMapperTrees, -1);
        map.updateMapScale();
    }

    Map map;
};

// A frame's descriptors: every other one a map point's with four bits changed, the rest random.
std::vector<std::shared_ptr<FeaturePoint>> frameFeatures(const Map& map) {
    std::mt19937 random(99);
    std::vector<std::shared_ptr<FeaturePoint>> features;
    for (int i = 0; i < kMatchedDescriptors; ++i) {
        auto feature = std::make_shared<FeaturePoint>(32);
        if (i % 2 == 0) {
            feature->descriptor = map.getPoints()[random() % map.getPoints().size()]->descriptor;
            for (int b = 0; b < 4; ++b) {
                feature->descriptor[random() % 32] ^= static_cast<unsigned char>(1u << (random() % 8));
            }
        } else {
            for (unsigned char& byte : feature->descriptor) {
                byte = static_cast<unsigned char>(random());
            }
        }
        features.push_back(feature);
    }
    return features;
}

MapScene& trackedScene() {
    static MapScene scene(200, 10000);
    return scene;
}

// Times `edit` alone, after `prepare` (untimed) in every iteration; allocations of the edit only.
template <typename Prepare, typename Edit>
void timeEdits(benchmark::State& state, Prepare&& prepare, Edit&& edit) {
    std::int64_t allocations = 0;
    for (auto _ : state) {
        prepare();
        const std::int64_t before = ovrix::bench::allocationCount.load(std::memory_order_relaxed);
        const auto start = std::chrono::steady_clock::now();
        edit();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        allocations += ovrix::bench::allocationCount.load(std::memory_order_relaxed) - before;
        state.SetIterationTime(elapsed.count());
    }
    const double iterations = state.iterations() > 0 ? static_cast<double>(state.iterations()) : 1.0;
    state.counters["allocs/iter"] = static_cast<double>(allocations) / iterations;
}

void BM_ClosestKeyFrames(benchmark::State& state) {
    const Map& map = trackedScene().map;
    const TooN::SE3<float> pose(TooN::makeVector(0.1f, 0.0f, 3.0f, 0.0f, 1.0f, 0.0f));
    const auto n = static_cast<std::size_t>(state.range(0));
    runTimed(state, "closest", Side::Ours, [&] { benchmark::DoNotOptimize(map.getClosestKeyFrames(pose, n).data()); });
}
BENCHMARK(BM_ClosestKeyFrames)->Arg(5)->Arg(20)->Unit(benchmark::kMicrosecond);

void BM_CoVisibleKeyFrames(benchmark::State& state) {
    const Map& map = trackedScene().map;
    std::size_t next = 0;
    const auto n = static_cast<std::size_t>(state.range(0));
    runTimed(state, "covisible", Side::Ours, [&] {
        benchmark::DoNotOptimize(map.getCoVisibleKeyFrames(map.getKeyFrames()[next], n, true).data());
        next = (next + 1) % map.getKeyFrames().size();
    });
}
BENCHMARK(BM_CoVisibleKeyFrames)->Arg(5)->Arg(20)->Unit(benchmark::kMicrosecond);

void BM_MatchAgainstMapPoints(benchmark::State& state) {
    const Map& map = trackedScene().map;
    const std::vector<std::shared_ptr<FeaturePoint>> features = frameFeatures(map);
    std::size_t found = 0;
    runTimed(state, "match", Side::Ours, [&] { found = map.matchAgainstMapPoints(features, 0.8f, 64).size(); });
    state.counters["matches"] = static_cast<double>(found);
}
BENCHMARK(BM_MatchAgainstMapPoints)->Unit(benchmark::kMicrosecond);

#ifdef OVRIX_HAVE_OPENCV

void BM_OpenCv_MatchAgainstMapPoints(benchmark::State& state) {
    const Map& map = trackedScene().map;
    const std::vector<std::shared_ptr<FeaturePoint>> features = frameFeatures(map);
    cv::Mat stored(static_cast<int>(map.getPoints().size()), 32, CV_8U);
    for (std::size_t p = 0; p < map.getPoints().size(); ++p) {
        std::copy(map.getPoints()[p]->descriptor.begin(), map.getPoints()[p]->descriptor.end(),
                  stored.ptr(static_cast<int>(p)));
    }
    cv::Mat frame(kMatchedDescriptors, 32, CV_8U);
    for (int i = 0; i < kMatchedDescriptors; ++i) {
        const std::vector<unsigned char>& descriptor = features[static_cast<std::size_t>(i)]->descriptor;
        std::copy(descriptor.begin(), descriptor.end(), frame.ptr(i));
    }
    ovrix::bench::runOpenCvForestSearch(state, stored, frame, static_cast<int>(Map::kMapperTrees), "match");
}
BENCHMARK(BM_OpenCv_MatchAgainstMapPoints)->Unit(benchmark::kMicrosecond);

#else

BENCHMARK(ovrix::bench::skipOpenCv)->Name("BM_OpenCv_MatchAgainstMapPoints");

#endif

void BM_AddMeasurements(benchmark::State& state) {
    Map& map = trackedScene().map;
    // 500 links of the last keyframe to points it does not see yet.
    const KeyFrame& keyFrame = map.getKeyFrames().back();
    std::vector<Map::Observation> added;
    std::vector<Map::Link> removed;
    for (std::size_t p = 0; added.size() < 500; p += 7) {
        const MapPoint& point = map.getPoints()[p];
        if (!map.hasMeasurement(point, keyFrame)) {
            added.emplace_back(keyFrame, point, Measurement());
            removed.emplace_back(keyFrame, point);
        }
    }
    bool linked = false;
    timeEdits(
        state,
        [&] {
            if (linked) {
                map.removeMeasurements(removed);
            }
        },
        [&] {
            map.addMeasurements(added);
            linked = true;
        });
    map.removeMeasurements(removed);
}
BENCHMARK(BM_AddMeasurements)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_RemoveBadPoints(benchmark::State& state) {
    static MapScene scene(200, 10000);
    Map map;
    std::vector<MapPoint> bad;
    timeEdits(
        state,
        [&] {
            map.copyFrom(scene.map);
            bad.clear();
            for (std::size_t p = 50; bad.size() < 100; p += 97) {
                bad.push_back(map.getPoints()[p]);
            }
        },
        [&] { map.removeBadPoints(bad); });
}
BENCHMARK(BM_RemoveBadPoints)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A map whose stored graph did not read: it is empty, and the repair rebuilds it.
class MapWithoutGraph : public Map {
public:
    void dropGraph() { covisibilityGraph.resetGraph(); }
};

// Argument: 1 to rebuild the graph, 0 for an intact one.
void BM_SanityCheck(benchmark::State& state) {
    static MapScene scene(100, 5000);
    MapWithoutGraph map;
    const bool rebuild = state.range(0) != 0;
    timeEdits(
        state,
        [&] {
            map.copyFrom(scene.map);
            if (rebuild) {
                map.dropGraph();
            }
        },
        [&] { map.sanityCheck(); });
}
BENCHMARK(BM_SanityCheck)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
