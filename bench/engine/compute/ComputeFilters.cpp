// Smoothing, gradient and Laplacian kernels on a 640x480 grey frame, beside OpenCV's filters of
// the same kernels (5 x 5 binomial smoothing, the 4-neighbour Laplacian and both Scharr
// gradients into 16-bit planes). OpenCV also fills the border our kernels leave untouched.
#include "bench/support/Comparison.h"
#include "bench/support/SyntheticImage.h"
#include "engine/compute/kernels/Gaussian.h"
#include "engine/compute/kernels/Laplacian.h"
#include "engine/compute/kernels/LaplacianMeanVariance.h"
#include "engine/compute/kernels/Scharr.h"
#include "engine/foundation/WrappedLayer.h"

#include <benchmark/benchmark.h>

#ifdef OVRIX_HAVE_OPENCV
#include "bench/support/OpenCvThreads.h"
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using ovrix::bench::kFrameHeight;
using ovrix::bench::kFrameWidth;
using ovrix::bench::runTimed;
using ovrix::bench::Side;
// One frame's pixel count (640 x 480 = 307200), computed in std::size_t; it sizes every
// destination plane and is the item count per iteration.
constexpr std::size_t kFilterPixels = static_cast<std::size_t>(kFrameWidth) * kFrameHeight;

void BM_Gaussian(benchmark::State& state) {
    auto src = ovrix::bench::syntheticImage(kFrameWidth, kFrameHeight);
    // The destination is allocated once, outside the timed lambda, so each iteration times only
    // the kernel's pass and not an allocation.
    std::vector<unsigned char> dst(kFilterPixels);
    runTimed(state, "gaussian", Side::Ours, [&] {
        cmp::gaussian_reference(src.data(), dst.data(), kFrameWidth, kFrameHeight);
        // Nothing reads dst afterwards, so DoNotOptimize on its pointer plus ClobberMemory stop
        // the compiler from dropping the kernel's stores.
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    });
    // Items are source pixels, so the reported rate is pixels per second: iterations times 307200.
    state.SetItemsProcessed(state.iterations() * kFilterPixels);
}

void BM_Laplacian(benchmark::State& state) {
    auto src = ovrix::bench::syntheticImage(kFrameWidth, kFrameHeight);
    // Signed 16-bit output: with 4-neighbour weights an 8-bit input gives values from -1020 to
    // 1020, outside unsigned char.
    std::vector<short> dst(kFilterPixels);
    runTimed(state, "laplacian", Side::Ours, [&] {
        cmp::laplacian(src.data(), dst.data(), kFrameWidth, kFrameHeight);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    });
    state.SetItemsProcessed(state.iterations() * kFilterPixels);
}

void BM_Scharr(benchmark::State& state) {
    auto src = ovrix::bench::syntheticImage(kFrameWidth, kFrameHeight);
    // One plane per direction; the single scharr call writes both, so both are guarded below.
    std::vector<short> dx(kFilterPixels), dy(kFilterPixels);
    runTimed(state, "scharr", Side::Ours, [&] {
        cmp::scharr(src.data(), dx.data(), dy.data(), kFrameWidth, kFrameHeight);
        benchmark::DoNotOptimize(dx.data());
        benchmark::DoNotOptimize(dy.data());
        benchmark::ClobberMemory();
    });
    state.SetItemsProcessed(state.iterations() * kFilterPixels);
}

#ifdef OVRIX_HAVE_OPENCV

template <typename Filter>
void runOpenCvFilter(benchmark::State& state, const char* label, Filter filter) {
    // Keeps OpenCV on one thread while this benchmark runs, so its times compare with our
    // single-threaded kernels.
    const ovrix::bench::OpenCvThreads oneThread(1);
    auto pixels = ovrix::bench::syntheticImage(kFrameWidth, kFrameHeight);
    // The Mat wraps pixels without copying them, so pixels must outlive src; both are locals of
    // this function.
    const cv::Mat src(kFrameHeight, kFrameWidth, CV_8UC1, pixels.data());
    // Outputs are reused across iterations: after the first call OpenCV finds them already at the
    // right size and type. Only Scharr writes the second; the other filters ignore it.
    cv::Mat first;
    cv::Mat second;
    runTimed(state, label, Side::OpenCv, [&] {
        filter(src, first, second);
        benchmark::DoNotOptimize(first.data);
        benchmark::ClobberMemory();
    });
    state.SetItemsProcessed(state.iterations() * kFilterPixels);
}

void BM_OpenCv_Gaussian(benchmark::State& state) {
    // A 5-tap kernel with sigma 0 is OpenCV's fixed (1 4 6 4 1) / 16.
    runOpenCvFilter(state, "gaussian", [](const cv::Mat& src, cv::Mat& dst, cv::Mat&) {
        cv::GaussianBlur(src, dst, cv::Size(5, 5), 0, 0, cv::BORDER_REPLICATE);
    });
}

void BM_OpenCv_Laplacian(benchmark::State& state) {
    runOpenCvFilter(state, "laplacian", [](const cv::Mat& src, cv::Mat& dst, cv::Mat&) {
        // Aperture size 1 selects the 3 x 3 kernel with centre -4 and four neighbours 1, the same
        // 4-neighbour Laplacian as ours; scale 1 and delta 0 leave the sums unscaled.
        cv::Laplacian(src, dst, CV_16S, 1, 1, 0, cv::BORDER_REPLICATE);
    });
}

void BM_OpenCv_Scharr(benchmark::State& state) {
    runOpenCvFilter(state, "scharr", [](const cv::Mat& src, cv::Mat& dx, cv::Mat& dy) {
        // OpenCV's Scharr gives one derivative per call, so x (dx 1, dy 0) and y (dx 0, dy 1) take
        // two calls where ours takes one.
        cv::Scharr(src, dx, CV_16S, 1, 0, 1, 0, cv::BORDER_REPLICATE);
        cv::Scharr(src, dy, CV_16S, 0, 1, 1, 0, cv::BORDER_REPLICATE);
    });
}

// Each of our kernels is registered next to its OpenCV counterpart, so results are listed in
// pairs.
BENCHMARK(BM_Gaussian);
BENCHMARK(BM_OpenCv_Gaussian);
BENCHMARK(BM_Laplacian);
BENCHMARK(BM_OpenCv_Laplacian);
BENCHMARK(BM_Scharr);
BENCHMARK(BM_OpenCv_Scharr);

#else

BENCHMARK(BM_Gaussian);
BENCHMARK(BM_Laplacian);
BENCHMARK(BM_Scharr);
// Without OpenCV a single entry under one name is registered in place of all three OpenCV filters.
BENCHMARK(ovrix::bench::skipOpenCv)->Name("BM_OpenCv_Filters");

#endif

void BM_LaplacianMeanVariance(benchmark::State& state) {
    auto src = ovrix::bench::syntheticImage(kFrameWidth, kFrameHeight);
    // A caller-provided plane the kernel fills with the intermediate Laplacian before reducing it
    // to the two statistics.
    std::vector<short> lap(kFilterPixels);
    float mean = 0.0f;
    float variance = 0.0f;
    runTimed(state, "laplacian statistics", Side::Ours, [&] {
        cmp::laplacian_mean_variance(src.data(), lap.data(), kFrameWidth, kFrameHeight, mean, variance);
        // The results are two scalars written by reference; guarding them is enough to keep the
        // call.
        benchmark::DoNotOptimize(mean);
        benchmark::DoNotOptimize(variance);
    });
    state.SetItemsProcessed(state.iterations() * kFilterPixels);
}
BENCHMARK(BM_LaplacianMeanVariance);

// The engine's entry point without a Laplacian layer: a pooled scratch block per call.
void BM_LaplacianMeanVarianceScratch(benchmark::State& state) {
    auto pixels = ovrix::bench::syntheticImage(kFrameWidth, kFrameHeight);
    const keldra::WrappedLayer<unsigned char> input(kFrameWidth, kFrameHeight, pixels.data(),
                                                    keldra::FrameColorSpace::Grey);
    float mean = 0.0f;
    float variance = 0.0f;
    runTimed(state, "laplacian statistics, scratch", Side::Ours, [&] {
        // Comparing this time with BM_LaplacianMeanVariance's shows what taking the scratch block
        // on each call costs.
        cmp::laplacian_mean_variance_CPU(input, nullptr, mean, variance);
        benchmark::DoNotOptimize(mean);
        benchmark::DoNotOptimize(variance);
    });
    state.SetItemsProcessed(state.iterations() * kFilterPixels);
}
BENCHMARK(BM_LaplacianMeanVarianceScratch);

}  // namespace
