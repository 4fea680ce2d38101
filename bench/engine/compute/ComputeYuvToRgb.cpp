// YUV 4:2:0 to RGB conversion of a 640x480 camera frame, both chroma layouts.
#include "bench/support/SyntheticImage.h"
#include "engine/compute/kernels/YuvToRgb.h"

#include <benchmark/benchmark.h>

namespace {

using ovrix::bench::kFrameHeight;
using ovrix::bench::kFrameWidth;
constexpr std::size_t kPixels = static_cast<std::size_t>(kFrameWidth) * kFrameHeight;

void BM_YuvNv21ToRgb(benchmark::State& state) {
    auto luma = ovrix::bench::syntheticImage(kFrameWidth, kFrameHeight);
    auto chroma = ovrix::bench::syntheticImage(kFrameWidth, kFrameHeight / 2, 1, 11);
    std::vector<unsigned char> rgb(3 * kPixels);
    for (auto _ : state) {
        cmp::yuv_nv21_to_rgb(rgb.data(), luma.data(), chroma.data(), kFrameWidth, kFrameHeight);
        benchmark::DoNotOptimize(rgb.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_YuvNv21ToRgb);

void BM_Yuv420ToRgb(benchmark::State& state) {
    auto luma = ovrix::bench::syntheticImage(kFrameWidth, kFrameHeight);
    auto cb = ovrix::bench::syntheticImage(kFrameWidth, kFrameHeight / 2, 1, 11);
    auto cr = ovrix::bench::syntheticImage(kFrameWidth, kFrameHeight / 2, 1, 13);
    std::vector<unsigned char> rgb(3 * kPixels);
    for (auto _ : state) {
        cmp::yuv_420_to_rgb(rgb.data(), luma.data(), cb.data(), cr.data(), kFrameWidth, kFrameHeight);
        benchmark::DoNotOptimize(rgb.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_Yuv420ToRgb);

}  // namespace
