/*
 * Pulls the optimised pose towards a weighted average of recently tracked poses. addPoseToHistory
 * stores each finite tracked pose as a 6-vector, drops older entries after quick motion, and
 * recomputes the reference average and a confidence from the history length. updateState sets the
 * weight and the pose to evaluate. evaluateResidualsAndJacobians yields three translation and
 * three rotation residuals against the reference, and calculateCostAndWeight puts all six under
 * one robust loss with one shared weight.
 */
#include "engine/object_tracking/PoseInertiaTerm.h"

#include "engine/object_tracking/OptimizerPose.h"
#include "engine/optimization/LossFunction.h"
#include "engine/optimization/Rotation.h"

#include <TooN/so3.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace keldra {

namespace {

// Keeps the translation residuals' scale finite for a reference at the origin.
constexpr float kInertiaDistanceGuard = 1e-6f;

}  // namespace

// The history is trimmed before each append, so it never exceeds kMaxHistory entries and never
// reallocates after this reserve.
PoseInertiaTerm::PoseInertiaTerm() : _reference(TooN::Zeros) { _history.reserve(kMaxHistory); }

PoseInertiaTerm::~PoseInertiaTerm() = default;

void PoseInertiaTerm::initialize(const CameraModel_<float>& /*camera*/, const TooN::SE3<float>& /*pose*/) {
    // Camera and pose are ignored: the term restarts with no history, a zero reference and zero
    // confidence.
    _history.clear();
    _reference = TooN::Zeros;
    _historyConfidence = 0.0f;
}

void PoseInertiaTerm::addPoseToHistory(const TooN::SE3<float>& pose) {
    // A pose with a non-finite entry leaves history, reference and confidence unchanged.
    if (!isFinitePose(pose)) {
        return;
    }
    const PoseVector entry = poseVectorOf(pose);

    // The motion since the reference: translation relative to the object's distance (its
    // diagonal share), rotation in radians.
    const float scale = static_cast<float>(
        (static_cast<double>(TooN::norm(_reference.slice<0, 3>())) + static_cast<double>(kInertiaDistanceGuard)) *
        0.707107);
    // The motion is measured against the reference before this entry joins it. With reference
    // distance 1, a translation change of 0.07 contributes about 0.099.
    float squaredMotion = 0.0f;
    for (int i = 0; i < 3; ++i) {
        const float dt = (_reference[i] - entry[i]) / scale;
        const float da = _reference[3 + i] - entry[3 + i];
        squaredMotion += dt * dt + da * da;
    }
    const float motion = std::sqrt(squaredMotion);
    // A quick motion makes the older poses a poor guide: the faster, the more of them go.
    if (motion >= 0.01f) {
        // At most 10 of the oldest entries go: motion 0.16 gives min(0.5, 1) * 20 = 10, and below
        // 0.01 none go. Right after initialize the zero reference inflates the motion, but the
        // history is empty then.
        const auto stale = static_cast<std::size_t>(std::min(0.5f, (motion - 0.01f) / 0.15f) * 20.0f);
        _history.erase(_history.begin(),
                       _history.begin() + static_cast<std::ptrdiff_t>(std::min(stale, _history.size())));
    }
    if (_history.size() >= static_cast<std::size_t>(kMaxHistory)) {
        _history.erase(_history.begin());
    }
    _history.push_back(entry);

    // Weights grow geometrically towards the newest entry, whose exponent is always 20; a short
    // history grows faster, so that its newest poses dominate.
    const int count = static_cast<int>(_history.size());
    // Each entry weighs 1/base of the next newer one. base falls from near 1.5 for one entry to
    // 1.11 for a full history.
    const float base = 1.11f + 0.39f * static_cast<float>(kMaxHistory - count) / static_cast<float>(kMaxHistory);
    PoseVector sum = TooN::Zeros;
    float weightSum = 0.0f;
    for (int i = 0; i < count; ++i) {
        const auto weight = static_cast<float>(std::pow(static_cast<double>(base), kMaxHistory + 1 - count + i));
        sum += _history[static_cast<std::size_t>(i)] * weight;
        weightSum += weight;
    }
    _reference = sum / weightSum;
    // Zero for one entry and 0.05 for two, rising linearly to 1 at kMaxHistory entries.
    _historyConfidence =
        count <= 1 ? 0.0f : 0.05f + 0.95f * static_cast<float>(count - 2) / static_cast<float>(kMaxHistory - 2);
}

void PoseInertiaTerm::updateState(const TooN::SE3<float>& pose, const StateOptions* options) {
    // Only the weight and the pose are kept; evaluation linearises at this pose against the
    // reference from the last addPoseToHistory.
    const InertiaStateOptions& inertiaOptions = stateOptionsAs<InertiaStateOptions>(options, "PoseInertiaTerm");
    _termWeight = inertiaOptions.weight;
    _pose = pose;
}

bool PoseInertiaTerm::evaluateResidualsAndJacobians(std::vector<float>& residuals,
                                                    std::vector<TooN::Vector<6, float>>& jacobians,
                                                    std::vector<float>& pointErrors) const {
    // Smaller buffers give false with nothing written.
    if (residuals.size() < 6 || jacobians.size() < 6 || pointErrors.empty()) {
        return false;
    }
    const TooN::Vector<3, float> referenceTranslation = _reference.slice<0, 3>();
    const TooN::Vector<3, float>& translation = _pose.get_translation();
    // g makes the translation residuals relative to the reference's distance; the guard keeps g
    // finite for a reference at the origin.
    const float g = 1.0f / (TooN::norm(referenceTranslation) + kInertiaDistanceGuard);
    for (int i = 0; i < 3; ++i) {
        residuals[static_cast<std::size_t>(i)] = g * (referenceTranslation[i] - translation[i]);
        TooN::Vector<6, float>& row = jacobians[static_cast<std::size_t>(i)];
        row = TooN::Zeros;
        row[i] = g;
    }

    TooN::Matrix<3, 3, float> referenceRows;
    const TooN::Vector<3, float> referenceAngleAxis = _reference.slice<3, 3>();
    AngleAxisToRotationMatrix(&referenceAngleAxis[0], MatrixAdapter<float, 3, 1>(&referenceRows(0, 0)));
    const TooN::SO3<float> referenceRotation(referenceRows);
    // m = R_ref R^T turns the current rotation into the reference one. Its negated angle-axis is
    // the rotation residual, and its negated rows are the Jacobian rows.
    const TooN::Matrix<3, 3, float> m =
        referenceRotation.get_matrix() * _pose.get_rotation().get_matrix().T();
    const TooN::Vector<3, float> difference = angleAxisOf(TooN::SO3<float>(m));
    for (int i = 0; i < 3; ++i) {
        residuals[static_cast<std::size_t>(3 + i)] = -difference[i];
        TooN::Vector<6, float>& row = jacobians[static_cast<std::size_t>(3 + i)];
        row = TooN::makeVector(0.0f, 0.0f, 0.0f, -m(i, 0), -m(i, 1), -m(i, 2));
    }

    float squared = 0.0f;
    for (std::size_t i = 0; i < 6; ++i) {
        squared += residuals[i] * residuals[i];
    }
    // The whole term counts as one point, whose error is the squared length of all six residuals.
    pointErrors[0] = squared;
    return true;
}

float PoseInertiaTerm::calculateSigma(EstimatorType /*type*/, float /*factor*/,
                                      const std::vector<float>& /*pointErrors*/) const {
    // This term has no estimated scale; every call gives 0.
    return 0.0f;
}

float PoseInertiaTerm::calculateCostAndWeight(EstimatorType type, const std::vector<float>& residuals,
                                              float squaredScale, std::vector<float>& weights) const {
    float squared = 0.0f;
    for (std::size_t i = 0; i < std::min<std::size_t>(6, residuals.size()); ++i) {
        squared += residuals[i] * residuals[i];
    }
    // A single loss over the squared length of the residuals gives every residual the same weight,
    // times the term weight. A residual vector shorter than six sums only what it holds.
    const LossFunction loss = LossFunction::evaluate(type, squared, usableSquaredScale(squaredScale));
    std::fill(weights.begin(), weights.end(), loss.weight * _termWeight);
    return 0.5f * loss.value * _termWeight;
}

}  // namespace keldra
