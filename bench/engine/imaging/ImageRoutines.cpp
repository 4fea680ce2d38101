// The raw-buffer image routines of the engine foundation on a 640x480 frame, beside OpenCV's
// conversions and halving of the same images.
#include "bench/support/Comparison.h"
#include "bench/support/SyntheticImage.h"
#include "engine/imaging/ImageRoutines.h"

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
// 307,200 pixels, which is also the count passed to the routines.
constexpr int kPixels = kFrameWidth * kFrameHeight;

void BM_RgbaToGrey(benchmark::State& state) {
    // Four channels make 1,228,800 bytes of input.
    auto rgba = ovrix::bench::syntheticImage(kFrameWidth, kFrameHeight, 4);
    std::vector<unsigned char> grey(kPixels);
    // The label matches the one given to the OpenCV version of the same operation, and
    // `Side::Ours` marks this run as the engine's side.
    runTimed(state, "rgba to grey", Side::Ours, [&] {
        // Arguments are the destination first, then the source, then the pixel count.
        keldra::ir_rgba2grayscale(grey.data(), rgba.data(), kPixels);
        benchmark::DoNotOptimize(grey.data());
        benchmark::ClobberMemory();
    });
    state.SetItemsProcessed(state.iterations() * kPixels);
}

void BM_RgbToGrey(benchmark::State& state) {
    auto rgb = ovrix::bench::syntheticImage(kFrameWidth, kFrameHeight, 3);
    std::vector<unsigned char> grey(kPixels);
    runTimed(state, "rgb to grey", Side::Ours, [&] {
        keldra::ir_rgb2grayscale(grey.data(), rgb.data(), kPixels);
        benchmark::DoNotOptimize(grey.data());
        benchmark::ClobberMemory();
    });
    state.SetItemsProcessed(state.iterations() * kPixels);
}

void BM_GreyToRgb(benchmark::State& state) {
    auto grey = ovrix::bench::syntheticImage(kFrameWidth, kFrameHeight);
    std::vector<unsigned char> rgb(3 * kPixels);
    runTimed(state, "grey to rgb", Side::Ours, [&] {
        keldra::ir_grayscale2rgb(rgb.data(), grey.data(), kPixels);
        benchmark::DoNotOptimize(rgb.data());
        benchmark::ClobberMemory();
    });
    state.SetItemsProcessed(state.iterations() * kPixels);
}

void BM_Subsample2x(benchmark::State& state) {
    auto grey = ovrix::bench::syntheticImage(kFrameWidth, kFrameHeight);
    // A quarter of the pixels: 76,800 bytes for the 320 × 240 result.
    std::vector<unsigned char> out(kPixels / 4);
    runTimed(state, "halving", Side::Ours, [&] {
        // Passes the row width (640) and the total source pixel count (307,200), not the output
        // size.
        keldra::ir_subsample2x(out.data(), grey.data(), kFrameWidth, kPixels);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    });
    // Items are counted as input pixels, the same as in the OpenCV counterpart, so their rates
    // line up.
    state.SetItemsProcessed(state.iterations() * kPixels);
}

#ifdef OVRIX_HAVE_OPENCV

template <typename Work>
void runOpenCv(benchmark::State& state, const char* label, int channels, Work work) {
    // Constructed before any OpenCV call and held until the function returns, so every timed
    // iteration runs under it.
    const ovrix::bench::OpenCvThreads oneThread(1);
    auto pixels = ovrix::bench::syntheticImage(kFrameWidth, kFrameHeight, channels);
    // This `cv::Mat` wraps `pixels.data()` without copying, so `pixels` must outlive `src`, which
    // it does here.
    const cv::Mat src(kFrameHeight, kFrameWidth, CV_8UC(channels), pixels.data());
    // `dst` starts empty. OpenCV allocates it on the first call and reuses it afterwards because
    // its size and type stay the same.
    cv::Mat dst;
    runTimed(state, label, Side::OpenCv, [&] {
        work(src, dst);
        benchmark::DoNotOptimize(dst.data);
        benchmark::ClobberMemory();
    });
    state.SetItemsProcessed(state.iterations() * kPixels);
}

void BM_OpenCv_RgbaToGrey(benchmark::State& state) {
    runOpenCv(state, "rgba to grey", 4,
              [](const cv::Mat& src, cv::Mat& dst) { cv::cvtColor(src, dst, cv::COLOR_RGBA2GRAY); });
}
void BM_OpenCv_RgbToGrey(benchmark::State& state) {
    runOpenCv(state, "rgb to grey", 3,
              [](const cv::Mat& src, cv::Mat& dst) { cv::cvtColor(src, dst, cv::COLOR_RGB2GRAY); });
}
void BM_OpenCv_GreyToRgb(benchmark::State& state) {
    runOpenCv(state, "grey to rgb", 1,
              [](const cv::Mat& src, cv::Mat& dst) { cv::cvtColor(src, dst, cv::COLOR_GRAY2RGB); });
}
void BM_OpenCv_Subsample2x(benchmark::State& state) {
    runOpenCv(state, "halving", 1, [](const cv::Mat& src, cv::Mat& dst) {
        // INTER_AREA averages each 2 × 2 block into one pixel of the 320 × 240 result.
        cv::resize(src, dst, cv::Size(kFrameWidth / 2, kFrameHeight / 2), 0, 0, cv::INTER_AREA);
    });
}

// Ours and OpenCV are registered alternately, so each pair is listed next to each other.
BENCHMARK(BM_RgbaToGrey);
BENCHMARK(BM_OpenCv_RgbaToGrey);
BENCHMARK(BM_RgbToGrey);
BENCHMARK(BM_OpenCv_RgbToGrey);
BENCHMARK(BM_GreyToRgb);
BENCHMARK(BM_OpenCv_GreyToRgb);
BENCHMARK(BM_Subsample2x);
BENCHMARK(BM_OpenCv_Subsample2x);

#else

BENCHMARK(BM_RgbaToGrey);
BENCHMARK(BM_RgbToGrey);
BENCHMARK(BM_GreyToRgb);
BENCHMARK(BM_Subsample2x);
// Without OpenCV, a single skipping entry stands in for all four OpenCV benchmarks under one name.
BENCHMARK(ovrix::bench::skipOpenCv)->Name("BM_OpenCv_ImageRoutines");

#endif

void BM_Subsample3x(benchmark::State& state) {
    auto grey = ovrix::bench::syntheticImage(kFrameWidth, kFrameHeight);
    // 307,200 / 9 = 34,133 bytes, which covers the 213 × 160 = 34,080 bytes of a 3× subsampling
    // (640 / 3 = 213, 480 / 3 = 160).
    std::vector<unsigned char> out(kPixels / 9);
    runTimed(state, "thirds", Side::Ours, [&] {
        keldra::ir_subsample3x(out.data(), grey.data(), kFrameWidth, kPixels);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    });
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_Subsample3x);

void BM_IntegralImage(benchmark::State& state) {
    auto grey = ovrix::bench::syntheticImage(kFrameWidth, kFrameHeight);
    // One extra row and one extra column make 641 × 481 = 308,321 sums, with a row stride of 641.
    std::vector<unsigned int> integral(static_cast<std::size_t>(kFrameWidth + 1) * (kFrameHeight + 1));
    runTimed(state, "integral", Side::Ours, [&] {
        // The sum buffer's length is passed as an element count, cast to unsigned int.
        keldra::ir_integrateImageOCV(integral.data(), grey.data(), kFrameWidth + 1,
                                     static_cast<unsigned int>(integral.size()));
        benchmark::DoNotOptimize(integral.data());
        benchmark::ClobberMemory();
    });
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_IntegralImage);

}  // namespace
