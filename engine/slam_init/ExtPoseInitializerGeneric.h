#pragma once

#include "engine/slam_init/GenericInitializer.h"

#include <TooN/se3.h>

#include <cstdint>
#include <memory>
#include <string>

namespace keldra {

// The generic initializer for frames that carry an external camera pose (one supplied by the
// platform's own tracking, say): every frame is posed by its external pose instead of the
// orientation-derived first pose and the pose estimate of later frames, the first frame's points
// are placed on the plane whatever the tilt, adjustments move only points, and the map completes
// without the final baseline and size test. Its own target state shows the latest external pose.
class ExtPoseInitializerGeneric : public GenericInitializer {
public:
    ExtPoseInitializerGeneric(std::int64_t datasetId, std::string name, std::shared_ptr<MapCollection> mapCollection);
    ~ExtPoseInitializerGeneric() override;

    // Device orientations are not used.
    void updateOrientation(float* matrix) override;
    TargetState& getTargetState() override;
    std::string& getUniqueTargetName() override;
    // The generic steps with the frame's external pose (`framePose` and `hasExternalPose` are not
    // used), then the own target state refreshed with that pose.
    void trackFirstFrame(KeyFrame& frame, TooN::SE3<float> framePose, bool hasExternalPose) override;
    bool trackSuccessorFrame(KeyFrame& frame, TooN::SE3<float> framePose, bool hasExternalPose) override;

    TooN::SE3<float> externalPose;
    std::string uniqueTargetName;
    TargetState targetState;
};

}  // namespace keldra
