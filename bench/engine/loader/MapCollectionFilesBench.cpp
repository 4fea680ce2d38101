// A map collection of two grown maps (each 100 keyframes and 10,000 points seen by three
// keyframes) as an oxo file:
//   - saving it (stamps, repair of the active map, the deflated archive at level 9, the
//     rename over the previous file);
//   - beside it, zlib alone deflating the archive's entries (the binary streams of the
//     collection's members) at level 9 as raw deflate, as the archive stored them before its
//     entries were deflated by libdeflate; and both in turns in one benchmark, with the file's
//     size against zlib's deflated bytes;
//   - loading it whole on a loader's thread, waiting for it (the file's bytes and the entries'
//     inflated bytes, allocations and heap peak included);
//   - reading its stored summaries alone, which never decodes "maps".
#include "bench/support/AllocationCounter.h"
#include "bench/support/Comparison.h"
#include "bench/support/GrownMap.h"
#include "bench/support/ScratchFile.h"
#include "engine/loader/PaviskIrResourceLoader.h"
#include "engine/map/MapCollection.h"
#include "engine/serialization/BinaryOutputStream.h"
#include "engine/serialization/SerializerCache.h"

#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <zlib.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using keldra::DatasetBase;
using keldra::MapCollection;
using keldra::PaviskIrResourceLoader;
using keldra::SDKVersion;

std::shared_ptr<MapCollection> grownCollection() {
    auto collection = std::make_shared<MapCollection>();
    ovrix::bench::growMap((*collection)[collection->expand()], 7);
    ovrix::bench::growMap((*collection)[collection->expand()], 8);
    return collection;
}

const ovrix::bench::ScratchFile& scratchFile() {
    static const ovrix::bench::ScratchFile made("scene.oxo");
    return made;
}

// The saved file, made once.
const std::string& savedFile() {
    static const std::string path = [] {
        std::shared_ptr<DatasetBase> dataset = grownCollection();
        PaviskIrResourceLoader::saveMapCollection(dataset, scratchFile().path());
        return scratchFile().path();
    }();
    return path;
}

// The entries of the collection's archive: one binary stream per member of its record.
std::vector<std::string> archiveEntries(const MapCollection& collection) {
    SerializerCache cache;
    std::map<std::string, Variant> record;
    collection.toCompositeData(record, cache);
    std::vector<std::string> entries;
    for (auto& member : record) {
        std::ostringstream out;
        BinaryOutputStream stream(out);
        stream.writeObject(member.second);
        entries.push_back(out.str());
    }
    return entries;
}

double totalBytes(const std::vector<std::string>& entries) {
    double total = 0.0;
    for (const std::string& entry : entries) {
        total += static_cast<double>(entry.size());
    }
    return total;
}

// The collection as saved (stamped), and its entries.
struct SavedEntries {
    SavedEntries() {
        std::shared_ptr<DatasetBase> dataset = grownCollection();
        PaviskIrResourceLoader::saveMapCollection(dataset, scratchFile().path());
        entries = archiveEntries(static_cast<const MapCollection&>(*dataset));
    }
    std::vector<std::string> entries;
};

const SavedEntries& savedEntries() {
    static const SavedEntries made;
    return made;
}

double fileBytes(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<double>(info.st_size) : 0.0;
}

// The entries are made before the counters start: they are what was saved, not the saving.
void BM_SaveMapCollection(benchmark::State& state) {
    std::shared_ptr<DatasetBase> dataset = grownCollection();
    const double entryBytes = totalBytes(savedEntries().entries);
    ovrix::bench::AllocationsPerIteration allocations(state);
    ovrix::bench::HeapPeakPerIteration heap(state);
    for (auto _ : state) {
        heap.begin();
        if (!PaviskIrResourceLoader::saveMapCollection(dataset, scratchFile().path())) {
            state.SkipWithError("the collection was not saved");
            break;
        }
        heap.end();
    }
    state.counters["file bytes"] = fileBytes(scratchFile().path());
    state.counters["entry bytes"] = entryBytes;
}
BENCHMARK(BM_SaveMapCollection)->Unit(benchmark::kMillisecond)->UseRealTime();

// Raw deflate at level 9 with zlib's default memory level and strategy, as the archive stored
// its entries before: the deflated bytes of all entries, or -1 when zlib failed.
double zlibDeflate(const std::vector<std::string>& entries, std::vector<unsigned char>& out) {
    double deflated = 0.0;
    for (const std::string& entry : entries) {
        z_stream stream{};
        if (deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            return -1.0;
        }
        out.resize(deflateBound(&stream, static_cast<uLong>(entry.size())));
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(entry.data()));
        stream.avail_in = static_cast<uInt>(entry.size());
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        const int result = deflate(&stream, Z_FINISH);
        deflated += static_cast<double>(stream.total_out);
        deflateEnd(&stream);
        if (result != Z_STREAM_END) {
            return -1.0;
        }
    }
    return deflated;
}

void BM_DeflateMapCollectionEntries(benchmark::State& state) {
    const std::vector<std::string>& entries = savedEntries().entries;
    std::vector<unsigned char> out;
    double deflated = 0.0;
    for (auto _ : state) {
        deflated = zlibDeflate(entries, out);
        if (deflated < 0.0) {
            state.SkipWithError("zlib did not deflate the entries");
            return;
        }
    }
    state.counters["entry bytes"] = totalBytes(entries);
    state.counters["deflated bytes"] = deflated;
}
BENCHMARK(BM_DeflateMapCollectionEntries)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole save and zlib alone deflating the same entries at the same level, in turns: the
// save's time against the old floor, and its file's size against zlib's deflated bytes.
void BM_SaveBesideZlibDeflate(benchmark::State& state) {
    std::shared_ptr<DatasetBase> dataset = grownCollection();
    const std::vector<std::string>& entries = savedEntries().entries;
    std::vector<unsigned char> out;
    double deflated = 0.0;
    bool saved = true;
    ovrix::bench::runSideBySide(
        state, "zlib", [&] { saved = PaviskIrResourceLoader::saveMapCollection(dataset, scratchFile().path()) && saved; },
        [&] { deflated = zlibDeflate(entries, out); });
    if (!saved || deflated <= 0.0) {
        state.SkipWithError("the collection was not saved or zlib failed");
        return;
    }
    state.counters["file bytes / zlib bytes"] = fileBytes(scratchFile().path()) / deflated;
}
BENCHMARK(BM_SaveBesideZlibDeflate)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LoadMapCollection(benchmark::State& state) {
    const std::string& path = savedFile();
    const double entryBytes = totalBytes(savedEntries().entries);
    ovrix::bench::AllocationsPerIteration allocations(state);
    ovrix::bench::HeapPeakPerIteration heap(state);
    for (auto _ : state) {
        heap.begin();
        std::shared_ptr<DatasetBase> out;
        if (!PaviskIrResourceLoader::loadMapCollection(path, out, SDKVersion{0}) || out->size() != 2) {
            state.SkipWithError("the collection did not load");
            break;
        }
        heap.end();
    }
    state.counters["file bytes"] = fileBytes(path);
    state.counters["entry bytes"] = entryBytes;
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
