/*
 * Applies the external-pose approach to the generic initializer. In each track step, the frame's
 * own external pose replaces the pose argument and hasExternalPose is forced to true before the
 * inherited step runs. Afterwards the initializer's own target state is filled with that pose. The
 * successor step returns the inherited step's completion flag unchanged.
 */
#include "engine/slam_init/ExtPoseInitializerGeneric.h"

#include <utility>

namespace keldra {

ExtPoseInitializerGeneric::ExtPoseInitializerGeneric(std::int64_t datasetId, std::string name,
                                                     std::shared_ptr<MapCollection> mapCollection)
    : GenericInitializer(datasetId, name, std::move(mapCollection)),
      uniqueTargetName(targetNameOrInstant(std::move(name))) {}

ExtPoseInitializerGeneric::~ExtPoseInitializerGeneric() = default;

// The matrix is ignored: orientation comes only from each frame's external pose.
void ExtPoseInitializerGeneric::updateOrientation(float* /*matrix*/) {}

TargetState& ExtPoseInitializerGeneric::getTargetState() { return targetState; }

std::string& ExtPoseInitializerGeneric::getUniqueTargetName() { return uniqueTargetName; }

void ExtPoseInitializerGeneric::trackFirstFrame(KeyFrame& frame, TooN::SE3<float> /*framePose*/,
                                                bool /*hasExternalPose*/) {
    externalPose = frame.getExternalPose();
    GenericInitializer::trackFirstFrame(frame, externalPose, true);
    fillTargetState(targetState, uniqueTargetName, externalPose, 1);
}

bool ExtPoseInitializerGeneric::trackSuccessorFrame(KeyFrame& frame, TooN::SE3<float> /*framePose*/,
                                                    bool /*hasExternalPose*/) {
    externalPose = frame.getExternalPose();
    const bool completed = GenericInitializer::trackSuccessorFrame(frame, externalPose, true);
    // The target state is refreshed whether or not the step completed.
    fillTargetState(targetState, uniqueTargetName, externalPose, 1);
    return completed;
}

}  // namespace keldra
