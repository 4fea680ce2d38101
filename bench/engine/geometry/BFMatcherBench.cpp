// Two-nearest-neighbour matching of a frame's 500 descriptors against a target's 500, as
// image-target verification runs it: 32-byte (ORB) and 64-byte descriptors. The output lists
// are made afresh per frame (500 of them, the only allocations). OpenCV's brute-force Hamming
// matcher beside ours.
#include "bench/support/Comparison.h"
#include "engine/geometry/BFMatcher.h"

#include <benchmark/benchmark.h>

#ifdef OVRIX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#endif

#include <random>
#include <string>
#include <vector>

namespace {

using ovrix::bench::runTimed;
using ovrix::bench::Side;

constexpr int kDescriptors = 500;

std::vector<unsigned char> randomBytes(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<unsigned char> bytes(count);
    for (auto& b : bytes) {
        b = static_cast<unsigned char>(random());
    }
    return bytes;
}

void setPairRate(benchmark::State& state) {
    state.counters["pairs/s"] = benchmark::Counter(static_cast<double>(kDescriptors) * kDescriptors,
                                                   benchmark::Counter::kIsIterationInvariantRate);
}

// Argument: descriptor bytes.
void BM_KnnMatch(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const auto frameBytes = randomBytes(static_cast<std::size_t>(kDescriptors * width), 1);
    const auto targetBytes = randomBytes(static_cast<std::size_t>(kDescriptors * width), 2);
    const keldra::Layer<unsigned char> frame(width, kDescriptors, frameBytes.data(), keldra::FrameColorSpace::Grey);
    const keldra::Layer<unsigned char> target(width, kDescriptors, targetBytes.data(), keldra::FrameColorSpace::Grey);
    const keldra::BFMatcher matcher;
    std::vector<std::vector<keldra::Match>> lists;
    lists.reserve(kDescriptors);
    runTimed(state, std::to_string(width), Side::Ours, [&] {
        lists.clear();
        matcher.knnMatch(frame, target, lists, 2);
        benchmark::DoNotOptimize(lists.data());
    });
    setPairRate(state);
}
BENCHMARK(BM_KnnMatch)->Arg(32)->Arg(64)->Unit(benchmark::kMicrosecond);

#ifdef OVRIX_HAVE_OPENCV

void BM_OpenCv_KnnMatch(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    auto frameBytes = randomBytes(static_cast<std::size_t>(kDescriptors * width), 1);
    auto targetBytes = randomBytes(static_cast<std::size_t>(kDescriptors * width), 2);
    const cv::Mat frame(kDescriptors, width, CV_8U, frameBytes.data());
    const cv::Mat target(kDescriptors, width, CV_8U, targetBytes.data());
    const cv::BFMatcher matcher(cv::NORM_HAMMING);
    std::vector<std::vector<cv::DMatch>> lists;
    runTimed(state, std::to_string(width), Side::OpenCv, [&] {
        lists.clear();
        matcher.knnMatch(frame, target, lists, 2);
        benchmark::DoNotOptimize(lists.data());
    });
    setPairRate(state);
}
BENCHMARK(BM_OpenCv_KnnMatch)->Arg(32)->Arg(64)->Unit(benchmark::kMicrosecond);

#else

BENCHMARK(ovrix::bench::skipOpenCv)->Name("BM_OpenCv_KnnMatch");

#endif

}  // namespace
