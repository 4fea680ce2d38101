// The plug-in manager's share of the update tick and of a camera delivery: the re-sort and
// prepare calls, the refill of the result bucket, the update calls with the bucket, and the
// hand-out of one delivery's frames, for a few enabled plug-ins that do no work of their own.
// Reports time and heap allocations per tick (or per delivery) as "allocs/iter".
#include "bench/support/AllocationCounter.h"
#include "common/camera/ManagedCameraFrame.h"
#include "sdk/runtime/plugin_manager/PluginManagerInternal.h"
#include "sdk/runtime/plugins/Plugin.h"
#include "sdk/runtime/plugins/RecognizedTargetsBucketInternal.h"
#include "sdk/tracking/ImageTarget.h"
#include "tests/sdk/runtime/plugins/PluginTestDoubles.h"
#include "tests/sdk/tracking/FakeTargets.h"

#include <benchmark/benchmark.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace ovrix::sdk;
using ovrix::universal_sdk::PluginManagerInternal;
using ovrix::universal_sdk::RecognizedTargetsBucketInternal;

// Reads the tick's results as a plug-in would.
class ReadingPlugin : public Plugin {
public:
    using Plugin::Plugin;
    void update(const RecognizedTargetsBucket& bucket) override { benchmark::DoNotOptimize(bucket.getViewMatrix()); }
};

void addPlugins(PluginManagerInternal& manager, long count) {
    for (long i = 0; i < count; ++i) {
        manager.addPlugin(std::make_shared<ReadingPlugin>("plugin" + std::to_string(i)));
    }
}

void BM_PluginManagerTick(benchmark::State& state) {
    ovrix::universal_sdk::test::FakeDelegate owner;
    PluginManagerInternal manager(owner, SDKEdition::Default);
    addPlugins(manager, state.range(0));
    manager.resume(0);
    RecognizedTargetsBucketInternal bucket;
    std::list<ovrix::sdk::test::FakeImageTarget> targets(4);
    const auto tick = [&] {
        manager.preparePluginUpdates();
        auto context = bucket.getTargetUpdateContext();
        context.evaluateImageTargets(targets);
        context.evaluateViewMatrix(Matrix4());
        manager.updatePlugins(bucket);
    };
    tick();  // The first tick sizes the bucket's lists and the manager's enabled list.
    {
        const ovrix::bench::AllocationsPerIteration allocations(state);
        for (auto _ : state) {
            tick();
        }
    }
    manager.removeAllPlugins();
}
BENCHMARK(BM_PluginManagerTick)->Arg(1)->Arg(4);

void BM_PluginManagerFrameDelivery(benchmark::State& state) {
    ovrix::universal_sdk::test::FakeDelegate owner;
    PluginManagerInternal manager(owner, SDKEdition::Default);
    addPlugins(manager, state.range(0));
    manager.resume(0);
    std::vector<ManagedCameraFrame> frames;
    frames.emplace_back(CameraFrame());
    {
        const ovrix::bench::AllocationsPerIteration allocations(state);
        for (auto _ : state) {
            manager.newCameraFramesAvailable(frames);
        }
    }
    manager.removeAllPlugins();
}
BENCHMARK(BM_PluginManagerFrameDelivery)->Arg(1)->Arg(4);

}  // namespace
