/*
 * Runs the one-frame start of instant tracking: a stored orientation arms the initializer, and the
 * next processed frame is posed from it (or from the default tilt) and accepted or rejected on its
 * interest-point count. Every frame refreshes the target state, whatever the state.
 */
#include "engine/slam_init/InstantInitializer.h"

#include "engine/rotation/OrthonormalRows.h"

#include <TooN/so3.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace keldra {

namespace {

constexpr float kHalfSqrtTwo = 0.7071068f;

}  // namespace

InstantInitializer::InstantInitializer(std::int64_t datasetId, std::string name)
    : Initializer(datasetId), uniqueTargetName(targetNameOrInstant(std::move(name))) {
    result.initKind = 1;
}

void InstantInitializer::initialize() { state = 0; }

int InstantInitializer::process(KeyFrame& frame) {
    // The result's frame is replaced on every call, not only on the deciding one, so the
    // statistics grade the latest frame.
    result.firstKeyFrame = frame;
    const std::size_t interestPoints = frame->interestPoints.size();
    // Only state 1 decides; in 0, 2 and 3 the state comes back unchanged, so after 3 every frame
    // reports 3 until an orientation or reset.
    if (state == 1) {
        result.pose = orientationPose();
        result.firstKeyFrame.setCamFromWorld(result.pose);
        // For example 24 interest points without an external pose give 3; the same frame with an
        // external pose gives 2.
        state = interestPoints >= kMinInterestPoints || frame.hasExternalPose() ? 2 : 3;
    }
    fillTargetState(targetState, uniqueTargetName, result.firstKeyFrame.getCamFromWorld(),
                    pointCountQuality(interestPoints));
    return state;
}

InitResult& InstantInitializer::getResult() { return result; }

void InstantInitializer::reset() { state = 1; }

void InstantInitializer::updateOrientation(float* matrix) {
    // A failed initializer (state 3) is not excluded: a new orientation brings it back to 1.
    if (matrix == nullptr || state == 2) {
        return;
    }
    state = 1;
    std::copy(matrix, matrix + deviceOrientation.size(), deviceOrientation.begin());
    orientationStored = true;
}

int InstantInitializer::getState() { return state; }

void InstantInitializer::updateInternalStats(InternalStats& stats) {
    appendPointCountStats(stats, result.firstKeyFrame->interestPoints.size());
}

TargetState& InstantInitializer::getTargetState() { return targetState; }

std::string& InstantInitializer::getUniqueTargetName() { return uniqueTargetName; }

TooN::SE3<float> InstantInitializer::defaultPose() {
    const TooN::Matrix<3, 3, float> rows =
        TooN::Data(1.0f, 0.0f, 0.0f, 0.0f, kHalfSqrtTwo, kHalfSqrtTwo, 0.0f, -kHalfSqrtTwo, kHalfSqrtTwo);
    return TooN::SE3<float>(TooN::SO3<float>(rows), TooN::makeVector(0.0f, 0.0f, 0.0f));
}

TooN::SE3<float> InstantInitializer::orientationPose() const {
    if (!orientationStored) {
        return defaultPose();
    }
    const std::array<float, 16>& m = deviceOrientation;
    TooN::Matrix<3, 3, float> rows = TooN::Data(m[0], m[1], m[2], m[4], m[5], m[6], m[8], m[9], m[10]);
    const TooN::Vector<3, float> translation = TooN::makeVector(m[3], m[7], m[11]);
    // The squared norm is not finite when any translation component is infinite or NaN, which
    // sends the pose back to the default.
    if (!orthonormaliseRows(rows) || !std::isfinite(translation * translation)) {
        return defaultPose();
    }
    return TooN::SE3<float>(TooN::SO3<float>(rows), translation);
}

}  // namespace keldra
