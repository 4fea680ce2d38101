/*
 * Stores the rotation and orientation stream handlers that the platform installs, and forwards
 * each setup, start, stop or teardown call to the matching one. Start and stop share startOrStop,
 * which answers the completion itself when nothing took the call. Samples go straight to the base
 * class's notification.
 */
#include "sdk/runtime/bridges/UniversalDeviceMotionInterface.h"

#include <utility>

namespace ovrix::universal_sdk {

void UniversalDeviceMotionInterface::setRotationEventUpdatesSetupHandler(std::function<void()> handler) {
    _rotationSetupHandler.set(std::move(handler));
}

void UniversalDeviceMotionInterface::setRotationEventUpdatesStartHandler(StartStopHandler handler) {
    _rotationStartHandler.set(std::move(handler));
}

void UniversalDeviceMotionInterface::setRotationEventUpdatesStopHandler(StartStopHandler handler) {
    _rotationStopHandler.set(std::move(handler));
}

void UniversalDeviceMotionInterface::setRotationEventUpdatesTeardownHandler(std::function<void()> handler) {
    _rotationTeardownHandler.set(std::move(handler));
}

void UniversalDeviceMotionInterface::setOrientationEventUpdatesSetupHandler(std::function<void()> handler) {
    _orientationSetupHandler.set(std::move(handler));
}

void UniversalDeviceMotionInterface::setOrientationEventUpdatesStartHandler(StartStopHandler handler) {
    _orientationStartHandler.set(std::move(handler));
}

void UniversalDeviceMotionInterface::setOrientationEventUpdatesStopHandler(StartStopHandler handler) {
    _orientationStopHandler.set(std::move(handler));
}

void UniversalDeviceMotionInterface::setOrientationEventUpdatesTeardownHandler(std::function<void()> handler) {
    _orientationTeardownHandler.set(std::move(handler));
}

void UniversalDeviceMotionInterface::setupRotationEventUpdates() {
    _rotationSetupHandler.call();
}

// All four start and stop calls go through startOrStop, so the outcome without a handler is the
// same for each.
void UniversalDeviceMotionInterface::startRotationEventUpdates(Completion completion) {
    startOrStop(_rotationStartHandler, std::move(completion));
}

void UniversalDeviceMotionInterface::stopRotationEventUpdates(Completion completion) {
    startOrStop(_rotationStopHandler, std::move(completion));
}

void UniversalDeviceMotionInterface::teardownRotationEventUpdates() {
    _rotationTeardownHandler.call();
}

void UniversalDeviceMotionInterface::setupOrientationEventUpdates() {
    _orientationSetupHandler.call();
}

void UniversalDeviceMotionInterface::startOrientationEventUpdates(Completion completion) {
    startOrStop(_orientationStartHandler, std::move(completion));
}

void UniversalDeviceMotionInterface::stopOrientationEventUpdates(Completion completion) {
    startOrStop(_orientationStopHandler, std::move(completion));
}

void UniversalDeviceMotionInterface::teardownOrientationEventUpdates() {
    _orientationTeardownHandler.call();
}

void UniversalDeviceMotionInterface::notifyNewRotationEvent(const ovrix::sdk::DeviceRotationEvent& event) {
    // Qualified so that the base class's version runs; an unqualified call would name this same
    // function and recurse.
    PlatformDeviceMotionInterface::notifyNewRotationEvent(event);
}

void UniversalDeviceMotionInterface::notifyNewOrientationEvent(const ovrix::sdk::DeviceOrientationEvent& event) {
    PlatformDeviceMotionInterface::notifyNewOrientationEvent(event);
}

void UniversalDeviceMotionInterface::startOrStop(const SharedHandler<Completion>& handler, Completion completion) {
    // The handler gets its own copy: the completion may be needed here afterwards.
    if (!handler.call(completion) && completion) {
        // Runs only when no handler took the call and a completion was given; an empty completion
        // is skipped, so such a caller hears nothing either way.
        completion(false);
    }
}

}  // namespace ovrix::universal_sdk
