// Refilling a pyramid-level layer each frame: a same-size resize reuses its block.
#include "bench/support/SyntheticImage.h"
#include "engine/foundation/Layer.h"

#include <benchmark/benchmark.h>

namespace {

using ovrix::bench::kFrameHeight;
using ovrix::bench::kFrameWidth;

// Times refilling a full-frame grey layer from a synthetic image by resizing it to its own size,
// then copying a whole layer.
void BM_LayerResizeRefill(benchmark::State& state) {
    const auto frame = ovrix::bench::syntheticImage(kFrameWidth, kFrameHeight);
    // The layer is made at frame size with a null source, and the timed loop then refills it.
    keldra::Layer<unsigned char> level(kFrameWidth, kFrameHeight, nullptr, keldra::FrameColorSpace::Grey);
    for (auto _ : state) {
        level.resize(kFrameWidth, kFrameHeight, frame.data(), 0, keldra::FrameColorSpace::Grey);
        benchmark::DoNotOptimize(level.data);
        // ClobberMemory keeps the compiler from dropping the writes into the layer as unused.
        benchmark::ClobberMemory();
    }
    // Each pixel is one unsigned char, so every iteration processes width times height bytes.
    state.SetBytesProcessed(state.iterations() * kFrameWidth * kFrameHeight);
}
BENCHMARK(BM_LayerResizeRefill);

void BM_LayerCopy(benchmark::State& state) {
    const keldra::Layer<unsigned char> level(kFrameWidth, kFrameHeight, nullptr, keldra::FrameColorSpace::Grey);
    for (auto _ : state) {
        // Each iteration times a copy construction of the whole layer.
        keldra::Layer<unsigned char> copy = level;
        benchmark::DoNotOptimize(copy.data);
    }
}
BENCHMARK(BM_LayerCopy);

}  // namespace
