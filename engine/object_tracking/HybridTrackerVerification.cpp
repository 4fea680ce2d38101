// Verification of a re-acquired pose against the map, the scale and relation with the platform's
// poses, and the published target state.
#include "engine/object_tracking/HybridTracker.h"

#include "engine/image_tracking/PoseFormats.h"
#include "engine/map/DescriptorWithWorldPos.h"
#include "engine/map/Map.h"
#include "engine/map/MapPoint.h"
#include "engine/map/MapPointData.h"
#include "engine/map/MapReader.h"
#include "engine/map/Measurement.h"
#include "engine/matching/SpatialKNNMatcher.h"
#include "engine/object_tracking/OptimizerPose.h"
#include "engine/optimization/MatrixAdapter.h"
#include "engine/optimization/Rotation.h"
#include "engine/rotation/OrthonormalRows.h"

#include <TooN/so3.h>

#include <cmath>
#include <cstddef>
#include <map>

namespace keldra {

namespace {

using Matrix3 = TooN::Matrix<3, 3, float>;
using Vector3 = TooN::Vector<3, float>;

// Verification: keyframes within 30 degrees of the view (cos 30 in single precision), the
// ellipsoid around the camera in sphere radii, the matching, and what passes.
constexpr float kVerifyViewCosine = 0.8660254f;
constexpr float kVerifyLateralRadius = 0.5f;
constexpr float kVerifyBehindRadius = 1.5f;
constexpr int kVerifyMatchRadius = 12;
constexpr int kVerifyMatchThreshold = 80;
constexpr float kVerifyMatchRatio = 0.9f;
constexpr std::size_t kVerifyMinPoints = 300;
constexpr float kVerifyMaxOffset = 2.0f;
constexpr float kVerifyMinGoodRatio = 0.1f;
constexpr int kVerifyMinGood = 5;
// Scale: the estimator's observability thresholds, and the change an estimate must bring.
constexpr double kScaleMaxResidual = 1e-4;
constexpr double kScaleMinSpread = 1e-5;
constexpr double kScaleMinCross = 1e-4;
constexpr double kScaleChange = 0.05;
// The relation moves only when the mean sample moved at least this far.
constexpr float kRelationChange = 0.02f;

bool positiveFiniteScale(double value) {
    return std::isfinite(value) && value > 0.0;
}

Vector3 thirdRow(const Matrix3& R) {
    return TooN::makeVector(R(2, 0), R(2, 1), R(2, 2));
}

}  // namespace

bool HybridTracker::verifyPoseWithFeatures(const KeyFrame& keyFrame, const TooN::SE3<float>& pose) const {
    const Matrix3& R = pose.get_rotation().get_matrix();
    const Vector3& t = pose.get_translation();
    const float rho = objectScale.boundingSphereRadius;
    // Without a usable extent, keyframes are chosen by viewing direction alone.
    const bool bounded = std::isfinite(rho) && rho > 0.0f;
    const float n = bounded ? std::max(TooN::norm(R * objectScale.boundingSphereCenter + t) / rho, 1.0f) : 1.0f;
    const Vector3 view = thirdRow(R);

    std::map<std::int32_t, std::shared_ptr<SDTrackingPoint>> entries;
    {
        const MapReader reader(map);
        const Map& content = reader.get();
        for (const KeyFrame& other : content.getKeyFrames()) {
            const TooN::SE3<float>& otherPose = other.getCamFromWorld();
            const Matrix3& Rk = otherPose.get_rotation().get_matrix();
            if (!(thirdRow(Rk) * view > kVerifyViewCosine) || !content.hasKeyFrame(other)) {
                continue;
            }
            const Vector3 centre = -(Rk.T() * otherPose.get_translation());
            if (bounded) {
                const Vector3 q = R * centre + t;
                const float lateral = kVerifyLateralRadius * n * rho;
                const float depth = (q[2] > 0.0f ? 1.0f : kVerifyBehindRadius) * n * rho;
                if (!((q[0] * q[0] + q[1] * q[1]) / (lateral * lateral) + q[2] * q[2] / (depth * depth) <= 1.0f)) {
                    continue;
                }
            }
            const Vector3 rotation = TooN::SO3<float>(Matrix3(Rk.T())).ln();
            for (const auto& [point, measurement] : content.getMeasurements(other)) {
                if (point->bad || !point->isInitialized) {
                    continue;
                }
                auto entry = entries.find(point.getIndex());
                if (entry == entries.end()) {
                    auto tracked = std::make_shared<SDTrackingPoint>(point);
                    tracked->sceneLevel = point.getSourceLevel();
                    tracked->found = false;
                    tracked->worldPos = point.getWorldPos();
                    if (!tracked->projectPoint(pose, keyFrame->cameraModel)) {
                        continue;
                    }
                    entry = entries.emplace(point.getIndex(), std::move(tracked)).first;
                }
                DescriptorWithWorldPos record;
                record.descriptor = measurement.desc;
                record.cameraCentre = centre;
                record.cameraRotation = rotation;
                record.level = measurement.level;
                record.orientation = measurement.orientation;
                entry->second->addMeasDescriptor(record);
            }
        }
    }

    SpatialKNNMatcher::TrackingPoints points;
    points.reserve(entries.size());
    for (const auto& entry : entries) {
        points.push_back(entry.second);
    }
    int counts[KeyFrameData::kPyramidLevels] = {};
    const SpatialKNNMatcher matcher;
    matcher.matchSpatially(counts, keyFrame, points, true, kVerifyMatchRadius, kVerifyMatchThreshold,
                           kVerifyMatchRatio, true, false, nullptr);
    int good = 0;
    for (const std::shared_ptr<SDTrackingPoint>& point : points) {
        const int level = point->sceneLevel;
        if (point->found && (level == 0 || level == 1) &&
            TooN::norm(point->pixFound - point->pixProjected) <= kVerifyMaxOffset) {
            ++good;
        }
    }
    const int matched = counts[0] + counts[1];
    const float ratio = matched == 0 ? 0.0f : static_cast<float>(good) / static_cast<float>(matched);
    return points.size() < kVerifyMinPoints || (ratio >= kVerifyMinGoodRatio && good > kVerifyMinGood);
}

void HybridTracker::updateScaleAndTargetPose(KeyFrame& keyFrame) {
    const TooN::SE3<float> external = keyFrame.getExternalPose();
    const TooN::SE3<float> P = currentPose;
    double physicalSize = -1.0;
    {
        const MapReader reader(map);
        physicalSize = reader.get().getPhysicalSize();
    }
    // A stored size that is no positive number would divide the poses by it.
    if (positiveFiniteScale(physicalSize)) {
        scale = physicalSize;
    }
    const bool qualifies = bothPassesSucceeded && failedFrames == 0;
    if (qualifies) {
        scaleEstimator.addPosition(external.inverse(), P);
        const double estimate = scaleEstimator.calcScale();
        if (scaleEstimator.checkObservability(kScaleMaxResidual, kScaleMinSpread, kScaleMinCross) &&
            positiveFiniteScale(estimate)) {
            estimatedScale = estimate;
        }
    }
    if (estimatedScale != -1.0 && std::abs((scale - estimatedScale) / scale) > kScaleChange) {
        scale = estimatedScale;
    }
    if (!positiveFiniteScale(scale)) {
        return;
    }

    const Matrix3& RE = external.get_rotation().get_matrix();
    const Matrix3 relationRotation = RE.T() * P.get_rotation().get_matrix();
    const Vector3 relationTranslation =
        RE.T() * (static_cast<float>(scale) * P.get_translation() - external.get_translation());
    const Vector3 relationVector = angleAxisOf(TooN::SO3<float>(relationRotation));
    if (!qualifies) {
        relationHistory.clear();
        return;
    }
    relationHistory.push_back({relationTranslation[0], relationTranslation[1], relationTranslation[2],
                               relationVector[0], relationVector[1], relationVector[2]});
    RelationSample mean{};
    for (const RelationSample& sample : relationHistory) {
        for (std::size_t i = 0; i < mean.size(); ++i) {
            mean[i] += sample[i];
        }
    }
    for (float& value : mean) {
        value /= static_cast<float>(relationHistory.size());
    }
    if (relationHistory.size() > static_cast<std::size_t>(kRecentRelationSamples)) {
        relationHistory.erase(relationHistory.begin());
    }

    const Vector3 meanTranslation = TooN::makeVector(mean[0], mean[1], mean[2]);
    const Vector3 meanRotation = TooN::makeVector(mean[3], mean[4], mean[5]);
    const Vector3 storedRotation = angleAxisOf(externalRelation.get_rotation());
    const float translationScale = TooN::norm(meanTranslation) + 1e-9f;
    const float moved = std::sqrt(TooN::norm_sq(storedRotation - meanRotation) +
                                  TooN::norm_sq(externalRelation.get_translation() - meanTranslation) /
                                      (translationScale * translationScale));
    if (!(moved >= kRelationChange)) {
        return;
    }
    float rowMajor[9];
    AngleAxisToRotationMatrix(&mean[3], MatrixAdapter<float, 3, 1>(rowMajor));
    Matrix3 rows = TooN::Data(rowMajor[0], rowMajor[1], rowMajor[2], rowMajor[3], rowMajor[4], rowMajor[5],
                              rowMajor[6], rowMajor[7], rowMajor[8]);
    if (!orthonormaliseRows(rows)) {
        return;
    }
    externalRelation = TooN::SE3<float>(TooN::SO3<float>(rows), meanTranslation);
    externalRelationValid = true;
}

void HybridTracker::updateTargetState(KeyFrame& keyFrame) {
    targetState.isTracked = frameTracked;
    targetState.isValid = frameTracked;
    targetState.targetProperties.name = mapName;
    targetState.trackerNumber = trackerNumber;
    targetState.projectionMatrix = keyFrame->cameraModel.oglProjectionMatrix;
    if (!frameTracked) {
        targetState.extendedTrackingQuality = -1;
        return;
    }
    const Matrix3& R = currentPose.get_rotation().get_matrix();
    const Vector3& t = currentPose.get_translation();
    // A platform pose that is no pose is treated as absent.
    if (keyFrame.hasExternalPose() && isFinitePose(keyFrame.getExternalPose())) {
        updateScaleAndTargetPose(keyFrame);
        const TooN::SE3<float>& external = keyFrame.getExternalPose();
        const Matrix3& RE = external.get_rotation().get_matrix();
        const Vector3& tE = external.get_translation();
        storeColumnMajor(RE.T() * R, RE.T() * (t - tE), targetState.poseMatrix);
        storeColumnMajor(RE, tE, targetState.externalPoseMatrix);
    } else {
        storeColumnMajor(R, t, targetState.poseMatrix);
        storeColumnMajor(TooN::Identity, TooN::Zeros, targetState.externalPoseMatrix);
    }
    targetState.extendedTrackingQuality = 2;
}

}  // namespace keldra
