// Two-nearest-neighbour matching of a frame's 500 descriptors against a target's 500, as
// image-target verification runs it: 32-byte (ORB) and 64-byte descriptors. The caller keeps its
// output lists from frame to frame, so a warm frame allocates nothing. OpenCV's brute-force
// Hamming matcher runs in turns with ours on the same descriptors ("ours/OpenCV").
#include "bench/support/Comparison.h"
#include "engine/geometry/BFMatcher.h"

#include <benchmark/benchmark.h>

#ifdef OVRIX_HAVE_OPENCV
#include "bench/support/OpenCvThreads.h"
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

// A frame's and a target's descriptors of `width` bytes, and our matching of them into kept
// lists.
struct Matching {
    explicit Matching(int width)
        : width(width),
          frameBytes(randomBytes(static_cast<std::size_t>(kDescriptors * width), 1)),
          targetBytes(randomBytes(static_cast<std::size_t>(kDescriptors * width), 2)),
          frame(width, kDescriptors, frameBytes.data(), keldra::FrameColorSpace::Grey),
          target(width, kDescriptors, targetBytes.data(), keldra::FrameColorSpace::Grey) {}

    void operator()() {
        matcher.knnMatchReplacing(frame, target, lists);
        benchmark::DoNotOptimize(lists.data());
    }

    int width;
    std::vector<unsigned char> frameBytes;
    std::vector<unsigned char> targetBytes;
    keldra::Layer<unsigned char> frame;
    keldra::Layer<unsigned char> target;
    keldra::BFMatcher matcher;
    std::vector<std::vector<keldra::Match>> lists;
};

// Argument: descriptor bytes.
void BM_KnnMatch(benchmark::State& state) {
    Matching ours(static_cast<int>(state.range(0)));
    runTimed(state, std::to_string(ours.width), Side::Ours, ours);
    setPairRate(state);
}
BENCHMARK(BM_KnnMatch)->Arg(32)->Arg(64)->Unit(benchmark::kMicrosecond);

#ifdef OVRIX_HAVE_OPENCV

// OpenCV's matcher splits the queries among its threads; ours runs on the caller's thread
// alone, so OpenCV gets one thread too.
void BM_OpenCv_KnnMatch(benchmark::State& state) {
    const ovrix::bench::OpenCvThreads oneThread(1);
    Matching ours(static_cast<int>(state.range(0)));
    const cv::Mat frame(kDescriptors, ours.width, CV_8U, ours.frameBytes.data());
    const cv::Mat target(kDescriptors, ours.width, CV_8U, ours.targetBytes.data());
    const cv::BFMatcher matcher(cv::NORM_HAMMING);
    std::vector<std::vector<cv::DMatch>> lists;
    ovrix::bench::runSideBySide(state, "OpenCV", ours, [&] {
        matcher.knnMatch(frame, target, lists, 2);
        benchmark::DoNotOptimize(lists.data());
    });
    setPairRate(state);
}
BENCHMARK(BM_OpenCv_KnnMatch)->Arg(32)->Arg(64)->UseManualTime()->Unit(benchmark::kMicrosecond);

#else

BENCHMARK(ovrix::bench::skipOpenCv)->Name("BM_OpenCv_KnnMatch");

#endif

}  // namespace
