// The tracker manager's share of a step's state: the fresh target states.
#include "engine/service/TrackerManager.h"

#include "engine/image_tracking/State.h"
#include "engine/image_tracking/TargetState.h"
#include "engine/image_tracking/TrackerBase.h"
#include "engine/planes/ReconstructionInterface.h"
#include "engine/slam_init/Initializer.h"

namespace keldra {

namespace {

// Init kinds whose initialiser reports its target state while it works: instant and generic.
constexpr std::int32_t kInstantInit = 1;
constexpr std::int32_t kGenericInitState = 5;

// The target name of a tracker that started from a single frame without a dataset map.
constexpr const char* kInstantTargetName = "instant";

}  // namespace

void TrackerManager::updateState(State& state) {
    if (initializer) {
        const std::int32_t kind = initializer->getResult().initKind;
        if (kind == kInstantInit || kind == kGenericInitState) {
            state.targets[initializer->datasetId][initializer->getUniqueTargetName()] = initializer->getTargetState();
        }
    }
    // Trackers the budget held back in this step did not run on its frames.
    for (const std::shared_ptr<TrackerBase>& tracker : trackers) {
        if (tracker->isTrackerActive() && tracker->lastFrameId == lastRunFrame.lastFrameId) {
            state.targets[tracker->datasetId][tracker->trackerName] = tracker->getTargetState();
        }
    }
    ReconstructionInterface* reconstruction = reconstructionService->get();
    if (reconstruction == nullptr) {
        return;
    }
    for (const std::shared_ptr<TrackerBase>& tracker : trackers) {
        const TargetState& target = tracker->getTargetState();
        if (target.targetProperties.name == kInstantTargetName || reconstruction->hasDepthAndPose()) {
            reconstruction->update(target);
        }
    }
}

}  // namespace keldra
