/*
 * Implements the extended-tracking initializer: the constructor stores the target pose and the
 * tracker number in the result, and process poses the first frame that has enough interest points.
 * Nothing is estimated or triangulated.
 */
#include "engine/slam_init/ExtendedInitializer.h"

#include <utility>

namespace keldra {

ExtendedInitializer::ExtendedInitializer(std::int64_t datasetId, std::string name, const TooN::SE3<float>& targetPose,
                                         int trackerNumber)
    : Initializer(datasetId), targetPose(targetPose), uniqueTargetName(targetNameOrInstant(std::move(name))) {
    result.initKind = 2;
    result.trackerNumber = trackerNumber;
}

void ExtendedInitializer::initialize() {}

int ExtendedInitializer::process(KeyFrame& frame) {
    // The frame is stored before the state check, so each later call still replaces the result's
    // frame after success, and updateInternalStats counts that latest frame.
    result.firstKeyFrame = frame;
    if (state != 1) {
        return state;
    }
    result.pose = targetPose;
    result.firstKeyFrame.setCamFromWorld(targetPose);
    result.targetModel->name = uniqueTargetName;
    // Until this test passes, every call repeats the posing and naming on the new frame, and the
    // state stays 1.
    if (frame->interestPoints.size() >= kMinInterestPoints) {
        state = 2;
    }
    return state;
}

InitResult& ExtendedInitializer::getResult() { return result; }

void ExtendedInitializer::reset() { state = 1; }

void ExtendedInitializer::updateOrientation(float* /*matrix*/) {}

int ExtendedInitializer::getState() { return state; }

void ExtendedInitializer::updateInternalStats(InternalStats& stats) {
    appendPointCountStats(stats, result.firstKeyFrame->interestPoints.size());
}

TargetState& ExtendedInitializer::getTargetState() { return targetState; }

std::string& ExtendedInitializer::getUniqueTargetName() { return uniqueTargetName; }

}  // namespace keldra
