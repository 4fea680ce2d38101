#pragma once

// The camera settings an app chooses for a start of the SDK: which camera, at which resolution
// (a code of OXCaptureDeviceResolution) and frame rate (the duration of one frame), and how it
// focuses. Resolution and frame rate may be automatic (code 4, kCMTimePositiveInfinity);
// resolveCaptureDeviceSettings() then works out concrete values by trying the device's cameras
// and their capture formats, for the configured camera and for the back and front ones.
//
// A plain value object for the app's thread: no locks. Trying cameras opens device inputs
// synchronously on the calling thread; it is meant for start-up, never per frame.

#include "platform/compat/avfoundation/AVCaptureDevicePosition.h"
#include "platform/compat/avfoundation/AVCaptureSessionPreset.h"
#include "platform/compat/coremedia/CMTime.h"
#include "platform/compat/foundation/NSObjCRuntime.h"
#include "platform/compat/foundation/NSObject.h"

#include <memory>

class OXExternalCMMotionManagerDataAccessMode;

class OXStartupConfiguration : public virtual NSObject {
public:
    // init: 640x480 (code 1) on the back camera at 1/30 s, continuous auto focus (2), focus
    // distance -1 (not applied), no range restriction, both flags NO, per-camera values 0 and a
    // zero time.
    OXStartupConfiguration();

    // A new object of the receiver's class with its defaults, then, through its setters, every
    // setting of this class but the motion data access mode: the per-camera values too.
    // Settings a subclass adds keep the copy's defaults.
    std::shared_ptr<OXStartupConfiguration> copy() const;

    // Copies resolution, position, focus mode, focus distance, focus range restriction, frame
    // rate and both flags from `source` to `destination`; the destination's per-camera values and
    // motion data access mode stay as they are.
    static void transferStartupConfiguration(const OXStartupConfiguration& source,
                                             OXStartupConfiguration& destination);

    // A code of OXCaptureDeviceResolution.
    NSUInteger captureDeviceResolution() const { return _captureDeviceResolution; }
    void setCaptureDeviceResolution(NSUInteger resolution) { _captureDeviceResolution = resolution; }
    AVCaptureDevicePosition captureDevicePosition() const { return _captureDevicePosition; }
    void setCaptureDevicePosition(AVCaptureDevicePosition position) { _captureDevicePosition = position; }
    // An AVCaptureFocusMode value.
    NSInteger captureDeviceFocusMode() const { return _captureDeviceFocusMode; }
    void setCaptureDeviceFocusMode(NSInteger focusMode) { _captureDeviceFocusMode = focusMode; }
    // A fixed lens position from 0 to 1; only values above 0 are applied.
    float captureDeviceFocusDistance() const { return _captureDeviceFocusDistance; }
    void setCaptureDeviceFocusDistance(float distance) { _captureDeviceFocusDistance = distance; }
    // An AVCaptureAutoFocusRangeRestriction value.
    NSInteger captureDeviceFocusRangeRestriction() const { return _captureDeviceFocusRangeRestriction; }
    void setCaptureDeviceFocusRangeRestriction(NSInteger restriction) {
        _captureDeviceFocusRangeRestriction = restriction;
    }
    // The duration of one frame; kCMTimePositiveInfinity: automatic.
    CMTime targetFrameRate() const { return _targetFrameRate; }
    void setTargetFrameRate(CMTime frameRate) { _targetFrameRate = frameRate; }
    // Trying cameras skips binned formats.
    bool shouldExcludeBinnedVideoFormats() const { return _shouldExcludeBinnedVideoFormats; }
    void setShouldExcludeBinnedVideoFormats(bool exclude) { _shouldExcludeBinnedVideoFormats = exclude; }
    // Carried and copied for the app.
    bool shouldUseSystemDeviceSensorCalibrationDisplay() const {
        return _shouldUseSystemDeviceSensorCalibrationDisplay;
    }
    void setShouldUseSystemDeviceSensorCalibrationDisplay(bool use) {
        _shouldUseSystemDeviceSensorCalibrationDisplay = use;
    }
    // Carried for the app; neither copied nor transferred.
    const std::shared_ptr<OXExternalCMMotionManagerDataAccessMode>& externalCMMotionManagerDataAccessMode() const {
        return _externalCMMotionManagerDataAccessMode;
    }
    void setExternalCMMotionManagerDataAccessMode(std::shared_ptr<OXExternalCMMotionManagerDataAccessMode> mode);

    // What resolveCaptureDeviceSettings() found for each camera.
    NSUInteger backCaptureDeviceResolution() const { return _backCaptureDeviceResolution; }
    void setBackCaptureDeviceResolution(NSUInteger resolution) { _backCaptureDeviceResolution = resolution; }
    CMTime backCaptureDeviceTargetFrameRate() const { return _backCaptureDeviceTargetFrameRate; }
    void setBackCaptureDeviceTargetFrameRate(CMTime frameRate) { _backCaptureDeviceTargetFrameRate = frameRate; }
    NSUInteger frontCaptureDeviceResolution() const { return _frontCaptureDeviceResolution; }
    void setFrontCaptureDeviceResolution(NSUInteger resolution) { _frontCaptureDeviceResolution = resolution; }
    CMTime frontCaptureDeviceTargetFrameRate() const { return _frontCaptureDeviceTargetFrameRate; }
    void setFrontCaptureDeviceTargetFrameRate(CMTime frameRate) { _frontCaptureDeviceTargetFrameRate = frameRate; }

    // The SDK's own use (the Internal category).

    // The preset of captureDeviceResolution, of the back and of the front camera's resolution.
    AVCaptureSessionPreset convertedCaptureDevicePreset() const;
    AVCaptureSessionPreset maxBackCaptureDevicePreset() const;
    CMTime maxBackCaptureDeviceTargetFrameRate() const { return _backCaptureDeviceTargetFrameRate; }
    AVCaptureSessionPreset maxFrontCaptureDevicePreset() const;
    CMTime maxFrontCaptureDeviceTargetFrameRate() const { return _frontCaptureDeviceTargetFrameRate; }

    // Fixed resolution and frame rate: copied into both cameras' values. Otherwise each camera's
    // values become what it supports best (left as they were when it supports nothing), and
    // the configured camera's best becomes captureDeviceResolution and targetFrameRate (640x480
    // at 1/30 s when it supports nothing).
    void resolveCaptureDeviceSettings();

    // Codes 1, 2, 3 give the 640x480, 1280x720 and 1920x1080 presets; any other the 640x480 one.
    static AVCaptureSessionPreset convertCaptureDeviceResolutionToCaptureDevicePreset(NSUInteger resolution);
    // Those three presets give 1, 2, 3; any other preset 1.
    static NSUInteger convertCaptureDevicePresetToCaptureDeviceResolution(const AVCaptureSessionPreset& preset);

    // Tries, in order, 1920x1080, 1280x720 at 60 frames a second, the two at 30, then 640x480 at
    // 60 and 30 (a fixed resolution or frame rate replacing those it fixes) on the camera at
    // `position`. At the first supported pair writes its code and frame duration through the
    // pointers given and answers YES; NO, nothing written, when none is supported.
    bool resolveAutomaticCaptureDeviceSettingsForCaptureDevicePosition(AVCaptureDevicePosition position,
                                                                       NSUInteger* resolution,
                                                                       CMTime* frameRate) const;
    // `preset` while the resolution is automatic, else the preset of captureDeviceResolution.
    AVCaptureSessionPreset preferredCaptureDevicePreset(const AVCaptureSessionPreset& preset) const;
    // targetFrameRate unless it is automatic, else `frameRate`.
    CMTime preferredTargetFrameRate(CMTime frameRate) const;
    // Whether a built-in wide-angle camera at `position` has a '420f' format as wide as the
    // preset whose frame rates reach the rate of `frameRate` (one frame's duration; a duration
    // that is no positive number is never reached), binned formats skipped when they are
    // excluded. Opens the cameras' inputs in a capture session that never runs.
    virtual bool captureDeviceAtPosition(AVCaptureDevicePosition position, const AVCaptureSessionPreset& preset,
                                         CMTime frameRate) const;

protected:
    // [[self class] alloc] init]: a subclass answers a new object of its own class.
    virtual std::shared_ptr<OXStartupConfiguration> makeConfigurationOfSameClass() const;

private:
    NSUInteger _captureDeviceResolution;
    AVCaptureDevicePosition _captureDevicePosition;
    NSInteger _captureDeviceFocusMode;
    float _captureDeviceFocusDistance;
    NSInteger _captureDeviceFocusRangeRestriction;
    CMTime _targetFrameRate;
    bool _shouldExcludeBinnedVideoFormats = false;
    bool _shouldUseSystemDeviceSensorCalibrationDisplay = false;
    std::shared_ptr<OXExternalCMMotionManagerDataAccessMode> _externalCMMotionManagerDataAccessMode;
    NSUInteger _backCaptureDeviceResolution = 0;
    CMTime _backCaptureDeviceTargetFrameRate{};
    NSUInteger _frontCaptureDeviceResolution = 0;
    CMTime _frontCaptureDeviceTargetFrameRate{};
};
