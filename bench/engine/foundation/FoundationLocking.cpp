// Per-frame costs of the map lock and the engine-wide random source, uncontended.
#include "engine/foundation/OXRandGen.h"
#include "engine/foundation/ReadWriteAccess.h"

#include <benchmark/benchmark.h>

namespace {

// Times three operations on one thread, each with its object set up before the timed loop: taking
// a reader guard alone, taking a reader nested inside a writer on the same object, and one draw
// from the shared random source.
struct Guarded : keldra::ReadWriteAccess<Guarded> {
    int value = 0;
};

void BM_ReaderGuard(benchmark::State& state) {
    Guarded guarded;
    for (auto _ : state) {
        Guarded::Reader reader(guarded);
        benchmark::DoNotOptimize(reader.get().value);
    }
}
BENCHMARK(BM_ReaderGuard);

void BM_NestedReaderUnderWriter(benchmark::State& state) {
    Guarded guarded;
    for (auto _ : state) {
        // The writer is taken first; at the end of each iteration the scope closes and the reader
        // is released before the writer.
        Guarded::Writer writer(guarded);
        Guarded::Reader reader(guarded);
        writer.get().value++;
    }
}
BENCHMARK(BM_NestedReaderUnderWriter);

void BM_RandomDraw(benchmark::State& state) {
    // The source is seeded outside the loop, so only the draws are timed.
    OXRandGen::seed(1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(OXRandGen::draw());
    }
}
BENCHMARK(BM_RandomDraw);

}  // namespace
