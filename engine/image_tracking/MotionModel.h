#pragma once

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <array>
#include <cstdint>

namespace keldra {

class KeyFrame;

// Predicts the next frame's camera pose from the motion between the last frames, and keeps a
// short history of how fast the camera moves. Every tracker owns one and, each frame, calls
// `apply` on the previous pose before its search and `update` with the pose it estimated.
//
// A constant-velocity model on SE(3) with damping: the velocity is a twist (translation first,
// then rotation, as SE3::ln orders them) applied by left multiplication, so a constant
// inter-frame motion w drives it to 0.9 w / 1.1, not to w. The history holds one motion value
// per update: the rotation angle and the translation over the depth of the target point
// (0, 0, 1), so that both read as angles per frame.
//
// The members are public: trackers read `averageMotion` to adapt their point budgets.
// Single-threaded: a model belongs to one tracker's thread.
class MotionModel {
public:
    static constexpr int kHistorySize = 10;

    explicit MotionModel(bool useImageRotation);
    virtual ~MotionModel();

    // `pose`: in, the previous frame's pose; out, the prediction exp(velocity) * pose. The
    // frame's timestamp and time base are accepted, but the prediction does not depend on them.
    void apply(TooN::SE3<float>& pose, std::int64_t timestamp, std::int32_t timeBase);
    // Feeds back the pose estimated for the frame after the last `apply`. A pose that is not
    // finite, or a motion from `lastPose` that is not, changes nothing; a motion value that is
    // not finite (no `apply` yet, or the target point in the camera plane) is recorded as 0.
    void update(const TooN::SE3<float>& newPose);
    // Estimates the inter-frame rotation from keyframe images in the image-rotation mode, which
    // this model does not offer: nothing happens.
    void calcRotation(KeyFrame& keyFrame);
    // Back to the constructed state; `referencePoint` and `useImageRotation` stay.
    void reset();

    TooN::Vector<6, float> velocity;  // damped per-frame motion, translation first
    TooN::SE3<float> lastPose;        // the pose given to the last apply
    TooN::Vector<3, float> referencePoint;
    // Camera depth of referencePoint under the last prediction.
    double referenceDepth = 0.0;
    std::array<double, kHistorySize> motionHistory{};  // ring buffer of motion values
    double averageMotion = 0.0;                        // mean of the recorded values
    std::int32_t historyPosition = 0;                  // the next slot to write
    std::int32_t historyCount = 0;                     // values recorded, at most kHistorySize
    bool useImageRotation;  // kept as given; the image-rotation mode itself is not offered
};

}  // namespace keldra
