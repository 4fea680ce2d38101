#pragma once

#include "engine/slam_init/Initializer.h"

#include <array>
#include <cstdint>
#include <string>

namespace keldra {

// Starts instant tracking from a single camera frame, without camera motion: the frame gets a
// camera-from-world pose from the device orientation (a fixed 45-degree downward tilt when none
// was stored) and the initializer succeeds as soon as one frame has more than 24 interest points,
// or comes with an external pose. The mapper builds the first points from that frame and pose
// (init kind 1). While it waits its target state shows where the map would start.
//
// States: 0 waiting for a device orientation, 1 ready to initialise on the next frame, 2
// initialised, 3 failed (a frame too poor to start from). `initialize` makes it 0, `reset` 1, an
// orientation 1 unless it is initialised; the start-map command calls reset, then initialize.
class InstantInitializer : public Initializer {
public:
    // `name` empty: the instant target's name.
    InstantInitializer(std::int64_t datasetId, std::string name);

    void initialize() override;
    // Takes the frame as the result's frame; in state 1 poses it (the result's pose too) and
    // decides: 2 with more than 24 interest points or an external pose, 3 otherwise. In every
    // state refreshes the target state with the frame's pose and its point-count quality.
    int process(KeyFrame& frame) override;
    InitResult& getResult() override;
    void reset() override;
    // Stores the matrix and makes the state 1; ignored when null or once initialised.
    void updateOrientation(float* matrix) override;
    int getState() override;
    // Appends a record of the result frame's point-count quality; the engine asks only
    // initializers of init kinds 0 and 5 for it.
    void updateInternalStats(InternalStats& stats) override;
    TargetState& getTargetState() override;
    std::string& getUniqueTargetName() override;

    InitResult result;
    std::int32_t state = 0;
    // The last orientation received, row by row; zeros until one arrives.
    std::array<float, 16> deviceOrientation{};
    std::string uniqueTargetName;
    TargetState targetState;

private:
    // The pose a frame gets without a usable orientation: turned 45 degrees about the x axis.
    static TooN::SE3<float> defaultPose();
    // The pose of the stored orientation, its rotation re-orthonormalised row by row; the
    // default pose when none was stored or it makes no rotation or no finite translation.
    TooN::SE3<float> orientationPose() const;

    bool orientationStored = false;
};

}  // namespace keldra
