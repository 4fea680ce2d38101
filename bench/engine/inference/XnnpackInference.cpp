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

using keldra::test::TfliteModelWriter;
using tflite::ActivationFunctionType;
using tflite::BuiltinOperator;
using tflite::Padding;

struct Network {
    std::vector<unsigned char> bytes;
    double multiplyAdds = 0.0;
};

Network mobileNet(int resolution, double widthMultiplier) {
    Network net;
    TfliteModelWriter w;
    unsigned seed = 1;
    const auto channels = [&](int full) { return std::max(8, static_cast<int>(full * widthMultiplier + 4) / 8 * 8); };
    const auto constant = [&](std::vector<std::int32_t> shape) {
        std::size_t count = 1;
        for (std::int32_t d : shape) {
            count *= static_cast<std::size_t>(d);
        }
        return w.constant(shape, keldra::test::seededValues(count, seed++, 0.1f));
    };
    int size = (resolution + 1) / 2;
    int depth = channels(32);
    int x = w.input({1, resolution, resolution, 3});
    int next = w.tensor({1, size, size, depth});
    w.op(BuiltinOperator::CONV_2D, {x, constant({depth, 3, 3, 3}), constant({depth})}, {next},
         keldra::test::conv2dOptions(Padding::SAME, 2, 2, ActivationFunctionType::RELU6));
    net.multiplyAdds += double(size) * size * 27 * depth;
    x = next;
    const std::vector<std::pair<int, int>> blocks{{1, 64},  {2, 128}, {1, 128}, {2, 256}, {1, 256},  {2, 512}, {1, 512},
                                                  {1, 512}, {1, 512}, {1, 512}, {1, 512}, {2, 1024}, {1, 1024}};
    for (const auto& [stride, full] : blocks) {
        size = (size + stride - 1) / stride;
        next = w.tensor({1, size, size, depth});
        w.op(BuiltinOperator::DEPTHWISE_CONV_2D, {x, constant({1, 3, 3, depth}), constant({depth})}, {next},
             keldra::test::depthwiseOptions(Padding::SAME, stride, stride, 1, ActivationFunctionType::RELU6));
        net.multiplyAdds += double(size) * size * 9 * depth;
        x = next;
        const int out = channels(full);
        next = w.tensor({1, size, size, out});
        w.op(BuiltinOperator::CONV_2D, {x, constant({out, 1, 1, depth}), constant({out})}, {next},
             keldra::test::conv2dOptions(Padding::SAME, 1, 1, ActivationFunctionType::RELU6));
        net.multiplyAdds += double(size) * size * depth * out;
        x = next;
        depth = out;
    }
    next = w.tensor({1, depth});
    w.op(BuiltinOperator::MEAN, {x, w.integers({2}, {1, 2})}, {next}, keldra::test::reducerOptions(false));
    x = next;
    next = w.tensor({1, 1000});
    w.op(BuiltinOperator::FULLY_CONNECTED, {x, constant({1000, depth}), constant({1000})}, {next},
         keldra::test::fullyConnectedOptions(ActivationFunctionType::NONE, false));
    net.multiplyAdds += 1000.0 * depth;
    w.outputs = {next};
    net.bytes = w.finish();
    return net;
}

void BM_MobileNetPass(benchmark::State& state) {
    const Network net = mobileNet(224, 0.33);
    const auto runner = keldra::XnnpackRunner::create(
        keldra::TfliteModel::fromBuffer(keldra::test::shareBytes(net.bytes)), static_cast<int>(state.range(0)));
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
    state.counters["MMAC"] = net.multiplyAdds / 1e6;
    state.counters["GMAC/s"] =
        benchmark::Counter(net.multiplyAdds / 1e9, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_MobileNetPass)->ArgName("threads")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
