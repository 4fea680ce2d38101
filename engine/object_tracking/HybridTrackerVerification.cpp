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
#include "engine/object_tracking/PinholeIncrementRows.h"
#include "engine/tracking_point/EdgeTrackingPoint.h"
#include "engine/optimization/MatrixAdapter.h"
#include "engine/optimization/Rotation.h"
#include "engine/rotation/OrthonormalRows.h"

#include <TooN/Cholesky.h>
#include <TooN/so3.h>

#include <cmath>
#include <cstddef>
#include <limits>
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
// If fewer than this many map points project into the frame, the check passes without judging the
// matches.
constexpr std::size_t kVerifyMinPoints = 300;
// A match counts as good only if its found pixel lies within 2 pixels of the projection.
constexpr float kVerifyMaxOffset = 2.0f;
constexpr float kVerifyMinGoodRatio = 0.1f;
// The test below is strict, so at least 6 good matches are needed.
constexpr int kVerifyMinGood = 5;
// Scale: the estimator's observability thresholds, and the change an estimate must bring.
constexpr double kScaleMaxResidual = 1e-4;
constexpr double kScaleMinSpread = 1e-5;
constexpr double kScaleMinCross = 1e-4;
// A usable estimate replaces the scale only when it differs from the current scale by more than 5
// percent of it.
constexpr double kScaleChange = 0.05;
// The relation moves only when the mean sample moved at least this far.
constexpr float kRelationChange = 0.02f;
// Support: the inlier feature points or edge points a reported frame needs at least, and a
// measurement's deviation as a share of the feature inlier scale.
constexpr int kLeastFeatureSupport = 12;
constexpr int kLeastEdgeSupport = 60;
constexpr float kMeasurementShareOfScale = 0.25f;

// Rejects NaN, infinity, zero and negative values.
bool positiveFiniteScale(double value) {
    return std::isfinite(value) && value > 0.0;
}

// For a camera-from-world rotation, the third row is the camera's optical axis expressed in world
// coordinates.
Vector3 thirdRow(const Matrix3& R) {
    return TooN::makeVector(R(2, 0), R(2, 1), R(2, 2));
}

}  // namespace

// Checks a candidate pose against the map. Map points measured by keyframes that look the same way
// and sit near the camera are projected with the pose, and each carries the descriptors of those
// keyframes. After spatial matching, the check passes if enough matches at pyramid levels 0 and 1
// land within 2 pixels of their projection.
bool HybridTracker::verifyPoseWithFeatures(const KeyFrame& keyFrame, const TooN::SE3<float>& pose) const {
    const Matrix3& R = pose.get_rotation().get_matrix();
    const Vector3& t = pose.get_translation();
    const float rho = objectScale.boundingSphereRadius;
    // Without a usable extent, keyframes are chosen by viewing direction alone.
    const bool bounded = std::isfinite(rho) && rho > 0.0f;
    // n is the distance from the camera to the bounding sphere's centre, measured in sphere radii
    // and never less than 1. For example, a centre 3 m away with radius 0.5 gives n = 6. The
    // ellipsoid below then has a lateral semi-axis of 1.5 m and a depth semi-axis of 3 m in front
    // and 4.5 m behind.
    const float n = bounded ? std::max(TooN::norm(R * objectScale.boundingSphereCenter + t) / rho, 1.0f) : 1.0f;
    const Vector3 view = thirdRow(R);

    std::map<std::int32_t, std::shared_ptr<SDTrackingPoint>> entries;
    {
        const MapReader reader(map);
        const Map& content = reader.get();
        for (const KeyFrame& other : content.getKeyFrames()) {
            const TooN::SE3<float>& otherPose = other.getCamFromWorld();
            const Matrix3& Rk = otherPose.get_rotation().get_matrix();
            // The dot product of the two optical axes is the cosine of the angle between them. The
            // negated form also skips NaN.
            if (!(thirdRow(Rk) * view > kVerifyViewCosine) || !content.hasKeyFrame(other)) {
                continue;
            }
            // The other keyframe's camera centre in world coordinates.
            const Vector3 centre = -(Rk.T() * otherPose.get_translation());
            if (bounded) {
                // q is that camera centre expressed in the candidate pose's camera frame. Centres
                // behind the camera (q[2] not positive) get the longer depth semi-axis.
                const Vector3 q = R * centre + t;
                const float lateral = kVerifyLateralRadius * n * rho;
                const float depth = (q[2] > 0.0f ? 1.0f : kVerifyBehindRadius) * n * rho;
                // A centre passes when it lies inside or on the ellipsoid. The negated form
                // rejects NaN.
                if (!((q[0] * q[0] + q[1] * q[1]) / (lateral * lateral) + q[2] * q[2] / (depth * depth) <= 1.0f)) {
                    continue;
                }
            }
            // The world-from-camera rotation of the other keyframe as a logarithm vector, stored
            // with each of its descriptors.
            const Vector3 rotation = TooN::SO3<float>(Matrix3(Rk.T())).ln();
            for (const auto& [point, measurement] : content.getMeasurements(other)) {
                if (point->bad || !point->isInitialized) {
                    continue;
                }
                // Keying by point index means a point measured by several keyframes is projected
                // once and collects one descriptor per keyframe.
                auto entry = entries.find(point.getIndex());
                if (entry == entries.end()) {
                    auto tracked = std::make_shared<SDTrackingPoint>(point);
                    tracked->sceneLevel = point.getSourceLevel();
                    tracked->found = false;
                    tracked->worldPos = point.getWorldPos();
                    // A point that does not project is not stored, so a later measurement of the
                    // same point builds it and tries again.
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
    // The matcher fills in the number of matches per pyramid level.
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
    // Only levels 0 and 1 count, matching the good test above. For example, 50 matches with 8 good
    // ones give a ratio of 0.16, and 8 > 5, so the pose passes.
    const int matched = counts[0] + counts[1];
    const float ratio = matched == 0 ? 0.0f : static_cast<float>(good) / static_cast<float>(matched);
    return points.size() < kVerifyMinPoints || (ratio >= kVerifyMinGoodRatio && good > kVerifyMinGood);
}

// Takes the scale from the map's physical size, or from the estimator when its estimate differs by
// more than 5 percent. It then records the relation between the platform pose and the scaled
// tracked pose. The stored relation is updated with the mean of recent samples only when that mean
// has moved far enough.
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
    // Only frames where both passes succeeded and no frame failed feed the estimator and the
    // relation history.
    const bool qualifies = bothPassesSucceeded && failedFrames == 0;
    if (qualifies) {
        scaleEstimator.addPosition(external.inverse(), P);
        const double estimate = scaleEstimator.calcScale();
        if (scaleEstimator.checkObservability(kScaleMaxResidual, kScaleMinSpread, kScaleMinCross) &&
            positiveFiniteScale(estimate)) {
            estimatedScale = estimate;
        }
    }
    // -1 means no estimate yet. For example, with scale 1.0 an estimate of 1.08 (an 8 percent
    // change) replaces it, while 1.03 does not.
    if (estimatedScale != -1.0 && std::abs((scale - estimatedScale) / scale) > kScaleChange) {
        scale = estimatedScale;
    }
    if (!positiveFiniteScale(scale)) {
        return;
    }

    const Matrix3& RE = external.get_rotation().get_matrix();
    // The relation is the inverse platform pose composed with the tracked pose, with the tracked
    // translation multiplied by the scale.
    const Matrix3 relationRotation = RE.T() * P.get_rotation().get_matrix();
    const Vector3 relationTranslation =
        RE.T() * (static_cast<float>(scale) * P.get_translation() - external.get_translation());
    const Vector3 relationVector = angleAxisOf(TooN::SO3<float>(relationRotation));
    // A frame that does not qualify empties the history, so the mean starts again from fresh
    // samples.
    if (!qualifies) {
        relationHistory.clear();
        return;
    }
    relationHistory.push_back({relationTranslation[0], relationTranslation[1], relationTranslation[2],
                               relationVector[0], relationVector[1], relationVector[2]});
    // The mean is taken component by component, over the translations and the angle-axis vectors
    // alike.
    RelationSample mean{};
    for (const RelationSample& sample : relationHistory) {
        for (std::size_t i = 0; i < mean.size(); ++i) {
            mean[i] += sample[i];
        }
    }
    for (float& value : mean) {
        value /= static_cast<float>(relationHistory.size());
    }
    // Trimming happens after averaging, so the mean can include one sample more than
    // kRecentRelationSamples.
    if (relationHistory.size() > static_cast<std::size_t>(kRecentRelationSamples)) {
        relationHistory.erase(relationHistory.begin());
    }

    const Vector3 meanTranslation = TooN::makeVector(mean[0], mean[1], mean[2]);
    const Vector3 meanRotation = TooN::makeVector(mean[3], mean[4], mean[5]);
    const Vector3 storedRotation = angleAxisOf(externalRelation.get_rotation());
    // The translation difference is divided by the mean translation's length, and the small addend
    // keeps this finite at zero length. For example, equal rotations, a 1 m translation and a 0.01
    // m difference give a movement of 0.01, below 0.02, so the stored relation stays.
    const float translationScale = TooN::norm(meanTranslation) + 1e-9f;
    const float moved = std::sqrt(TooN::norm_sq(storedRotation - meanRotation) +
                                  TooN::norm_sq(externalRelation.get_translation() - meanTranslation) /
                                      (translationScale * translationScale));
    // The negated form also keeps the stored relation when the movement is NaN.
    if (!(moved >= kRelationChange)) {
        return;
    }
    float rowMajor[9];
    // Converts the mean angle-axis vector into a row-major 3 x 3 matrix.
    AngleAxisToRotationMatrix(&mean[3], MatrixAdapter<float, 3, 1>(rowMajor));
    Matrix3 rows = TooN::Data(rowMajor[0], rowMajor[1], rowMajor[2], rowMajor[3], rowMajor[4], rowMajor[5],
                              rowMajor[6], rowMajor[7], rowMajor[8]);
    // If the rows cannot be made orthonormal, the relation and its valid flag stay unchanged.
    if (!orthonormaliseRows(rows)) {
        return;
    }
    externalRelation = TooN::SE3<float>(TooN::SO3<float>(rows), meanTranslation);
    externalRelationValid = true;
}

// Decides whether the current pose is supported well enough to report. It counts the inlier
// feature and edge points in front of the camera and sums their pinhole Jacobian rows into a 6 x 6
// information matrix. It inverts that matrix into a pose covariance and maps the covariance to
// pixel spread at the model's eight extent corners. The pose passes when the largest standard
// deviation is at most REFINE_SIGMA.
bool HybridTracker::supportedByVisibleModel(const CameraModel_<float>& camera) {
    featureSupport = 0;
    edgeSupport = 0;
    // These are reset first, so every early return leaves zero support and an infinite
    // uncertainty.
    poseUncertainty = std::numeric_limits<float>::infinity();
    const float fx = camera.focalLength[0];
    const float fy = camera.focalLength[1];
    // The information of the inlier measurements, in double precision: metres against pixels.
    TooN::Matrix<6, 6, double> information = TooN::Zeros;
    TooN::Vector<6, float> rowX;
    TooN::Vector<6, float> rowY;
    // Adds the outer product of one measurement row with itself.
    const auto add = [&information](const TooN::Vector<6, float>& row) {
        for (int a = 0; a < 6; ++a) {
            for (int b = 0; b < 6; ++b) {
                information(a, b) += static_cast<double>(row[a]) * static_cast<double>(row[b]);
            }
        }
    };
    for (const std::shared_ptr<SDTrackingPoint>& point : featurePoints) {
        const Vector3 seen = currentPose * point->worldPos;
        // Points behind or on the camera plane are skipped. The negated form skips NaN depths too.
        if (!point->isInlier.load() || !(seen[2] > 0.0f)) {
            continue;
        }
        ++featureSupport;
        pinholeIncrementRows(seen, fx, fy, rowX, rowY);
        add(rowX);
        add(rowY);
    }
    for (const std::shared_ptr<EdgeTrackingPoint>& point : edgePoints) {
        const Vector3 seen = currentPose * point->worldPos;
        if (!point->isInlier.load() || !(seen[2] > 0.0f)) {
            continue;
        }
        ++edgeSupport;
        // An edge point measures along its line's normal only.
        pinholeIncrementRows(seen, fx, fy, rowX, rowY);
        // The row is projected onto the edge normal. For example, a normal of (1, 0) keeps only
        // the x row.
        add(point->projectedNormal[0] * rowX + point->projectedNormal[1] * rowY);
    }
    // Either 12 feature inliers or 60 edge inliers are enough. Falling short on both kinds fails.
    if (featureSupport < kLeastFeatureSupport && edgeSupport < kLeastEdgeSupport) {
        return false;
    }
    // The covariance of the pose increment for measurements of the given deviation.
    const double deviation = kMeasurementShareOfScale * configuration.FEATURE_SIGMA_FIXED;
    TooN::Cholesky<6, double> factor(information);
    const double determinant = factor.determinant();
    // A determinant that is not positive, or not finite, means the pose is not determined by the
    // measurements.
    if (!(determinant > 0.0) || !std::isfinite(determinant)) {
        return false;
    }
    // covariance = deviation² × inverse(information).
    const TooN::Matrix<6, 6, double> covariance = deviation * deviation * factor.get_inverse();
    // The corners of the model's extent, where a pose error shows most; the model origin while
    // the extent is unknown.
    const EdgeModel::Scale& extent = objectScale;
    const bool known = std::isfinite(extent.xMin) && std::isfinite(extent.xMax) && std::isfinite(extent.yMin) &&
                       std::isfinite(extent.yMax) && std::isfinite(extent.zMin) && std::isfinite(extent.zMax);
    double largest = 0.0;
    for (int corner = 0; corner < 8; ++corner) {
        // The bits of corner choose the maximum: bit 0 for x, bit 1 for y, bit 2 for z. For
        // example, corner 5 is (xMax, yMin, zMax).
        const Vector3 inModel = known ? TooN::makeVector((corner & 1) != 0 ? extent.xMax : extent.xMin,
                                                         (corner & 2) != 0 ? extent.yMax : extent.yMin,
                                                         (corner & 4) != 0 ? extent.zMax : extent.zMin)
                                      : TooN::makeVector(0.0f, 0.0f, 0.0f);
        const Vector3 probe = currentPose * inModel;
        if (!(probe[2] > 0.0f)) {
            continue;
        }
        pinholeIncrementRows(probe, fx, fy, rowX, rowY);
        TooN::Vector<6, double> x;
        TooN::Vector<6, double> y;
        for (int a = 0; a < 6; ++a) {
            x[a] = rowX[a];
            y[a] = rowY[a];
        }
        const double xx = x * (covariance * x);
        const double xy = x * (covariance * y);
        const double yy = y * (covariance * y);
        // The larger eigenvalue of the 2 x 2 covariance of the corner's pixel.
        largest = std::max(largest, 0.5 * (xx + yy) + std::sqrt(std::max(0.0, 0.25 * (xx - yy) * (xx - yy) + xy * xy)));
    }
    // The square root turns the largest variance into a standard deviation in pixels.
    poseUncertainty = static_cast<float>(std::sqrt(largest));
    return std::isfinite(poseUncertainty) && poseUncertainty <= configuration.REFINE_SIGMA;
}

// Publishes the target state. The target counts as tracked and valid only when the frame was both
// tracked and supported. With a finite platform pose, scale and relation are updated first and the
// pose is given relative to the platform pose. Otherwise the camera-from-object pose is used with
// an identity platform pose.
void HybridTracker::updateTargetState(KeyFrame& keyFrame) {
    const bool reported = frameTracked && frameSupported;
    targetState.isTracked = reported;
    targetState.isValid = reported;
    targetState.targetProperties.name = mapName;
    targetState.trackerNumber = trackerNumber;
    targetState.projectionMatrix = keyFrame->cameraModel.oglProjectionMatrix;
    if (!reported) {
        // -1 marks an unreported target, and 2 a reported one.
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
        // Stores the inverse platform pose composed with the tracked pose.
        storeColumnMajor(RE.T() * R, RE.T() * (t - tE), targetState.poseMatrix);
        storeColumnMajor(RE, tE, targetState.externalPoseMatrix);
    } else {
        storeColumnMajor(R, t, targetState.poseMatrix);
        storeColumnMajor(TooN::Identity, TooN::Zeros, targetState.externalPoseMatrix);
    }
    targetState.extendedTrackingQuality = 2;
}

}  // namespace keldra
