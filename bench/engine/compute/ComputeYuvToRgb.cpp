// YUV 4:2:0 to RGB conversion of a 640x480 camera frame, both chroma layouts, beside OpenCV's
// conversion of the same frame layout (two planes, Cb first: OpenCV's NV12; three planes: its
// I420, whose chroma rows are packed where ours hold a sample every second byte).
#include "bench/support/Comparison.h"
#include "bench/support/SyntheticImage.h"
#include "engine/compute/kernels/YuvToRgb.h"

#include <benchmark/benchmark.h>

#ifdef OVRIX_HAVE_OPENCV
#include "bench/support/OpenCvThreads.h"
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include <cstring>

namespace {

using ovrix::bench::kFrameHeight;
using ovrix::bench::kFrameWidth;
using ovrix::bench::runTimed;
using ovrix::bench::Side;
constexpr std::size_t kLumaPixels = static_cast<std::size_t>(kFrameWidth) * kFrameHeight;

void BM_YuvNv21ToRgb(benchmark::State& state) {
    auto luma = ovrix::bench::syntheticImage(kFrameWidth, kFrameHeight);
    auto chroma = ovrix::bench::syntheticImage(kFrameWidth, kFrameHeight / 2, 1, 11);
    std::vector<unsigned char> rgb(3 * kLumaPixels);
    runTimed(state, "two planes", Side::Ours, [&] {
        cmp::yuv_nv21_to_rgb(rgb.data(), luma.data(), chroma.data(), kFrameWidth, kFrameHeight);
        benchmark::DoNotOptimize(rgb.data());
        benchmark::ClobberMemory();
    });
    state.SetItemsProcessed(state.iterations() * kLumaPixels);
}
BENCHMARK(BM_YuvNv21ToRgb);

void BM_Yuv420ToRgb(benchmark::State& state) {
    auto luma = ovrix::bench::syntheticImage(kFrameWidth, kFrameHeight);
    auto cb = ovrix::bench::syntheticImage(kFrameWidth, kFrameHeight / 2, 1, 11);
    auto cr = ovrix::bench::syntheticImage(kFrameWidth, kFrameHeight / 2, 1, 13);
    std::vector<unsigned char> rgb(3 * kLumaPixels);
    runTimed(state, "three planes", Side::Ours, [&] {
        cmp::yuv_420_to_rgb(rgb.data(), luma.data(), cb.data(), cr.data(), kFrameWidth, kFrameHeight);
        benchmark::DoNotOptimize(rgb.data());
        benchmark::ClobberMemory();
    });
    state.SetItemsProcessed(state.iterations() * kLumaPixels);
}
BENCHMARK(BM_Yuv420ToRgb);

#ifdef OVRIX_HAVE_OPENCV

// The frame as OpenCV takes it: the planes one after another in one image of 1.5 x height rows.
cv::Mat openCvFrame(const std::vector<unsigned char>& luma, const std::vector<unsigned char>& chroma) {
    cv::Mat frame(kFrameHeight * 3 / 2, kFrameWidth, CV_8UC1);
    std::memcpy(frame.data, luma.data(), kLumaPixels);
    std::memcpy(frame.data + kLumaPixels, chroma.data(), kLumaPixels / 2);
    return frame;
}

void runOpenCvConversion(benchmark::State& state, const char* label, int code) {
    const ovrix::bench::OpenCvThreads oneThread(1);
    const auto luma = ovrix::bench::syntheticImage(kFrameWidth, kFrameHeight);
    const auto chroma = ovrix::bench::syntheticImage(kFrameWidth, kFrameHeight / 2, 1, 11);
    const cv::Mat frame = openCvFrame(luma, chroma);
    cv::Mat rgb(kFrameHeight, kFrameWidth, CV_8UC3);
    runTimed(state, label, Side::OpenCv, [&] {
        cv::cvtColor(frame, rgb, code);
        benchmark::DoNotOptimize(rgb.data);
        benchmark::ClobberMemory();
    });
    state.SetItemsProcessed(state.iterations() * kLumaPixels);
}

void BM_OpenCv_YuvNv12ToRgb(benchmark::State& state) { runOpenCvConversion(state, "two planes", cv::COLOR_YUV2RGB_NV12); }
void BM_OpenCv_YuvI420ToRgb(benchmark::State& state) { runOpenCvConversion(state, "three planes", cv::COLOR_YUV2RGB_I420); }
BENCHMARK(BM_OpenCv_YuvNv12ToRgb);
BENCHMARK(BM_OpenCv_YuvI420ToRgb);

#else

BENCHMARK(ovrix::bench::skipOpenCv)->Name("BM_OpenCv_YuvToRgb");

#endif

}  // namespace
