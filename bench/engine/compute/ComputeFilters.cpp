// Smoothing, gradient and Laplacian kernels on a 640x480 grey frame.
#include "bench/support/SyntheticImage.h"
#include "engine/compute/kernels/Gaussian.h"
#include "engine/compute/kernels/Laplacian.h"
#include "engine/compute/kernels/LaplacianMeanVariance.h"
#include "engine/compute/kernels/Scharr.h"
#include "engine/foundation/WrappedLayer.h"

#include <benchmark/benchmark.h>

namespace {

using ovrix::bench::kFrameHeight;
using ovrix::bench::kFrameWidth;
constexpr std::size_t kPixels = static_cast<std::size_t>(kFrameWidth) * kFrameHeight;

void BM_Gaussian(benchmark::State& state) {
    auto src = ovrix::bench::syntheticImage(kFrameWidth, kFrameHeight);
    std::vector<unsigned char> dst(kPixels);
    for (auto _ : state) {
        cmp::gaussian_reference(src.data(), dst.data(), kFrameWidth, kFrameHeight);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_Gaussian);

void BM_Laplacian(benchmark::State& state) {
    auto src = ovrix::bench::syntheticImage(kFrameWidth, kFrameHeight);
    std::vector<short> dst(kPixels);
    for (auto _ : state) {
        cmp::laplacian(src.data(), dst.data(), kFrameWidth, kFrameHeight);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_Laplacian);

void BM_Scharr(benchmark::State& state) {
    auto src = ovrix::bench::syntheticImage(kFrameWidth, kFrameHeight);
    std::vector<short> dx(kPixels), dy(kPixels);
    for (auto _ : state) {
        cmp::scharr(src.data(), dx.data(), dy.data(), kFrameWidth, kFrameHeight);
        benchmark::DoNotOptimize(dx.data());
        benchmark::DoNotOptimize(dy.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_Scharr);

void BM_LaplacianMeanVariance(benchmark::State& state) {
    auto src = ovrix::bench::syntheticImage(kFrameWidth, kFrameHeight);
    std::vector<short> lap(kPixels);
    float mean = 0.0f;
    float variance = 0.0f;
    for (auto _ : state) {
        cmp::laplacian_mean_variance(src.data(), lap.data(), kFrameWidth, kFrameHeight, mean, variance);
        benchmark::DoNotOptimize(mean);
        benchmark::DoNotOptimize(variance);
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_LaplacianMeanVariance);

// The engine's entry point without a Laplacian layer: a pooled scratch block per call.
void BM_LaplacianMeanVarianceScratch(benchmark::State& state) {
    auto pixels = ovrix::bench::syntheticImage(kFrameWidth, kFrameHeight);
    const keldra::WrappedLayer<unsigned char> input(kFrameWidth, kFrameHeight, pixels.data(),
                                                    keldra::FrameColorSpace::Grey);
    float mean = 0.0f;
    float variance = 0.0f;
    for (auto _ : state) {
        cmp::laplacian_mean_variance_CPU(input, nullptr, mean, variance);
        benchmark::DoNotOptimize(mean);
        benchmark::DoNotOptimize(variance);
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_LaplacianMeanVarianceScratch);

}  // namespace
