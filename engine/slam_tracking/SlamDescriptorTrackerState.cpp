// The published target state, the alignment with external poses, the external-pose mode and the
// device orientation of an instant map that is not tracked.
#include "engine/slam_tracking/SlamDescriptorTracker.h"

#include "engine/image_tracking/PoseFormats.h"
#include "engine/map/Map.h"
#include "engine/map/MapReader.h"
#include "engine/rotation/OrthonormalRows.h"

#include <TooN/so3.h>

#include <cmath>

namespace keldra {

namespace {

using Matrix3 = TooN::Matrix<3, 3, float>;
using Vector3 = TooN::Vector<3, float>;

// Learning the scale from the camera motion: the estimator's thresholds.
constexpr double kScaleMaxResidual = 1e-4;
constexpr double kScaleMinSpread = 1e-5;
constexpr double kScaleMinCross = 1e-4;
// The alignment is first computed on the frame after this many qualifying frames in a row.
constexpr int kAlignmentFrames = 10;
// The external-pose mode gives up on the third failing frame in a row.
constexpr int kExternalPoseAttempts = 3;

// Treats NaN, infinities, zero and negatives alike as unknown, for both the scale and the map's
// physical size.
bool positiveFinite(double value) {
    return std::isfinite(value) && value > 0.0;
}

// Identity rotation and zero translation, written as a column-major 4 by 4 matrix.
void writeIdentity(std::array<float, 16>& m) {
    storeColumnMajor(TooN::Identity, TooN::Zeros, m);
}

// Model matrix E^-1 X and view matrix E for the external pose E and a camera-from-target X.
void writeThroughExternalPose(TargetState& state, const TooN::SE3<float>& external, const Matrix3& R,
                              const Vector3& t) {
    // The translation is tE taken from t and rotated back by RE transposed, which is E inverse
    // applied to X's translation.
    const Matrix3& RE = external.get_rotation().get_matrix();
    const Vector3& tE = external.get_translation();
    storeColumnMajor(RE.T() * R, RE.T() * (t - tE), state.poseMatrix);
    storeColumnMajor(RE, tE, state.externalPoseMatrix);
}

// The rotation by pi about x as single precision forms it.
Matrix3 halfTurnAboutX() {
    return TooN::Data(1.0f, 0.0f, 0.0f, 0.0f, -1.0f, 8.742278e-8f, 0.0f, -8.742278e-8f, -1.0f);
}

}  // namespace

// An inactive frame marks the target untracked with quality -1 and restarts the warm-up, leaving
// the matrices as they were. Active frames count up to 4, so isTracked and isValid first turn true
// on the fourth active call in a row. Object maps report their own scales, other maps the
// mapper's; width and height are written only in extended tracking.
void SlamDescriptorTracker::updateTargetState(KeyFrame& keyFrame) {
    if (!active) {
        warmUpCount = 0;
        targetState.extendedTrackingQuality = -1;
        targetState.isTracked = false;
        return;
    }
    if (warmUpCount < 4) {
        ++warmUpCount;
    }
    targetState.isTracked = warmUpCount > 3;
    targetState.isValid = targetState.isTracked;
    TargetProperties& properties = targetState.targetProperties;
    properties.name = mapName;
    targetState.extendedTrackingQuality = trackingState;
    targetState.trackerNumber = trackerNumber;

    const MapScales bounds = isObjectMap() ? mapScales : mapper.getMapScales();
    targetState.projectionMatrix = keyFrame->cameraModel.oglProjectionMatrix;
    if (extendedTracking) {
        properties.width = targetWidth;
        properties.height = targetHeight;
    }
    properties.extended = extendedTracking;
    properties.extents = {static_cast<float>(bounds.xMin), static_cast<float>(bounds.yMin),
                          static_cast<float>(bounds.zMin), static_cast<float>(bounds.xMax),
                          static_cast<float>(bounds.yMax), static_cast<float>(bounds.zMax)};

    const Matrix3& R = pose.get_rotation().get_matrix();
    const Vector3& t = pose.get_translation();
    const bool external = keyFrame.hasExternalPose();
    // The branches differ in which matrix carries the pose: instant and two-view maps put it in
    // externalPoseMatrix beside an identity model, an external pose splits it across both, and
    // other maps put it in poseMatrix.
    if (trackMode == TrackMode::ImageTargetExtended) {
        // The image target's frame: one unit along the camera's z and turned over.
        const Matrix3 RQ = R * halfTurnAboutX();
        const Vector3 tQ = R * TooN::makeVector(0.0f, 0.0f, 1.0f) + t;
        if (external) {
            writeThroughExternalPose(targetState, keyFrame.getExternalPose(), RQ, tQ);
        } else {
            storeColumnMajor(RQ, tQ, targetState.poseMatrix);
            writeIdentity(targetState.externalPoseMatrix);
        }
    } else if (external) {
        // Object maps update scale and alignment before the matrices are written.
        if (isObjectMap()) {
            updateScaleAndTargetPose(keyFrame);
        }
        writeThroughExternalPose(targetState, keyFrame.getExternalPose(), R, t);
    } else if (trackMode == TrackMode::Instant || trackMode == TrackMode::TwoView) {
        writeIdentity(targetState.poseMatrix);
        storeColumnMajor(R, t, targetState.externalPoseMatrix);
    } else {
        storeColumnMajor(R, t, targetState.poseMatrix);
        writeIdentity(targetState.externalPoseMatrix);
    }
}

// A positive physical size in the map fixes the scale; otherwise each fine frame not driven by the
// external pose adds a pose pair to the estimator, whose scale is taken once the thresholds say
// the motion is observable, and without a scale nothing more happens.
void SlamDescriptorTracker::updateScaleAndTargetPose(KeyFrame& keyFrame) {
    const TooN::SE3<float> camera = pose;
    const TooN::SE3<float>& external = keyFrame.getExternalPose();
    bool scaleKnown = positiveFinite(externalScale);
    const bool fine = finePoseFound;
    double physicalSize = -1.0;
    {
        const MapReader reader(map);
        physicalSize = reader.get().getPhysicalSize();
    }
    if (positiveFinite(physicalSize)) {
        externalScale = physicalSize;
        scaleKnown = true;
    } else {
        if (fine && externalPoseFrames == 0) {
            scaleEstimator.addPosition(external.inverse(), camera);
            const double scale = scaleEstimator.calcScale();
            if (scaleEstimator.checkObservability(kScaleMaxResidual, kScaleMinSpread, kScaleMinCross) &&
                positiveFinite(scale)) {
                externalScale = scale;
                scaleKnown = true;
            }
        }
        if (!scaleKnown) {
            return;
        }
    }
    // Counting restarts on any frame without a fine pose or driven by the external pose; counts 0
    // to 9 only count, so the alignment is first computed on the eleventh qualifying frame and
    // recomputed on each one after.
    if (!fine || externalPoseFrames != 0) {
        alignmentCount = 0;
        return;
    }
    if (alignmentCount++ < kAlignmentFrames) {
        return;
    }
    // Chosen so that poseFromExternalPose reproduces this frame's pose: E times the alignment has
    // rotation RE RE^T Rc = Rc and translation s tc, which dividing by s turns into tc.
    const Matrix3& RE = external.get_rotation().get_matrix();
    const auto s = static_cast<float>(externalScale);
    alignment = TooN::SE3<float>(TooN::SO3<float>(Matrix3(RE.T() * camera.get_rotation().get_matrix())),
                                 RE.T() * (s * camera.get_translation() - external.get_translation()));
    alignmentKnown = true;
}

// The external pose seeds the estimate, the motion model restarts on the first such frame, and the
// alignment count and filter history are reset; the selected points are then matched with
// fixed-map parameters and refined under the point manager's lock.
bool SlamDescriptorTracker::trackWithEPPPose(KeyFrame& keyFrame) {
    const TooN::SE3<float> fromExternal = poseFromExternalPose(keyFrame.getExternalPose());
    if (externalPoseFrames == 1) {
        motionModel.reset();
    }
    motionModel.calcRotation(keyFrame);
    TooN::SE3<float> advanced = fromExternal;
    motionModel.apply(advanced, keyFrame->timestamp, keyFrame->timestampTimescale);
    pose = fromExternal;
    alignmentCount = 0;
    poseHistory.clear();
    {
        const std::lock_guard<std::recursive_mutex> points(pointManager.updateMutex);
        pointSelector.updateSelection(pose, kLocalSelection, false);
        trackedPoints = pointSelector.selectedPoints;
        matchDescriptors(trackedPoints, keyFrame, fixedMapMatching(resolutionFactorOf(keyFrame)), !extendedTracking,
                         false);
        TooN::SE3<float> refined = pose;
        finePoseFound = calculatePose(trackedPoints, keyFrame, refined, false, nullptr);
        if (finePoseFound) {
            pose = refined;
            predictedPose = refined;
            externalPoseFrames = 0;
            motionModel.update(refined);
        } else {
            // The run may already stand at 1 from evaluatePoseEstimation: entering with 1, two
            // failing frames bring it to 3 and make the tracker inactive.
            ++externalPoseFrames;
            motionModel.reset();
        }
    }
    // The next frame follows its points by KLT from this one.
    lastFrame = keyFrame;
    // updateTargetState runs before finePoseFound and active are overwritten, so it sees this
    // estimate's result and the previous frame's active flag.
    updateTargetState(keyFrame);
    coarsePoseFound = false;
    finePoseFound = externalPoseFrames < kExternalPoseAttempts;
    active = finePoseFound;
    return active;
}

// Applies only to instant and two-view maps that are not tracked. m is read row by row: its
// upper-left 3 by 3 are rows, orthonormalised, and its fourth column is the translation; the
// update is dropped if the rows cannot be made orthonormal or the translation is not finite.
void SlamDescriptorTracker::updateOrientation(float* m) {
    if ((trackMode != TrackMode::Instant && trackMode != TrackMode::TwoView) || active || m == nullptr) {
        return;
    }
    Matrix3 rows = TooN::Data(m[0], m[1], m[2], m[4], m[5], m[6], m[8], m[9], m[10]);
    const Vector3 translation = TooN::makeVector(m[3], m[7], m[11]);
    if (!orthonormaliseRows(rows) || !std::isfinite(translation * translation)) {
        return;
    }
    // The external pose comes from the initial frame before the first evaluation and from the last
    // evaluated frame after it.
    const KeyFrame& keyFrame = justInitialized ? initFrame : lastFrame;
    if (keyFrame.hasExternalPose()) {
        writeThroughExternalPose(targetState, keyFrame.getExternalPose(), rows, translation);
    } else {
        writeIdentity(targetState.poseMatrix);
        storeColumnMajor(rows, translation, targetState.externalPoseMatrix);
    }
}

}  // namespace keldra
