// A grown map (100 keyframes, 10,000 points, each point seen by three keyframes) as a map
// collection meets it, and the guard every map user takes:
//   - writing it through the binary stream to a file, and reading that file into a new map
//     (reading includes the repair: the forest is stored, so it is kept), each with the stream's
//     bytes per second, its allocations and the most heap it held beyond what was in use before.
//     The stream is given a file, as a saved map goes to one, so that what is timed is the
//     stream's work and the file's, not the growth of an in-memory stream of the benchmark's;
//   - one inspection of it into the statistics;
//   - an uncontended reader guard, which allocates nothing once the thread has taken one.
#include "bench/support/AllocationCounter.h"
#include "bench/support/GrownMap.h"
#include "bench/support/ScratchFile.h"
#include "engine/diagnostics/InternalStats.h"
#include "engine/diagnostics/StatsPointCloudEvolutionEntry.h"
#include "engine/map/Map.h"
#include "engine/map/MapInspector.h"
#include "engine/map/MapReader.h"
#include "engine/serialization/BinaryInputStream.h"
#include "engine/serialization/BinaryOutputStream.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <string>

namespace {

using keldra::Map;

std::unique_ptr<Map> grownMap() {
    auto map = std::make_unique<Map>();
    ovrix::bench::growMap(*map);
    return map;
}

const ovrix::bench::ScratchFile& mapFile() {
    static const ovrix::bench::ScratchFile file("map.bin");
    return file;
}

// The map's stream written to the file; its size, 0 when it was not written.
std::size_t writeToFile(const Map& map) {
    std::ofstream out(mapFile().path(), std::ios::binary | std::ios::trunc);
    BinaryOutputStream writer(out);
    writer << map;
    out.flush();
    return writer.good() && out.good() ? static_cast<std::size_t>(out.tellp()) : 0;
}

void BM_WriteMap(benchmark::State& state) {
    const std::unique_ptr<Map> map = grownMap();
    std::size_t bytes = 0;
    ovrix::bench::AllocationsPerIteration allocations(state);
    ovrix::bench::HeapPeakPerIteration heap(state);
    for (auto _ : state) {
        heap.begin();
        bytes = writeToFile(*map);
        if (bytes == 0) {
            state.SkipWithError("the map was not written");
            break;
        }
        heap.end();
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_WriteMap)->Unit(benchmark::kMillisecond);

void BM_ReadMap(benchmark::State& state) {
    const std::size_t bytes = writeToFile(*grownMap());
    ovrix::bench::AllocationsPerIteration allocations(state);
    ovrix::bench::HeapPeakPerIteration heap(state);
    for (auto _ : state) {
        heap.begin();
        {
            Map map;
            std::ifstream in(mapFile().path(), std::ios::binary);
            BinaryInputStream reader(in);
            reader >> map;
            if (bytes == 0 || !reader.good() || !map.isGood()) {
                state.SkipWithError("the stored map did not read");
                break;
            }
            heap.end();
        }
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_ReadMap)->Unit(benchmark::kMillisecond);

void BM_InspectMap(benchmark::State& state) {
    const std::unique_ptr<Map> map = grownMap();
    for (auto _ : state) {
        keldra::InternalStats stats;
        const keldra::MapReader guard(*map);
        const keldra::MapInspector inspector(*map, stats, {});
        benchmark::DoNotOptimize(stats.pointCloudEvolution.back().rmse);
        state.PauseTiming();
        keldra::InternalStats::PointCloudEvolutionEntry::_points3d.clear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_InspectMap)->Unit(benchmark::kMillisecond);

void BM_MapReaderGuard(benchmark::State& state) {
    Map map;
    { const keldra::MapReader warm(map); }
    ovrix::bench::AllocationsPerIteration allocations(state);
    for (auto _ : state) {
        const keldra::MapReader guard(map);
        benchmark::DoNotOptimize(guard.isGood());
    }
}
BENCHMARK(BM_MapReaderGuard);

}  // namespace
