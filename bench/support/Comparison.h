#pragma once

// Our path and another library's (OpenCV's, Ceres') for the same work:
// - runSideBySide runs both in one benchmark, call for call in turns, so that both meet the same
//   machine load, and reports the ratio of their times; the comparisons use it;
// - runTimed runs one side per benchmark: each keeps its time per iteration under a label, and
//   the one that runs second (OpenCV's, registered after ours) reports ours / OpenCV as the
//   counter "ours/OpenCV". The labels are shared by every file of a program (one per folder):
//   two files must not use the same label.
// Both sides must do the same work; where a setting makes them do so, a comment says why.
//
// The libraries are optional (OVRIX_HAVE_OPENCV, OVRIX_HAVE_CERES are defined when they were
// found); without OpenCV, register skipOpenCv in place of the OpenCV benchmarks so that the
// output says why they are missing.

#include "bench/support/AllocationCounter.h"
#include "bench/support/SmokeRun.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace ovrix::bench {

// glibc hands freed memory at the top of its heap back to the system once more than a threshold
// is free there, and maps large blocks afresh for every request: a call that allocates a lot
// would then time the system's page handling rather than its own work, which a long-running
// app, whose heap stays grown, does not pay. A program keeps its heap instead from the first
// timed call of a comparison on, for every benchmark after it (blocks above the largest mapping
// threshold, 32 MiB, are still mapped per request).
inline void keepFreedHeapMemory() {
    static const bool kept = mallopt(M_TRIM_THRESHOLD, 1 << 30) == 1 && mallopt(M_MMAP_THRESHOLD, 32 << 20) == 1;
    static_cast<void>(kept);
}

enum class Side { Ours, OpenCv };

inline std::map<std::pair<std::string, Side>, double>& timesPerIteration() {
    static std::map<std::pair<std::string, Side>, double> times;
    return times;
}

// Runs `work` once per iteration, counting its heap allocations ("allocs/iter"), and keeps the
// wall time per iteration under (label, side). A few calls before the loop (warmUpCalls) warm the
// caches and scratch pools, so the figures are those of a warm call.
template <typename Work>
void runTimed(benchmark::State& state, const std::string& label, Side side, Work&& work) {
    keepFreedHeapMemory();
    for (int i = 0; i < warmUpCalls(); ++i) {
        work();
    }
    std::chrono::duration<double> elapsed{0.0};
    {
        // Only the loop's allocations count, not the bookkeeping of the times below.
        AllocationsPerIteration allocations(state);
        const auto start = std::chrono::steady_clock::now();
        for (auto _ : state) {
            work();
        }
        elapsed = std::chrono::steady_clock::now() - start;
    }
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

// Seconds per call of each side of runSideBySide.
struct SideBySideTimes {
    double ours = 0.0;
    double theirs = 0.0;
};

// Runs `ours` and `theirs`, which must do the same work, alternately: every iteration times one
// call of each, ours first on even iterations and theirs first on odd ones. A few calls of each
// before the loop (warmUpCalls) warm caches and scratch pools. Register the benchmark with ->UseManualTime():
// its time per iteration is ours. Counters: "<library> time" (seconds per call of theirs),
// "ours/<library>" (the ratio of the times), "allocs/iter" (heap allocations per call of ours)
// and "<library> allocs/iter".
template <typename Ours, typename Theirs>
SideBySideTimes runSideBySide(benchmark::State& state, const std::string& library, Ours&& ours, Theirs&& theirs) {
    keepFreedHeapMemory();
    for (int i = 0; i < warmUpCalls(); ++i) {
        ours();
        theirs();
    }
    using Clock = std::chrono::steady_clock;
    std::chrono::duration<double> oursTotal{0.0};
    std::chrono::duration<double> theirsTotal{0.0};
    std::int64_t oursAllocations = 0;
    std::int64_t theirsAllocations = 0;
    const auto timed = [](auto& work, std::chrono::duration<double>& total, std::int64_t& allocations) {
        const std::int64_t before = allocationCount.load(std::memory_order_relaxed);
        const auto start = Clock::now();
        work();
        const std::chrono::duration<double> elapsed = Clock::now() - start;
        allocations += allocationCount.load(std::memory_order_relaxed) - before;
        total += elapsed;
        return elapsed.count();
    };
    bool oursFirst = true;
    for (auto _ : state) {
        double time = 0.0;
        if (oursFirst) {
            time = timed(ours, oursTotal, oursAllocations);
            timed(theirs, theirsTotal, theirsAllocations);
        } else {
            timed(theirs, theirsTotal, theirsAllocations);
            time = timed(ours, oursTotal, oursAllocations);
        }
        state.SetIterationTime(time);
        oursFirst = !oursFirst;
    }
    const double iterations = state.iterations() > 0 ? static_cast<double>(state.iterations()) : 1.0;
    const SideBySideTimes times{oursTotal.count() / iterations, theirsTotal.count() / iterations};
    state.counters[library + " time"] = times.theirs;
    if (times.theirs > 0.0) {
        state.counters["ours/" + library] = times.ours / times.theirs;
    }
    state.counters["allocs/iter"] = static_cast<double>(oursAllocations) / iterations;
    state.counters[library + " allocs/iter"] = static_cast<double>(theirsAllocations) / iterations;
    return times;
}

inline void skipOpenCv(benchmark::State& state) {
    state.SkipWithError("OpenCV comparison skipped: libopencv-dev is not installed");
    for (auto _ : state) {
    }
}

}  // namespace ovrix::bench
