// The tracking modules' share of the update tick: each copies what its tracker needs out of the
// engine's per-frame state before the state goes. Image tracking with 3 datasets of 4 targets
// (short names, every target with an area), instant tracking with one tracked map and 10 planes
// of 12 hull points. The records are refilled in place, so a warm frame should allocate
// nothing. Then the engine plug-in's whole share of a tick around them: the OpenGL ES context
// around the engine step, the hand-out of the step's state to the image, object and instant
// tracking modules (each refilling its record from it, as the real modules do), the engine's
// render hooks and the modules' update; the engine there is a recording stand-in that does no
// work, so the figures are the plug-in's and the records'. Reports time and heap allocations
// per frame as "allocs/iter". OpenCV has no counterpart.
#include "bench/support/AllocationCounter.h"
#include "bench/support/EnginePlanes.h"
#include "bench/support/SmokeRun.h"
#include "common/math/Matrix4.h"
#include "engine/image_tracking/State.h"
#include "platform/compat/eagl/EAGL.h"
#include "sdk/runtime/plugins/RecognizedTargetsBucketInternal.h"
#include "sdk/tracking/engine_plugin/PaviskIrPlugin.h"
#include "sdk/tracking/state/ImageState.h"
#include "sdk/tracking/state/InstantState.h"
#include "tests/sdk/tracking/support/EnginePluginParameters.h"
#include "tests/sdk/tracking/support/EngineTestModules.h"
#include "tests/sdk/tracking/support/RecordingEngineService.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

using ovrix::sdk::Matrix4;
using ovrix::universal_sdk::ImageState;
using ovrix::universal_sdk::InstantState;
using ovrix::universal_sdk::PaviskIrPlugin;
namespace test = ovrix::universal_sdk::test;

void setPose(std::array<float, 16>& matrix, const Matrix4& pose) {
    for (int i = 0; i < 16; ++i) {
        matrix[i] = pose[i];
    }
}

keldra::TargetState trackedTarget(const std::string& name, float offset) {
    keldra::TargetState target;
    setPose(target.poseMatrix, Matrix4().rotateY(10.0f + offset).translate(offset, 0.2f, -1.5f));
    setPose(target.externalPoseMatrix, Matrix4());
    target.isTracked = true;
    target.isValid = true;
    target.targetProperties.name = name;
    target.targetProperties.width = 640;
    target.targetProperties.height = 480;
    return target;
}

void BM_ImageStateUpdate(benchmark::State& state) {
    keldra::State engineState;
    engineState.id = 1;
    ImageState::TargetAreas areas;
    for (std::int64_t dataset = 1; dataset <= 3; ++dataset) {
        for (int target = 0; target < 4; ++target) {
            const std::string name = "target_" + std::to_string(dataset) + "_" + std::to_string(target);
            engineState.targets[dataset][name] = trackedTarget(name, static_cast<float>(target));
            areas[name] = {10 * target, 20, 100, 80};
        }
    }
    ImageState record;
    for (int i = 0; i < ovrix::bench::warmUpCalls(); ++i) {
        record.update(engineState, areas);
    }
    {
        const ovrix::bench::AllocationsPerIteration allocations(state);
        for (auto _ : state) {
            ++engineState.id;
            record.update(engineState, areas);
            benchmark::DoNotOptimize(record.targetStates.data());
        }
    }
    state.counters["targets"] = static_cast<double>(record.targetStates.size());
}
BENCHMARK(BM_ImageStateUpdate);

void BM_InstantStateUpdate(benchmark::State& state) {
    keldra::State engineState;
    engineState.id = 1;
    engineState.targets[1]["instant_map"] = trackedTarget("instant_map", 0.0f);
    ovrix::bench::addHorizontalPlanes(engineState, 10, 12);
    InstantState record;
    for (int i = 0; i < ovrix::bench::warmUpCalls(); ++i) {
        record.update(engineState);
    }
    {
        const ovrix::bench::AllocationsPerIteration allocations(state);
        for (auto _ : state) {
            ++engineState.id;
            record.update(engineState);
            benchmark::DoNotOptimize(record.planeStates.data());
        }
    }
    state.counters["planes"] = static_cast<double>(record.planeStates.size());
}
BENCHMARK(BM_InstantStateUpdate);

// One tracked instant map with its planes in dataset 1, two datasets of 4 image targets.
void BM_EnginePluginTick(benchmark::State& state) {
    test::MadeEngineTestModules made;
    test::EnginePluginParameters parameters;
    auto service = std::make_unique<test::RecordingEngineService>(nullptr);
    keldra::State& engineState = service->stepState;
    engineState.id = 1;
    engineState.targets[1]["instant_map"] = trackedTarget("instant_map", 0.0f);
    for (std::int64_t dataset = 2; dataset <= 3; ++dataset) {
        for (int target = 0; target < 4; ++target) {
            const std::string name = "target_" + std::to_string(dataset) + "_" + std::to_string(target);
            engineState.targets[dataset][name] = trackedTarget(name, static_cast<float>(target));
        }
    }
    ovrix::bench::addHorizontalPlanes(engineState, 10, 12);
    PaviskIrPlugin plugin(test::engineTestMakers(made, nullptr), std::move(service));
    plugin.initialize("", parameters.collection);
    plugin.initializeRenderingAPI(ovrix::sdk::RenderingAPI::OpenGLES3);
    EAGLContext::setCurrentContext(std::make_shared<EAGLContext>(kEAGLRenderingAPIOpenGLES3));
    ovrix::universal_sdk::RecognizedTargetsBucketInternal bucket;
    for (int i = 0; i < ovrix::bench::warmUpCalls(); ++i) {
        plugin.prepareUpdate();
        plugin.update(bucket);
    }
    {
        const ovrix::bench::AllocationsPerIteration allocations(state);
        for (auto _ : state) {
            ++engineState.id;
            plugin.prepareUpdate();
            plugin.update(bucket);
            benchmark::DoNotOptimize(made.instant->record.planeStates.data());
        }
    }
    state.counters["image targets"] = static_cast<double>(made.image->record.targetStates.size());
    state.counters["planes"] = static_cast<double>(made.instant->record.planeStates.size());
    EAGLContext::setCurrentContext(nullptr);
}
BENCHMARK(BM_EnginePluginTick);

}  // namespace
