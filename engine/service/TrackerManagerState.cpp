// The tracker manager's share of a step's state: the initialiser's and the fresh trackers'
// target states, and the target states the plane reconstruction follows.
#include "engine/service/TrackerManager.h"

#include "engine/image_tracking/State.h"
#include "engine/image_tracking/TargetState.h"
#include "engine/image_tracking/TrackerBase.h"
#include "engine/planes/ReconstructionInterface.h"
#include "engine/slam_init/Initializer.h"

namespace keldra {

namespace {

// Initialisers whose start is shown as a target while they work: instant and generic.
bool reportsItsTarget(std::int32_t initKind) {
    return initKind == 1 || initKind == 5;
}

}  // namespace

void TrackerManager::updateState(State& state) {
    if (initializer && reportsItsTarget(initializer->getResult().initKind)) {
        state.targets[initializer->datasetId][initializer->getUniqueTargetName()] = initializer->getTargetState();
    }
    // Trackers that did not run on the last frames (the budget held them back) have nothing new.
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
        TargetState& targetState = tracker->getTargetState();
        if (targetState.targetProperties.name == "instant" || reconstruction->hasDepthAndPose()) {
            reconstruction->update(targetState);
        }
    }
}

}  // namespace keldra
