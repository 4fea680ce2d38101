// The searching stages of one plane detection run over a 20,000-point floor-and-table cloud (2 mm
// noise, 10 % outliers): the nearest-neighbour forest (k 4, 5 trees; OpenCV's randomized kd-trees
// beside it), one RANSAC plane search from a fresh run state, and the orientation fit of a plane
// with 2,000 inliers. Detection runs in the background once per map refresh, not per frame;
// allocations are counted around the timed call alone.
#include "bench/support/AllocationCounter.h"
#include "bench/support/Comparison.h"
#ifdef OVRIX_HAVE_OPENCV
#include "bench/support/OpenCvThreads.h"
#endif
#include "engine/foundation/OXRandGen.h"
#include "engine/planes/PlaneRefinement.h"
#include "engine/planes/RandomForestKNN.h"
#include "engine/planes/Reconstruction.h"
#include "tests/engine/planes/support/PlaneScenes.h"

#include <benchmark/benchmark.h>

#ifdef OVRIX_HAVE_OPENCV
#include <opencv2/flann.hpp>
#endif

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using ovrix::bench::runTimed;
using ovrix::bench::Side;

// 2 x 2 m floor and 1 x 0.6 m table 0.016 apart: 20,097 points with the outliers.
const recon::test::Cloud& searchCloud() {
    static const recon::test::Cloud cloud = recon::test::floorAndTableCloud(17, 0.016f, 0.002f);
    return cloud;
}

void reportSearchAllocations(benchmark::State& state, std::int64_t made) {
    state.counters["allocs/iter"] =
        benchmark::Counter(static_cast<double>(made), benchmark::Counter::kAvgIterations);
}

// The forest's work: the 4 nearest neighbours of every point of the cloud, with 5 trees.
struct NeighbourSearch {
    NeighbourSearch() {
        const auto& cloud = searchCloud();
        for (std::size_t i = 0; i < cloud.points.size(); ++i) {
            points.emplace_back(cloud.points[i], static_cast<int>(i), static_cast<int>(i), 5, 10.0f);
        }
        for (recon::Point3dProps& p : points) {
            wrapped.push_back(&p);
        }
        OXRandGen::seed(4);
    }

    void operator()() {
        keldra::RandomForestKNN<float, int>(4, wrapped, knn, 5);
        benchmark::DoNotOptimize(knn.data());
    }

    std::vector<recon::Point3dProps> points;
    std::vector<recon::PointWrapper<float, int>*> wrapped;
    std::vector<keldra::KNN<float, int>> knn;
};

void BM_RandomForestKNN(benchmark::State& state) {
    NeighbourSearch ours;
    runTimed(state, "knn/20000", Side::Ours, ours);
    state.counters["points"] = static_cast<double>(ours.points.size());
}
BENCHMARK(BM_RandomForestKNN)->Unit(benchmark::kMillisecond);

#ifdef OVRIX_HAVE_OPENCV

// Five randomized kd-trees built and searched for the 4 nearest other points of each point (5
// with the point itself), looking at 40 leaf points, as our 5 trees of leaves of 8 do.
void BM_OpenCv_RandomForestKNN(benchmark::State& state) {
    const ovrix::bench::OpenCvThreads oneThread(1);
    const auto& cloud = searchCloud();
    cv::Mat features(static_cast<int>(cloud.points.size()), 3, CV_32F);
    for (std::size_t i = 0; i < cloud.points.size(); ++i) {
        for (int axis = 0; axis < 3; ++axis) {
            features.at<float>(static_cast<int>(i), axis) = cloud.points[i][static_cast<std::size_t>(axis)];
        }
    }
    NeighbourSearch ours;
    cv::Mat indices;
    cv::Mat distances;
    ovrix::bench::runSideBySide(state, "OpenCV", ours, [&] {
        cv::flann::Index index(features, cv::flann::KDTreeIndexParams(5));
        index.knnSearch(features, indices, distances, 5, cv::flann::SearchParams(40));
        benchmark::DoNotOptimize(indices.data);
    });
}
BENCHMARK(BM_OpenCv_RandomForestKNN)->UseManualTime()->Unit(benchmark::kMillisecond);

#else

BENCHMARK(ovrix::bench::skipOpenCv)->Name("BM_OpenCv_RandomForestKNN");

#endif

// One search from the state a run has after its point preparation, in the default
// (density-relative) distances.
void BM_GetPlaneByRansac(benchmark::State& state) {
    recon::Reconstruction::_config = keldra::ReconstructionConfiguration(false);
    const auto& cloud = searchCloud();
    recon::PlaneDetectionContextInternal prepared = recon::test::runContext(cloud.points, 0.016f, 0.05f);
    prepared.gravity = std::array<float, 3>{0, 0, -1};
    prepared.cameraPosition = std::array<float, 3>{0, -2, 1.5f};
    prepared.ransacIterationsMax = 30000;
    std::int64_t made = 0;
    std::size_t inliers = 0;
    std::size_t iterations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        recon::PlaneDetectionContextInternal ctx = prepared;
        recon::PlaneProps plane;
        OXRandGen::seed(6);
        state.ResumeTiming();
        const std::int64_t before = ovrix::bench::allocationCount.load();
        const bool found = recon::Reconstruction::getPlaneByRansac(ctx, plane);
        made += ovrix::bench::allocationCount.load() - before;
        benchmark::DoNotOptimize(found);
        inliers = found ? plane.pointIds.size() : 0;
        iterations = ctx.ransacIterationsTotal;
    }
    reportSearchAllocations(state, made);
    state.counters["inliers"] = static_cast<double>(inliers);
    state.counters["iterations"] = static_cast<double>(iterations);
}
BENCHMARK(BM_GetPlaneByRansac)->Unit(benchmark::kMillisecond);

// A robust fit (Cauchy, scale 0.01) of a plane 3 degrees off its 2,000 noisy inliers.
void BM_OptimizePlaneOrientation(benchmark::State& state) {
    std::mt19937 random(8);
    std::uniform_real_distribution<float> coordinate(-1.0f, 1.0f);
    std::normal_distribution<float> noise(0.0f, 0.002f);
    std::vector<recon::test::Position> positions;
    for (int i = 0; i < 2000; ++i) {
        positions.push_back({coordinate(random), coordinate(random), noise(random)});
    }
    recon::PlaneDetectionContextInternal ctx = recon::test::runContext(positions, 0.04f, 0.1f);
    recon::PlaneProps start;
    for (int i = 0; i < 2000; ++i) {
        start.pointIds.push_back(i);
    }
    start.center = Eigen::Vector3f(0.1f, 0.0f, 0.02f);
    start.normal = Eigen::Vector3f(0.0523f, 0.0f, 0.9986f).normalized();
    start.axesNormal = start.normal;
    start.xAxis = start.normal.cross(Eigen::Vector3f(0, 1, 0)).normalized();
    start.yAxis = start.normal.cross(start.xAxis);
    start.hullCenter = Eigen::Vector3f::Zero();
    start.confidence = 1.0;
    std::int64_t made = 0;
    bool accepted = false;
    for (auto _ : state) {
        state.PauseTiming();
        recon::PlaneProps plane = start;
        state.ResumeTiming();
        const std::int64_t before = ovrix::bench::allocationCount.load();
        accepted = recon::optimizePlaneOrientation(plane, ctx, 0.01f);
        made += ovrix::bench::allocationCount.load() - before;
        benchmark::DoNotOptimize(plane.normal.data());
    }
    reportSearchAllocations(state, made);
    state.counters["accepted"] = accepted ? 1.0 : 0.0;
}
BENCHMARK(BM_OptimizePlaneOrientation)->Unit(benchmark::kMicrosecond);

}  // namespace
