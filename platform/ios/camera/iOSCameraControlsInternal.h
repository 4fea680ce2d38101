#pragma once

// The controls of the running camera over the capture device the video camera uses: each
// operation is one call on the device, with the iOS layer's values turned into the platform's
// and refusals into failed call statuses. Points of interest travel as screen points here and
// as normalized camera-frame points on the device, mapped through the surface (runtime
// parameters), the camera frame (camera parameters) and the main screen's scale.
//
// Made for one handler call on the thread that asked for the controls; it keeps no state of its
// own. The device is held weakly: once it has gone, operations fail with 1919 and getters answer
// zero values.

#include "platform/ios/camera/capture/OXCaptureDevice.h"
#include "platform/ios/camera/iOSCameraControls.h"
#include "sdk/runtime/parameters/CameraParameters.h"
#include "sdk/runtime/parameters/RuntimeParameters.h"

#include <memory>

namespace ovrix::ios {

class iOSCameraControlsInternal : public iOSCameraControls {
public:
    iOSCameraControlsInternal(std::weak_ptr<OXCaptureDevice> captureDevice, sdk::CameraParameters& cameraParameters,
                              sdk::RuntimeParameters& runtimeParameters);

    sdk::CallStatus isFocusModeSupported(FocusMode mode) override;
    sdk::CallStatus setFocusMode(FocusMode mode) override;
    FocusMode getFocusMode() const override;
    sdk::CallStatus isFocusPointOfInterestSupported() override;
    // 1920 (device untouched) while the frame size, the surface size or the screen scale is not
    // known, since no point can be mapped then.
    sdk::CallStatus setFocusPointOfInterest(sdk::Point<int> point) override;
    // (0, 0) while the point cannot be mapped.
    sdk::Point<int> getFocusPointOfInterest() const override;
    sdk::CallStatus isAutoFocusRangeRestrictionSupported() override;
    sdk::CallStatus setAutoFocusRangeRestriction(AutoFocusRangeRestriction restriction) override;
    AutoFocusRangeRestriction getAutoFocusRangeRestriction() const override;
    sdk::CallStatus isLockedFocusModeWithLensPositionSupported() override;
    sdk::CallStatus setLockedFocusModeWithLensPosition(float lensPosition) override;
    float getLockedLensPosition() const override;
    sdk::CallStatus isExposureModeSupported(ExposureMode mode) override;
    sdk::CallStatus setExposureMode(ExposureMode mode) override;
    ExposureMode getExposureMode() const override;
    sdk::CallStatus isExposurePointOfInterestSupported() override;
    // As setFocusPointOfInterest.
    sdk::CallStatus setExposurePointOfInterest(sdk::Point<int> point) override;
    sdk::Point<int> getExposurePointOfInterest() const override;
    sdk::CallStatus isZoomFactorSupported(float factor, bool considerUpscaleThreshold) override;
    float getMaximumZoomFactor(bool considerUpscaleThreshold) override;
    sdk::CallStatus setZoomFactor(float factor, bool considerUpscaleThreshold) override;
    float getZoomFactor() const override;
    sdk::CallStatus hasTorch() override;
    sdk::CallStatus isTorchAvailable() override;
    sdk::CallStatus isTorchActive() override;
    sdk::CallStatus isTorchModeSupported(TorchMode mode) override;
    sdk::CallStatus setTorchMode(TorchMode mode) override;
    TorchMode getTorchMode() const override;
    sdk::CallStatus isTorchLevelSupported(float level) override;
    sdk::CallStatus setTorchLevel(float level) override;
    float getTorchLevel() const override;

private:
    // The device's answer to `call` (device, error out-parameter) as a call status; 1919 without
    // a device.
    template <typename Call>
    sdk::CallStatus ask(Call&& call) const;
    // The device's value read by `read`, or `fallback` without a device.
    template <typename Value, typename Read>
    Value read(Read&& read, Value fallback) const;

    // The screen point as the device's normalized point, through `set`; 1920 when it cannot be
    // mapped.
    template <typename Set>
    sdk::CallStatus setPointOfInterest(sdk::Point<int> point, Set&& set);
    // The device's normalized point as a screen point.
    sdk::Point<int> screenPointOf(CGPoint normalized) const;

    std::weak_ptr<OXCaptureDevice> _captureDevice;
    sdk::CameraParameters& _cameraParameters;
    sdk::RuntimeParameters& _runtimeParameters;
};

}  // namespace ovrix::ios
