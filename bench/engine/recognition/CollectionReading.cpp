// Loading a target collection of 100 targets with 500 keypoints each (64-byte descriptors, 250
// interest points, a 16 kB image per target, a 16-tree forest), as the resource loader does:
//   - from an LZMA file, decoded into a temporary file that is then read;
//   - from LZMA data in memory, decoded into a string stream;
//   - the reader alone, over the decoded collection in memory.
// Collections load once per dataset, not per frame; the figures show where the time of a load
// goes. Allocations are per load ("allocs/iter").
#include "bench/support/AllocationCounter.h"
#include "bench/support/SmokeRun.h"
#include "engine/recognition/OXC.h"
#include "engine/recognition/ilzmastream.h"
#include "tests/engine/recognition/CollectionWriter.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

// The smoke run reads a tenth of the targets: compressing the full collection for it took most
// of this program's run under the sanitizers.
int readTargets() {
    return ovrix::bench::isSmokeRun() ? 10 : 100;
}
constexpr int kReadKeypoints = 500;
constexpr std::size_t kImageBytes = 16 << 10;
constexpr unsigned kReadBinary = 12;

struct Fixture {
    std::string decoded;
    std::string compressed;
    std::string directory;
    std::string file;

    Fixture() {
        const keldra::test::CollectionContents contents = keldra::test::randomCollection(readTargets(), kReadKeypoints, 1, kImageBytes);
        decoded = keldra::test::tarCollection(contents);
        compressed = keldra::test::lzmaAlone(decoded);
        char pattern[] = "/tmp/ovrix-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            throw std::runtime_error("no temporary directory");
        }
        directory = pattern;
        file = directory + "/collection.oxc";
        std::ofstream(file, std::ios::binary) << compressed;
    }
    ~Fixture() {
        ::unlink(file.c_str());
        ::rmdir(directory.c_str());
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void readInto(std::istream& in, keldra::OXC& oxc) {
    CCfg cfg;
    cfg.dir = "bench";
    oxc.configure(cfg);
    in >> oxc;
}

void report(benchmark::State& state, const keldra::OXC& oxc) {
    if (!oxc.isGood() || oxc.targets().size() != static_cast<std::size_t>(readTargets())) {
        state.SkipWithError("the collection did not load");
    }
}

void BM_LoadCollectionFromFile(benchmark::State& state) {
    Fixture& f = fixture();
    const std::string temp = f.directory + "/decoded";
    state.counters["decoded MB"] = static_cast<double>(f.decoded.size()) / 1e6;
    state.counters["compressed MB"] = static_cast<double>(f.compressed.size()) / 1e6;
    const ovrix::bench::AllocationsPerIteration allocations(state);
    for (auto _ : state) {
        keldra::ilzmastream stream(f.file.c_str(), temp.c_str(), kReadBinary);
        keldra::OXC oxc;
        readInto(stream.stream(), oxc);
        stream.close();
        report(state, oxc);
    }
}
BENCHMARK(BM_LoadCollectionFromFile)->Unit(benchmark::kMillisecond);

void BM_LoadCollectionFromMemory(benchmark::State& state) {
    Fixture& f = fixture();
    const ovrix::bench::AllocationsPerIteration allocations(state);
    for (auto _ : state) {
        keldra::ilzmastream stream(reinterpret_cast<const unsigned char*>(f.compressed.data()),
                                   static_cast<unsigned>(f.compressed.size()));
        keldra::OXC oxc;
        readInto(stream.stream(), oxc);
        report(state, oxc);
    }
}
BENCHMARK(BM_LoadCollectionFromMemory)->Unit(benchmark::kMillisecond);

void BM_ReadDecodedCollection(benchmark::State& state) {
    Fixture& f = fixture();
    const ovrix::bench::AllocationsPerIteration allocations(state);
    for (auto _ : state) {
        state.PauseTiming();
        std::istringstream in(f.decoded);
        state.ResumeTiming();
        keldra::OXC oxc;
        readInto(in, oxc);
        report(state, oxc);
    }
}
BENCHMARK(BM_ReadDecodedCollection)->Unit(benchmark::kMillisecond);

}  // namespace
