/*
 * Starts a map from two keyframes whose camera poses come from the frames' external poses rather
 * than from the images. Each track step reads the frame's external pose first, runs the inherited
 * trail step, then writes that pose onto the result's keyframe, fixes it there and shows it in the
 * initializer's own target state. updateState then runs initWithPose. It triangulates the tracked
 * trails under the two fixed poses and fills the result's points, parallax and good-point count.
 */
#include "engine/slam_init/ExtPoseInitializer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace keldra {

namespace {

constexpr double kMinBaseline = 0.02;
constexpr float kMinPointParallax = 1.5f;      // degrees
constexpr float kMaxSquaredReprojection = 36.0f;  // pixels^2, in either frame
constexpr int kMinWorldPoints = 50;            // more than this many
// Degrees per radian.
constexpr float kDegreesOfRadian = static_cast<float>(180.0 / 3.14159265358979323846);

float squaredDistanceTo(const CameraModel_<float>& camera, const TooN::Vector<3, float>& cameraPoint,
                        const Point2d_<int>& observed) {
    TooN::Vector<2, float> projected;
    // projectPt takes normalized coordinates, so the camera point is divided by its depth z.
    camera.projectPt(TooN::makeVector(cameraPoint[0] / cameraPoint[2], cameraPoint[1] / cameraPoint[2]), projected);
    const float dx = projected[0] - static_cast<float>(observed.x);
    const float dy = projected[1] - static_cast<float>(observed.y);
    return dx * dx + dy * dy;
}

}  // namespace

ExtPoseInitializer::ExtPoseInitializer(std::int64_t datasetId, std::string name, bool sequential)
    : SlamDescriptorInitializer(datasetId, name, sequential), uniqueTargetName(targetNameOrInstant(std::move(name))) {}

ExtPoseInitializer::~ExtPoseInitializer() = default;

TargetState& ExtPoseInitializer::getTargetState() { return targetState; }

std::string& ExtPoseInitializer::getUniqueTargetName() { return uniqueTargetName; }

bool ExtPoseInitializer::updateState() { return initWithPose(); }

void ExtPoseInitializer::trackFirstFrame(KeyFrame& frame) {
    // The pose is read before the inherited step and written onto the result's keyframe after it.
    externalPose = frame.getExternalPose();
    SlamDescriptorInitializer::trackFirstFrame(frame);
    applyExternalPose(result.firstKeyFrame);
}

void ExtPoseInitializer::trackSuccessorFrame(KeyFrame& frame) {
    externalPose = frame.getExternalPose();
    SlamDescriptorInitializer::trackSuccessorFrame(frame);
    applyExternalPose(result.secondKeyFrame);
}

void ExtPoseInitializer::applyExternalPose(const KeyFrame& keyFrame) {
    keyFrame.setCamFromWorld(externalPose);
    keyFrame.setFixed(true);
    fillTargetState(targetState, uniqueTargetName, externalPose, 1);
}

bool ExtPoseInitializer::initWithPose() {
    const TooN::SE3<float>& P1 = result.firstKeyFrame.getCamFromWorld();
    const TooN::SE3<float>& P2 = result.secondKeyFrame.getCamFromWorld();
    // relative maps first-camera coordinates into second-camera coordinates. Its translation has
    // the same length as the distance between the two camera centres, so cameras 0.015 apart
    // return false.
    const TooN::SE3<float> relative = P2 * P1.inverse();
    const TooN::Vector<3, float>& baseline = relative.get_translation();
    if (std::sqrt(static_cast<double>(baseline * baseline)) < kMinBaseline) {
        return false;
    }
    const TooN::SE3<float> worldFromFirst = P1.inverse();
    const TooN::Vector<3, float> C1 = worldFromFirst.get_translation();
    const TooN::Vector<3, float> C2 = P2.inverse().get_translation();
    const CameraModel_<float>& firstCamera = result.firstKeyFrame->cameraModel;
    const CameraModel_<float>& secondCamera = result.secondKeyFrame->cameraModel;
    int tracked = 0;
    int good = 0;
    float angleSum = 0.0f;
    for (SlamTrail& trail : result.trails) {
        // Every flag is reset, so no trail keeps a point from an earlier attempt.
        trail.triangulated = false;
        if (!trail.tracked) {
            continue;
        }
        ++tracked;
        TooN::Vector<3, float> X;
        // X is in first-camera coordinates. A point that is not in front of the first camera is
        // skipped.
        if (!triangulatePoint(relative, TooN::makeVector(trail.firstNormalized.x, trail.firstNormalized.y),
                              TooN::makeVector(trail.currentNormalized.x, trail.currentNormalized.y), X) ||
            X[2] <= 0.0f) {
            continue;
        }
        const TooN::Vector<3, float> Xw = worldFromFirst * X;
        const TooN::Vector<3, float> a = Xw - C1;
        const TooN::Vector<3, float> b = Xw - C2;
        const float cosine = (a * b) / (std::sqrt(a * a) * std::sqrt(b * b));
        // This is the angle at the point between the rays to the two camera centres. Clamping the
        // cosine keeps acos away from values that rounding pushed past 1 or -1.
        const float angle = cosine >= 1.0f ? 0.0f : std::acos(std::max(cosine, -1.0f)) * kDegreesOfRadian;
        const float e1 = squaredDistanceTo(firstCamera, P1 * Xw, trail.firstPosition);
        const float e2 = squaredDistanceTo(secondCamera, P2 * Xw, trail.currentPosition);
        // Written so that a point at a camera centre (errors and angle not numbers) fails.
        if (!(angle >= kMinPointParallax && e1 <= kMaxSquaredReprojection && e2 <= kMaxSquaredReprojection)) {
            continue;
        }
        trail.point = Xw;
        trail.triangulated = true;
        ++good;
        angleSum += angle;
    }
    // With no good point, the mean is NaN and the parallax test in the return fails.
    result.parallax = good > 0 ? angleSum / static_cast<float>(good) : std::numeric_limits<float>::quiet_NaN();
    result.goodPointCount = good;
    result.normalizeMap = false;
    // The ratio is reached only when good exceeds 50, so tracked is then positive. Example: 120
    // good of 200 tracked gives a ratio of 0.6.
    return good > kMinWorldPoints && result.parallax > minParallax &&
           static_cast<float>(good) / static_cast<float>(tracked) > minInlierRatio;
}

}  // namespace keldra
