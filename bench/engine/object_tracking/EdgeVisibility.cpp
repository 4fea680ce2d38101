// The edge model's visibility predictors, once per frame in which the object's pose has moved
// enough: the network (dense 7 -> 64 -> 64 -> 400, ReLU, ReLU, identity; 400 edge tracking
// points) and the look-up table (500 stored poses of 400 flags each, scanned whole). Seeded
// weights and poses. Each reports heap allocations per prediction ("allocs/iter"): a warm
// prediction allocates nothing.
#include "bench/support/AllocationCounter.h"
#include "engine/nn/Network.h"
#include "engine/object_tracking/EdgeVisibilityLut.h"
#include "engine/object_tracking/EdgeVisibilityNet.h"
#include "engine/serialization/CompositeMembers.h"
#include "engine/serialization/GeometryConverters.h"
#include "engine/serialization/SerializerCache.h"
#include "engine/serialization/Variant.h"
#include "tests/engine/nn/support/StoredNetworks.h"
#include "tests/engine/support/DrawnVector.h"

#include <TooN/so3.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace {

using SE3f = TooN::SE3<float>;

// Every table entry holds this many flags and the network's output is set to the same count, so
// both predictors answer for the same 400 points.
constexpr int kEdgePoints = 400;

// Translations fall within ±0.5 on x and y and between 2.5 and 3.5 in depth; rotations come from
// the exponential of a vector whose components each lie in [-0.8, 0.8]. The draws advance the
// caller's generator, so their order within a benchmark fixes every later pose.
SE3f randomPose(std::mt19937& random) {
    std::uniform_real_distribution<float> angle(-0.8f, 0.8f);
    std::uniform_real_distribution<float> offset(-0.5f, 0.5f);
    const TooN::SO3<float> rotation = TooN::SO3<float>::exp(keldra::test::drawnVector({angle(random), angle(random), angle(random)}));
    return SE3f(rotation, keldra::test::drawnVector({offset(random), offset(random), 3.0f + offset(random)}));
}

void BM_VisibilityNetPrediction(benchmark::State& state) {
    std::mt19937 random(11);
    auto network = std::make_shared<MiniDNN::Network>();
    MiniDNN::test::buildVisibilitySized(*network);
    keldra::EdgeVisibilityNet net;
    net.neuralNetwork = network;
    // These are the means and spreads for the seven network inputs. The values 0, 0, 3 and 0.5
    // equal the centre and half-width of randomPose's translation draws, and 0.8 equals its angle
    // bound.
    net.normalizationMean = {0, 0, 3, 0, 0, 0, 50};
    net.normalizationStddev = {0.5f, 0.5f, 0.5f, 0.8f, 0.8f, 0.8f, 10};
    net.numOutputFlags = kEdgePoints;
    const SE3f pose = randomPose(random);
    std::vector<bool> visible;
    // This prediction runs before the counter starts, so the output vector already has its size.
    // The loop then measures warm predictions only.
    net.predictVisibility(pose, visible);
    ovrix::bench::AllocationsPerIteration allocations(state);
    for (auto _ : state) {
        net.predictVisibility(pose, visible);
        benchmark::DoNotOptimize(visible.size());
    }
}
BENCHMARK(BM_VisibilityNetPrediction)->Unit(benchmark::kMicrosecond);

void BM_VisibilityTablePrediction(benchmark::State& state) {
    std::mt19937 random(13);
    std::vector<std::pair<SE3f, std::vector<int>>> entries;
    // The 500 entries each hold 400 flags of 0 or 1 from the seeded generator. Each entry's pose
    // is drawn after its flags, so flags and poses share one sequence.
    for (int i = 0; i < 500; ++i) {
        std::vector<int> flags(kEdgePoints);
        for (int& flag : flags) {
            flag = static_cast<int>(random() % 2);
        }
        entries.emplace_back(randomPose(random), std::move(flags));
    }
    SerializerCache cache;
    std::map<std::string, Variant> composite;
    // The entries are written under the member name lutSerializable and read back by
    // fromCompositeData through the same cache. The table is therefore filled through the
    // serialized form.
    keldra::putMember(composite, "lutSerializable", entries, cache);
    keldra::EdgeVisibilityLut lut;
    lut.fromCompositeData(composite, cache);
    const SE3f pose = randomPose(random);
    std::vector<bool> visible;
    lut.predictVisibility(pose, visible);
    // This reports the table's size after the round trip; it is 500 when every entry is kept.
    state.counters["keys"] = static_cast<double>(lut.table().size());
    ovrix::bench::AllocationsPerIteration allocations(state);
    for (auto _ : state) {
        lut.predictVisibility(pose, visible);
        benchmark::DoNotOptimize(visible.size());
    }
}
BENCHMARK(BM_VisibilityTablePrediction)->Unit(benchmark::kMicrosecond);

}  // namespace
