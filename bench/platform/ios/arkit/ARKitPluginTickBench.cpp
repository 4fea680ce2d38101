// One update tick of the ARKit plug-in while its instant tracker tracks: the session's current
// 1920 x 1440 frame read, its image copied into the camera input's pooled chunk and handed to a
// consumer that only notes it, the instant target's pose refreshed from the frame's camera, and
// the core's read of the tracking state into the state it keeps. Time and heap allocations per
// warm frame; the goal is none of ours (the core's camera frame keeps a copy of its plane list,
// which is the core's).
#include "bench/support/AllocationCounter.h"
#include "bench/support/SmokeRun.h"
#include "common/camera/CameraFrame.h"
#include "platform/compat/arkit/ARFrame.h"
#include "platform/compat/arkit/ARSession.h"
#include "platform/compat/corevideo/CVPixelBuffer.h"
#include "platform/ios/arkit/ARKitInstantTrackingPluginModule.h"
#include "platform/ios/arkit/ARKitPlugin.h"
#include "platform/ios/arkit/OXARKitTracker.h"
#include "sdk/runtime/parameters/CameraParameters.h"
#include "sdk/runtime/parameters/PluginParameterCollectionInternal.h"
#include "sdk/runtime/parameters/RuntimeParameters.h"
#include "sdk/runtime/parameters/RuntimeParametersInternal.h"
#include "sdk/runtime/parameters/TrackingParameters.h"
#include "sdk/tracking/state/InstantState.h"
#include "sdk/tracking/trackers/InstantTrackerInternal.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

void BM_ARKitPluginTrackingTick(benchmark::State& state) {
    ovrix::universal_sdk::RuntimeParametersInternal runtimeInternal;
    ovrix::sdk::RuntimeParameters runtime;
    runtime.setInternalRuntimeParameters(&runtimeInternal);
    ovrix::sdk::CameraParameters cameraParameters;
    ovrix::sdk::TrackingParameters trackingParameters;
    ovrix::universal_sdk::PluginParameterCollectionInternal collection(runtime, cameraParameters, trackingParameters);
    ovrix::ios::ARKitPlugin plugin(true);
    plugin.initialize("/tmp/plugins", collection);
    auto* instant = dynamic_cast<ovrix::ios::ARKitInstantTrackingPluginModule*>(plugin.getInstantTrackingPluginModule());
    ovrix::universal_sdk::InstantTrackerInternal tracker("com.ovrix.tessel", nullptr, nullptr);
    instant->addTracker(tracker);
    long delivered = 0;
    plugin.getCameraFrameInputPluginModule()->registerNotifyNewUnmanagedCameraFrameHandler(
        [&delivered](const ovrix::sdk::CameraFrame&) { ++delivered; });

    ARCameraScript camera;
    camera.intrinsics.columns[0] = {1500, 0, 0};
    camera.intrinsics.columns[1] = {0, 1500, 0};
    camera.intrinsics.columns[2] = {960, 720, 1};
    camera.transform.columns[3] = simd_float4{0.1f, 0.2f, 1.0f, 1.0f};
    ARFrameScript script;
    script.capturedImage = ovrix::compat::makeBiPlanarPixelBuffer(1920, 1440, 1984, 1984);
    script.timestamp = 1.0;
    script.camera = camera;
    simd_float4x4 floor = matrix_identity_float4x4;
    floor.columns[3] = simd_float4{0, -1, -2, 1};
    script.hitTest = [floor](CGPoint, ARHitTestResultType) {
        return ARHitTestResults{std::make_shared<ARHitTestResult>(ARHitTestResultTypeExistingPlaneUsingExtent, floor,
                                                                  std::make_shared<ARAnchor>(floor))};
    };
    ovrix::compat::setCurrentFrame(plugin.getTracker()->arSession(), std::make_shared<ARFrame>(script));
    plugin.prepareUpdate();
    tracker.setActiveInstantTrackingState(ovrix::sdk::InstantTrackingState::Tracking);
    if (instant->getActiveInstantTrackingState() != ovrix::sdk::InstantTrackingState::Tracking) {
        state.SkipWithError("tracking did not start");
        return;
    }

    ovrix::universal_sdk::InstantState read;
    for (int i = 0; i < ovrix::bench::warmUpCalls(); ++i) {
        plugin.prepareUpdate();
        instant->getTrackingState(read);
    }
    const long before = delivered;
    {
        ovrix::bench::AllocationsPerIteration allocations(state);
        for (auto _ : state) {
            plugin.prepareUpdate();
            instant->getTrackingState(read);
        }
    }
    if (delivered - before != static_cast<long>(state.iterations()) || read.instantTargetStates.size() != 1 ||
        !read.instantTargetStates[0].tracked) {
        state.SkipWithError("a tick did not deliver its frame or track");
    }
    instant->removeTracker(tracker);
    plugin.destroy();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ARKitPluginTrackingTick);

// The instant-tracking module's share of the tick alone: the frame stored, the target's pose
// refreshed from the camera and the anchor, and the core's read of the state.
void BM_ARKitInstantTrackingFrameUpdate(benchmark::State& state) {
    const auto session = OXARKitTracker::init();
    ovrix::ios::ARKitInstantTrackingPluginModule module(session, 0);
    ovrix::universal_sdk::InstantTrackerInternal tracker("com.ovrix.tessel", nullptr, nullptr);
    module.addTracker(tracker);
    ARFrameScript script;
    script.timestamp = 1.0;
    script.camera = ARCameraScript{};
    simd_float4x4 floor = matrix_identity_float4x4;
    floor.columns[3] = simd_float4{0, -1, -2, 1};
    script.hitTest = [floor](CGPoint, ARHitTestResultType) {
        return ARHitTestResults{std::make_shared<ARHitTestResult>(ARHitTestResultTypeExistingPlaneUsingExtent, floor,
                                                                  std::make_shared<ARAnchor>(floor))};
    };
    const auto frame = std::make_shared<ARFrame>(script);
    long id = 0;
    module.updateFrameData(++id, frame);
    tracker.setActiveInstantTrackingState(ovrix::sdk::InstantTrackingState::Tracking);
    ovrix::universal_sdk::InstantState read;
    for (int i = 0; i < ovrix::bench::warmUpCalls(); ++i) {
        module.updateFrameData(++id, frame);
        module.getTrackingState(read);
    }
    {
        ovrix::bench::AllocationsPerIteration allocations(state);
        for (auto _ : state) {
            module.updateFrameData(++id, frame);
            module.getTrackingState(read);
        }
    }
    if (read.frameId != id || read.instantTargetStates.size() != 1) {
        state.SkipWithError("the state did not follow the frames");
    }
    module.removeTracker(tracker);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ARKitInstantTrackingFrameUpdate);

}  // namespace
