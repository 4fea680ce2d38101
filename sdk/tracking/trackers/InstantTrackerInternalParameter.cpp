/*
 * Each public method locks _mutex and forwards to one of two ObservableParameter<float> members,
 * so setting, reading and changing handlers are serialized per tracker parameter object. Handler
 * registration for both values goes through addHandler. addHandler turns an empty std::function
 * into a removal and wraps a non-empty one for the parameter's const float& signature.
 */
#include "sdk/tracking/trackers/InstantTrackerInternalParameter.h"

#include <utility>

namespace ovrix::universal_sdk {

void InstantTrackerInternalParameter::setDeviceHeightAboveGround(float height) {
    const std::lock_guard<std::mutex> lock(_mutex);
    _deviceHeightAboveGround.setValue(height);
}

float InstantTrackerInternalParameter::getDeviceHeightAboveGround() const {
    const std::lock_guard<std::mutex> lock(_mutex);
    return _deviceHeightAboveGround.getValue();
}

void InstantTrackerInternalParameter::addDeviceHeightAboveGroundHandler(unsigned long id, ChangedHandler handler) {
    const std::lock_guard<std::mutex> lock(_mutex);
    addHandler(_deviceHeightAboveGround, id, std::move(handler));
}

void InstantTrackerInternalParameter::removeDeviceHeightAboveGroundHandler(unsigned long id) {
    const std::lock_guard<std::mutex> lock(_mutex);
    _deviceHeightAboveGround.removeHandler(id);
}

void InstantTrackerInternalParameter::setInstantTrackingPlaneOrientation(float angle) {
    const std::lock_guard<std::mutex> lock(_mutex);
    _instantTrackingPlaneOrientation.setValue(angle);
}

float InstantTrackerInternalParameter::getInstantTrackingPlaneOrientation() const {
    const std::lock_guard<std::mutex> lock(_mutex);
    return _instantTrackingPlaneOrientation.getValue();
}

void InstantTrackerInternalParameter::addInstantTrackingPlaneOrientationChangedHandler(unsigned long id,
                                                                                       ChangedHandler handler) {
    const std::lock_guard<std::mutex> lock(_mutex);
    addHandler(_instantTrackingPlaneOrientation, id, std::move(handler));
}

void InstantTrackerInternalParameter::removeInstantTrackingPlaneOrientationChangedHandler(unsigned long id) {
    const std::lock_guard<std::mutex> lock(_mutex);
    _instantTrackingPlaneOrientation.removeHandler(id);
}

// Called only from the two public add methods, each already holding _mutex; it is static because
// it works solely on the parameter it is given.
void InstantTrackerInternalParameter::addHandler(common_code::ObservableParameter<float>& parameter, unsigned long id,
                                                 ChangedHandler handler) {
    // The parameter would throw when it called an empty handler.
    if (!handler) {
        parameter.removeHandler(id);
        return;
    }
    // The caller's handler is moved into the capture, and the lambda adapts its by-value float to
    // the parameter's const float& callback.
    parameter.addHandler(id, [handler = std::move(handler)](const float& value) { handler(value); });
}

}  // namespace ovrix::universal_sdk
