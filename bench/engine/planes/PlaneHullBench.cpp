// The geometry every stage of plane detection calls on a plane of 20,000 points: its convex hull
// (OpenCV's beside it), the in-hull test of every point against that hull, which the outlier
// filters and the close-point search run once per candidate and which allocates nothing, and the
// plane's confidence with its statistics computed afresh.
#include "bench/support/AllocationCounter.h"
#include "bench/support/Comparison.h"
#include "engine/planes/ConvexHull.h"
#include "engine/planes/PlaneConfidence.h"
#include "engine/planes/PlaneDetectionContextInternal.h"

#include <benchmark/benchmark.h>

#ifdef OVRIX_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

#include <array>
#include <cstddef>
#include <optional>
#include <random>
#include <vector>

namespace {

using ovrix::bench::runTimed;
using ovrix::bench::Side;

constexpr int kHullPoints = 20000;

// Plane coordinates of a seeded 2 x 1.5 m patch.
std::vector<std::array<float, 2>> patchCoordinates() {
    std::mt19937 random(31);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::uniform_real_distribution<float> v(-0.75f, 0.75f);
    std::vector<std::array<float, 2>> points(kHullPoints);
    for (auto& p : points) {
        p = {u(random), v(random)};
    }
    return points;
}

void BM_PlaneConvexHull(benchmark::State& state) {
    const auto points = patchCoordinates();
    std::vector<std::int32_t> hull;
    runTimed(state, "hull/20000", Side::Ours, [&] {
        recon::getConvexHull(points, hull);
        benchmark::DoNotOptimize(hull.data());
    });
    state.counters["vertices"] = static_cast<double>(hull.size());
}
BENCHMARK(BM_PlaneConvexHull)->Unit(benchmark::kMicrosecond);

#ifdef OVRIX_HAVE_OPENCV

void BM_OpenCv_PlaneConvexHull(benchmark::State& state) {
    const auto points = patchCoordinates();
    std::vector<cv::Point2f> cvPoints;
    for (const auto& p : points) {
        cvPoints.emplace_back(p[0], p[1]);
    }
    std::vector<std::int32_t> hull;
    std::vector<int> cvHull;
    ovrix::bench::runSideBySide(
        state, "OpenCV",
        [&] {
            recon::getConvexHull(points, hull);
            benchmark::DoNotOptimize(hull.data());
        },
        [&] {
            // Indices, as ours returns them, counter-clockwise.
            cv::convexHull(cvPoints, cvHull, false, false);
            benchmark::DoNotOptimize(cvHull.data());
        });
}
BENCHMARK(BM_OpenCv_PlaneConvexHull)->UseManualTime()->Unit(benchmark::kMicrosecond);

#else

BENCHMARK(ovrix::bench::skipOpenCv)->Name("BM_OpenCv_PlaneConvexHull");

#endif

// The hull's world vertices on z = 0 and the 20,000 points tested against it, with the plane
// record the hull belongs to.
struct HullScene {
    HullScene() {
        const auto points = patchCoordinates();
        std::mt19937 random(32);
        std::normal_distribution<float> noise(0.0f, 0.002f);
        for (std::size_t i = 0; i < points.size(); ++i) {
            const int index = static_cast<int>(i);
            ctx.points.emplace_back(std::array<float, 3>{points[i][0], points[i][1], noise(random)}, index, index, 3,
                                    6.0f);
            plane.pointIds.push_back(index);
        }
        plane.center = Eigen::Vector3f::Zero();
        plane.normal = Eigen::Vector3f(0.0f, 0.0f, 1.0f);
        plane.xAxis = Eigen::Vector3f(1.0f, 0.0f, 0.0f);
        plane.yAxis = Eigen::Vector3f(0.0f, 1.0f, 0.0f);
        plane.inlierDistMax = 0.006;
        recon::updateConvexHull(plane, ctx, true);
    }

    recon::PlaneDetectionContextInternal ctx;
    recon::PlaneProps plane;
};

void BM_PointInConvexHull(benchmark::State& state) {
    const HullScene scene;
    const std::optional<Eigen::Vector3f> reference = scene.plane.hullCenter;
    std::vector<Eigen::Vector3f> projected;
    for (const recon::Point3dProps& p : scene.ctx.points) {
        projected.emplace_back(p.position[0], p.position[1], 0.0f);
    }
    int inside = 0;
    {
        const ovrix::bench::AllocationsPerIteration allocations(state);
        for (auto _ : state) {
            inside = 0;
            for (const Eigen::Vector3f& p : projected) {
                inside += recon::pointInConvexHull(scene.plane.convexHull.points3d, p, 0.01f, reference) ? 1 : 0;
            }
            benchmark::DoNotOptimize(inside);
        }
    }
    state.counters["inside"] = inside;
    state.counters["vertices"] = static_cast<double>(scene.plane.convexHull.points3d.size());
    state.SetItemsProcessed(state.iterations() * kHullPoints);
}
BENCHMARK(BM_PointInConvexHull)->Unit(benchmark::kMicrosecond);

// The plane form with every cached statistic unset, as after a change of the plane's points.
void BM_PlaneConfidenceAfresh(benchmark::State& state) {
    HullScene scene;
    float confidence = 0.0f;
    {
        const ovrix::bench::AllocationsPerIteration allocations(state);
        for (auto _ : state) {
            scene.plane.keyframesMean = recon::PlaneProps::kUnset;
            scene.plane.parallaxMean = recon::PlaneProps::kUnset;
            scene.plane.extensionRatio = recon::PlaneProps::kUnset;
            confidence = recon::planeConfidence(scene.plane, scene.ctx, 0.5f, 0.8f, 1.0f);
            benchmark::DoNotOptimize(confidence);
        }
    }
    state.counters["confidence"] = confidence;
}
BENCHMARK(BM_PlaneConfidenceAfresh)->Unit(benchmark::kMicrosecond);

}  // namespace
