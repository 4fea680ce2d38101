// A map collection of two grown maps (each 100 keyframes and 10,000 points seen by three
// keyframes) as an oxo file:
//   - saving it (stamps, repair of the active map, the deflated archive at level 9, the
//     rename over the previous file);
//   - loading it whole on a loader's thread, waiting for it (the file's bytes, heap peak
//     included);
//   - reading its stored summaries alone, which never decodes "maps".
#include "bench/support/AllocationCounter.h"
#include "bench/support/GrownMap.h"
#include "engine/loader/PaviskIrResourceLoader.h"
#include "engine/map/MapCollection.h"

#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

using keldra::DatasetBase;
using keldra::MapCollection;
using keldra::PaviskIrResourceLoader;
using keldra::SDKVersion;

// A directory of its own for the program's files, removed at exit.
class BenchDirectory {
public:
    BenchDirectory() {
        char pattern[] = "/tmp/ovrix-bench-XXXXXX";
        _path = mkdtemp(pattern) != nullptr ? pattern : "";
    }
    ~BenchDirectory() {
        ::unlink(file().c_str());
        ::rmdir(_path.c_str());
    }
    std::string file() const { return _path + "/scene.oxo"; }

private:
    std::string _path;
};

std::shared_ptr<MapCollection> grownCollection() {
    auto collection = std::make_shared<MapCollection>();
    ovrix::bench::growMap((*collection)[collection->expand()], 7);
    ovrix::bench::growMap((*collection)[collection->expand()], 8);
    return collection;
}

const BenchDirectory& directory() {
    static const BenchDirectory made;
    return made;
}

// The saved file, made once.
const std::string& savedFile() {
    static const std::string path = [] {
        std::shared_ptr<DatasetBase> dataset = grownCollection();
        PaviskIrResourceLoader::saveMapCollection(dataset, directory().file());
        return directory().file();
    }();
    return path;
}

double fileBytes(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<double>(info.st_size) : 0.0;
}

void BM_SaveMapCollection(benchmark::State& state) {
    std::shared_ptr<DatasetBase> dataset = grownCollection();
    for (auto _ : state) {
        if (!PaviskIrResourceLoader::saveMapCollection(dataset, directory().file())) {
            state.SkipWithError("the collection was not saved");
            break;
        }
    }
    state.counters["file bytes"] = fileBytes(directory().file());
}
BENCHMARK(BM_SaveMapCollection)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadMapCollection(benchmark::State& state) {
    const std::string& path = savedFile();
    std::int64_t peak = 0;
    for (auto _ : state) {
        const std::int64_t before = ovrix::bench::restartHeapPeak();
        std::shared_ptr<DatasetBase> out;
        if (!PaviskIrResourceLoader::loadMapCollection(path, out, SDKVersion{0}) || out->size() != 2) {
            state.SkipWithError("the collection did not load");
            break;
        }
        peak = ovrix::bench::heapPeakBytes.load() - before;
    }
    state.counters["file bytes"] = fileBytes(path);
    state.counters["heap peak bytes"] = static_cast<double>(peak);
}
BENCHMARK(BM_LoadMapCollection)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadMapCollectionInfo(benchmark::State& state) {
    const std::string& path = savedFile();
    ovrix::bench::AllocationsPerIteration allocations(state);
    for (auto _ : state) {
        std::shared_ptr<DatasetBase> out;
        if (!PaviskIrResourceLoader::loadMapCollectionInfo(path, out)) {
            state.SkipWithError("the summaries were not read");
            break;
        }
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_LoadMapCollectionInfo)->Unit(benchmark::kMillisecond);

}  // namespace
