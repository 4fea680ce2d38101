// The instant tracker's per-frame paths in the public API: a tracked frame of the instant target
// and of 10 tracked planes carried by the connector to the app's delegate, and an initialization
// pose, a new object every frame made in memory of poses the app let go (a delegate that only
// reads each pose, and one that keeps the last until the next comes). Reports time and heap
// allocations per frame as "allocs/iter" (goal: none). OpenCV has no counterpart.
#include "api/tracking/InstantTrackerObserverConnector.h"
#include "api/tracking/OXInitializationPose.h"
#include "api/tracking/OXInstantTarget.h"
#include "api/tracking/OXInstantTrackerDelegate.h"
#include "api/tracking/OXPlane.h"
#include "bench/support/AllocationCounter.h"
#include "tests/api/tracking/support/InstantTrackingFakes.h"
#include "tests/api/tracking/support/TrackingFakes.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using ovrix::api::test::FakeInitializationPose;
using ovrix::api::test::FakeInstantTarget;
using ovrix::api::test::FakePlane;
using ovrix::api::test::translation;

// Reads what an app reads in its messages: a matrix element.
class DrawingInstantDelegate : public OXInstantTrackerDelegate {
public:
    DrawingInstantDelegate() { addSelector("instantTracker:didTrackPlane:"); }
    void instantTracker(OXInstantTracker*, std::shared_ptr<OXInitializationPose> pose) override {
        sum += pose->modelView()[12];
    }
    void instantTrackerDidTrack(OXInstantTracker*, std::shared_ptr<OXInstantTarget> target) override {
        sum += target->modelView()[12];
    }
    void instantTrackerDidStopTracking(OXInstantTracker*) override {}
    void instantTrackerDidTrackPlane(OXInstantTracker*, std::shared_ptr<OXPlane> plane) override {
        sum += plane->matrix()[12];
    }
    float sum = 0;
};

void BM_InstantConnectorDidTrack(benchmark::State& state) {
    auto delegate = std::make_shared<DrawingInstantDelegate>();
    auto connector = std::make_shared<ovrix::ios::InstantTrackerObserverConnector>(delegate);
    FakeInstantTarget target;
    target.pose = translation(1, 2, -3);
    connector->startedTracking(target);
    {
        const ovrix::bench::AllocationsPerIteration allocations(state);
        for (auto _ : state) {
            connector->didTrack(target);
        }
    }
    benchmark::DoNotOptimize(delegate->sum);
}
BENCHMARK(BM_InstantConnectorDidTrack);

void BM_InstantConnectorTenTrackedPlanes(benchmark::State& state) {
    auto delegate = std::make_shared<DrawingInstantDelegate>();
    auto connector = std::make_shared<ovrix::ios::InstantTrackerObserverConnector>(delegate);
    std::vector<std::unique_ptr<FakePlane>> planes;
    for (int i = 0; i < 10; ++i) {
        planes.push_back(std::make_unique<FakePlane>());
        planes.back()->pose = translation(static_cast<float>(i), 0, -1);
        connector->recognizedPlane(*planes.back());
    }
    {
        const ovrix::bench::AllocationsPerIteration allocations(state);
        for (auto _ : state) {
            for (const auto& plane : planes) {
                connector->trackedPlane(*plane);
            }
        }
    }
    benchmark::DoNotOptimize(delegate->sum);
}
BENCHMARK(BM_InstantConnectorTenTrackedPlanes);

// Keeps the newest pose, as an app that draws from its last pose does.
class KeepingLastPoseDelegate : public DrawingInstantDelegate {
public:
    void instantTracker(OXInstantTracker* tracker, std::shared_ptr<OXInitializationPose> pose) override {
        DrawingInstantDelegate::instantTracker(tracker, pose);
        last = std::move(pose);
    }
    std::shared_ptr<OXInitializationPose> last;
};

template <typename Delegate>
void BM_InstantConnectorInitializationPose(benchmark::State& state) {
    auto delegate = std::make_shared<Delegate>();
    auto connector = std::make_shared<ovrix::ios::InstantTrackerObserverConnector>(delegate);
    FakeInitializationPose pose;
    pose.pose = translation(0, 1.4f, 0);
    // The first frames fill the connector's free list.
    for (int i = 0; i < 4; ++i) {
        connector->changedInitializationPose(pose);
    }
    {
        const ovrix::bench::AllocationsPerIteration allocations(state);
        for (auto _ : state) {
            connector->changedInitializationPose(pose);
        }
    }
    benchmark::DoNotOptimize(delegate->sum);
}
BENCHMARK_TEMPLATE(BM_InstantConnectorInitializationPose, DrawingInstantDelegate);
BENCHMARK_TEMPLATE(BM_InstantConnectorInitializationPose, KeepingLastPoseDelegate);

}  // namespace
