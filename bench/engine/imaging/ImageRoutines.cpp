// The raw-buffer image routines of the engine foundation on a 640x480 frame.
#include "bench/support/SyntheticImage.h"
#include "engine/imaging/ImageRoutines.h"

#include <benchmark/benchmark.h>

namespace {

using ovrix::bench::kFrameHeight;
using ovrix::bench::kFrameWidth;
constexpr int kPixels = kFrameWidth * kFrameHeight;

void BM_RgbaToGrey(benchmark::State& state) {
    auto rgba = ovrix::bench::syntheticImage(kFrameWidth, kFrameHeight, 4);
    std::vector<unsigned char> grey(kPixels);
    for (auto _ : state) {
        keldra::ir_rgba2grayscale(grey.data(), rgba.data(), kPixels);
        benchmark::DoNotOptimize(grey.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_RgbaToGrey);

void BM_RgbToGrey(benchmark::State& state) {
    auto rgb = ovrix::bench::syntheticImage(kFrameWidth, kFrameHeight, 3);
    std::vector<unsigned char> grey(kPixels);
    for (auto _ : state) {
        keldra::ir_rgb2grayscale(grey.data(), rgb.data(), kPixels);
        benchmark::DoNotOptimize(grey.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_RgbToGrey);

void BM_GreyToRgb(benchmark::State& state) {
    auto grey = ovrix::bench::syntheticImage(kFrameWidth, kFrameHeight);
    std::vector<unsigned char> rgb(3 * kPixels);
    for (auto _ : state) {
        keldra::ir_grayscale2rgb(rgb.data(), grey.data(), kPixels);
        benchmark::DoNotOptimize(rgb.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_GreyToRgb);

void BM_Subsample2x(benchmark::State& state) {
    auto grey = ovrix::bench::syntheticImage(kFrameWidth, kFrameHeight);
    std::vector<unsigned char> out(kPixels / 4);
    for (auto _ : state) {
        keldra::ir_subsample2x(out.data(), grey.data(), kFrameWidth, kPixels);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_Subsample2x);

void BM_Subsample3x(benchmark::State& state) {
    auto grey = ovrix::bench::syntheticImage(kFrameWidth, kFrameHeight);
    std::vector<unsigned char> out(kPixels / 9);
    for (auto _ : state) {
        keldra::ir_subsample3x(out.data(), grey.data(), kFrameWidth, kPixels);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_Subsample3x);

void BM_IntegralImage(benchmark::State& state) {
    auto grey = ovrix::bench::syntheticImage(kFrameWidth, kFrameHeight);
    std::vector<unsigned int> integral(static_cast<std::size_t>(kFrameWidth + 1) * (kFrameHeight + 1));
    for (auto _ : state) {
        keldra::ir_integrateImageOCV(integral.data(), grey.data(), kFrameWidth + 1,
                                     static_cast<unsigned int>(integral.size()));
        benchmark::DoNotOptimize(integral.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_IntegralImage);

}  // namespace
