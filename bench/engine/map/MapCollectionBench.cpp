// A map collection as its users meet it:
//   - the forest build of a load or merge: 10 maps of 2,000 points each (one forest image per
//     map, 16 trees over 20,000 descriptors);
//   - the relocaliser's choice of a map for every frame it relocalises: 500 frame descriptors
//     (every other one a point of map 3 with four bits changed, the rest random) voted through
//     the 16 trees, allocating nothing once warm. Beside it, OpenCV's hierarchical clustering
//     index (FLANN) over the same 20,000 descriptors with the same branching, tree count and leaf
//     size, asked for the two nearest neighbours with one leaf's worth of checks per tree (the
//     search the votes are tallied from);
//   - the dataset manager's copy of a collection of 2 maps of 10,000 points each: the maps
//     copied under their reader guards and the forest built over both.
#include "bench/support/Comparison.h"
#include "bench/support/ForestSearchOracle.h"
#include "engine/foundation/FeaturePoint.h"
#include "engine/foundation/OXRandGen.h"
#include "engine/map/MapCollection.h"
#include "tests/engine/map/support/CollectionScene.h"

#include <benchmark/benchmark.h>

#ifdef OVRIX_HAVE_OPENCV
#include <opencv2/core.hpp>
#endif

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using keldra::FeaturePoint;
using keldra::MapCollection;
using keldra::MapPoint;
using ovrix::bench::runTimed;
using ovrix::bench::Side;

constexpr int kFrameDescriptors = 500;
constexpr std::size_t kShownMap = 3;

// A collection of `maps` maps of `points` points with random 32-byte descriptors; its forest
// built (from a seeded random source) when `classified`.
struct CollectionScene {
    CollectionScene(std::size_t maps, std::size_t points, bool classified) {
        std::mt19937 random(4242);
        for (std::size_t m = 0; m < maps; ++m) {
            keldra::test::fillMap(collection[collection.expand()], "map" + std::to_string(m), points, random);
        }
        if (classified) {
            OXRandGen::seed(7);
            collection.prepareForClassification(true);
        }
    }

    MapCollection collection;
};

CollectionScene& tenMaps() {
    static CollectionScene scene(10, 2000, true);
    return scene;
}

// Every other descriptor a point of the shown map with four bits changed, the rest random.
std::vector<std::shared_ptr<FeaturePoint>> frameFeatures(const MapCollection& collection) {
    std::mt19937 random(99);
    const std::vector<MapPoint>& shown = collection[static_cast<int>(kShownMap)].getPoints();
    std::vector<std::shared_ptr<FeaturePoint>> features;
    for (int i = 0; i < kFrameDescriptors; ++i) {
        auto feature = std::make_shared<FeaturePoint>(32);
        if (i % 2 == 0) {
            feature->descriptor = shown[random() % shown.size()]->descriptor;
            for (int b = 0; b < 4; ++b) {
                feature->descriptor[random() % 32] ^= static_cast<unsigned char>(1u << (random() % 8));
            }
        } else {
            feature->descriptor = keldra::test::randomBytes(32, random);
        }
        features.push_back(feature);
    }
    return features;
}

void BM_BuildMajorForest(benchmark::State& state) {
    MapCollection& collection = tenMaps().collection;
    runTimed(state, "build", Side::Ours, [&] { collection.buildMajorForest(); });
    state.counters["descriptors"] =
        static_cast<double>(collection.getClassification().getMajorForest().descriptorCount());
}
BENCHMARK(BM_BuildMajorForest)->Unit(benchmark::kMillisecond);

void BM_ClassifyAgainstCollection(benchmark::State& state) {
    const MapCollection& collection = tenMaps().collection;
    const std::vector<std::shared_ptr<FeaturePoint>> features = frameFeatures(collection);
    int chosen = -1;
    runTimed(state, "classify", Side::Ours, [&] { chosen = collection.classifyAgainstCollection(features); });
    state.counters["right map"] = chosen == static_cast<int>(kShownMap) ? 1.0 : 0.0;
}
BENCHMARK(BM_ClassifyAgainstCollection)->Unit(benchmark::kMicrosecond);

#ifdef OVRIX_HAVE_OPENCV

void BM_OpenCv_ClassifyAgainstCollection(benchmark::State& state) {
    const MapCollection& collection = tenMaps().collection;
    const std::vector<std::shared_ptr<FeaturePoint>> features = frameFeatures(collection);
    std::vector<const std::vector<unsigned char>*> stored;
    for (const keldra::Map& map : collection) {
        for (const MapPoint& point : map.getPoints()) {
            stored.push_back(&point->descriptor);
        }
    }
    cv::Mat storedRows(static_cast<int>(stored.size()), 32, CV_8U);
    for (std::size_t p = 0; p < stored.size(); ++p) {
        std::copy(stored[p]->begin(), stored[p]->end(), storedRows.ptr(static_cast<int>(p)));
    }
    cv::Mat frame(kFrameDescriptors, 32, CV_8U);
    for (int i = 0; i < kFrameDescriptors; ++i) {
        const std::vector<unsigned char>& descriptor = features[static_cast<std::size_t>(i)]->descriptor;
        std::copy(descriptor.begin(), descriptor.end(), frame.ptr(i));
    }
    ovrix::bench::runOpenCvForestSearch(state, storedRows, frame, static_cast<int>(keldra::ForestClassification::kTrees),
                                        "classify");
}
BENCHMARK(BM_OpenCv_ClassifyAgainstCollection)->Unit(benchmark::kMicrosecond);

#else

BENCHMARK(ovrix::bench::skipOpenCv)->Name("BM_OpenCv_ClassifyAgainstCollection");

#endif

// The copy alone is timed and its allocations counted; the copy made is dropped outside it.
void BM_CopyFrom(benchmark::State& state) {
    ovrix::bench::keepFreedHeapMemory();
    static CollectionScene source(2, 10000, false);
    std::int64_t allocations = 0;
    for (auto _ : state) {
        auto copy = std::make_unique<MapCollection>();
        const std::int64_t before = ovrix::bench::allocationCount.load(std::memory_order_relaxed);
        const auto start = std::chrono::steady_clock::now();
        copy->copyFrom(source.collection);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        allocations += ovrix::bench::allocationCount.load(std::memory_order_relaxed) - before;
        state.SetIterationTime(elapsed.count());
        benchmark::DoNotOptimize(copy->size());
        state.PauseTiming();
        copy.reset();
        state.ResumeTiming();
    }
    const double iterations = state.iterations() > 0 ? static_cast<double>(state.iterations()) : 1.0;
    state.counters["allocs/iter"] = static_cast<double>(allocations) / iterations;
}
BENCHMARK(BM_CopyFrom)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
