// Fixed-ratio downscaling kernels on a 640x480 grey frame.
#include "bench/SyntheticImage.h"
#include "engine/compute/Subsample.h"

#include <benchmark/benchmark.h>

namespace {

using ovrix::bench::kFrameHeight;
using ovrix::bench::kFrameWidth;
using Kernel = void (*)(unsigned char*, unsigned char*, int, int);

// Runs one kernel repeatedly over the same synthetic frame. The arguments are source, destination,
// and the source's width and height.
void runKernel(benchmark::State& state, Kernel kernel) {
    auto src = ovrix::bench::syntheticImage(kFrameWidth, kFrameHeight);
    // Large enough for every ratio (at most 3/4 in each direction).
    std::vector<unsigned char> dst(static_cast<std::size_t>(kFrameWidth) * kFrameHeight);
    for (auto _ : state) {
        kernel(src.data(), dst.data(), kFrameWidth, kFrameHeight);
        // DoNotOptimize and ClobberMemory make the writes to dst count as used, so the compiler
        // cannot drop the kernel call.
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    // Items are source pixels, 640 x 480 = 307200 per iteration, so every ratio is measured
    // against the same input size.
    state.SetItemsProcessed(state.iterations() * kFrameWidth * kFrameHeight);
}

void BM_Subsample_1_2(benchmark::State& state) { runKernel(state, cmp::subsample_1_2); }
void BM_Subsample_1_4(benchmark::State& state) { runKernel(state, cmp::subsample_1_4); }
void BM_Subsample_2_3(benchmark::State& state) { runKernel(state, cmp::subsample_2_3); }
void BM_Subsample_3_4(benchmark::State& state) { runKernel(state, cmp::subsample_3_4); }
void BM_Subsample_3_8(benchmark::State& state) { runKernel(state, cmp::subsample_3_8); }
// Each ratio is registered as its own benchmark.
BENCHMARK(BM_Subsample_1_2);
BENCHMARK(BM_Subsample_1_4);
BENCHMARK(BM_Subsample_2_3);
BENCHMARK(BM_Subsample_3_4);
BENCHMARK(BM_Subsample_3_8);

}  // namespace
