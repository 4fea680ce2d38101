/*
 * Helpers every initializer shares: publishing a target state from a camera pose, grading a frame
 * by its interest-point count and recording that grade in the statistics, and choosing the target
 * name.
 */
#include "engine/slam_init/Initializer.h"

#include "engine/diagnostics/InternalStats.h"
#include "engine/diagnostics/StatsFrameDataEntry.h"
#include "engine/diagnostics/StatsTargetStats3d.h"
#include "engine/foundation/EngineConstants.h"
#include "engine/image_tracking/PoseFormats.h"

#include <array>
#include <utility>

namespace keldra {

namespace {

// Frames with fewer interest points than this (and at least kMinInterestPoints) are of quality 1.
constexpr std::size_t kGoodPointCount = 500;

}  // namespace

Initializer::~Initializer() = default;

void Initializer::fillTargetState(TargetState& state, const std::string& name, const TooN::SE3<float>& camFromWorld,
                                  std::int32_t trackingState) {
    state.isTracked = true;
    state.isValid = true;
    state.extendedTrackingQuality = trackingState;
    state.targetProperties.name = name;
    // The pose matrix stays the identity with zero translation; only the external matrix carries
    // the frame's pose.
    storeColumnMajor(TooN::Identity, TooN::Zeros, state.poseMatrix);
    storeColumnMajor(camFromWorld.get_rotation().get_matrix(), camFromWorld.get_translation(),
                     state.externalPoseMatrix);
}

std::int32_t Initializer::pointCountQuality(std::size_t interestPoints) {
    // Worked through: 24 points give 0, 25 and 499 give 1, 500 gives 2.
    if (interestPoints < kMinInterestPoints) {
        return 0;
    }
    return interestPoints < kGoodPointCount ? 1 : 2;
}

void Initializer::appendPointCountStats(InternalStats& stats, std::size_t interestPoints) {
    if (stats.frameData.empty()) {
        return;
    }
    InternalStats::TargetStats_3d& record = stats.frameData.back().targets3d.emplace_back();
    record.trackingQuality.current = pointCountQuality(interestPoints);
    // Uses the same bound of 25 as quality 0, so a record is valid exactly when its quality is not
    // 0.
    record.valid.current = interestPoints >= kMinInterestPoints ? 1 : 0;
}

std::string Initializer::targetNameOrInstant(std::string name) {
    // A non-empty name is moved through rather than copied.
    return name.empty() ? INSTANT_TARGET_NAME : std::move(name);
}

}  // namespace keldra
