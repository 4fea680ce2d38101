// The AR bridge's per-frame queries as an app makes them while the platform session tracks
// fully: the tracked camera pose and a raycast from a screen point, each reading the session
// state and forwarding to the AR-bridge module's handlers. Reports time and heap allocations per
// query as "allocs/iter". OpenCV has no counterpart.
#include "bench/support/AllocationCounter.h"
#include "sdk/tracking/ar_bridge/ARBridgeInternal.h"
#include "tests/sdk/tracking/support/ScriptedARBridgePlugin.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace ovrix::sdk;
using ovrix::sdk::test::ScriptedARBridgePlugin;
using ovrix::universal_sdk::ARBridgeConfigurationInternal;
using ovrix::universal_sdk::ARBridgeInternal;

class SilentBridgeObserver : public ARBridgeObserver {
public:
    void changedSessionState(ARBridgeSessionState) override {}
    void failedWithError(const Error&) override {}
};

std::unique_ptr<ARBridgeInternal> trackingBridge(const std::shared_ptr<ScriptedARBridgePlugin>& plugin) {
    plugin->module()->sessionState = ARBridgeSessionState::Normal;
    Matrix4 pose;
    pose.rotateY(20.0f).translate(0.1f, 1.4f, -0.3f);
    plugin->module()->pose = CallValue<Matrix4>::SuccessCallValue(pose);
    plugin->module()->raycastAnswer = CallValue<Point3D<float>>::SuccessCallValue(Point3D<float>{0.2f, -1.0f, 0.5f});
    return std::make_unique<ARBridgeInternal>(plugin, std::make_shared<ARBridgeConfigurationInternal>(),
                                              std::make_shared<SilentBridgeObserver>());
}

void BM_ARBridgeTrackedCameraPose(benchmark::State& state) {
    auto plugin = std::make_shared<ScriptedARBridgePlugin>();
    const auto bridge = trackingBridge(plugin);
    {
        const ovrix::bench::AllocationsPerIteration allocations(state);
        for (auto _ : state) {
            benchmark::DoNotOptimize(bridge->getTrackedCameraPose());
        }
    }
}
BENCHMARK(BM_ARBridgeTrackedCameraPose);

void BM_ARBridgeRaycast(benchmark::State& state) {
    auto plugin = std::make_shared<ScriptedARBridgePlugin>();
    const auto bridge = trackingBridge(plugin);
    {
        const ovrix::bench::AllocationsPerIteration allocations(state);
        for (auto _ : state) {
            benchmark::DoNotOptimize(bridge->performRaycast(Point<float>{0.5f, 0.5f}));
        }
    }
}
BENCHMARK(BM_ARBridgeRaycast);

}  // namespace
