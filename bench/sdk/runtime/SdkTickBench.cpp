// One whole update tick of the SDK object as a host drives it through the generic platform
// component: the component's update (runtime bridge, tracking parameters, plug-ins' prepare,
// running services, plug-ins' update with the result bucket) and its draw (the services'
// render calls), for a few enabled plug-ins that do no work of their own, with the Camera and
// Scheduling services running. Reports time and heap allocations per tick as "allocs/iter".
#include "bench/support/AllocationCounter.h"
#include "bench/support/ScratchSdk.h"
#include "sdk/runtime/platform/UniversalComponent.h"
#include "sdk/runtime/plugins/Plugin.h"
#include "sdk/runtime/plugins/RecognizedTargetsBucket.h"
#include "sdk/runtime/sdk_object/OvrixUniversalSDKInternal.h"
#include "sdk/runtime/sdk_object/StartupConfiguration.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

using namespace ovrix::sdk;
using ovrix::universal_sdk::OvrixUniversalSDKInternal;

// Reads the tick's results as a plug-in would.
class SdkReadingPlugin : public Plugin {
public:
    using Plugin::Plugin;
    void update(const RecognizedTargetsBucket& bucket) override { benchmark::DoNotOptimize(bucket.getViewMatrix()); }
};

void BM_SdkTick(benchmark::State& state) {
    ovrix::bench::ScratchSdk scratch;
    if (!scratch.isReady()) {
        state.SkipWithError("no temporary directory");
        return;
    }
    OvrixUniversalSDKInternal& sdk = scratch.sdk();
    UniversalComponent& component = scratch.component();
    for (long i = 0; i < state.range(0); ++i) {
        sdk.getPluginManager().addPlugin(std::make_shared<SdkReadingPlugin>("plugin" + std::to_string(i)));
    }
    sdk.start([](StartupConfiguration& configuration) { configuration.setEnsureRunningCameraOnStartup(true); },
              nullptr);
    const auto tick = [&component] {
        component.update();
        component.draw();
    };
    tick();  // The first tick sizes the lists that the tick reuses.
    {
        const ovrix::bench::AllocationsPerIteration allocations(state);
        for (auto _ : state) {
            tick();
        }
    }
    sdk.stop();
}
BENCHMARK(BM_SdkTick)->Arg(1)->Arg(4);

}  // namespace
