#pragma once

// Benchmarks whose work changes what it runs on (a map it prunes, points it moves) put it back
// untimed before each iteration.

#include "bench/support/AllocationCounter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

namespace ovrix::bench {

// Times `work` per iteration (for benchmarks registered with UseManualTime) after `prepare`,
// which runs untimed, and reports the allocations of the timed part as "allocs/iter".
template <typename Prepare, typename Work>
void timeEachAfter(benchmark::State& state, Prepare&& prepare, Work&& work) {
    std::int64_t allocations = 0;
    for (auto _ : state) {
        prepare();
        const std::int64_t before = allocationCount.load(std::memory_order_relaxed);
        const auto start = std::chrono::steady_clock::now();
        work();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        allocations += allocationCount.load(std::memory_order_relaxed) - before;
        state.SetIterationTime(elapsed.count());
    }
    const double iterations = state.iterations() > 0 ? static_cast<double>(state.iterations()) : 1.0;
    state.counters["allocs/iter"] = static_cast<double>(allocations) / iterations;
}

}  // namespace ovrix::bench
