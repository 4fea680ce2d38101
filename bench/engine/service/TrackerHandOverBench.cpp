// The hand-over from recognition beside ten running image trackers (five of the same target, far
// from the recognised pose, so every pose rule is evaluated):
//   - the creation check alone, as each recognised target meets it (goal: no allocation);
//   - a whole 2-D hand-over: the check, the image tracker built and initialised, queued; then
//     the queue emptied and the tracker released, as a deactivated dataset's would be;
//   - what every step pays when recognition handed nothing over (goal: no allocation).
#include "bench/support/Comparison.h"
#include "engine/service/TrackerManager.h"
#include "tests/engine/service/support/HandOverScene.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using keldra::test::kImages;

// A scene whose image dataset tracks ten targets and may track more.
struct TenTrackers : keldra::test::HandOverScene {
    TenTrackers() {
        activate(kImages, std::make_shared<keldra::test::NamedImageTargets>(std::vector<std::string>{"poster", "flyer"}),
                 20);
        std::vector<keldra::TrackerManager::TrackerRecord> records;
        for (int i = 0; i < 10; ++i) {
            const std::string name = (i % 2 == 0 ? "poster_" : "flyer_") + std::to_string(i);
            records.push_back(keldra::test::trackerRecord(kImages, name, true, false,
                                                          keldra::test::poseAt(static_cast<float>(i), 3.0f, 2.0f)));
        }
        setRecords(std::move(records));
    }
};

void BM_CreationCheckBesideTenTrackers(benchmark::State& state) {
    TenTrackers scene;
    const keldra::TargetType planar = keldra::TargetType::Planar;
    const std::string target = "poster";
    const TooN::SE3<float> pose = keldra::test::poseAt(0.0f, 0.0f, 2.0f);
    bool abort = true;
    ovrix::bench::runTimed(state, "creation check", ovrix::bench::Side::Ours, [&] {
        abort = scene.manager.shouldAbortCreationTracker(kImages, target, pose, &planar);
        benchmark::DoNotOptimize(abort);
    });
    if (abort) {
        state.SkipWithError("the check refused a target nobody tracks there");
    }
}
BENCHMARK(BM_CreationCheckBesideTenTrackers);

void BM_ImageHandOverBesideTenTrackers(benchmark::State& state) {
    TenTrackers scene;
    const keldra::TrackerManager::DatasetEntry images{kImages, scene.datasets->getDatasetForId(kImages)};
    const keldra::Model2d model = keldra::test::targetModel("poster");
    const TooN::SE3<float> pose = keldra::test::poseAt(0.0f, 0.0f, 2.0f);
    std::vector<std::pair<std::int64_t, std::shared_ptr<keldra::TrackerBase>>> taken;
    std::size_t queued = 0;
    ovrix::bench::runTimed(state, "2-D hand-over", ovrix::bench::Side::Ours, [&] {
        scene.manager.createPatchTracker(images, pose, model);
        {
            std::lock_guard<std::mutex> lock(scene.manager.mutex);
            taken.swap(scene.manager.newlyRecognizedTargets);
        }
        queued = taken.size();
        taken.clear();
    });
    if (queued != 1) {
        state.SkipWithError("the hand-over queued no tracker");
    }
}
BENCHMARK(BM_ImageHandOverBesideTenTrackers);

void BM_StepWithNothingHandedOver(benchmark::State& state) {
    TenTrackers scene;
    ovrix::bench::runTimed(state, "empty adoption", ovrix::bench::Side::Ours,
                           [&] { scene.manager.updateNewlyRecognizedTargets(); });
}
BENCHMARK(BM_StepWithNothingHandedOver);

}  // namespace
