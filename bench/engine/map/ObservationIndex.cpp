// The map's observation index and covisibility graph at the size of a grown SLAM map: 200
// keyframes and 20,000 points of 5 observers each. Adding every point's observations as the
// mapper does (link, then count against the point's observers) and removing the points again as
// the bad-point removal does; the covisible keyframes of one keyframe through the filling form
// (no allocation once warm), as the tracker asks each frame; and writing and reading the lists,
// index and graph through one binary stream, as saving and loading a map does (written to a
// file, as a saved map is; read from the bytes in memory).
#include "bench/support/AllocationCounter.h"
#include "bench/support/ScratchFile.h"
#include "engine/map/CovisibilityGraph.h"
#include "engine/map/Relationship.h"
#include "engine/serialization/BinaryInputStream.h"
#include "engine/serialization/BinaryOutputStream.h"
#include "engine/serialization/CompositeMembers.h"
#include "engine/serialization/MemberEncoder.h"
#include "tests/engine/support/DrawnVector.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using keldra::CovisibilityGraph;
using keldra::KeyFrame;
using keldra::MapPoint;
using keldra::Measurement;
using Observations = keldra::Relationship<KeyFrame, MapPoint, Measurement>;

constexpr int kKeyFrames = 200;
constexpr int kPoints = 20000;
constexpr int kObservers = 5;

struct Sighting {
    int keyFrame;
    Measurement measurement;
};

// The map's lists and, per point, its five sightings, the same in every run.
struct Scene {
    std::vector<KeyFrame> keyFrames = std::vector<KeyFrame>(kKeyFrames);
    std::vector<MapPoint> points = std::vector<MapPoint>(kPoints);
    std::vector<std::vector<Sighting>> sightings = std::vector<std::vector<Sighting>>(kPoints);

    Scene() {
        std::mt19937 random(4242);
        std::uniform_int_distribution<int> byte(0, 255);
        std::uniform_real_distribution<float> pixel(0.0f, 640.0f);
        std::vector<int> order(kKeyFrames);
        for (int i = 0; i < kKeyFrames; ++i) {
            order[static_cast<std::size_t>(i)] = i;
        }
        for (std::size_t p = 0; p < sightings.size(); ++p) {
            // Points are seen by neighbouring keyframes, as along a camera path.
            const int first = static_cast<int>(p * kKeyFrames / kPoints);
            for (int o = 0; o < kObservers; ++o) {
                Sighting sighting;
                sighting.keyFrame = std::min(kKeyFrames - 1, first + o * 2 + static_cast<int>(random() % 2));
                sighting.measurement.level = static_cast<int>(random() % 4);
                sighting.measurement.rootPos = keldra::test::drawnVector({pixel(random), pixel(random)});
                sighting.measurement.orientation = pixel(random);
                for (int b = 0; b < 32; ++b) {
                    sighting.measurement.desc.push_back(static_cast<unsigned char>(byte(random)));
                }
                sightings[p].push_back(sighting);
            }
        }
    }

    void addAll(Observations& observations, CovisibilityGraph& graph) const {
        for (std::size_t p = 0; p < sightings.size(); ++p) {
            for (const Sighting& sighting : sightings[p]) {
                const KeyFrame& keyFrame = keyFrames[static_cast<std::size_t>(sighting.keyFrame)];
                if (observations.insert(keyFrame, points[p], sighting.measurement)) {
                    graph.addMeasurement(keyFrame, observations.reverseMap().at(points[p]));
                }
            }
        }
    }
};

const Scene& scene() {
    static const Scene instance;
    return instance;
}

void BM_AddAndRemovePoints(benchmark::State& state) {
    const Scene& s = scene();
    ovrix::bench::AllocationsPerIteration allocations(state);
    for (auto _ : state) {
        Observations observations;
        CovisibilityGraph graph;
        s.addAll(observations, graph);
        for (const MapPoint& point : s.points) {
            graph.removeMeasurements(observations.reverseMap().at(point));
            observations.erase(point);
        }
        benchmark::DoNotOptimize(graph.graph().size());
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_AddAndRemovePoints)->Unit(benchmark::kMillisecond);

void BM_GraphCoVisibleKeyFrames(benchmark::State& state) {
    const Scene& s = scene();
    Observations observations;
    CovisibilityGraph graph;
    s.addAll(observations, graph);
    std::vector<std::int32_t> indexes;
    const auto n = static_cast<std::size_t>(state.range(0));
    for (const KeyFrame& keyFrame : s.keyFrames) {
        graph.getCoVisibleKeyFrames(keyFrame, n, indexes);
    }
    std::size_t next = 0;
    ovrix::bench::AllocationsPerIteration allocations(state);
    for (auto _ : state) {
        graph.getCoVisibleKeyFrames(s.keyFrames[next], n, indexes);
        benchmark::DoNotOptimize(indexes.data());
        next = (next + 1) % s.keyFrames.size();
    }
    state.counters["pairs"] = static_cast<double>(graph.graph().size());
}
BENCHMARK(BM_GraphCoVisibleKeyFrames)->Arg(10)->Arg(1000);

// What a map record holds of these: the lists, the index and the graph.
class ObservedMap : public Serializable {
public:
    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override {
        keldra::putMember(composite, "keyFrames", keyFrames, cache);
        keldra::putMember(composite, "points", points, cache);
        composite["mapFramePoints"].copyFrom(observations, cache);
        composite["covisibilityGraph"].copyFrom(graph, cache);
    }
    // As the map writes them: straight, in key order.
    void writeMembers(MemberEncoder& out) const override {
        out.put("covisibilityGraph", graph);
        out.put("keyFrames", keyFrames);
        out.put("mapFramePoints", observations);
        out.put("points", points);
    }
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override {
        takeMember(composite, "keyFrames", keyFrames, cache);
        takeMember(composite, "points", points, cache);
        composite.at("mapFramePoints").copyTo(observations, cache);
        composite.at("covisibilityGraph").copyTo(graph, cache);
    }

    std::vector<KeyFrame> keyFrames;
    std::vector<MapPoint> points;
    Observations observations;
    CovisibilityGraph graph;
};

const ObservedMap& writtenMap() {
    static const ObservedMap map = [] {
        ObservedMap written;
        written.keyFrames = scene().keyFrames;
        written.points = scene().points;
        scene().addAll(written.observations, written.graph);
        return written;
    }();
    return map;
}

std::string storedMap() {
    std::ostringstream out;
    BinaryOutputStream writer(out);
    writer << writtenMap();
    return out.str();
}

// The round trip in its two halves.
void BM_StreamWrite(benchmark::State& state) {
    const ObservedMap& written = writtenMap();
    const ovrix::bench::ScratchFile file("observations.bin");
    std::size_t bytes = 0;
    ovrix::bench::AllocationsPerIteration allocations(state);
    ovrix::bench::HeapPeakPerIteration heap(state);
    for (auto _ : state) {
        heap.begin();
        std::ofstream out(file.path(), std::ios::binary | std::ios::trunc);
        BinaryOutputStream writer(out);
        writer << written;
        out.flush();
        if (!writer.good() || !out.good()) {
            state.SkipWithError("the lists were not written");
            break;
        }
        bytes = static_cast<std::size_t>(out.tellp());
        heap.end();
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_StreamWrite)->Unit(benchmark::kMillisecond);

void BM_StreamRead(benchmark::State& state) {
    const std::string stored = storedMap();
    std::size_t links = 0;
    for (const auto& entry : writtenMap().observations.directMap()) {
        links += entry.second.size();
    }
    ovrix::bench::AllocationsPerIteration allocations(state);
    ovrix::bench::HeapPeakPerIteration heap(state);
    for (auto _ : state) {
        heap.begin();
        ObservedMap read;
        BinaryInputStream reader(reinterpret_cast<const unsigned char*>(stored.data()), stored.size());
        reader >> read;
        if (!reader.good() || read.graph.graph().size() != writtenMap().graph.graph().size()) {
            state.SkipWithError("the map did not read back");
            break;
        }
        heap.end();
    }
    state.counters["links"] = static_cast<double>(links);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(stored.size()));
}
BENCHMARK(BM_StreamRead)->Unit(benchmark::kMillisecond);

}  // namespace
