// The dataset manager's queries as a recognition pass makes them, with 20 active datasets: 10
// image-target datasets of 5 targets and 10 map collections of 2 maps, every target with its
// properties record (the last ones of each dataset extended):
//   - the whole pass: the copy of the active set, then per dataset its names, the extended,
//     colour-invariant and hybrid answers for each target and its extended collection;
//   - each query alone, for one target of the last dataset.
// A pass runs per recognised frame; time and allocations are per pass ("allocs/iter").
#include "bench/support/AllocationCounter.h"
#include "engine/loader/MapManager.h"
#include "engine/map/CollectionInfo.h"
#include "engine/map/MapCollection.h"
#include "engine/map/MapWriter.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <utility>
#include <string>
#include <vector>

namespace {

constexpr long kDatasets = 20;
constexpr int kTargets = 5;
constexpr int kMaps = 2;

// An image-target dataset as far as the manager looks at one: its names.
class NamedDataset : public keldra::DatasetBase {
public:
    explicit NamedDataset(std::vector<std::string> targetNames) : names(std::move(targetNames)) {}
    bool isGood() const override { return true; }
    int getVersion() const override { return 60; }
    std::uint64_t size() const override { return names.size(); }
    void getCollectionInfo(keldra::CollectionInfo&) const override {}
    std::vector<std::string> getTargetsName() override { return names; }
    int getType() override { return kImageTargetType; }

private:
    std::vector<std::string> names;
};

std::shared_ptr<keldra::DatasetBase> dataset(long id) {
    if (id % 2 == 0) {
        std::vector<std::string> names;
        for (int t = 0; t < kTargets; ++t) {
            names.push_back("target-" + std::to_string(id) + "-" + std::to_string(t));
        }
        return std::make_shared<NamedDataset>(names);
    }
    auto maps = std::make_shared<keldra::MapCollection>();
    for (int m = 0; m < kMaps; ++m) {
        const keldra::MapWriter writer((*maps)[maps->expand()]);
        writer.setName("map-" + std::to_string(id) + "-" + std::to_string(m));
        writer.setGood(true);
    }
    return maps;
}

keldra::MapManager& manager() {
    static keldra::MapManager m;
    static const bool filled = [] {
        for (long id = 0; id < kDatasets; ++id) {
            const std::shared_ptr<keldra::DatasetBase> set = dataset(id);
            const std::vector<std::string> names = set->getTargetsName();
            if (!m.setCollection(id, set).success || !m.activateDataset(id).success) {
                throw std::runtime_error("the dataset was refused");
            }
            for (std::size_t t = 0; t < names.size(); ++t) {
                keldra::DatasetProperties request;
                request.name = names[t];
                request.extended = t + 1 == names.size();
                m.changeDatasetPropertiesForDataset(id, request);
            }
        }
        return true;
    }();
    benchmark::DoNotOptimize(filled);
    return m;
}

void BM_RecognitionPassQueries(benchmark::State& state) {
    keldra::MapManager& m = manager();
    const ovrix::bench::AllocationsPerIteration allocations(state);
    for (auto _ : state) {
        int answers = 0;
        const keldra::ActiveDatasetsStatus* status = m.getActiveDatasetsStatus();
        answers += status->anyExtended ? 1 : 0;
        for (const auto& [id, set] : m.getActiveDatasets()) {
            for (const std::string& name : set->getTargetsName()) {
                answers += m.isDatasetExtended(id, name) ? 1 : 0;
                answers += m.isDatasetColorInvariant(id, name) ? 1 : 0;
                answers += m.isDatasetHybrid(id, name) ? 1 : 0;
            }
            answers += m.getExtendedCollection(id) != nullptr ? 1 : 0;
        }
        benchmark::DoNotOptimize(answers);
    }
}
BENCHMARK(BM_RecognitionPassQueries)->Unit(benchmark::kMicrosecond);

void BM_GetActiveDatasets(benchmark::State& state) {
    keldra::MapManager& m = manager();
    const ovrix::bench::AllocationsPerIteration allocations(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(m.getActiveDatasets());
    }
}
BENCHMARK(BM_GetActiveDatasets);

void BM_IsDatasetExtended(benchmark::State& state) {
    keldra::MapManager& m = manager();
    const std::string name = "target-18-4";
    const ovrix::bench::AllocationsPerIteration allocations(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(m.isDatasetExtended(18, name));
    }
}
BENCHMARK(BM_IsDatasetExtended);

void BM_IsDatasetHybrid(benchmark::State& state) {
    keldra::MapManager& m = manager();
    const std::string name = "map-19-1";
    const ovrix::bench::AllocationsPerIteration allocations(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(m.isDatasetHybrid(19, name));
    }
}
BENCHMARK(BM_IsDatasetHybrid);

}  // namespace
