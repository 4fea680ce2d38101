#pragma once

// CTest runs every benchmark program once as a smoke test (Benchmark.<program>, bench/CMakeLists.txt
// sets OVRIX_BENCH_SMOKE for it): each benchmark must still run, and in a sanitizer build use
// memory soundly, but its figures are not read. There a comparison warms each side with one call
// instead of three (the warm path still runs before the timed one), and a benchmark registered
// with a fixed iteration count runs a single iteration. Runs by hand are unaffected.

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace ovrix::bench {

inline bool isSmokeRun() {
    static const bool smoke = std::getenv("OVRIX_BENCH_SMOKE") != nullptr;
    return smoke;
}

// Calls before the timing loop that bring caches and scratch pools to their warm state.
inline int warmUpCalls() {
    return isSmokeRun() ? 1 : 3;
}

// For ->Iterations(...): `count` when run by hand, one in the smoke run.
inline benchmark::IterationCount fixedIterations(benchmark::IterationCount count) {
    return isSmokeRun() ? 1 : count;
}

}  // namespace ovrix::bench
