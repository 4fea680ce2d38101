#include "engine/image_tracking/MotionModel.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace keldra {

namespace {

// How much of the previous velocity and of the new motion the velocity keeps, and the damping
// of the sum.
constexpr double kBlend = 0.5;
constexpr double kDamping = 0.9;

template <int N>
bool isFinite(const TooN::Vector<N, float>& v) {
    for (int i = 0; i < N; ++i) {
        if (!std::isfinite(v[i])) {
            return false;
        }
    }
    return true;
}

bool isFinite(const TooN::SE3<float>& pose) {
    const TooN::Matrix<3, 3, float>& rotation = pose.get_rotation().get_matrix();
    for (int r = 0; r < 3; ++r) {
        if (!isFinite<3>(rotation[r])) {
            return false;
        }
    }
    return isFinite<3>(pose.get_translation());
}

}  // namespace

MotionModel::MotionModel(bool useImageRotation)
    : velocity(TooN::Zeros), referencePoint(TooN::makeVector(0.0f, 0.0f, 1.0f)), useImageRotation(useImageRotation) {}

MotionModel::~MotionModel() = default;

void MotionModel::apply(TooN::SE3<float>& pose, std::int64_t, std::int32_t) {
    lastPose = pose;
    pose = TooN::SE3<float>::exp(velocity) * lastPose;
    referenceDepth =
        static_cast<double>(pose.get_rotation().get_matrix()[2] * referencePoint + pose.get_translation()[2]);
}

void MotionModel::update(const TooN::SE3<float>& newPose) {
    if (!isFinite(newPose)) {
        return;
    }
    const TooN::Vector<6, float> measured = (newPose * lastPose.inverse()).ln();
    if (!isFinite<6>(measured)) {
        return;
    }
    if (historyCount > 0) {
        for (int i = 0; i < 6; ++i) {
            velocity[i] = static_cast<float>(kDamping * (kBlend * velocity[i] + kBlend * measured[i]));
        }
    }

    double rotation = 0.0;
    double translation = 0.0;
    for (int i = 0; i < 3; ++i) {
        translation += static_cast<double>(velocity[i]) * velocity[i];
        rotation += static_cast<double>(velocity[i + 3]) * velocity[i + 3];
    }
    const double motion = std::sqrt(rotation + translation / (referenceDepth * referenceDepth));
    motionHistory[historyPosition] = std::isfinite(motion) ? motion : 0.0;
    historyPosition = (historyPosition + 1) % kHistorySize;
    historyCount = std::min(historyCount + 1, kHistorySize);
    averageMotion = std::accumulate(motionHistory.begin(), motionHistory.end(), 0.0) / historyCount;
}

void MotionModel::calcRotation(KeyFrame&) {}

void MotionModel::reset() {
    velocity = TooN::Zeros;
    lastPose = TooN::SE3<float>();
    referenceDepth = 0.0;
    motionHistory.fill(0.0);
    averageMotion = 0.0;
    historyPosition = 0;
    historyCount = 0;
}

}  // namespace keldra
