// The tracking modules' share of the update tick: each copies what its tracker needs out of the
// engine's per-frame state before the state goes. Image tracking with 3 datasets of 4 targets
// (short names, every target with an area), instant tracking with one tracked map and 10 planes
// of 12 hull points. The records are refilled in place, so a warm frame should allocate
// nothing. Reports time and heap allocations per frame as "allocs/iter". OpenCV has no
// counterpart.
#include "bench/support/AllocationCounter.h"
#include "bench/support/SmokeRun.h"
#include "common/math/Matrix4.h"
#include "engine/image_tracking/State.h"
#include "sdk/tracking/state/ImageState.h"
#include "sdk/tracking/state/InstantState.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using ovrix::sdk::Matrix4;
using ovrix::universal_sdk::ImageState;
using ovrix::universal_sdk::InstantState;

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
    for (std::int32_t id = 0; id < 10; ++id) {
        keldra::Plane plane;
        plane.id = id;
        plane.type = 1;
        plane.xAxis = {1.0f, 0.0f, 0.0f};
        plane.yAxis = {0.0f, 0.0f, 1.0f};
        plane.normal = {0.0f, -1.0f, 0.0f};
        plane.center = {0.1f * static_cast<float>(id), -1.0f, 0.5f};
        for (int point = 0; point < 12; ++point) {
            plane.hull2d.push_back({static_cast<float>(point), static_cast<float>(point % 3)});
        }
        engineState.planes.push_back(plane);
    }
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

}  // namespace
