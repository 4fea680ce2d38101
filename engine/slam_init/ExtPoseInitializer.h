#pragma once

#include "engine/slam_init/SlamDescriptorInitializer.h"

#include <TooN/se3.h>

#include <cstdint>
#include <string>

namespace keldra {

// The descriptor-trail initializer for frames that carry an external camera pose (from a
// platform tracking service, say): the trails are followed in the same way, but the relative
// pose of the latest frame is the one between the two frames' external poses instead of an
// estimate from the images. The start succeeds once the camera moved at least 0.02 (in the
// external poses' units) and enough trails triangulate with at least 1.5 degrees of parallax and
// reprojection errors of at most 6 pixels. The points are in the external poses' world frame,
// which is metric: the result asks the mapper not to rescale or realign the map.
//
// Its own target state, which shows the latest external pose, is the one getTargetState
// returns; the inherited one is still refreshed by process.
class ExtPoseInitializer : public SlamDescriptorInitializer {
public:
    // `sequential` has no effect here: no hypotheses are run.
    ExtPoseInitializer(std::int64_t datasetId, std::string name, bool sequential);
    ~ExtPoseInitializer() override;

    TargetState& getTargetState() override;
    std::string& getUniqueTargetName() override;
    // initWithPose.
    bool updateState() override;
    // The inherited step, then the external pose onto the result's first keyframe (that of an
    // earlier first frame when this one was refused), which is held fixed.
    void trackFirstFrame(KeyFrame& frame) override;
    // The inherited step, then the external pose onto the result's second keyframe, held fixed.
    void trackSuccessorFrame(KeyFrame& frame) override;

    // Triangulates the tracked trails under the two keyframes' poses into world points and
    // decides: more than 50 good points, mean parallax above minParallax and more than
    // minInlierRatio of the tracked trails good. False, nothing changed, for keyframes less than
    // 0.02 apart.
    bool initWithPose();

    TooN::SE3<float> externalPose;
    std::string uniqueTargetName;
    TargetState targetState;

private:
    // Takes the frame's external pose onto `keyFrame` and shows it in the target state.
    void applyExternalPose(const KeyFrame& keyFrame);
};

}  // namespace keldra
