// The choice of a map point's descriptor among its measurements, made by the mappers after
// every added keyframe for each point it observes: lists of 3, 10 and 50 descriptors of 32
// bytes, and 10 of 64 bytes (the argument's second value).
#include "bench/support/AllocationCounter.h"
#include "engine/map/MapPoint.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

std::vector<std::vector<unsigned char>> randomDescriptors(int count, int bytes) {
    std::mt19937 random(static_cast<unsigned>(count * 131 + bytes));
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<std::vector<unsigned char>> descriptors(static_cast<std::size_t>(count));
    for (std::vector<unsigned char>& descriptor : descriptors) {
        for (int i = 0; i < bytes; ++i) {
            descriptor.push_back(static_cast<unsigned char>(byte(random)));
        }
    }
    return descriptors;
}

void BM_UpdateDescriptor(benchmark::State& state) {
    const auto descriptors = randomDescriptors(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    keldra::MapPoint point;
    point.updateDescriptor(descriptors);
    ovrix::bench::AllocationsPerIteration allocations(state);
    for (auto _ : state) {
        point.updateDescriptor(descriptors);
        benchmark::DoNotOptimize(point->descriptor.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_UpdateDescriptor)->Args({3, 32})->Args({10, 32})->Args({50, 32})->Args({10, 64});

}  // namespace
