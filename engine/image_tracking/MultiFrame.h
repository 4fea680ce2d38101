#pragma once

#include "engine/map/KeyFrame.h"

#include <cstdint>
#include <list>

namespace keldra {

// The camera frames of one processing step, as the trackers read them: one keyframe per camera
// device, first camera first (the image and SLAM trackers track the first; the external-pose
// tracker uses all of them). The engine service fills and prepares it before the trackers run.
class MultiFrame {
public:
    MultiFrame() = default;
    MultiFrame(const MultiFrame&) = default;
    MultiFrame& operator=(const MultiFrame&) = default;
    virtual ~MultiFrame() = default;

    std::list<KeyFrame> keyFrames;
    // Some frame of the step carried a device pose, now the keyframe's external pose.
    bool hasExternalPose = false;
    // Set once the step's keyframes are prepared (images, camera models, external poses).
    bool keyFramesPrepared = false;
    // Id of the last frame whose keyframe was prepared.
    std::int64_t lastFrameId = -1;
};

}  // namespace keldra
