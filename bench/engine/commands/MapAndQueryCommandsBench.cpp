// The commands that run every frame:
//   - a device orientation as the instant tracking module sends it from the motion thread: the
//     array made, the command made and queued, the queue drained (one instant tracker takes the
//     matrix);
//   - the image tracking module's bounding-box query, kept and executed at once, over three
//     trackers with a key frame at half the camera frame's width.
// Time and heap allocations per frame. What a frame has to allocate: the orientation's command
// and array; the kept query refills its box map's nodes (none).
#include "bench/support/AllocationCounter.h"
#include "engine/map/KeyFrame.h"
#include "engine/service/PaviskIr3dService.h"
#include "tests/engine/commands/support/CommandDoubles.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

namespace {

// An instant tracker that only counts the orientations it is given.
class OrientedTracker : public keldra::test::CommandTracker {
public:
    explicit OrientedTracker(keldra::test::Journal& journal) : CommandTracker("instant", 1, true, journal) {}
    void updateOrientation(float*) override { ++orientations; }

    int orientations = 0;
};

struct FrameCommandsBench {
    FrameCommandsBench() {
        keldra::installCommandFactory(service);
        service.status.initialized.store(true);
    }

    keldra::test::Journal journal;
    keldra::PaviskIr3dService service{true};
};

void BM_OrientationCommandPerFrame(benchmark::State& state) {
    FrameCommandsBench bench;
    auto tracker = std::make_shared<OrientedTracker>(bench.journal);
    bench.service.trackerManager.trackers.push_back(tracker);
    keldra::PvBaseCommandFactory& factory = *bench.service.getCommandFactory();
    const auto frame = [&] {
        auto matrix = std::make_unique<float[]>(16);
        for (int i = 0; i < 16; ++i) {
            matrix[i] = i % 5 == 0 ? 1.0f : 0.0f;
        }
        bench.service.sendCommand(factory.createUpdateOrientationCommand(std::move(matrix)));
        bench.service.drainCommandQueue();
    };
    frame();
    {
        const ovrix::bench::AllocationsPerIteration allocations(state);
        for (auto _ : state) {
            frame();
        }
    }
    if (tracker->orientations != static_cast<int>(state.iterations()) + 1) {
        state.SkipWithError("an orientation did not reach the tracker");
    }
}
BENCHMARK(BM_OrientationCommandPerFrame);

void BM_BoundingBoxesOfThreeTrackersPerFrame(benchmark::State& state) {
    FrameCommandsBench bench;
    for (const char* name : {"poster_0", "card_1", "label_2"}) {
        auto tracker = std::make_shared<keldra::test::CommandTracker>(name, 1, false, bench.journal);
        tracker->box = {12, 34, 160, 90};
        bench.service.trackerManager.trackers.push_back(tracker);
    }
    keldra::KeyFrame keyFrame;
    keyFrame->frameScale = 0.5f;
    bench.service.trackerManager.multiFrame.keyFrames.push_back(keyFrame);
    keldra::PvBaseCommandFactory& factory = *bench.service.getCommandFactory();
    int widthSum = 0;
    // Kept and executed every frame, as the image tracking module does.
    const std::unique_ptr<keldra::PvBaseCommand> query =
        factory.createGetBoundingBoxesCommand([&widthSum](const std::map<std::string, ovrix::sdk::Rectangle<int>>& boxes) {
            for (const auto& entry : boxes) {
                widthSum += entry.second.width;
            }
        });
    const auto frame = [&] { bench.service.executeKeptCommand(*query); };
    frame();
    const ovrix::bench::AllocationsPerIteration allocations(state);
    for (auto _ : state) {
        frame();
    }
    benchmark::DoNotOptimize(widthSum);
    if (widthSum != 3 * 320 * (static_cast<int>(state.iterations()) + 1)) {
        state.SkipWithError("the boxes were not brought to camera-frame pixels");
    }
}
BENCHMARK(BM_BoundingBoxesOfThreeTrackersPerFrame);

}  // namespace
