// A network of the object tracker's edge visibility's size, dense 7 -> 64 -> 64 -> 400 (ReLU,
// ReLU, identity) with seeded weights, per frame: `forward` (a warm pass allocates nothing) and
// `predict` (which adds the copy of the result, one allocation); and once per object target,
// reading the network from its stored bytes.
#include "bench/support/AllocationCounter.h"
#include "engine/nn/Network.h"
#include "engine/serialization/BinaryInputStream.h"
#include "engine/serialization/BinaryOutputStream.h"
#include "tests/engine/nn/support/StoredNetworks.h"

#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

namespace {

using MiniDNN::Matrix;

Matrix poseFeatures() {
    Matrix x(7, 1);
    x << 0.1f, -0.4f, 1.2f, 0.05f, 0.3f, -0.2f, 0.7f;
    return x;
}

void BM_NetworkForward(benchmark::State& state) {
    MiniDNN::Network network;
    MiniDNN::test::buildVisibilitySized(network);
    const Matrix x = poseFeatures();
    network.forward(x);
    ovrix::bench::AllocationsPerIteration allocations(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(network.forward(x).data());
    }
}
BENCHMARK(BM_NetworkForward)->Unit(benchmark::kMicrosecond);

void BM_NetworkPredict(benchmark::State& state) {
    MiniDNN::Network network;
    MiniDNN::test::buildVisibilitySized(network);
    const Matrix x = poseFeatures();
    network.forward(x);
    ovrix::bench::AllocationsPerIteration allocations(state);
    for (auto _ : state) {
        const Matrix result = network.predict<MiniDNN::Identity>(x);
        benchmark::DoNotOptimize(result.data());
    }
}
BENCHMARK(BM_NetworkPredict)->Unit(benchmark::kMicrosecond);

void BM_NetworkReadFromBytes(benchmark::State& state) {
    MiniDNN::Network written;
    MiniDNN::test::buildVisibilitySized(written);
    std::ostringstream out;
    BinaryOutputStream writer(out);
    writer << written;
    const std::string bytes = out.str();
    ovrix::bench::AllocationsPerIteration allocations(state);
    for (auto _ : state) {
        MiniDNN::Network network;
        BinaryInputStream stream(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        stream >> network;
        if (!stream.good() || network.num_layers() != 3) {
            state.SkipWithError("the stored network was not read back");
            break;
        }
    }
    state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_NetworkReadFromBytes)->Unit(benchmark::kMicrosecond);

}  // namespace
