// The orientation filter and the spatial clustering of the matches of one recognition
// candidate: 300 matches between a target's keypoints and a frame's, most of them from one
// rotated and scaled view of the target, the rest scattered.
#include "bench/support/AllocationCounter.h"
#include "engine/foundation/MatchFilters.h"
#include "tests/engine/support/DrawnVector.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr int kMatches = 300;

struct Candidate {
    std::vector<keldra::InterestPoint> target;
    std::vector<keldra::InterestPoint> frame;
    std::vector<keldra::Match> matches;
};

Candidate makeCandidate() {
    std::mt19937 random(5);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    Candidate c;
    const float angle = 0.4f;
    const float scale = 0.8f;
    for (int i = 0; i < kMatches; ++i) {
        keldra::InterestPoint t, f;
        const float x = 640 * unit(random), y = 640 * unit(random);
        t.coordsPixel = TooN::makeVector(x, y);
        t.angle = 360.0 * unit(random);
        if (i % 4 != 0) {
            // The target seen turned by 0.4 rad and at 0.8 times its size, with noise.
            f.coordsPixel =
                keldra::test::drawnVector({scale * (std::cos(angle) * x - std::sin(angle) * y) + 200 + 2 * unit(random),
                                 scale * (std::sin(angle) * x + std::cos(angle) * y) + 50 + 2 * unit(random)});
            f.angle = std::fmod(t.angle - 22.9 + 6 * unit(random) + 360.0, 360.0);
        } else {
            f.coordsPixel = keldra::test::drawnVector({640 * unit(random), 480 * unit(random)});
            f.angle = 360.0 * unit(random);
        }
        c.target.push_back(t);
        c.frame.push_back(f);
        c.matches.push_back(keldra::Match{i, i, 30.0f * unit(random)});
    }
    return c;
}

void BM_RemoveOutliers(benchmark::State& state) {
    const Candidate c = makeCandidate();
    std::vector<keldra::Match> inliers;
    inliers.reserve(kMatches);
    const ovrix::bench::AllocationsPerIteration allocations(state);
    for (auto _ : state) {
        inliers.clear();
        keldra::ir_removeOutliers(c.target, c.frame, c.matches, inliers, true, 7);
        benchmark::DoNotOptimize(inliers.data());
    }
    state.counters["kept"] = static_cast<double>(inliers.size());
}
BENCHMARK(BM_RemoveOutliers)->Unit(benchmark::kMicrosecond);

// The caller keeps the scratch and the output lists, as a classifier running every frame does.
void BM_SpatialClustering(benchmark::State& state) {
    const Candidate c = makeCandidate();
    std::vector<keldra::Match> inliers;
    keldra::ir_removeOutliers(c.target, c.frame, c.matches, inliers, true, 7);
    keldra::SpatialClusteringScratch scratch;
    std::vector<std::vector<keldra::Match>> clusters;
    keldra::ir_spatialClustering(c.target, c.frame, inliers, clusters, 8, scratch);  // warm
    const ovrix::bench::AllocationsPerIteration allocations(state);
    for (auto _ : state) {
        keldra::ir_spatialClustering(c.target, c.frame, inliers, clusters, 8, scratch);
        benchmark::DoNotOptimize(clusters.data());
    }
    state.counters["matches"] = static_cast<double>(inliers.size());
    state.counters["clusters"] = static_cast<double>(clusters.size());
}
BENCHMARK(BM_SpatialClustering)->Unit(benchmark::kMicrosecond);

// All 300 matches clustered, with the thread's own scratch and fresh output lists every call.
void BM_SpatialClusteringAllMatchesFreshOutput(benchmark::State& state) {
    const Candidate c = makeCandidate();
    const ovrix::bench::AllocationsPerIteration allocations(state);
    for (auto _ : state) {
        std::vector<std::vector<keldra::Match>> clusters;
        keldra::ir_spatialClustering(c.target, c.frame, c.matches, clusters, 8);
        benchmark::DoNotOptimize(clusters.data());
    }
}
BENCHMARK(BM_SpatialClusteringAllMatchesFreshOutput)->Unit(benchmark::kMicrosecond);

}  // namespace
