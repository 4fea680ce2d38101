/*
 * Looks up a tracker by name and answers with its target state's pose matrix, built from the
 * matrix's data pointer. The first name match ends the search.
 */
#include "engine/commands/GetPredictedPoseCommand.h"

#include "engine/image_tracking/TargetState.h"
#include "engine/image_tracking/TrackerBase.h"
#include "engine/service/PaviskIr3dService.h"

#include <memory>
#include <utility>

namespace keldra {

GetPredictedPoseCommand::GetPredictedPoseCommand(long long timestamp, std::string targetName,
                                                 PvBaseCommandFactory::PoseCompletion completion,
                                                 PaviskIr3dService* service)
    : timestamp(timestamp), targetName(std::move(targetName)), completion(std::move(completion)), service(service) {}

void GetPredictedPoseCommand::execute() {
    for (const std::shared_ptr<TrackerBase>& tracker : service->trackerManager.trackers) {
        if (tracker->trackerName == targetName) {
            // Only trackerName is compared; the tracker's dataset plays no part in the match.
            completion(ReturnStatus::ok(), ovrix::sdk::Matrix4(tracker->getTargetState().poseMatrix.data()));
            return;
        }
    }
    // Reached only when no tracker name matches; a default Matrix4 accompanies the failure.
    completion(ReturnStatus::failure("Could not find tracker for given targetName"), ovrix::sdk::Matrix4());
}

}  // namespace keldra
