// An image tracker's update tick (processState) once its targets are tracked: the frame's image
// state turned into image targets, sorted into new, tracked and lost, reported to the app's
// observer (which does nothing with them), and the distances, rotations and translations between
// the tracked targets, each target with its three change handlers set (the observer set them when
// it was recognized). The tracker is paired with a module whose handlers do nothing. The frames
// alternate between two placements, so every pair is reported on every tick. Reports time and heap
// allocations per tick ("allocs/iter"): the goal is the incoming list's nodes, one per target.
// OpenCV has no counterpart.
#include "bench/support/AllocationCounter.h"
#include "bench/support/SmokeRun.h"
#include "common/math/Matrix4.h"
#include "sdk/tracking/ImageTrackerObserver.h"
#include "sdk/tracking/collections/TargetCollectionResourceInternal.h"
#include "sdk/tracking/state/ImageState.h"
#include "sdk/tracking/trackers/ImageTrackerConfigurationInternal.h"
#include "sdk/tracking/trackers/ImageTrackerInternal.h"

#include <benchmark/benchmark.h>

#include <array>
#include <functional>
#include <memory>
#include <string>

namespace {

using ovrix::sdk::CameraPosition;
using ovrix::sdk::CameraRenderingParameters;
using ovrix::sdk::ImageTarget;
using ovrix::sdk::Matrix4;
using ovrix::universal_sdk::ImageState;
using ovrix::universal_sdk::ImageTargetState;
using ovrix::universal_sdk::ImageTrackerConfigurationInternal;
using ovrix::universal_sdk::ImageTrackerInternal;
using ovrix::universal_sdk::ImageTrackerInternalHandlers;

// Sets the three change handlers on every target it is told of; ignores the rest.
class HandlerSettingObserver : public ovrix::sdk::ImageTrackerObserver {
public:
    void recognizedTarget(ImageTarget& target) override {
        target.setDistanceToTargetChangedHandler([this](int, ImageTarget&, ImageTarget&) { ++reports; });
        target.setRotationToTargetChangedHandler([this](std::array<float, 3>, ImageTarget&, ImageTarget&) { ++reports; });
        target.setTranslationToTargetChangedHandler(
            [this](std::array<float, 3>, ImageTarget&, ImageTarget&) { ++reports; });
    }
    void trackedTarget(ImageTarget&) override {}
    void lostTarget(ImageTarget&) override {}

    long reports = 0;
};

// Target `index` in placement `which` (0 or 1): the second turns and moves each target by an
// amount of its own, past every threshold.
ImageState trackerBenchFrame(int count, int which) {
    ImageState frame;
    frame.frameId = which;
    frame.timestamp = {which, 1000000000};
    for (int index = 0; index < count; ++index) {
        const float step = which == 0 ? 0.0f : static_cast<float>(index + 1);
        ImageTargetState state;
        state.modelMatrix = Matrix4()
                                .rotateY(10.0f * static_cast<float>(index) + 5.0f * step)
                                .translate(0.3f * static_cast<float>(index) + 0.5f * step, 0.1f, -2.0f);
        state.name = "target_" + std::to_string(index);
        state.datasetId = 1;
        state.uniqueId = index;
        state.targetSize = {640, 480};
        state.physicalTargetHeight = ovrix::sdk::Unit<int>::Millimeter(150);
        frame.targetStates.push_back(state);
    }
    return frame;
}

void BM_ImageTrackerTick(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const auto observer = std::make_shared<HandlerSettingObserver>();
    const auto configuration = std::make_shared<ImageTrackerConfigurationInternal>(
        ovrix::sdk::Enabled::On, ovrix::sdk::OnLoadedTriggerState::On, ovrix::sdk::OnErrorTriggerState::On,
        ovrix::sdk::OnDisabledTriggerState::On, ovrix::sdk::ImageRecognitionRangeExtension::On, false);
    ImageTrackerInternal tracker(std::shared_ptr<ovrix::universal_sdk::TargetCollectionResourceInternal>(),
                                 configuration, observer);
    tracker.setHandlers(ImageTrackerInternalHandlers(
        [](ImageTrackerInternal&, const std::string&, std::function<void(ovrix::sdk::CallStatus)>) {},
        [](ImageTrackerInternal&) {}, [](ImageTrackerInternal&, bool) {}, [] {},
        [](const ovrix::universal_sdk::CloudRecognitionServiceInternal&,
           const ovrix::universal_sdk::CloudRecognitionData&) {
            return ovrix::sdk::CallValue<std::unique_ptr<ImageTrackerInternalHandlers::CloudRecognitionTargetConflict>>();
        },
        [] {}));
    const std::array<ImageState, 2> frames = {trackerBenchFrame(count, 0), trackerBenchFrame(count, 1)};
    const CameraRenderingParameters parameters(90.0f, CameraPosition::Back);
    Matrix4 view;
    int tick = 0;
    for (int i = 0; i < 2 + 2 * ovrix::bench::warmUpCalls(); ++i) {
        tracker.processState(frames[static_cast<size_t>(tick++ % 2)], view, parameters);
    }
    observer->reports = 0;
    {
        const ovrix::bench::AllocationsPerIteration allocations(state);
        for (auto _ : state) {
            benchmark::DoNotOptimize(tracker.processState(frames[static_cast<size_t>(tick++ % 2)], view, parameters));
        }
    }
    const double iterations = static_cast<double>(state.iterations() > 0 ? state.iterations() : 1);
    state.counters["targets"] = count;
    state.counters["reports/tick"] = static_cast<double>(observer->reports) / iterations;
}
BENCHMARK(BM_ImageTrackerTick)->Arg(1)->Arg(5);

}  // namespace
