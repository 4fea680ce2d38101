// An image tracker's per-tick work on its targets beyond the engine's state record: turning the
// record's target states into image targets, and the distances, rotations and translations
// between its tracked targets (every pair, each target with all three change handlers set).
// The poses alternate between two placements each tick, far enough apart that every pair is
// reported every tick (the most work a tick can do); once every pair has its entry a tick
// should allocate nothing. Reports time and heap allocations per tick as "allocs/iter".
// OpenCV has no counterpart.
#include "bench/support/AllocationCounter.h"
#include "bench/support/SmokeRun.h"
#include "common/math/Matrix4.h"
#include "sdk/tracking/state/ImageTargetState.h"
#include "sdk/tracking/targets/ImageTargetInternal.h"
#include "sdk/tracking/targets/ImageTargetRelations.h"
#include "tests/sdk/tracking/FakeTargets.h"

#include <benchmark/benchmark.h>

#include <list>
#include <string>
#include <vector>

namespace {

using ovrix::sdk::test::FakeImageTracker;
using ovrix::sdk::CameraPosition;
using ovrix::sdk::CameraRenderingParameters;
using ovrix::sdk::ImageTarget;
using ovrix::sdk::Matrix4;
using ovrix::universal_sdk::ImageTargetInternal;
using ovrix::universal_sdk::ImageTargetRelations;
using ovrix::universal_sdk::ImageTargetState;

// Every other tick each target turns and moves by an amount of its own, so every pair's
// distance, rotation and translation change past the thresholds.
Matrix4 placement(int index, int tick) {
    const float step = (tick % 2 == 0) ? 0.0f : static_cast<float>(index);
    return Matrix4()
        .rotateY(10.0f * static_cast<float>(index) + 5.0f * step)
        .translate(0.3f * static_cast<float>(index) + 0.5f * step, 0.1f, -2.0f);
}

std::vector<ImageTargetState> targetStates(int count) {
    std::vector<ImageTargetState> states(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        ImageTargetState& state = states[static_cast<std::size_t>(i)];
        state.modelMatrix = placement(i, 0);
        state.name = "target_" + std::to_string(i);
        state.datasetId = 1;
        state.uniqueId = i;
        state.targetSize = {640, 480};
        state.physicalTargetHeight = ovrix::sdk::Unit<int>::Millimeter(150);
    }
    return states;
}

void BM_ImageTargetRelationsTick(benchmark::State& state) {
    const FakeImageTracker tracker;
    const CameraRenderingParameters parameters(90.0f, CameraPosition::Back);
    std::list<ImageTargetInternal> tracked;
    long reports = 0;
    for (const ImageTargetState& record : targetStates(static_cast<int>(state.range(0)))) {
        tracked.emplace_back(tracker, record, parameters);
        ImageTargetInternal& target = tracked.back();
        target.setDistanceToTargetChangedHandler([&reports](int, ImageTarget&, ImageTarget&) { ++reports; });
        target.setRotationToTargetChangedHandler([&reports](std::array<float, 3>, ImageTarget&, ImageTarget&) { ++reports; });
        target.setTranslationToTargetChangedHandler(
            [&reports](std::array<float, 3>, ImageTarget&, ImageTarget&) { ++reports; });
    }
    ImageTargetRelations relations;
    int tick = 0;
    auto runTick = [&] {
        int index = 0;
        for (ImageTargetInternal& target : tracked) {
            target.modelMatrix = placement(index++, tick);
        }
        ++tick;
        relations.calculateDistancesBetweenTargets(tracked, 10);
        relations.calculateRotationBetweenTargets(tracked, 1.0f);
        relations.calculateTranslationBetweenTargets(tracked, 0.01f);
    };
    for (int i = 0; i < 2 * ovrix::bench::warmUpCalls(); ++i) {
        runTick();
    }
    reports = 0;
    {
        const ovrix::bench::AllocationsPerIteration allocations(state);
        for (auto _ : state) {
            runTick();
        }
    }
    state.counters["reports/tick"] =
        static_cast<double>(reports) / static_cast<double>(state.iterations() > 0 ? state.iterations() : 1);
}
BENCHMARK(BM_ImageTargetRelationsTick)->Arg(2)->Arg(5)->Arg(10);

void BM_ImageTargetsFromStates(benchmark::State& state) {
    const FakeImageTracker tracker;
    const CameraRenderingParameters parameters(90.0f, CameraPosition::Back);
    const std::vector<ImageTargetState> states = targetStates(10);
    {
        const ovrix::bench::AllocationsPerIteration allocations(state);
        for (auto _ : state) {
            std::list<ImageTargetInternal> targets;
            for (const ImageTargetState& record : states) {
                targets.emplace_back(tracker, record, parameters);
            }
            benchmark::DoNotOptimize(targets.back().getTargetScale());
        }
    }
}
BENCHMARK(BM_ImageTargetsFromStates);

}  // namespace
