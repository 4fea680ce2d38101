// Bit distances of binary descriptors: every descriptor of a 640x480 frame (500) against every
// descriptor of one target (500), keeping the nearest per frame descriptor, as brute-force
// matching does. 32-byte (ORB) and 64-byte (BRISK) descriptors, rows aligned or 3 bytes off;
// OpenCV's Hamming norm on the same work beside ours.
#include "bench/support/Comparison.h"
#include "engine/compute/kernels/Hamming.h"

#include <benchmark/benchmark.h>

#ifdef OVRIX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/core/hal/hal.hpp>
#endif

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using ovrix::bench::runTimed;
using ovrix::bench::Side;

constexpr std::size_t kDescriptors = 500;

// Two descriptor blocks of kDescriptors rows, starting `offset` bytes into their buffers.
struct Descriptors {
    Descriptors(std::size_t bytes, std::size_t offset)
        : bytes(bytes), frame(kDescriptors * bytes + offset), target(frame.size()) {
        std::mt19937 random(11);
        for (auto& b : frame) {
            b = static_cast<unsigned char>(random());
        }
        for (auto& b : target) {
            b = static_cast<unsigned char>(random());
        }
        frameRows = frame.data() + offset;
        targetRows = target.data() + offset;
    }
    std::size_t bytes;
    std::vector<unsigned char> frame, target;
    const unsigned char* frameRows;
    const unsigned char* targetRows;
};

template <typename Distance>
std::uint32_t nearestSum(const Descriptors& d, Distance distance) {
    std::uint32_t sum = 0;
    for (std::size_t q = 0; q < kDescriptors; ++q) {
        std::uint32_t best = ~0u;
        for (std::size_t t = 0; t < kDescriptors; ++t) {
            const std::uint32_t dist = distance(d.frameRows + q * d.bytes, d.targetRows + t * d.bytes);
            best = dist < best ? dist : best;
        }
        sum += best;
    }
    return sum;
}

std::string labelOf(const benchmark::State& state) {
    return std::to_string(state.range(0)) + "/" + std::to_string(state.range(1));
}

void setPairRate(benchmark::State& state) {
    state.counters["pairs/s"] = benchmark::Counter(static_cast<double>(kDescriptors * kDescriptors),
                                                   benchmark::Counter::kIsIterationInvariantRate);
}

// Arguments: descriptor bytes (32 or 64), byte offset of the rows (0 aligned, 3 unaligned).
void BM_HammingFrameAgainstTarget(benchmark::State& state) {
    const Descriptors d(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    // The kernel is chosen once per pass, as the matchers do.
    cmp::HammingKernel kernel = &cmp::hamming_distance_512;
    if (d.bytes == 32) {
        kernel = &cmp::hamming_distance_256;
    }
    runTimed(state, labelOf(state), Side::Ours, [&] { benchmark::DoNotOptimize(nearestSum(d, kernel)); });
    setPairRate(state);
}
BENCHMARK(BM_HammingFrameAgainstTarget)
    ->Args({32, 0})
    ->Args({32, 3})
    ->Args({64, 0})
    ->Args({64, 3})
    ->Unit(benchmark::kMicrosecond);

#ifdef OVRIX_HAVE_OPENCV

void BM_OpenCv_HammingFrameAgainstTarget(benchmark::State& state) {
    const Descriptors d(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    const int n = static_cast<int>(d.bytes);
    runTimed(state, labelOf(state), Side::OpenCv, [&] {
        benchmark::DoNotOptimize(nearestSum(d, [n](const unsigned char* a, const unsigned char* b) {
            return static_cast<std::uint32_t>(cv::hal::normHamming(a, b, n));
        }));
    });
    setPairRate(state);
}
BENCHMARK(BM_OpenCv_HammingFrameAgainstTarget)
    ->Args({32, 0})
    ->Args({32, 3})
    ->Args({64, 0})
    ->Args({64, 3})
    ->Unit(benchmark::kMicrosecond);

#else

BENCHMARK(ovrix::bench::skipOpenCv)->Name("BM_OpenCv_HammingFrameAgainstTarget");

#endif

}  // namespace
