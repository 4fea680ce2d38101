// Making and dropping a pooled scratch buffer of a 640x480 frame once the pool is warm: the
// per-frame cost the kernels pay for their temporary arrays.
#include "engine/compute/pool/Buffer.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

void BM_WarmBuffer(benchmark::State& state) {
    { cmp::Buffer<unsigned char> warm(640 * 480); }
    for (auto _ : state) {
        cmp::Buffer<unsigned char> buffer(640 * 480);
        benchmark::DoNotOptimize(buffer.data);
    }
}
BENCHMARK(BM_WarmBuffer);
BENCHMARK(BM_WarmBuffer)->Threads(4);

// One buffer per pyramid level, held through shared pointers as the pipelines hold them.
void BM_WarmPyramidBuffers(benchmark::State& state) {
    const unsigned long sizes[] = {640 * 480, 320 * 240, 160 * 120, 80 * 60};
    std::vector<std::shared_ptr<cmp::Buffer<unsigned char>>> levels;
    for (auto _ : state) {
        levels.clear();
        for (unsigned long size : sizes) {
            levels.push_back(std::make_shared<cmp::Buffer<unsigned char>>(size));
        }
        benchmark::DoNotOptimize(levels.data());
    }
}
BENCHMARK(BM_WarmPyramidBuffers);

}  // namespace
