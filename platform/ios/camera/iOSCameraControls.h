/*
 * Declares the settings interface handed to a camera-controls handler. Most settings come as a
 * support query, a setter and a getter: queries and setters answer with a call status that carries
 * the device's refusal, while getters return a plain value and so cannot report a failure.
 */
#pragma once

#include "common/core/CallStatus.h"
#include "common/core/Point.h"
#include "platform/ios/camera/AutoFocusRangeRestriction.h"
#include "platform/ios/camera/ExposureMode.h"
#include "platform/ios/camera/FocusMode.h"
#include "platform/ios/camera/TorchMode.h"

namespace ovrix::ios {

// The settings of the running camera. The capture device decides what it accepts; a refusal
// comes back as the failure's error. Points of interest are screen points (the screen's logical
// coordinates).
class iOSCameraControls {
public:
    // The destructor is virtual, so an implementation can be destroyed through this interface.
    virtual ~iOSCameraControls() = default;

    virtual sdk::CallStatus isFocusModeSupported(FocusMode mode) = 0;
    virtual sdk::CallStatus setFocusMode(FocusMode mode) = 0;
    virtual FocusMode getFocusMode() const = 0;
    virtual sdk::CallStatus isFocusPointOfInterestSupported() = 0;
    // The point goes in as screen points, and the matching getter answers in the same units.
    virtual sdk::CallStatus setFocusPointOfInterest(sdk::Point<int> point) = 0;
    virtual sdk::Point<int> getFocusPointOfInterest() const = 0;
    virtual sdk::CallStatus isAutoFocusRangeRestrictionSupported() = 0;
    virtual sdk::CallStatus setAutoFocusRangeRestriction(AutoFocusRangeRestriction restriction) = 0;
    virtual AutoFocusRangeRestriction getAutoFocusRangeRestriction() const = 0;
    virtual sdk::CallStatus isLockedFocusModeWithLensPositionSupported() = 0;
    // A lens position from 0 to 1.
    virtual sdk::CallStatus setLockedFocusModeWithLensPosition(float lensPosition) = 0;
    virtual float getLockedLensPosition() const = 0;
    virtual sdk::CallStatus isExposureModeSupported(ExposureMode mode) = 0;
    virtual sdk::CallStatus setExposureMode(ExposureMode mode) = 0;
    virtual ExposureMode getExposureMode() const = 0;
    virtual sdk::CallStatus isExposurePointOfInterestSupported() = 0;
    virtual sdk::CallStatus setExposurePointOfInterest(sdk::Point<int> point) = 0;
    virtual sdk::Point<int> getExposurePointOfInterest() const = 0;
    virtual sdk::CallStatus isZoomFactorSupported(float factor, bool considerUpscaleThreshold) = 0;
    // This is a plain value like the getters, so a missing device cannot show up as a failure
    // here.
    virtual float getMaximumZoomFactor(bool considerUpscaleThreshold) = 0;
    virtual sdk::CallStatus setZoomFactor(float factor, bool considerUpscaleThreshold) = 0;
    virtual float getZoomFactor() const = 0;
    // Each torch query answers through the call status's success or failure, not through a value.
    virtual sdk::CallStatus hasTorch() = 0;
    virtual sdk::CallStatus isTorchAvailable() = 0;
    // Whether the torch is lit now.
    virtual sdk::CallStatus isTorchActive() = 0;
    virtual sdk::CallStatus isTorchModeSupported(TorchMode mode) = 0;
    virtual sdk::CallStatus setTorchMode(TorchMode mode) = 0;
    virtual TorchMode getTorchMode() const = 0;
    // A level from 0 to 1.
    virtual sdk::CallStatus isTorchLevelSupported(float level) = 0;
    virtual sdk::CallStatus setTorchLevel(float level) = 0;
    virtual float getTorchLevel() const = 0;
};

}  // namespace ovrix::ios
