#pragma once

#include "engine/slam_init/Initializer.h"

#include <TooN/se3.h>

#include <cstdint>
#include <string>

namespace keldra {

// Starts a SLAM map around an image target that an image tracker follows (extended tracking):
// the first frame with at least 25 interest points gets the target's pose, given at
// construction, as its camera-from-world pose, so the target's frame becomes the map's world
// frame. The result (init kind 2) carries the image tracker's number, so that the SLAM tracker
// made from it goes on under the same identity; the engine writes the target's size into it.
//
// States: 1 waiting for a usable frame, 2 initialised; it never fails. It publishes no target
// state (the image tracker does) and ignores device orientations.
class ExtendedInitializer : public Initializer {
public:
    // `name` empty: the instant target's name.
    ExtendedInitializer(std::int64_t datasetId, std::string name, const TooN::SE3<float>& targetPose,
                        int trackerNumber);

    // Nothing to prepare.
    void initialize() override;
    // Takes the frame as the result's frame; while waiting poses it with the target pose, names
    // the target model and succeeds with more than 24 interest points. An external pose does not
    // count.
    int process(KeyFrame& frame) override;
    InitResult& getResult() override;
    void reset() override;
    void updateOrientation(float* matrix) override;
    int getState() override;
    // Appends a record of the result frame's point-count quality; the engine asks only
    // initializers of init kinds 0 and 5 for it.
    void updateInternalStats(InternalStats& stats) override;
    TargetState& getTargetState() override;
    std::string& getUniqueTargetName() override;

    InitResult result;
    std::int32_t state = 1;
    TooN::SE3<float> targetPose;
    std::string uniqueTargetName;
    TargetState targetState;
};

}  // namespace keldra
