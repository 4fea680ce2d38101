// The object tracker per frame at 640 x 480 on the textured box of 10 x 8 x 6 cm (its map of
// eight keyframes and its edge model of twelve edges), 0.5 m away, the camera circling it:
// run and prepareForNextFrame of one frame, the frames rendered and prepared beforehand and
// played forth and back so that the motion stays smooth. The mapper is asynchronous, as in the
// engine; its pool worker is held while a frame runs and its sliding-window task runs after the
// frame, outside the timing. Figures: time per warm frame, the heap allocations the frame makes
// on its own thread ("allocs/iter": the tracker's own and the enqueueing of its mapper request)
// and those of the mapper's task ("mapper allocs/iter"), the share of frames reported tracked.
// Warm means after two passes forth and back, when the lists that follow the points in view have
// reached their largest. No library does this work to compare with.
#include "bench/support/AllocationCounter.h"
#include "bench/support/Comparison.h"
#include "bench/support/SmokeRun.h"
#include "engine/image_tracking/MultiFrame.h"
#include "engine/map/Map.h"
#include "engine/object_tracking/HybridTracker.h"
#include "tests/engine/mapping/support/HeldMappingWorker.h"
#include "tests/engine/object_tracking/support/BoxScene.h"
#include "tests/engine/object_tracking/support/BoxTracking.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

using keldra::test::TexturedBox;

// Frames of the sequence's first stretch, where the whole box stays in view.
constexpr int kBoxFrames = 24;

struct BoxBenchScene {
    BoxBenchScene() {
        box.buildMap(map);
        for (int k = 0; k < kBoxFrames; ++k) {
            frames.push_back(box.frameAt(TexturedBox::sequencePose(k), k));
        }
    }

    const TexturedBox box;
    keldra::Map map;
    std::vector<keldra::MultiFrame> frames;
};

void BM_HybridTrackerFrame(benchmark::State& state) {
    static BoxBenchScene scene;
    keldra::HybridTracker tracker(keldra::TrackerType::Object, 1, scene.map, false, 7, false);
    keldra::test::startOnBox(tracker, scene.frames.front(), TexturedBox::sequencePose(0));
    std::int64_t step = 0;
    std::int64_t tracked = 0;
    std::int64_t steps = 0;
    // 0, 1, ..., 23, 22, ..., 1, 0, 1, ...
    const auto next = [&] {
        const std::int64_t phase = step++ % (2 * (kBoxFrames - 1));
        return static_cast<std::size_t>(phase < kBoxFrames ? phase : 2 * (kBoxFrames - 1) - phase);
    };
    const auto frame = [&] {
        const std::size_t k = next();
        keldra::MultiFrame& frames = scene.frames[k];
        // A frame is matched once: the matcher marks the features it took.
        for (const auto& feature : frames.keyFrames.front()->featurePoints) {
            feature->isExcluded = false;
        }
        // run, the recogniser's pose when the target is not reported, the next preparation.
        tracked += keldra::test::trackBoxFrame(tracker, frames, TexturedBox::sequencePose(static_cast<int>(k))) ? 1 : 0;
        ++steps;
    };
    // Past the verification window, the first frames of the motion model and the first sight of
    // each point (one frame in the smoke run).
    const int warmUp = ovrix::bench::isSmokeRun() ? 12 : 4 * (kBoxFrames - 1);
    for (int k = 0; k < warmUp; ++k) {
        frame();
        keldra::test::waitForIdleMappingWorker();
    }
    tracked = 0;
    steps = 0;
    // The worker is held while the frame runs, so that the frame's count holds the tracker's
    // own allocations and its request's enqueueing; the request runs afterwards, counted apart.
    std::int64_t own = 0;
    std::int64_t mapper = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto held = std::make_unique<keldra::test::HeldMappingWorker>();
        state.ResumeTiming();
        const std::int64_t before = ovrix::bench::threadAllocationCount;
        frame();
        own += ovrix::bench::threadAllocationCount - before;
        state.PauseTiming();
        held->release();
        const std::int64_t beforeMapper = ovrix::bench::allocationCount.load();
        keldra::test::waitForIdleMappingWorker();
        mapper += ovrix::bench::allocationCount.load() - beforeMapper;
        held.reset();
        state.ResumeTiming();
    }
    const double iterations = state.iterations() > 0 ? static_cast<double>(state.iterations()) : 1.0;
    state.counters["allocs/iter"] = static_cast<double>(own) / iterations;
    state.counters["mapper allocs/iter"] = static_cast<double>(mapper) / iterations;
    state.counters["tracked share"] = steps > 0 ? static_cast<double>(tracked) / static_cast<double>(steps) : 0.0;
}
BENCHMARK(BM_HybridTrackerFrame)->Iterations(ovrix::bench::fixedIterations(200))->Unit(benchmark::kMillisecond);

}  // namespace
