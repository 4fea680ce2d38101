// A tracker's sorting of each frame's targets into new, tracked and lost (KnownTargetCoordinator),
// timed alone (manual timing around the call): the frame's list is built before it, as the
// tracker builds it from the module's state record. Targets: 20 in play, the frames alternating between
// two sets that share 12 targets (one way 5 new and 3 lost, the other way 3 new and 5 lost).
// Planes: 30 planes of 12 hull points, all tracked, each frame updating the known ones.
// Reports time per frame, the coordinator's heap allocations per frame ("allocs/iter") and
// those of building the frame's list ("input allocs/iter"). OpenCV has no counterpart.
#include "bench/support/AllocationCounter.h"
#include "bench/support/SmokeRun.h"
#include "common/math/Matrix4.h"
#include "sdk/tracking/state/ImageTargetState.h"
#include "sdk/tracking/state/KnownTargetCoordinator.h"
#include "sdk/tracking/state/PlaneState.h"
#include "sdk/tracking/targets/ImageTargetInternal.h"
#include "sdk/tracking/targets/PlaneInternal.h"
#include "tests/sdk/tracking/FakeTargets.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <list>
#include <string>
#include <vector>

namespace {

using ovrix::sdk::test::FakeImageTracker;
using ovrix::sdk::CameraPosition;
using ovrix::sdk::CameraRenderingParameters;
using ovrix::sdk::Matrix4;
using ovrix::universal_sdk::ImageTargetInternal;
using ovrix::universal_sdk::ImageTargetState;
using ovrix::universal_sdk::KnownTargetCoordinator;
using ovrix::universal_sdk::PlaneInternal;
using ovrix::universal_sdk::PlaneState;

// Counts the allocations of the timed call alone; the list building around it is counted apart.
class SplitAllocations {
public:
    explicit SplitAllocations(benchmark::State& state) : _state(state) {}
    ~SplitAllocations() {
        const double iterations = _state.iterations() > 0 ? static_cast<double>(_state.iterations()) : 1.0;
        _state.counters["allocs/iter"] = static_cast<double>(_timed) / iterations;
        _state.counters["input allocs/iter"] = static_cast<double>(_input) / iterations;
    }
    std::int64_t now() const { return ovrix::bench::allocationCount.load(std::memory_order_relaxed); }
    void addInput(std::int64_t made) { _input += made; }
    void addTimed(std::int64_t made) { _timed += made; }

private:
    benchmark::State& _state;
    std::int64_t _timed = 0;
    std::int64_t _input = 0;
};

template <typename Target, typename MakeFrame>
void runFrames(benchmark::State& state, KnownTargetCoordinator<Target>& known, MakeFrame makeFrame) {
    for (int i = 0; i < 2 * ovrix::bench::warmUpCalls(); ++i) {
        known.processTargets(makeFrame(i));
    }
    SplitAllocations allocations(state);
    int frame = 0;
    for (auto _ : state) {
        std::int64_t before = allocations.now();
        std::list<Target> current = makeFrame(frame++);
        allocations.addInput(allocations.now() - before);
        before = allocations.now();
        const auto start = std::chrono::steady_clock::now();
        known.processTargets(std::move(current));
        const auto end = std::chrono::steady_clock::now();
        allocations.addTimed(allocations.now() - before);
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        benchmark::DoNotOptimize(known.getTrackedTargets().size());
    }
}

void BM_KnownTargetsOfAFrame(benchmark::State& state) {
    const FakeImageTracker tracker;
    const CameraRenderingParameters parameters(90.0f, CameraPosition::Back);
    std::vector<ImageTargetState> records(20);
    for (std::size_t i = 0; i < records.size(); ++i) {
        records[i].name = "target_" + std::to_string(i);  // short enough to stay inside the string
        records[i].uniqueId = static_cast<std::int32_t>(i);
        records[i].modelMatrix.translate(0.1f * static_cast<float>(i), 0.0f, -1.0f);
    }
    // Frames alternate between targets 0-16 and 0-11 with 17-19 (12 shared), as the tracker
    // builds them from its state record.
    auto makeFrame = [&](int frame) {
        std::list<ImageTargetInternal> current;
        const bool first = frame % 2 == 0;
        for (std::size_t i = 0; i < records.size(); ++i) {
            if (i < 12 || (first && i < 17) || (!first && i >= 17)) {
                current.emplace_back(tracker, records[i], parameters);
            }
        }
        return current;
    };
    KnownTargetCoordinator<ImageTargetInternal> known;
    runFrames(state, known, makeFrame);
}
BENCHMARK(BM_KnownTargetsOfAFrame)->UseManualTime();

void BM_KnownPlanesOfAFrame(benchmark::State& state) {
    std::vector<PlaneState> records;
    for (int id = 0; id < 30; ++id) {
        PlaneState record;
        record.id = id;
        record.modelMatrix.translate(0.2f * static_cast<float>(id), -1.0f, 0.0f);
        for (int point = 0; point < 12; ++point) {
            record.convexHull.push_back({static_cast<float>(point), static_cast<float>(id)});
        }
        records.push_back(record);
    }
    const CameraRenderingParameters parameters(90.0f, CameraPosition::Back);
    auto makeFrame = [&records, &parameters](int) {
        std::list<PlaneInternal> current;
        for (const PlaneState& record : records) {
            current.emplace_back(record, parameters);
        }
        return current;
    };
    KnownTargetCoordinator<PlaneInternal> known;
    runFrames(state, known, makeFrame);
}
BENCHMARK(BM_KnownPlanesOfAFrame)->UseManualTime();

}  // namespace
