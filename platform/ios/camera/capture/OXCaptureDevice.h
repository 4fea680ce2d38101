#pragma once

// The one camera the video camera captures from. It finds the platform's capture device for the
// configured position, keeps the wanted settings in its configuration, chooses the capture
// format that fits a requested size and frame rate, applies format, frame rate and zoom when
// capture starts, and offers the focus, exposure, zoom and torch controls.
//
// Every change to the platform device is made under the device's configuration lock
// (performLockedConfiguration). Each control and each configuration step holds one strong
// reference to the device for its whole run, so a camera switch on another thread cannot take
// the device away halfway. Failures are errors of OXCaptureErrorDomain, built only when the
// caller passes an error out-parameter.
//
// Threads: position changes and format selection come from the thread that switches cameras,
// applyRuntimeParameter from the camera's lifecycle queue while the session is not running, the
// controls from the app's thread. The fields shared by them are kept under @synchronized(self),
// never held while the platform device is called. Locked configurations run one at a time: the
// device's configuration lock is one for the whole app, so another thread's unlock would end it
// while a change still runs.

#include "platform/compat/avfoundation/AVCaptureDevice.h"
#include "platform/compat/avfoundation/AVCaptureDevicePosition.h"
#include "platform/compat/coregraphics/CGGeometry.h"
#include "platform/compat/coremedia/CMTime.h"
#include "platform/compat/foundation/NSError.h"
#include "platform/compat/foundation/NSObject.h"
#include "platform/ios/camera/capture/OXCaptureDeviceConfiguration.h"
#include "platform/ios/camera/capture/OXCaptureDeviceDelegate.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class OXCaptureDevice : public virtual NSObject {
public:
    // Every built-in wide-angle video camera, in the discovery's order.
    static std::vector<std::shared_ptr<AVCaptureDevice>> videoCaptureDevices();

    // initWithDelegate: (the delegate is held weakly).
    explicit OXCaptureDevice(std::weak_ptr<OXCaptureDeviceDelegate> delegate);

    std::weak_ptr<OXCaptureDeviceDelegate> delegate() const { return _delegate; }
    // The platform device, or nil before a position was set (or when none is at the position).
    std::shared_ptr<AVCaptureDevice> internalCaptureDevice() const;
    const std::shared_ptr<OXCaptureDeviceConfiguration>& captureDeviceConfiguration() const { return _configuration; }
    // Nil without a device.
    std::optional<std::string> localizedName() const;
    // The configured position (not the device's).
    AVCaptureDevicePosition captureDevicePosition() const;
    // Horizontal, in degrees: the active format's when the device was configured.
    float videoFieldOfView() const;
    // The configured frame duration.
    CMTime getFrameRate() const;
    bool isLockedForRuntimeChanges() const { return _lockedForRuntimeChanges.load(); }

    // Takes the runtime-change lock; already taken, it stays taken, error 140 is written and the
    // answer is YES all the same.
    bool lockForRuntimeChanges(NSError* error = nullptr);
    // Whether the lock was taken.
    bool unlockFromRuntimeChanges();

    // Under the runtime-change lock (141 otherwise): finds and configures the device at
    // `position`; without camera authorization 113 and the current device stays. YES also when
    // no camera is at the position (there is no device then).
    bool setCaptureDevicePosition(AVCaptureDevicePosition position, NSError* error = nullptr);

    // Chooses the device's '420v' format of exactly width x height that reaches the frame rate
    // of `frameRate` (one frame's duration; its timescale is the rate) and keeps it with the
    // duration for the next start of capture; with binned formats excluded, a binned one only
    // for 640 wide and when nothing else matches. No match, or a duration that is no positive
    // number: 110 and the configuration is unchanged. Every format examined is written to the
    // system log unless "OXLogAvailableAVFoundationFormats" reads as false.
    bool setFormatFramerate(CMTime frameRate, int32_t width, int32_t height, NSError* error = nullptr);

    // Applies the configured format (when it is one of the current device's formats) with both
    // frame durations, then the zoom factor; failures go to the system log.
    void applyRuntimeParameter();

    // Runs `configuration` between the device's lockForConfiguration and unlockForConfiguration.
    // A refused lock: 117, naming the label `errorMessageConfigurationHandler` gives, and
    // `configuration` does not run. NO also without a device.
    bool performLockedConfiguration(const std::function<void()>& configuration,
                                    const std::function<std::string()>& errorMessageConfigurationHandler,
                                    NSError* error = nullptr);

    // The controls. A support check explains a refusal (106 without a device); a setter checks,
    // changes the device under its configuration lock and records the value in the
    // configuration; a getter reads the device (0 without one) or the configuration.

    bool isCaptureDeviceFocusModeSupported(AVCaptureFocusMode mode, NSError* error = nullptr) const;
    bool setCaptureDeviceFocusMode(AVCaptureFocusMode mode, NSError* error = nullptr);
    AVCaptureFocusMode captureDeviceFocusMode() const;

    bool isFocusPointOfInterestSupported(NSError* error = nullptr) const;
    // Then sets the focus mode again so the device refocuses there: a locked focus becomes
    // automatic focus once (each only when the device supports the mode).
    bool setFocusPointOfInterest(CGPoint point, NSError* error = nullptr);
    CGPoint focusPointOfInterest() const;

    bool isCaptureDeviceFocusRangeRestrictionSupported(NSError* error = nullptr) const;
    bool setCaptureDeviceFocusRangeRestriction(AVCaptureAutoFocusRangeRestriction restriction,
                                               NSError* error = nullptr);
    AVCaptureAutoFocusRangeRestriction captureDeviceFocusRangeRestriction() const;

    // NO without an error when the device cannot lock its focus or not at a lens position.
    bool isLockingFocusWithCustomLensPositionSupported(NSError* error = nullptr) const;
    // A lens position from 0.0 to 1.0 (127 otherwise, before the device is locked).
    bool setCaptureDeviceFocusModeLockedWithLensPosition(float lensPosition, NSError* error = nullptr);
    float captureDeviceLensPosition() const;

    bool isExposureModeSupported(AVCaptureExposureMode mode, NSError* error = nullptr) const;
    bool setCaptureDeviceExposureMode(AVCaptureExposureMode mode, NSError* error = nullptr);
    AVCaptureExposureMode captureDeviceExposureMode() const;

    bool isExposurePointOfInterestSupported(NSError* error = nullptr) const;
    // Then sets the exposure mode again so the device re-exposes there: a locked or custom
    // exposure becomes automatic exposure once (each only when the device supports the mode).
    bool setExposurePointOfInterest(CGPoint point, NSError* error = nullptr);
    CGPoint exposurePointOfInterest() const;

    // From 1.0 to the active format's upscale threshold (`considerUpscaleThreshold`) or maximum
    // zoom; the flag is remembered for the next start of capture even when the factor fails.
    bool isZoomFactorSupported(double factor, bool considerUpscaleThreshold, NSError* error = nullptr);
    bool setCaptureDeviceZoomFactor(double factor, bool considerUpscaleThreshold, NSError* error = nullptr);
    double zoomFactor() const;
    double supportedMaxZoomFactor(bool considerUpscaleThreshold) const;

    bool isTorchModeSupported(AVCaptureTorchMode mode, NSError* error = nullptr) const;
    // NO without an error when the device has no torch.
    bool setCaptureDeviceTorchMode(AVCaptureTorchMode mode, NSError* error = nullptr);
    AVCaptureTorchMode captureDeviceTorchMode() const;

    // From 0.0 to 1.0.
    bool isTorchLevelSupported(float level, NSError* error = nullptr) const;
    // Also needs a torch that can be turned on (120). The platform's answer is the result (its
    // error passed on); the level is recorded in the configuration whatever it answers.
    bool setTorchLevel(float level, NSError* error = nullptr);
    float torchLevel() const;

    bool hasTorch(NSError* error = nullptr) const;
    // NO when there is no torch; 119 when there is one but not available now.
    bool isTorchAvailable(NSError* error = nullptr) const;
    bool isTorchActive(NSError* error = nullptr) const;

private:
    bool configureInternalCaptureDevice(NSError* error);
    static std::shared_ptr<AVCaptureDevice> createAVCaptureDevice(AVCaptureDevicePosition position);
    void configureAVCaptureDevice(const std::shared_ptr<AVCaptureDevice>& device);
    void applyTargetFrameRateConfiguration(const std::shared_ptr<AVCaptureDevice>& device);

    // The locked configuration on a device the caller holds.
    bool performLockedConfiguration(AVCaptureDevice& device, const std::function<void()>& configuration,
                                    const std::function<std::string()>& errorMessageConfigurationHandler,
                                    NSError* error);
    // The zoom check on a device the caller holds; remembers the flag.
    bool zoomFactorSupported(const AVCaptureDevice& device, double factor, bool considerUpscaleThreshold,
                             NSError* error);
    // The device, or nil with 106 written.
    std::shared_ptr<AVCaptureDevice> requireDevice(NSError* error) const;

    // Held from the device's lockForConfiguration to its unlockForConfiguration, and by the zoom
    // from its check (against the active format) to its change; recursive for that.
    std::recursive_mutex _lockedConfiguration;
    const std::weak_ptr<OXCaptureDeviceDelegate> _delegate;
    const std::shared_ptr<OXCaptureDeviceConfiguration> _configuration;
    std::atomic<bool> _lockedForRuntimeChanges{false};
    // Under @synchronized(self).
    std::weak_ptr<AVCaptureDevice> _captureDevice;
    float _internalVideoFieldOfView = 0;
    double _internalVideoZoomFactor = 1.0;
    bool _internalConsiderUpscaleThreshold = false;
};
