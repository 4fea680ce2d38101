// Fixed-ratio downscaling kernels and the keyframe pyramid on a 640x480 grey frame, beside
// OpenCV's resize to the same size: area averaging for the 1/2 and 1/4 kernels (the same 2 x 2
// and 4 x 4 means), bilinear interpolation for the 2/3, 3/4 and 3/8 kernels.
#include "bench/support/Comparison.h"
#include "bench/support/SyntheticImage.h"
#include "engine/compute/kernels/PreparePyramid.h"
#include "engine/compute/kernels/Subsample.h"
#include "engine/foundation/Level.h"
#include "engine/foundation/WrappedLayer.h"

#include <benchmark/benchmark.h>

#ifdef OVRIX_HAVE_OPENCV
#include "bench/support/OpenCvThreads.h"
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include <string>
#include <vector>

namespace {

using ovrix::bench::kFrameHeight;
using ovrix::bench::kFrameWidth;
using ovrix::bench::runTimed;
using ovrix::bench::Side;
using Kernel = void (*)(unsigned char*, unsigned char*, int, int);

// Shared by all five ratios: each kernel reads a full frame and writes its smaller image into dst.
void runKernel(benchmark::State& state, const std::string& label, Kernel kernel) {
    auto src = ovrix::bench::syntheticImage(kFrameWidth, kFrameHeight);
    // Large enough for every ratio (at most 3/4 in each direction).
    std::vector<unsigned char> dst(static_cast<std::size_t>(kFrameWidth) * kFrameHeight);
    runTimed(state, label, Side::Ours, [&] {
        kernel(src.data(), dst.data(), kFrameWidth, kFrameHeight);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    });
    // Items are source pixels (307200 per iteration whatever the ratio), so rates compare kernels
    // on the same input.
    state.SetItemsProcessed(state.iterations() * kFrameWidth * kFrameHeight);
}

// Each label matches its OpenCV counterpart's label, so the two runs of a ratio report under the
// same name.
void BM_Subsample_1_2(benchmark::State& state) { runKernel(state, "1/2", cmp::subsample_1_2); }
void BM_Subsample_1_4(benchmark::State& state) { runKernel(state, "1/4", cmp::subsample_1_4); }
void BM_Subsample_2_3(benchmark::State& state) { runKernel(state, "2/3", cmp::subsample_2_3); }
void BM_Subsample_3_4(benchmark::State& state) { runKernel(state, "3/4", cmp::subsample_3_4); }
void BM_Subsample_3_8(benchmark::State& state) { runKernel(state, "3/8", cmp::subsample_3_8); }

#ifdef OVRIX_HAVE_OPENCV

void runOpenCvResize(benchmark::State& state, const std::string& label, int width, int height, int interpolation) {
    const ovrix::bench::OpenCvThreads oneThread(1);
    auto pixels = ovrix::bench::syntheticImage(kFrameWidth, kFrameHeight);
    const cv::Mat src(kFrameHeight, kFrameWidth, CV_8UC1, pixels.data());
    cv::Mat dst;
    runTimed(state, label, Side::OpenCv, [&] {
        // With fx and fy 0, OpenCV derives the scale from the requested size alone.
        cv::resize(src, dst, cv::Size(width, height), 0, 0, interpolation);
        benchmark::DoNotOptimize(dst.data);
        benchmark::ClobberMemory();
    });
    state.SetItemsProcessed(state.iterations() * kFrameWidth * kFrameHeight);
}

void BM_OpenCv_Subsample_1_2(benchmark::State& state) {
    // An exact factor of 2 gives 320 x 240, and area interpolation then averages each 2 x 2 block.
    runOpenCvResize(state, "1/2", kFrameWidth / 2, kFrameHeight / 2, cv::INTER_AREA);
}
void BM_OpenCv_Subsample_1_4(benchmark::State& state) {
    runOpenCvResize(state, "1/4", kFrameWidth / 4, kFrameHeight / 4, cv::INTER_AREA);
}
void BM_OpenCv_Subsample_2_3(benchmark::State& state) {
    // Dividing before multiplying truncates: 640 / 3 * 2 = 213 * 2 = 426 and 480 / 3 * 2 = 320.
    runOpenCvResize(state, "2/3", kFrameWidth / 3 * 2, kFrameHeight / 3 * 2, cv::INTER_LINEAR);
}
void BM_OpenCv_Subsample_3_4(benchmark::State& state) {
    // 640 / 4 * 3 = 480 and 480 / 4 * 3 = 360, both exact.
    runOpenCvResize(state, "3/4", kFrameWidth / 4 * 3, kFrameHeight / 4 * 3, cv::INTER_LINEAR);
}
void BM_OpenCv_Subsample_3_8(benchmark::State& state) {
    // 640 / 8 * 3 = 240 and 480 / 8 * 3 = 180, both exact.
    runOpenCvResize(state, "3/8", kFrameWidth / 8 * 3, kFrameHeight / 8 * 3, cv::INTER_LINEAR);
}

BENCHMARK(BM_Subsample_1_2);
BENCHMARK(BM_OpenCv_Subsample_1_2);
BENCHMARK(BM_Subsample_1_4);
BENCHMARK(BM_OpenCv_Subsample_1_4);
BENCHMARK(BM_Subsample_2_3);
BENCHMARK(BM_OpenCv_Subsample_2_3);
BENCHMARK(BM_Subsample_3_4);
BENCHMARK(BM_OpenCv_Subsample_3_4);
BENCHMARK(BM_Subsample_3_8);
BENCHMARK(BM_OpenCv_Subsample_3_8);

#else

BENCHMARK(BM_Subsample_1_2);
BENCHMARK(BM_Subsample_1_4);
BENCHMARK(BM_Subsample_2_3);
BENCHMARK(BM_Subsample_3_4);
BENCHMARK(BM_Subsample_3_8);
// Without OpenCV a single entry stands in for all five resize benchmarks.
BENCHMARK(ovrix::bench::skipOpenCv)->Name("BM_OpenCv_Subsample");

#endif

// Four levels with the given codes on levels 1 to 3, the level images kept from frame to frame
// as a keyframe's are, and the pool warm after the first frame.
void BM_PreparePyramid(benchmark::State& state) {
    auto pixels = ovrix::bench::syntheticImage(kFrameWidth, kFrameHeight);
    keldra::WrappedLayer<unsigned char> base(kFrameWidth, kFrameHeight, pixels.data(), keldra::FrameColorSpace::Grey);
    // Level 0 keeps its default code as the base; the loop sets only levels 1 to 3.
    std::vector<keldra::Level> levels(4);
    for (std::size_t k = 1; k < levels.size(); ++k) {
        // Odd levels (1 and 3) take the first argument and level 2 the second, so {2, 1} gives
        // codes 2, 1, 2.
        levels[k].subSampling = static_cast<keldra::SubSampling>(k % 2 ? state.range(0) : state.range(1));
    }
    runTimed(state, "pyramid", Side::Ours, [&] {
        // The level buffers are returned on each call; guarding the first one's data keeps the
        // pyramid from being optimised away.
        auto buffers = cmp::preparePyramid(base, levels);
        benchmark::DoNotOptimize(buffers[0]->data);
    });
    state.SetItemsProcessed(state.iterations() * kFrameWidth * kFrameHeight);
}
// {1, 1} uses one code on all three levels; {2, 1} alternates two codes.
BENCHMARK(BM_PreparePyramid)->Args({1, 1})->Args({2, 1});

}  // namespace
