#pragma once

// Our path and OpenCV's for the same work, side by side: each benchmark that runs through
// runTimed keeps its time per iteration under a label, and the one that runs second (OpenCV's,
// registered after ours) reports the ratio ours / OpenCV as the counter "ours/OpenCV".
//
// OpenCV is optional (OVRIX_HAVE_OPENCV is defined when it was found); without it, register
// skipOpenCv in place of the OpenCV benchmarks so that the output says why they are missing.

#include "bench/support/AllocationCounter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>
#include <utility>

namespace ovrix::bench {

enum class Side { Ours, OpenCv };

inline std::map<std::pair<std::string, Side>, double>& timesPerIteration() {
    static std::map<std::pair<std::string, Side>, double> times;
    return times;
}

// Runs `work` once per iteration, counting its heap allocations ("allocs/iter"), and keeps the
// wall time per iteration under (label, side). A few calls before the loop warm the caches and
// scratch pools, so the figures are those of a warm call.
template <typename Work>
void runTimed(benchmark::State& state, const std::string& label, Side side, Work&& work) {
    for (int i = 0; i < 3; ++i) {
        work();
    }
    AllocationsPerIteration allocations(state);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        work();
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const double iterations = state.iterations() > 0 ? static_cast<double>(state.iterations()) : 1.0;
    const double perIteration = elapsed.count() / iterations;
    timesPerIteration()[{label, side}] = perIteration;

    const Side other = side == Side::Ours ? Side::OpenCv : Side::Ours;
    const auto found = timesPerIteration().find({label, other});
    if (found != timesPerIteration().end() && found->second > 0.0 && perIteration > 0.0) {
        const double ours = side == Side::Ours ? perIteration : found->second;
        const double theirs = side == Side::Ours ? found->second : perIteration;
        state.counters["ours/OpenCV"] = ours / theirs;
    }
}

inline void skipOpenCv(benchmark::State& state) {
    state.SkipWithError("OpenCV comparison skipped: libopencv-dev is not installed");
    for (auto _ : state) {
    }
}

}  // namespace ovrix::bench
