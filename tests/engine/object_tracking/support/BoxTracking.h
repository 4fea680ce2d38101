#pragma once

// The object tracker driven over the textured box as the engine drives it: started from a
// recogniser's hand-over, then per frame run, the recogniser's pose while the target is lost,
// and the preparation of the next frame.

#include "engine/foundation/Layer.h"
#include "engine/image_tracking/InitResult.h"
#include "engine/image_tracking/MultiFrame.h"
#include "engine/image_tracking/TargetState.h"
#include "engine/object_tracking/HybridTracker.h"
#include "tests/engine/object_tracking/support/BoxScene.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>
#include <TooN/so3.h>

#include <algorithm>
#include <cmath>

namespace keldra::test {

// The object pose a tracker publishes (camera from model).
inline TooN::SE3<float> publishedPose(const TargetState& state) {
    TooN::Matrix<3, 3, float> rotation;
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            rotation(row, column) = state.poseMatrix[static_cast<std::size_t>(4 * column + row)];
        }
    }
    return TooN::SE3<float>(TooN::SO3<float>(rotation),
                            TooN::makeVector(state.poseMatrix[12], state.poseMatrix[13], state.poseMatrix[14]));
}

// How far `pose` is from `truth`: the distance between the model origins they place in the
// camera (metres) and the angle between their rotations (degrees).
struct PoseError {
    float translation;
    float degrees;
};

inline PoseError poseError(const TooN::SE3<float>& pose, const TooN::SE3<float>& truth) {
    const TooN::SO3<float> difference = pose.get_rotation() * truth.get_rotation().inverse();
    return {TooN::norm(pose.get_translation() - truth.get_translation()),
            TooN::norm(difference.ln()) * 57.29578f};
}

// Starts `tracker` as the tracker manager does after a recognition of frame 0 (init kind 4: a
// lost target is searched again) and prepares the first frame.
inline void startOnBox(HybridTracker& tracker, const MultiFrame& first, const TooN::SE3<float>& truth) {
    InitResult result;
    result.initKind = 4;
    result.pose = TexturedBox::recognisedPose(truth);
    result.firstKeyFrame = first.keyFrames.front();
    tracker.initTracking(first.keyFrames.front()->cameraModel, result);
    tracker.prepareForNextFrame(Layer<unsigned char>());
}

// The end of a processing step whose frame's camera is at `truth`: while the target is not
// reported, the recogniser's pose of this frame when it sees the whole box; then the next
// frame's preparation.
inline void handOverAndPrepare(HybridTracker& tracker, const TooN::SE3<float>& truth) {
    if (!tracker.getTargetState().isTracked && TexturedBox::wholeInView(truth)) {
        tracker.updateAlignmentPose(TexturedBox::recognisedPose(truth));
    }
    tracker.prepareForNextFrame(Layer<unsigned char>());
}

// One processing step on `frames`, whose camera is at `truth`: run, then handOverAndPrepare.
// Returns whether the frame was reported tracked.
inline bool trackBoxFrame(HybridTracker& tracker, MultiFrame& frames, const TooN::SE3<float>& truth) {
    tracker.run(frames);
    const bool tracked = tracker.getTargetState().isTracked;
    handOverAndPrepare(tracker, truth);
    return tracked;
}

}  // namespace keldra::test
