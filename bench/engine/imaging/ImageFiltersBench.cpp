// The image class's filters, conversions and pyramid at 640x480, and the patch warp of the
// patch trackers.
#include "bench/support/SyntheticImage.h"
#include "engine/foundation/Image.h"
#include "engine/imaging/ImagePyramid.h"
#include "engine/imaging/IntegralImage.h"
#include "engine/imaging/PatchWarp.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using Image8 = keldra::Image<unsigned char>;
using ovrix::bench::kFrameHeight;
using ovrix::bench::kFrameWidth;
// 307,200 source pixels per call, used as the item count for every filter here.
constexpr std::size_t kFilteredPixels = static_cast<std::size_t>(kFrameWidth) * kFrameHeight;

Image8 greyFrame() {
    const std::vector<unsigned char> pixels = ovrix::bench::syntheticImage(kFrameWidth, kFrameHeight);
    return Image8(kFrameWidth, kFrameHeight, pixels.data(), keldra::FrameColorSpace::Grey);
}

void BM_IntegralImageClass(benchmark::State& state) {
    const Image8 frame = greyFrame();
    for (auto _ : state) {
        // The integral image is built inside the loop, so every iteration times the full
        // construction from the same frame.
        keldra::IntegralImage<unsigned int> sums(frame);
        benchmark::DoNotOptimize(sums.data);
    }
    state.SetItemsProcessed(state.iterations() * kFilteredPixels);
}
BENCHMARK(BM_IntegralImageClass);

// Runs `operation` (frame, output) on a grey frame into one reused output.
template <typename Operation>
void runOnGreyFrame(benchmark::State& state, Operation operation) {
    const Image8 frame = greyFrame();
    Image8 out;
    for (auto _ : state) {
        operation(frame, out);
        // Only the output buffer is kept observable; the input frame is never written.
        benchmark::DoNotOptimize(out.data);
    }
    state.SetItemsProcessed(state.iterations() * kFilteredPixels);
}

// Argument: the kernel size.
void BM_Blur(benchmark::State& state) {
    // The kernel size comes from the registered Args, 3 and 9, to show how the cost grows with the
    // kernel.
    const int kernelSize = static_cast<int>(state.range(0));
    runOnGreyFrame(state, [kernelSize](const Image8& frame, Image8& out) { Image8::blur(frame, out, kernelSize); });
}
BENCHMARK(BM_Blur)->Arg(3)->Arg(9);

void BM_RemoveColor(benchmark::State& state) {
    runOnGreyFrame(state, [](const Image8& frame, Image8& out) { Image8::removeColor(frame, out); });
}
BENCHMARK(BM_RemoveColor);

void BM_ScaleHalf(benchmark::State& state) {
    runOnGreyFrame(state, [](const Image8& frame, Image8& out) {
        // The target is 320 × 240, but the items are still counted as the 307,200 source pixels.
        Image8::scaleImage(frame, out, kFrameWidth / 2, kFrameHeight / 2);
    });
}
BENCHMARK(BM_ScaleHalf);

void BM_ConvertRgbToGrey(benchmark::State& state) {
    // A 3-channel image: 921,600 bytes interpreted as RGB.
    const std::vector<unsigned char> pixels = ovrix::bench::syntheticImage(kFrameWidth, kFrameHeight, 3);
    const Image8 frame(kFrameWidth, kFrameHeight, pixels.data(), keldra::FrameColorSpace::RGB);
    Image8 out;
    for (auto _ : state) {
        Image8::convertToGreyscale(frame, out);
        benchmark::DoNotOptimize(out.data);
    }
    // Items are pixels, not bytes, so this rate compares directly with the grey-only filters.
    state.SetItemsProcessed(state.iterations() * kFilteredPixels);
}
BENCHMARK(BM_ConvertRgbToGrey);

void BM_BuildPyramid(benchmark::State& state) {
    Image8 frame = greyFrame();
    keldra::ImagePyramid pyramid;
    for (auto _ : state) {
        // The same pyramid object is rebuilt from the same frame on every iteration.
        pyramid.buildPyramid(frame, 0.5f, 4, false);
        benchmark::DoNotOptimize(pyramid.levels.data());
    }
    // Only the base-level pixels are counted, not the pixels of the smaller levels.
    state.SetItemsProcessed(state.iterations() * kFilteredPixels);
}
BENCHMARK(BM_BuildPyramid);

// Argument: 1 for bilinear sampling.
void BM_WarpPatch(benchmark::State& state) {
    const std::vector<unsigned char> frame = ovrix::bench::syntheticImage(kFrameWidth, kFrameHeight);
    // Starts from all zeros, then sets five entries, giving rows [1.1, 0.05, 0], [0, 0.95, 0] and
    // [0.0001, 0, 1]. The non-zero (2,0) entry makes the warp projective rather than affine.
    keldra::PlanarMatrix homography = TooN::Zeros;
    homography(0, 0) = 1.1f;
    homography(0, 1) = 0.05f;
    homography(1, 1) = 0.95f;
    homography(2, 0) = 0.0001f;
    homography(2, 2) = 1.0f;
    constexpr int size = 16;
    // The 16 × 16 patch and its per-pixel validity mask take 256 bytes each, on the stack.
    unsigned char patch[size * size];
    unsigned char valid[size * size];
    bool incomplete = false;
    for (auto _ : state) {
        // `state.range(0) != 0` turns on bilinear sampling for Arg(1). `ok` and `patch` are both
        // kept observable.
        const bool ok = keldra::ir_warpPatch3D(patch, size, frame.data(), kFrameWidth, kFrameHeight, kFrameWidth,
                                               kFrameHeight, homography, state.range(0) != 0, 300.5f, 200.25f,
                                               valid, incomplete, nullptr);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(patch);
    }
    // Each iteration counts as 256 items, the pixels of one patch.
    state.SetItemsProcessed(state.iterations() * size * size);
}
BENCHMARK(BM_WarpPatch)->Arg(0)->Arg(1);

}  // namespace
