// One forward pass of a MobileNet-style network (a 3 x 3 stride-2 convolution, thirteen
// depthwise-separable blocks, the spatial mean and a 1000-way fully connected layer; width
// multiplier 0.33, 66 M multiply-adds at 224 x 224) through the XNNPACK runner on 1 and 4
// threads, with its time and heap allocations per pass. The network is written by the tests'
// model writer with seeded weights.
#include "bench/support/AllocationCounter.h"
#include "engine/inference/TfliteModel.h"
#include "engine/inference/XnnpackRunner.h"
#include "tests/engine/inference/support/TfliteModelWriter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

void BM_MobileNetPass(benchmark::State& state) {
    double multiplyAdds = 0.0;
    const std::vector<unsigned char> bytes = keldra::test::mobileNetModel(224, 224, 0.33, &multiplyAdds);
    const auto runner = keldra::XnnpackRunner::create(keldra::TfliteModel::fromBuffer(keldra::test::shareBytes(bytes)),
                                                      static_cast<int>(state.range(0)));
    if (!runner) {
        state.SkipWithError("the runner refused the network");
        return;
    }
    const std::vector<float> image = keldra::test::seededValues(runner->inputs()[0].elementCount(), 99, 1.0f);
    std::copy(image.begin(), image.end(), runner->inputData(0));
    for (int i = 0; i < 3; ++i) {
        runner->invoke();
    }
    {
        ovrix::bench::AllocationsPerIteration allocations(state);
        for (auto _ : state) {
            benchmark::DoNotOptimize(runner->invoke());
            benchmark::ClobberMemory();
        }
    }
    state.counters["MMAC"] = multiplyAdds / 1e6;
    state.counters["GMAC/s"] = benchmark::Counter(multiplyAdds / 1e9, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_MobileNetPass)->ArgName("threads")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
