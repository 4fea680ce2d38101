// The plane detection service's per-frame and per-touch work, warm: a scene hit test that misses
// 20 hulled planes and falls back to the nearest of 20,000 map points (the service's worst case),
// the judgement of what stands in front of a plane hit among 20,000 map points, a depth-map hit
// test on a 256 x 192 depth frame, and the hand-over of 20 planes with their
// hulls into a frame's state. None allocates once warm. OpenCV has no ray-to-cloud search or
// plane hand-over to compare with.
#include "bench/support/AllocationCounter.h"
#include "bench/support/Comparison.h"
#include "engine/image_tracking/State.h"
#include "engine/map/MeasuredPointCloud.h"
#include "engine/planes/HitTestManager.h"
#include "engine/planes/PoseMatrices.h"
#include "engine/planes/ReconstructionService.h"
#include "tests/engine/planes/support/ServiceScene.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

namespace {

using ovrix::bench::runTimed;
using ovrix::bench::Side;
namespace scene = keldra::plane_service_test;

// 20 square planes of 0.4 m facing the camera at the origin, 2 to 6 m ahead, none under the
// centre of the view.
std::vector<recon::Plane> hulledPlanes() {
    std::vector<recon::Plane> planes(20);
    for (std::size_t k = 0; k < planes.size(); ++k) {
        const float z = 2.0f + 0.2f * static_cast<float>(k);
        const float x = (k % 2 == 0 ? 1.0f : -1.0f) * (0.5f + 0.05f * static_cast<float>(k));
        recon::Plane& plane = planes[k];
        plane.center = Eigen::Vector3f(x, 0.0f, z);
        plane.normal = Eigen::Vector3f(0.0f, 0.0f, -1.0f);
        plane.convexHull.points3d = {{x - 0.2f, -0.2f, z}, {x + 0.2f, -0.2f, z}, {x + 0.2f, 0.2f, z},
                                     {x - 0.2f, 0.2f, z}};
    }
    return planes;
}

void BM_PlaneService_SceneHitPoint(benchmark::State& state) {
    const Eigen::Matrix4f viewProjection = scene::projection();
    Eigen::Matrix4f inverse;
    if (!keldra::invertByCofactors(viewProjection, inverse)) {
        state.SkipWithError("projection has no inverse");
        return;
    }
    const std::vector<recon::Plane> planes = hulledPlanes();
    std::mt19937 random(41);
    std::uniform_real_distribution<float> lateral(-1.5f, 1.5f);
    std::uniform_real_distribution<float> depth(1.0f, 8.0f);
    std::vector<keldra::PointXYZ> points(20000);
    for (keldra::PointXYZ& p : points) {
        p = {lateral(random), lateral(random), depth(random)};
    }
    const keldra::HitTestManager hits;
    recon::Ray3 ray;
    Eigen::Vector3f closest;
    bool hit = false;
    runTimed(state, "service scene hit/20 planes 20000 points", Side::Ours, [&] {
        Eigen::Vector3f point;
        hit = hits.getPlaneHitPoint(0.5f, 0.5f, inverse, planes, point, &ray) ||
              hits.getSceneHitPoint(0.5f, 0.5f, viewProjection, inverse, points, point, &ray, &closest,
                                    keldra::ReconstructionService::kSceneHitThreshold);
        benchmark::DoNotOptimize(point.data());
    });
    state.counters["hit"] = hit ? 1.0 : 0.0;
}
BENCHMARK(BM_PlaneService_SceneHitPoint)->Unit(benchmark::kMicrosecond);

// A touch on a box standing on a floor, among 20,000 map points: 18,000 on the floor, 1,800 on
// the box (0.5 m wide, 0.35 m high, 2.2 m along the ray), 200 strays above the floor, each seen
// from three keyframes across 5 degrees. The judgement's work grows with the standing points
// near the touch times all standing points (each looks for company), not with the floor's.
void BM_PlaneService_OcclusionJudgement(benchmark::State& state) {
    const Eigen::Matrix4f viewProjection = scene::projection() * scene::sessionPose();
    Eigen::Matrix4f inverse;
    if (!keldra::invertByCofactors(viewProjection, inverse)) {
        state.SkipWithError("projection has no inverse");
        return;
    }
    recon::Plane floor;
    floor.normal = Eigen::Vector3f(0.0f, 0.0f, 1.0f);
    floor.distMaxVert = 0.01f;
    std::mt19937 random(43);
    std::uniform_real_distribution<float> across(-2.0f, 2.0f);
    std::uniform_real_distribution<float> ahead(-1.0f, 4.0f);
    std::uniform_real_distribution<float> onBox(-0.25f, 0.25f);
    std::uniform_real_distribution<float> upBox(0.0f, 0.35f);
    std::uniform_real_distribution<float> upStray(0.05f, 0.5f);
    keldra::MeasuredPointCloud points;
    for (int k = 0; k < 18000; ++k) {
        points.positions.push_back({across(random), ahead(random), 0.0f});
    }
    // The box stands where the touch's ray reaches its top; its points on the top and the face
    // towards the camera.
    const Eigen::Vector3f box(0.0f, -0.2f, 0.0f);
    for (int k = 0; k < 1800; ++k) {
        const float x = box.x() + onBox(random);
        points.positions.push_back(k % 2 == 0 ? keldra::PointXYZ{x, box.y() + onBox(random), 0.35f}
                                              : keldra::PointXYZ{x, box.y() - 0.25f, upBox(random)});
    }
    for (int k = 0; k < 200; ++k) {
        points.positions.push_back({across(random), ahead(random), upStray(random)});
    }
    points.measurementCounts.assign(points.positions.size(), 3);
    points.maxParallax.assign(points.positions.size(), 5.0f);
    const keldra::HitTestManager hits;
    Eigen::Vector3f hit;
    if (!hits.getPlaneHitPoint(0.5f, 0.5f, inverse, {floor}, hit, nullptr)) {
        state.SkipWithError("the floor is not hit");
        return;
    }
    keldra::HitTestManager::Occlusion occlusion = keldra::HitTestManager::Occlusion::None;
    runTimed(state, "occlusion judgement/20000 points", Side::Ours, [&] {
        Eigen::Vector3f point;
        occlusion = hits.occludingPoint(0.5f, 0.5f, viewProjection, inverse, points, floor, hit,
                                        keldra::ReconstructionService::kOccluderUnderTouch,
                                        keldra::ReconstructionService::kOccluderNearTouch, point, nullptr);
        benchmark::DoNotOptimize(point.data());
    });
    state.counters["by point"] = occlusion == keldra::HitTestManager::Occlusion::ByPoint ? 1.0 : 0.0;
}
BENCHMARK(BM_PlaneService_OcclusionJudgement)->Unit(benchmark::kMicrosecond);

void BM_PlaneService_DepthMapHitPoint(benchmark::State& state) {
    keldra::ReconstructionService service(true);
    service.update(scene::trackedState(scene::sessionPose()));
    std::vector<float> depth(256 * 192);
    for (std::size_t k = 0; k < depth.size(); ++k) {
        depth[k] = 1.5f + 0.001f * static_cast<float>(k % 256);
    }
    std::vector<std::uint8_t> confidence(depth.size(), 255);
    ovrix::sdk::ManagedCameraFrame frame = scene::depthFrame(256, 192, depth, &confidence);
    service.newCameraFrameAvailable(frame);
    scene::endDelivery(frame);
    bool hit = false;
    bool withNormal = false;
    runTimed(state, "service depth hit/256x192", Side::Ours, [&] {
        Eigen::Vector3f point;
        std::optional<Eigen::Vector3f> normal;
        hit = service.getDepthMapHitPoint(0.4f, 0.6f, point, normal);
        withNormal = normal.has_value();
        benchmark::DoNotOptimize(point.data());
    });
    state.counters["hit"] = hit ? 1.0 : 0.0;
    state.counters["normal"] = withNormal ? 1.0 : 0.0;
}
BENCHMARK(BM_PlaneService_DepthMapHitPoint)->Unit(benchmark::kMicrosecond);

// 20 tables 0.5 m square at heights 0.25 m apart, detected beforehand; the benchmark hands them
// over.
void BM_PlaneService_UpdateState(benchmark::State& state) {
    scene::resetPipeline();
    keldra::ReconstructionService service(true);
    service.setPlaneDetectionMode(keldra::PlaneDetection::PlanesWithHulls);
    service.updatePose({0.0f, -6.0f, 6.0f}, Eigen::Vector3f(0.0f, 1.0f, -1.0f).normalized());
    std::vector<recon::test::Patch> patches;
    for (int k = 0; k < 20; ++k) {
        const float x = -3.0f + 1.5f * static_cast<float>(k % 5);
        const float y = -2.0f + 1.5f * static_cast<float>(k / 5);
        patches.push_back({{x, y, 0.25f * static_cast<float>(k)}, {1, 0, 0}, {0, 1, 0}, 0.5f, 0.5f});
    }
    const recon::test::Cloud cloud = recon::test::patchesCloud(43, patches, 0.04f, 0.001f);
    std::vector<keldra::PointXYZ> points;
    for (const recon::test::Position& p : cloud.points) {
        points.push_back({p[0], p[1], p[2]});
    }
    const Eigen::Vector3f down(0.0f, 0.0f, -1.0f);
    // A run's search budget finds some of the tables; the next runs keep those and find more.
    std::int32_t planes = 0;
    for (int run = 0; run < 6 && planes < 20; ++run) {
        planes = service.detectPlanes(points, std::vector<std::int32_t>(points.size(), 5), 12,
                                      std::vector<float>(points.size(), 10.0f), std::vector<bool>(points.size(), true),
                                      6.0f, keldra::PlaneTypeAll, &down);
    }
    keldra::State frameState;
    runTimed(state, "service update state/20 planes", Side::Ours, [&] {
        service.updateState(frameState);
        benchmark::DoNotOptimize(&frameState.planes);
    });
    state.counters["planes"] = static_cast<double>(planes);
    scene::resetPipeline();
}
BENCHMARK(BM_PlaneService_UpdateState)->Unit(benchmark::kMicrosecond);

}  // namespace
