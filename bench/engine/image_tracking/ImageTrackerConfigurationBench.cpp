// Building image tracker configuration records: the patch tracker builds its normal and its
// low-power record every frame while it adapts its point counts to the load. The argument is
// the cylinder flag.
#include "bench/support/AllocationCounter.h"
#include "engine/image_tracking/ImageTrackerConfiguration.h"

#include <benchmark/benchmark.h>

namespace {

void BM_BuildNormalAndLowPowerRecords(benchmark::State& state) {
    const bool cylinder = state.range(0) != 0;
    for (int i = 0; i < 3; ++i) {
        benchmark::DoNotOptimize(keldra::ImageTrackerConfiguration(false, cylinder));
    }
    ovrix::bench::AllocationsPerIteration allocations(state);
    for (auto _ : state) {
        const keldra::ImageTrackerConfiguration normal(false, cylinder);
        const keldra::ImageTrackerConfiguration lowPower(true, cylinder);
        benchmark::DoNotOptimize(normal.FINEPOINTS);
        benchmark::DoNotOptimize(lowPower.FINEPOINTS);
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_BuildNormalAndLowPowerRecords)->Arg(0)->Arg(1);

}  // namespace
