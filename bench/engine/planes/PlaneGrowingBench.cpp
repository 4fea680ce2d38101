// Region growing and merging, the stages that extend and fuse the planes of a detection run:
// a floor of 20,164 points grown from a 50-point seed, and the merge of 12 planes that cover a
// floor, a table and two walls in three pieces each. Allocations are counted around the timed
// call alone (the run state is copied afresh, untimed, before each).
#include "bench/support/AllocationCounter.h"
#include "engine/planes/Reconstruction.h"
#include "engine/planes/VectorMath.h"
#include "tests/engine/planes/support/PlaneScenes.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

using recon::test::Patch;

void reportGrowingAllocations(benchmark::State& state, std::int64_t made) {
    state.counters["allocs/iter"] =
        benchmark::Counter(static_cast<double>(made), benchmark::Counter::kAvgIterations);
}

void BM_RegionGrowPlane(benchmark::State& state) {
    recon::Reconstruction::_config = keldra::ReconstructionConfiguration(false);
    const float spacing = 2.0f / 141.0f;
    recon::PlaneDetectionContextInternal prepared;
    const std::vector<int> floor =
        recon::test::addPatchPoints(prepared, Patch{{-1, -1, 0}, {1, 0, 0}, {0, 1, 0}, 2, 2}, spacing, spacing);
    recon::test::gridPoints(prepared);
    // The seed: the 50 points nearest the centre.
    std::vector<int> seed = floor;
    std::partial_sort(seed.begin(), seed.begin() + 50, seed.end(), [&](int a, int b) {
        return recon::squaredDistance(recon::positionOf(prepared.points[static_cast<std::size_t>(a)]), Eigen::Vector3f::Zero()) <
               recon::squaredDistance(recon::positionOf(prepared.points[static_cast<std::size_t>(b)]), Eigen::Vector3f::Zero());
    });
    seed.resize(50);
    recon::test::addPlane(prepared, seed, Eigen::Vector3f(0, 0, 1), 0.005, -1, false);
    const recon::PlaneProps start = prepared.planes[0];
    std::int64_t made = 0;
    std::int32_t grown = 0;
    for (auto _ : state) {
        state.PauseTiming();
        recon::PlaneDetectionContextInternal ctx = prepared;
        recon::PlaneProps plane = start;
        state.ResumeTiming();
        const std::int64_t before = ovrix::bench::allocationCount.load();
        grown = recon::Reconstruction::regionGrowPlane(plane, ctx, 1.0f, false);
        made += ovrix::bench::allocationCount.load() - before;
        benchmark::DoNotOptimize(plane.pointIds.data());
    }
    reportGrowingAllocations(state, made);
    state.counters["grown"] = grown;
    state.counters["points"] = static_cast<double>(floor.size());
}
BENCHMARK(BM_RegionGrowPlane)->Unit(benchmark::kMillisecond);

void BM_MergePlanes(benchmark::State& state) {
    recon::Reconstruction::_config = keldra::ReconstructionConfiguration(false);
    recon::PlaneDetectionContextInternal prepared;
    prepared.gravity = std::array<float, 3>{0, 0, -1};
    struct Surface {
        Patch patch;
        Eigen::Vector3f normal;
    };
    // Floor, table top and the walls x = 0 and y = 0, each in three strips along its first axis.
    const Surface surfaces[] = {
        {Patch{{0.1f, 0.1f, 0}, {1, 0, 0}, {0, 1, 0}, 1.9f, 1.9f}, {0, 0, 1}},
        {Patch{{0.6f, 0.6f, 0.75f}, {1, 0, 0}, {0, 1, 0}, 0.9f, 0.6f}, {0, 0, 1}},
        {Patch{{0, 0.1f, 0.1f}, {0, 1, 0}, {0, 0, 1}, 1.9f, 1.9f}, {1, 0, 0}},
        {Patch{{0.1f, 0, 0.1f}, {1, 0, 0}, {0, 0, 1}, 1.9f, 1.9f}, {0, -1, 0}},
    };
    std::vector<std::vector<int>> pieces;
    int persistentId = 1;
    for (const Surface& surface : surfaces) {
        const float third = (surface.patch.uLength - 0.1f) / 3.0f;
        for (int k = 0; k < 3; ++k) {
            Patch piece = surface.patch;
            piece.origin += (k * (third + 0.05f)) * surface.patch.u;
            piece.uLength = third;
            pieces.push_back(recon::test::addPatchPoints(prepared, piece, 0.05f, 0.05f));
        }
    }
    recon::test::gridPoints(prepared);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // The first piece of each surface was reported before, the others are new.
        const bool reported = i % 3 == 0;
        recon::test::addPlane(prepared, pieces[i], surfaces[i / 3].normal, 0.01, reported ? persistentId++ : -1,
                              reported);
    }
    std::int64_t made = 0;
    std::int32_t removed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        recon::PlaneDetectionContextInternal ctx = prepared;
        state.ResumeTiming();
        const std::int64_t before = ovrix::bench::allocationCount.load();
        removed = recon::Reconstruction::mergePlanes(ctx);
        made += ovrix::bench::allocationCount.load() - before;
        benchmark::DoNotOptimize(ctx.planes.data());
    }
    reportGrowingAllocations(state, made);
    state.counters["removed"] = removed;
    state.counters["planes"] = static_cast<double>(pieces.size());
}
BENCHMARK(BM_MergePlanes)->Unit(benchmark::kMillisecond);

}  // namespace
