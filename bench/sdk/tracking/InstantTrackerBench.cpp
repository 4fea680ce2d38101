// An instant tracker's update tick (processState) while Tracking and its instant target is
// tracked: the frame's instant state turned into the instant target's update and the planes'
// (each with a convex hull of 12 points), sorted into new, tracked and lost, reported to the
// app's observer (which only counts), and the lists for the result bucket refilled. The tracker
// is paired with a module that completes state changes at once. The frames alternate between
// two poses. Reports time and heap allocations per tick ("allocs/iter"): the goal is none
// without planes, and with planes only the frame's plane list (a node and a hull per plane).
// OpenCV has no counterpart.
#include "bench/support/AllocationCounter.h"
#include "bench/support/SmokeRun.h"
#include "common/math/Matrix4.h"
#include "sdk/tracking/InstantTrackerObserver.h"
#include "sdk/tracking/state/InstantState.h"
#include "sdk/tracking/trackers/InstantTrackerConfigurationInternal.h"
#include "sdk/tracking/trackers/InstantTrackerInternal.h"

#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <string>

namespace {

using ovrix::sdk::CallStatus;
using ovrix::sdk::CameraPosition;
using ovrix::sdk::CameraRenderingParameters;
using ovrix::sdk::InstantTrackingState;
using ovrix::sdk::Matrix4;
using ovrix::universal_sdk::InstantState;
using ovrix::universal_sdk::InstantTrackerConfigurationInternal;
using ovrix::universal_sdk::InstantTrackerInternal;
using ovrix::universal_sdk::InstantTrackerInternalHandlers;
using ovrix::universal_sdk::PlaneState;

class CountingObserver : public ovrix::sdk::InstantTrackerObserver {
public:
    void changedInitializationPose(ovrix::sdk::InitializationPose&) override { ++reports; }
    void startedTracking(ovrix::sdk::InstantTarget&) override { ++reports; }
    void didTrack(ovrix::sdk::InstantTarget&) override { ++reports; }
    void stoppedTracking() override { ++reports; }
    void trackedPlane(ovrix::sdk::Plane&) override { ++reports; }

    long reports = 0;
};

// A tracked instant target in pose `which` (0 or 1) with `planes` planes of 12 hull points.
InstantState instantBenchFrame(int planes, int which) {
    const float step = static_cast<float>(which);
    InstantState frame(which, {which, 1000000000}, Matrix4().rotateY(5.0f * step).translate(0.1f * step, 0.0f, -2.0f),
                       Matrix4().translate(0.0f, 0.05f * step, 0.0f), true);
    for (int index = 0; index < planes; ++index) {
        PlaneState plane;
        plane.modelMatrix = Matrix4().translate(0.5f * static_cast<float>(index), -1.0f, -2.0f - step);
        plane.id = index;
        plane.confidence = 0.8f;
        plane.extentX = {-1.0f, 1.0f + step};
        plane.extentY = {-1.0f, 1.0f};
        for (int point = 0; point < 12; ++point) {
            plane.convexHull.push_back({static_cast<float>(point), step + static_cast<float>(point % 3)});
        }
        frame.planeStates.push_back(plane);
    }
    return frame;
}

void BM_InstantTrackerTick(benchmark::State& state) {
    const int planes = static_cast<int>(state.range(0));
    const auto observer = std::make_shared<CountingObserver>();
    const auto configuration = std::make_shared<InstantTrackerConfigurationInternal>(
        ovrix::sdk::Enabled::On, ovrix::sdk::OnLoadedTriggerState::On, ovrix::sdk::OnErrorTriggerState::On,
        ovrix::sdk::OnDisabledTriggerState::On, ovrix::sdk::ImageRecognitionRangeExtension::On,
        InstantTrackerConfigurationInternal::OnStateChangedTriggerState::On);
    configuration->enablePlaneDetection([](ovrix::sdk::PlaneDetectionConfiguration& planeDetection) {
        planeDetection.enableConvexHull();
    });
    InstantTrackerInternal tracker("com.ovrix.paviskir_instant_tracking_module", configuration, observer);
    InstantTrackerInternalHandlers handlers;
    handlers.changeInstantTrackingStateHandler =
        [](InstantTrackerInternal&, InstantTrackingState requested,
           const InstantTrackerInternalHandlers::StateChangeCompletion& completion) {
            completion(CallStatus::Success(), requested);
            return CallStatus::Success();
        };
    tracker.setHandlers(handlers);
    tracker.setActiveInstantTrackingState(InstantTrackingState::Tracking);

    const std::array<InstantState, 2> frames = {instantBenchFrame(planes, 0), instantBenchFrame(planes, 1)};
    const CameraRenderingParameters parameters(90.0f, CameraPosition::Back);
    int tick = 0;
    for (int i = 0; i < 2 + 2 * ovrix::bench::warmUpCalls(); ++i) {
        tracker.processState(frames[static_cast<size_t>(tick++ % 2)], parameters);
    }
    observer->reports = 0;
    {
        const ovrix::bench::AllocationsPerIteration allocations(state);
        for (auto _ : state) {
            benchmark::DoNotOptimize(&tracker.processState(frames[static_cast<size_t>(tick++ % 2)], parameters));
        }
    }
    const double iterations = static_cast<double>(state.iterations() > 0 ? state.iterations() : 1);
    state.counters["planes"] = planes;
    state.counters["reports/tick"] = static_cast<double>(observer->reports) / iterations;
}
BENCHMARK(BM_InstantTrackerTick)->Arg(0)->Arg(20);

}  // namespace
