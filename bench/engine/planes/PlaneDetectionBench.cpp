// A whole plane detection run over a seeded 21,000-point room corner (floor, table top, two walls,
// 10 % outliers): the first run, a run that re-finds the planes of the one before, and the point
// preparation alone. Detection runs in the background once per map refresh, not per frame.
#include "bench/support/AllocationCounter.h"
#include "engine/foundation/OXRandGen.h"
#include "engine/planes/PlaneDetectionContext.h"
#include "engine/planes/PointPreparation.h"
#include "engine/planes/Reconstruction.h"
#include "tests/engine/planes/support/PlaneScenes.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// 2 x 2 m surfaces 0.0255 m apart: 21,346 points with the outliers.
const keldra::SerializedMapInfo& roomSnapshot() {
    static const keldra::SerializedMapInfo snapshot =
        recon::test::snapshotOf(recon::test::roomCloud(29, 0.0255f, 0.002f).points);
    return snapshot;
}

void prepareContext(recon::PlaneDetectionContext& ctx) {
    ctx.setGravity({0, 0, -1});
    ctx.setCamera({2.5f, 2.5f, 1.6f}, {-1, -1, -0.5f});
}

void resetDetectionStatics() {
    recon::Reconstruction::_config = keldra::ReconstructionConfiguration(false);
    recon::Reconstruction::_counter = -1;
    recon::Reconstruction::_previousPlanes.clear();
}

void reportRunAllocations(benchmark::State& state, std::int64_t made) {
    state.counters["allocs/iter"] =
        benchmark::Counter(static_cast<double>(made), benchmark::Counter::kAvgIterations);
}

// Argument 0: a fresh context each run; 1: the context of a first run on the same snapshot.
void BM_DetectPlanes(benchmark::State& state) {
    resetDetectionStatics();
    const keldra::SerializedMapInfo& snapshot = roomSnapshot();
    const bool rerun = state.range(0) != 0;
    std::vector<std::int32_t> pointPlanes;
    std::vector<float> weights;
    float spacing = 0.0f;
    std::int64_t made = 0;
    std::int32_t planes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        recon::PlaneDetectionContext ctx;
        prepareContext(ctx);
        resetDetectionStatics();
        OXRandGen::seed(9);
        if (rerun) {
            recon::Reconstruction::detectPlanes(ctx, snapshot, keldra::PlaneTypeAll,
                                                keldra::PlaneDetection::PlanesWithHulls, &pointPlanes, &weights,
                                                &spacing, nullptr);
        }
        state.ResumeTiming();
        const std::int64_t before = ovrix::bench::allocationCount.load();
        planes = recon::Reconstruction::detectPlanes(ctx, snapshot, keldra::PlaneTypeAll,
                                                     keldra::PlaneDetection::PlanesWithHulls, &pointPlanes, &weights,
                                                     &spacing, nullptr);
        made += ovrix::bench::allocationCount.load() - before;
        benchmark::DoNotOptimize(pointPlanes.data());
    }
    reportRunAllocations(state, made);
    state.counters["planes"] = planes;
    state.counters["points"] = static_cast<double>(snapshot.mapPoints.size());
}
BENCHMARK(BM_DetectPlanes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_PreparePlanePoints(benchmark::State& state) {
    resetDetectionStatics();
    const keldra::SerializedMapInfo& snapshot = roomSnapshot();
    std::int64_t made = 0;
    std::size_t points = 0;
    for (auto _ : state) {
        OXRandGen::seed(9);
        const std::int64_t before = ovrix::bench::allocationCount.load();
        recon::PlaneDetectionContextInternal run;
        float spacing = 0.0f;
        benchmark::DoNotOptimize(recon::preparePoints(run, snapshot, &spacing));
        points = run.points.size();
        made += ovrix::bench::allocationCount.load() - before;
    }
    reportRunAllocations(state, made);
    state.counters["working points"] = static_cast<double>(points);
}
BENCHMARK(BM_PreparePlanePoints)->Unit(benchmark::kMillisecond);

}  // namespace
