// The tracker manager's share of a step's state: the fresh target states.
#include "engine/service/TrackerManager.h"

#include "engine/image_tracking/State.h"
#include "engine/image_tracking/TargetState.h"
#include "engine/image_tracking/TrackerBase.h"
#include "engine/planes/ReconstructionInterface.h"
#include "engine/slam_init/Initializer.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace keldra {

namespace {

// Init kinds whose initialiser reports its target state while it works: instant and generic.
constexpr std::int32_t kInstantInit = 1;
constexpr std::int32_t kGenericInitState = 5;

// The target name of a tracker that started from a single frame without a dataset map.
constexpr const char* kInstantTargetName = "instant";

// Erases the entries of the state's target map that are not among `writtenTargets`.
void eraseUnwrittenTargets(State& state, const std::vector<const TargetState*>& writtenTargets) {
    const auto written = [&writtenTargets](const TargetState& target) {
        return std::find(writtenTargets.begin(), writtenTargets.end(), &target) != writtenTargets.end();
    };
    for (auto dataset = state.targets.begin(); dataset != state.targets.end();) {
        std::map<std::string, TargetState>& targets = dataset->second;
        for (auto target = targets.begin(); target != targets.end();) {
            target = written(target->second) ? std::next(target) : targets.erase(target);
        }
        dataset = targets.empty() ? state.targets.erase(dataset) : std::next(dataset);
    }
}

}  // namespace

void TrackerManager::updateState(State& state) {
    // Entries the last step left keep their nodes (and their strings' storage) when written again.
    writtenTargets.clear();
    const auto write = [this, &state](std::int64_t datasetId, const std::string& name, const TargetState& target) {
        TargetState& entry = state.targets[datasetId][name];
        entry = target;
        writtenTargets.push_back(&entry);
    };
    if (initializer) {
        const std::int32_t kind = initializer->getResult().initKind;
        if (kind == kInstantInit || kind == kGenericInitState) {
            write(initializer->datasetId, initializer->getUniqueTargetName(), initializer->getTargetState());
        }
    }
    // Trackers the budget held back in this step did not run on its frames.
    for (const std::shared_ptr<TrackerBase>& tracker : trackers) {
        if (tracker->isTrackerActive() && tracker->lastFrameId == lastRunFrame.lastFrameId) {
            write(tracker->datasetId, tracker->trackerName, tracker->getTargetState());
        }
    }
    eraseUnwrittenTargets(state, writtenTargets);
    ReconstructionInterface* reconstruction = reconstructionService->get();
    if (reconstruction == nullptr) {
        return;
    }
    for (const std::shared_ptr<TrackerBase>& tracker : trackers) {
        const TargetState& target = tracker->getTargetState();
        if (target.targetProperties.name == kInstantTargetName || reconstruction->hasDepthAndPose() ||
            tracksInstantMap(tracker->datasetId)) {
            reconstruction->update(target);
        }
    }
}

}  // namespace keldra
