// The point pose refined by aligning the whole target, smoothed over the last frames, and the
// mirrored second pose of a planar target.
#include "engine/image_tracking/PatchTracker.h"

#include "engine/estimation/EstimatorInterface.h"
#include "engine/tracking_point/TrackingPoint.h"

#include <TooN/so3.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace keldra {

namespace {

// Template refinement: agreement in the scale of the pose vectors' angle, the rotation jump
// (radians) that ends a smoothing run and the poses the smoothing filter weighs.
constexpr double kAgreementScale = 80.0;
constexpr double kMaxAgreementDistance = 6.0;
constexpr double kMinAgreementDistance = 0.1;
constexpr double kRejectedDistance = 2.0;
constexpr double kLockDistance = 1.2;
constexpr double kHistoryBreakDistance = 1.5;
constexpr float kRotationJump = 2.0f;
constexpr int kSmoothedPoses = 5;

using Vector6 = TooN::Vector<6, float>;

// The template level the refinement aligns on and the pose check judges on, and the correlation
// the alignment's verification asks (over the whole target or on average over its cells).
constexpr int kAlignmentLevel = 1;
constexpr double kAlignmentCorrelation = 0.7;
// The correlation the check asks of the output pose, the verification's own (true poses of
// textured and low-texture targets correlate at 0.98 or more through noise, blur, exposure
// changes and a hand over the target; it is a last resort against a pose off the target, not a
// judge of pixels), and the frames running below it after which the target is lost.
constexpr double kPoseCheckCorrelation = kAlignmentCorrelation;
constexpr int kOffPoseFramesToLose = 3;

// Whether `a` matches the frame better than `b`: accepted by the verification, with a higher
// correlation over the whole target unless `b` was not accepted.
bool matchesBetter(const TemplateOptimizer::Agreement& a, const TemplateOptimizer::Agreement& b) {
    return a.accepted && (!b.accepted || a.globalNcc > b.globalNcc);
}

bool samePose(const TooN::SE3<float>& a, const TooN::SE3<float>& b) {
    const TooN::Matrix<3, 3, float>& p = a.get_rotation().get_matrix();
    const TooN::Matrix<3, 3, float>& q = b.get_rotation().get_matrix();
    for (int i = 0; i < 3; ++i) {
        if (a.get_translation()[i] != b.get_translation()[i]) {
            return false;
        }
        for (int j = 0; j < 3; ++j) {
            if (p(i, j) != q(i, j)) {
                return false;
            }
        }
    }
    return true;
}

// (translation, rotation vector) of a pose.
Vector6 poseVector(const TooN::SE3<float>& pose) {
    const TooN::Vector<3, float>& t = pose.get_translation();
    const TooN::Vector<3, float> w = pose.get_rotation().ln();
    return TooN::makeVector(t[0], t[1], t[2], w[0], w[1], w[2]);
}

TooN::SE3<float> poseOfVector(const Vector6& v) {
    return TooN::SE3<float>(TooN::SO3<float>::exp(v.slice<3, 3>()), v.slice<0, 3>());
}

float rotationDistance(const Vector6& a, const Vector6& b) {
    const TooN::Vector<3, float> d = a.slice<3, 3>() - b.slice<3, 3>();
    return std::sqrt(d * d);
}

// Whether a rotation-vector component is that of a view tilted enough for the mirrored pose to
// matter: its size within (0.05, 0.8) or (pi - 0.8, pi - 0.05); false for not a number.
bool tiltAdmissible(float component) {
    const double v = std::fabs(static_cast<double>(component));
    const double pi = 3.14159265358979323846;
    return (v < 0.8 || v > pi - 0.8) && v > 0.05 && v < pi - 0.05;
}

}  // namespace

void PatchTracker::gaussianPoseFilter(int count, double sigma, const std::vector<TooN::Vector<6, float>>& poses,
                                      TooN::Vector<6, float>& out) {
    out = TooN::Zeros;
    const int used = std::min(count, static_cast<int>(poses.size()));
    if (used <= 0) {
        return;
    }
    const auto weight = [sigma](int i) {
        const double x = static_cast<double>(i) / sigma;
        return static_cast<float>(std::exp(-(x * x) / 2.0) / std::sqrt(2.0 * 3.14159265358979323846 * sigma * sigma));
    };
    float sum = 0.0f;
    for (int i = 0; i < used; ++i) {
        sum += weight(i);
    }
    for (int i = 0; i < used; ++i) {
        const float w = weight(i) / sum;
        const TooN::Vector<6, float>& entry = poses[poses.size() - 1 - static_cast<std::size_t>(i)];
        for (int j = 0; j < 6; ++j) {
            out[j] = static_cast<float>(static_cast<double>(out[j]) + static_cast<double>(w) * entry[j]);
        }
    }
}

void PatchTracker::estimatePoseTemplateAndSmoothing(const KeyFrame& frame) {
    const bool wide = !fineTrackingGood || templateLost;
    TooN::SE3<float> aligned = wide ? pose : pointPose;
    TemplateOptimizer::Config settings;
    settings.estimatorType = EstimatorType::Tukey;
    settings.sigmaFactor = 1.0f;
    settings.maxIterations = 10;
    settings.minGlobalNcc = kAlignmentCorrelation;
    settings.minCellNcc = kAlignmentCorrelation;
    settings.useCameraIntrinsics = false;
    settings.initialRadius = wide ? 10000.0 : 100.0;
    settings.occlusionThreshold = wide ? 1.1f : 0.8f;
    settings.useColorInvariantLevel = colorInvariantTarget;
    templateOptimizer.config = settings;
    const bool ok = templateOptimizer.optimize(frame, aligned, targetSizeInFrame, kAlignmentLevel);
    const TooN::SE3<float> points = pose;
    const TemplateOptimizer::Agreement alignedAgreement = templateOptimizer.lastAgreement;
    const bool blended = applyTemplateAlignment(ok, aligned);
    if (!ok) {
        return;
    }

    // The refinement may not leave the frame's pose matching the frame worse than the points'
    // pose does: an alignment that starts from the last output can end short of where the
    // points already are, and the blend and the smoothing would carry that on.
    const TemplateOptimizer::Agreement pointAgreement =
        templateOptimizer.agreementAt(frame, points, targetSizeInFrame, kAlignmentLevel);
    if (!matchesBetter(alignedAgreement, pointAgreement)) {
        keepPointPose(points, pointAgreement);
        return;
    }
    if (!blended) {
        // Unlocked, the points' pose would be the output; an alignment that matches the frame
        // better is what holds a target whose points are too few to pin its pose down.
        pointPose = aligned;
        pose = aligned;
        setPoseAgreement(alignedAgreement);
        return;
    }
    const TemplateOptimizer::Agreement outputAgreement =
        templateOptimizer.agreementAt(frame, pointPose, targetSizeInFrame, kAlignmentLevel);
    if (!matchesBetter(outputAgreement, pointAgreement)) {
        keepPointPose(points, pointAgreement);
        return;
    }
    setPoseAgreement(outputAgreement);
}

void PatchTracker::setPoseAgreement(const TemplateOptimizer::Agreement& agreement) {
    poseAgreement = agreement;
    _poseAgreementPose = pointPose;
    _poseAgreementKnown = true;
}

void PatchTracker::keepPointPose(const TooN::SE3<float>& points, const TemplateOptimizer::Agreement& agreement) {
    pointPose = points;
    pose = points;
    setPoseAgreement(agreement);
    // What was smoothed led away from the points; the filters start again from here.
    poseHistory.clear();
    alignmentDistanceHistory.clear();
}

void PatchTracker::checkPose(const KeyFrame& frame) {
    if (templateOptimizer.templateImage.imagePyramid.levels.empty()) {
        // Nothing to judge the pose against.
        return;
    }
    if (!_poseAgreementKnown || !samePose(_poseAgreementPose, pointPose)) {
        templateOptimizer.config.useColorInvariantLevel = colorInvariantTarget;
        setPoseAgreement(templateOptimizer.agreementAt(frame, pointPose, targetSizeInFrame, kAlignmentLevel));
    }
    // A judgement serves the frame it was made in only.
    _poseAgreementKnown = false;
    if (poseAgreement.correlated &&
        (poseAgreement.globalNcc >= kPoseCheckCorrelation || poseAgreement.meanCellNcc >= kPoseCheckCorrelation)) {
        offPoseFrames = 0;
        return;
    }
    if (++offPoseFrames >= kOffPoseFramesToLose) {
        // Whatever the points say, a pose whose target does not match the frame is not tracked:
        // the target is reported lost, and recognition finds it again.
        coarseTrackingGood = false;
        fineTrackingGood = false;
        offPoseFrames = 0;
    }
}

bool PatchTracker::applyTemplateAlignment(bool ok, TooN::SE3<float> aligned) {
    // Disagreement: the angle between the aligned pose's vector and the point pose's.
    const Vector6 v = poseVector(aligned);
    const Vector6 r = poseVector(templateLost ? pointPose : pose);
    const float c = (v * r) / (std::sqrt(v * v) * std::sqrt(r * r));
    double d = kAgreementScale * static_cast<double>(std::acos(c));
    d = std::isnan(d) ? kMaxAgreementDistance : std::max(std::min(d, kMaxAgreementDistance), kMinAgreementDistance);
    if (d > kRejectedDistance || rotationDistance(v, poseVector(pose)) > kRotationJump) {
        templateLost = true;
        aligned = pose;
    }
    templateOccludedFraction = templateOptimizer.occludedFraction;

    if (!ok) {
        poseHistory.clear();
        alignmentDistanceHistory.clear();
        templateOptimizer.reset();
        pointPose = pose;
        templateLost = true;
        fineIterations = templateOptimizer.acceptedSteps;
        fineRmse = 0.0f;
        return false;
    }
    if (d < kLockDistance && templateLost) {
        // The fourth close agreement in a row locks the alignment again.
        if (templateAgreementCount++ >= 3) {
            templateLost = false;
            templateOptimizer.reset();
        }
    } else {
        templateAgreementCount = std::max(templateAgreementCount - 1, 0);
    }
    if (!fineTrackingGood || templateLost) {
        alignmentDistanceHistory.clear();
        fineTrackingGood = true;
        pointPose = pose;
        poseHistory.clear();
        fineIterations = templateOptimizer.acceptedSteps;
        fineRmse = templateOptimizer.finalCost;
        return false;
    }

    alignmentDistanceHistory.push_back(d);
    if (d > kHistoryBreakDistance) {
        alignmentDistanceHistory.clear();
    }
    if (alignmentDistanceHistory.size() >= kDistanceHistory) {
        double sum = 0.0;
        for (double value : alignmentDistanceHistory) {
            sum += value;
        }
        d = sum / static_cast<double>(alignmentDistanceHistory.size());
        alignmentDistanceHistory.erase(alignmentDistanceHistory.begin());
    }
    // The aligned pose is the newer entry and weighs more.
    _blendedPoses.clear();
    _blendedPoses.push_back(poseVector(pose));
    _blendedPoses.push_back(poseVector(aligned));
    Vector6 blended;
    gaussianPoseFilter(2, d, _blendedPoses, blended);
    pointPose = poseOfVector(blended);
    pose = pointPose;

    const Vector6 h = poseVector(pointPose);
    if (!poseHistory.empty() && rotationDistance(poseHistory.back(), h) > kRotationJump) {
        poseHistory.clear();
    }
    poseHistory.push_back(h);
    if (poseHistory.size() >= kPoseHistory) {
        const double s = std::max(std::min(1.0 / d, 1.0), 0.1);
        Vector6 smoothed;
        gaussianPoseFilter(kSmoothedPoses, s, poseHistory, smoothed);
        pointPose = poseOfVector(smoothed);
        pose = pointPose;
        poseHistory.erase(poseHistory.begin());
    }
    fineIterations = templateOptimizer.acceptedSteps;
    fineRmse = templateOptimizer.finalCost;
    return true;
}

TooN::Matrix<3, 3, double> PatchTracker::mirrorReflection(const TooN::Vector<3, float>& t) {
    const TooN::Vector<3, double> d = TooN::makeVector<double>(t[0], t[1], t[2]);
    const double L = d * d;
    TooN::Matrix<3, 3, double> A = TooN::Identity;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            A(i, j) -= 2.0 * d[i] * d[j] / L;
        }
    }
    return A;
}

TooN::SO3<float> PatchTracker::mirroredRotationOf(const TooN::SO3<float>& rotation, const TooN::Vector<3, float>& t) {
    const double L = static_cast<double>(t[0]) * t[0] + static_cast<double>(t[1]) * t[1] + static_cast<double>(t[2]) * t[2];
    if (!(L > 0.0) || !std::isfinite(L)) {
        // No viewing direction to mirror at.
        return rotation;
    }
    const TooN::Matrix<3, 3, double> A = mirrorReflection(t);
    const TooN::Matrix<3, 3, float>& R = rotation.get_matrix();
    const TooN::Vector<3, double> c0 = A * TooN::makeVector<double>(R(0, 0), R(1, 0), R(2, 0));
    const TooN::Vector<3, double> c1 = A * TooN::makeVector<double>(R(0, 1), R(1, 1), R(2, 1));
    const TooN::Vector<3, double> c2 = c0 ^ c1;
    TooN::Matrix<3, 3, double> M;
    M.T()[0] = c0;
    M.T()[1] = c1;
    M.T()[2] = c2;
    M[0] /= std::sqrt(M[0] * M[0]);
    M[1] -= (M[1] * M[0]) * M[0];
    M[1] /= std::sqrt(M[1] * M[1]);
    M[2] -= (M[2] * M[0]) * M[0] + (M[2] * M[1]) * M[1];
    M[2] /= std::sqrt(M[2] * M[2]);
    TooN::Matrix<3, 3, float> single;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            single(i, j) = static_cast<float>(M(i, j));
        }
    }
    return TooN::SO3<float>(single);
}

void PatchTracker::calculateSecondPose(std::vector<TrackingPoint*>& points, const PoseResult& fineResult,
                                       bool& motionUpdate) {
    _foundFlags.clear();
    for (TrackingPoint* point : points) {
        _foundFlags.push_back(point->found ? 1 : 0);
        point->found = true;
    }

    const TooN::Vector<3, float>& t = finePose.get_translation();
    const TooN::SO3<float> mirroredRotation = mirroredRotationOf(finePose.get_rotation(), t);
    TooN::SE3<float> mirrored(mirroredRotation, t);

    secondPoseResult.inlierCount = 0;
    secondPoseResult.inlierRatio = 0.0;
    secondPoseResult.inlierError = PoseResult::kNoError;
    poseEstimator->estimatePose(currentFrame, points, mirrored, secondPoseResult);
    const bool acceptable = secondPoseResult.inlierCount >= configuration.FINE_MIN_INLIERS &&
                            secondPoseResult.inlierRatio > static_cast<double>(configuration.FINE_INLIER_RATIO);
    const float secondError = acceptable ? secondPoseResult.inlierError : std::numeric_limits<float>::max();

    const TooN::Vector<3, float> a = finePose.get_rotation().ln();
    const TooN::Vector<3, float> b = mirroredRotation.ln();
    const bool tilted = tiltAdmissible(a[0]) && tiltAdmissible(a[1]) && tiltAdmissible(b[0]) && tiltAdmissible(b[1]);
    if (tilted && fineResult.inlierError / secondError >= 2.0f * templateOccludedFraction + 1.1f) {
        if (secondPoseVotes++ > 0) {
            // The second winning frame in a row: the mirrored pose it is, and the points keep
            // what its estimate found.
            secondPoseVotes = 0;
            pose = mirrored;
            motionUpdate = false;
            motionModel.reset();
            templateLost = true;
            return;
        }
    } else {
        secondPoseVotes = 0;
    }
    pose = finePose;
    for (std::size_t i = 0; i < points.size(); ++i) {
        points[i]->found = _foundFlags[i] != 0;
    }
}

}  // namespace keldra
