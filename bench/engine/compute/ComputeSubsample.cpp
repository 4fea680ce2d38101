// Fixed-ratio downscaling kernels and the keyframe pyramid on a 640x480 grey frame.
#include "bench/support/Comparison.h"
#include "bench/support/SyntheticImage.h"
#include "engine/compute/kernels/PreparePyramid.h"
#include "engine/compute/kernels/Subsample.h"
#include "engine/foundation/WrappedLayer.h"
#include "engine/foundation/Level.h"

#include <benchmark/benchmark.h>

namespace {

using ovrix::bench::kFrameHeight;
using ovrix::bench::kFrameWidth;
using Kernel = void (*)(unsigned char*, unsigned char*, int, int);

void runKernel(benchmark::State& state, Kernel kernel) {
    auto src = ovrix::bench::syntheticImage(kFrameWidth, kFrameHeight);
    // Large enough for every ratio (at most 3/4 in each direction).
    std::vector<unsigned char> dst(static_cast<std::size_t>(kFrameWidth) * kFrameHeight);
    for (auto _ : state) {
        kernel(src.data(), dst.data(), kFrameWidth, kFrameHeight);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFrameWidth * kFrameHeight);
}

void BM_Subsample_1_2(benchmark::State& state) { runKernel(state, cmp::subsample_1_2); }
void BM_Subsample_1_4(benchmark::State& state) { runKernel(state, cmp::subsample_1_4); }
void BM_Subsample_2_3(benchmark::State& state) { runKernel(state, cmp::subsample_2_3); }
void BM_Subsample_3_4(benchmark::State& state) { runKernel(state, cmp::subsample_3_4); }
void BM_Subsample_3_8(benchmark::State& state) { runKernel(state, cmp::subsample_3_8); }
BENCHMARK(BM_Subsample_1_2);
BENCHMARK(BM_Subsample_1_4);
BENCHMARK(BM_Subsample_2_3);
BENCHMARK(BM_Subsample_3_4);
BENCHMARK(BM_Subsample_3_8);

// Four levels with the given codes on levels 1 to 3, the level images kept from frame to frame
// as a keyframe's are, and the pool warm after the first frame.
void BM_PreparePyramid(benchmark::State& state) {
    auto pixels = ovrix::bench::syntheticImage(kFrameWidth, kFrameHeight);
    keldra::WrappedLayer<unsigned char> base(kFrameWidth, kFrameHeight, pixels.data(), keldra::FrameColorSpace::Grey);
    std::vector<keldra::Level> levels(4);
    for (std::size_t k = 1; k < levels.size(); ++k) {
        levels[k].subSampling = static_cast<keldra::SubSampling>(k % 2 ? state.range(0) : state.range(1));
    }
    ovrix::bench::runTimed(state, "pyramid", ovrix::bench::Side::Ours, [&] {
        auto buffers = cmp::preparePyramid(base, levels);
        benchmark::DoNotOptimize(buffers[0]->data);
    });
    state.SetItemsProcessed(state.iterations() * kFrameWidth * kFrameHeight);
}
BENCHMARK(BM_PreparePyramid)->Args({1, 1})->Args({2, 1});

}  // namespace
