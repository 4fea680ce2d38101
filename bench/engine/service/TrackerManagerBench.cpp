// The tracker manager's per-step run on a 640 x 360 frame (graf1.png of opencv-doc, or a textured
// stand-in without it): key-frame features, the trackers within the time budget, the overlap
// checks, the deletion and mask upkeep, the initialiser step, the hand-over to recognition and
// the records recognition reads. Image trackers of image-target datasets whose runs take no time
// of their own (0, 1 or 4 of them, apart so that none overlaps), and with or without an instant
// initialiser at work. Nothing is removed, so a warm step makes no tracker garbage; the
// initialiser's steps include its key-frame features, whose interest points and feature points
// the key frame makes anew each step: the features alone are timed beside the step, so that the
// rest is the manager's own share.
#include "bench/support/Comparison.h"
#include "bench/support/SyntheticImage.h"
#include "tests/engine/image_tracking/support/Photograph.h"
#include "tests/engine/service/support/ScriptedTrackers.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

keldra::test::Image8 stepFrame() {
    keldra::test::Image8 photo = keldra::test::photographCrop("graf1.png", 80, 140, 640, 360);
    if (photo.data != nullptr) {
        return photo;
    }
    return keldra::test::Image8(640, 360, ovrix::bench::texturedImage(640, 360).data(), keldra::FrameColorSpace::Grey);
}

// The step's frame, `trackerCount` image trackers apart from each other and, when asked, an
// instant initialiser at work.
void setUpStep(keldra::test::ManagerScene& scene, int trackerCount, bool withInitializer) {
    keldra::test::showFrame(scene.manager, stepFrame());
    for (int i = 0; i < trackerCount; ++i) {
        const std::int64_t dataset = 10 + i;
        scene.setMode(dataset, keldra::TrackMode::ImageTargetExtended);
        auto tracker = std::make_shared<keldra::test::ScriptedPatchTracker>(dataset, "poster_" + std::to_string(i));
        tracker->placeAt(keldra::test::squareCorners(20.0f + 150.0f * static_cast<float>(i), 120.0f, 100.0f));
        tracker->script.milliseconds = 0.0;
        scene.add(std::move(tracker));
    }
    if (withInitializer) {
        scene.setMode(7, keldra::TrackMode::Instant);
        scene.manager.initializer = std::make_shared<keldra::test::ScriptedInitializer>(7, 1);
    }
}

void BM_TrackerManagerStep(benchmark::State& state) {
    const int trackerCount = static_cast<int>(state.range(0));
    const bool withInitializer = state.range(1) != 0;
    keldra::test::ManagerScene scene;
    setUpStep(scene, trackerCount, withInitializer);
    std::int64_t frameId = 1;
    ovrix::bench::runTimed(state,
                           "tracker step " + std::to_string(trackerCount) + (withInitializer ? " initialiser" : ""),
                           ovrix::bench::Side::Ours, [&] {
                               scene.manager.multiFrame.lastFrameId = ++frameId;
                               benchmark::DoNotOptimize(scene.step());
                           });
    if (scene.manager.trackers.size() != static_cast<std::size_t>(trackerCount)) {
        state.SkipWithError("a tracker was removed");
    }
}
BENCHMARK(BM_TrackerManagerStep)
    ->ArgNames({"trackers", "initialiser"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({4, 0})
    ->Args({0, 1})
    ->Args({4, 1})
    ->Unit(benchmark::kMicrosecond);

// The key-frame features of a step with the initialiser at work, without the rest of the step.
void BM_TrackerManagerFeaturesOfAnInitialiserStep(benchmark::State& state) {
    keldra::test::ManagerScene scene;
    setUpStep(scene, 0, true);
    ovrix::bench::runTimed(state, "tracker step features", ovrix::bench::Side::Ours,
                           [&] { scene.manager.calculateOrbPoints(scene.manager.multiFrame, false); });
}
BENCHMARK(BM_TrackerManagerFeaturesOfAnInitialiserStep)->Unit(benchmark::kMicrosecond);

}  // namespace
