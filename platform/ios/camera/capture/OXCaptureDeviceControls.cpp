// The focus, exposure, zoom and torch controls of OXCaptureDevice. Each runs on one strong
// reference to the platform device, taken once: its check, its change under the device's
// configuration lock and what it records all concern the same device.

#include "platform/ios/camera/capture/OXCaptureDevice.h"

#include "platform/compat/avfoundation/AVCaptureDeviceFormat.h"
#include "platform/compat/foundation/NSString_NSStringExtensionMethods.h"
#include "platform/ios/camera/capture/OXCaptureError.h"

#include <mutex>
#include <string>

namespace {

// Because of ||, OXCaptureError::fail is reached only when the device refuses the mode. The result
// of fail then becomes the check's result, and the message lambda is never called on the supported
// path.
bool focusModeSupported(const AVCaptureDevice& device, AVCaptureFocusMode mode, NSError* error) {
    return device.isFocusModeSupported(mode) || OXCaptureError::fail(error, OXCaptureErrorCodeFocusNotSupported, [&] {
               return NSString_NSStringExtensionMethods::stringWithFormat(
                   "Error setting focus mode. The focus mode '%ld' is not supported by the current capture device "
                   "'%s'.",
                   static_cast<long>(mode), device.description().c_str());
           });
}

// This follows the same pattern as focusModeSupported, but it asks only whether any point of
// interest is supported and does not look at a specific point.
bool focusPointSupported(const AVCaptureDevice& device, NSError* error) {
    return device.isFocusPointOfInterestSupported() ||
           OXCaptureError::fail(error, OXCaptureErrorCodeFocusPointNotSupported, [&] {
               return NSString_NSStringExtensionMethods::stringWithFormat(
                   "Error setting focus point of interest. Setting a focus point of interested is "
                   "not supported by the current capture device '%s'",
                   device.description().c_str());
           });
}

// This reuses the focus-mode error code, so the code alone cannot tell an unsupported restriction
// apart from an unsupported focus mode.
bool focusRangeRestrictionSupported(const AVCaptureDevice& device, NSError* error) {
    return device.isAutoFocusRangeRestrictionSupported() ||
           OXCaptureError::fail(error, OXCaptureErrorCodeFocusNotSupported, [&] {
               return NSString_NSStringExtensionMethods::stringWithFormat(
                   "Error setting focus range restriction. Focus range restrictions are not "
                   "supported by the current capture device '%s'.",
                   device.description().c_str());
           });
}

// Both the locked mode and custom-lens-position locking must be supported. Unlike the other
// checks, this one takes no error argument and never writes one.
bool lensPositionLockSupported(const AVCaptureDevice& device) {
    return device.isFocusModeSupported(AVCaptureFocusModeLocked) &&
           device.isLockingFocusWithCustomLensPositionSupported();
}

bool exposureModeSupported(const AVCaptureDevice& device, AVCaptureExposureMode mode, NSError* error) {
    return device.isExposureModeSupported(mode) ||
           OXCaptureError::fail(error, OXCaptureErrorCodeExposureModeNotSupported, [&] {
               return NSString_NSStringExtensionMethods::stringWithFormat(
                   "Error setting exposure mode. The exposure mode '%ld' is not supported by the "
                   "current capture device '%s'.",
                   static_cast<long>(mode), device.description().c_str());
           });
}

bool exposurePointSupported(const AVCaptureDevice& device, NSError* error) {
    return device.isExposurePointOfInterestSupported() ||
           OXCaptureError::fail(error, OXCaptureErrorCodeExposurePointNotSupported, [&] {
               return NSString_NSStringExtensionMethods::stringWithFormat(
                   "Error setting exposure point. Setting a exposure point of interested is not "
                   "supported by the current capture device '%s'",
                   device.description().c_str());
           });
}

// The flag chooses the limit. For example, if the active format's upscale threshold is 2.0 and its
// maximum is 10.0, a factor of 3.0 fails when the flag is true and passes when it is false.
double zoomLimit(const AVCaptureDevice& device, bool considerUpscaleThreshold) {
    const std::shared_ptr<AVCaptureDeviceFormat> format = device.activeFormat();
    return considerUpscaleThreshold ? format->videoZoomFactorUpscaleThreshold() : format->videoMaxZoomFactor();
}

bool torchModeSupported(const AVCaptureDevice& device, AVCaptureTorchMode mode, NSError* error) {
    return device.isTorchModeSupported(mode) || OXCaptureError::fail(error, OXCaptureErrorCodeTorchNotSupported, [&] {
               return NSString_NSStringExtensionMethods::stringWithFormat(
                   "Error setting torch mode. Torch is not supported by the current capture device '%s'.",
                   device.description().c_str());
           });
}

// This check depends only on the value, not on the device. Both bounds are inclusive, so 0.0 and
// 1.0 pass, 1.2 fails, and NaN fails both comparisons.
bool torchLevelSupported(float level, NSError* error) {
    return (level >= 0.0f && level <= 1.0f) || OXCaptureError::fail(error, OXCaptureErrorCodeTorchLevelOutOfRange, [&] {
               return NSString_NSStringExtensionMethods::stringWithFormat(
                   "Error setting torch level. The supplied value '%f' is not within the supported "
                   "torch level range '%f - %f'.",
                   static_cast<double>(level), 0.0, 1.0);
           });
}

}  // namespace

// Focus mode

bool OXCaptureDevice::isCaptureDeviceFocusModeSupported(AVCaptureFocusMode mode, NSError* error) const {
    const std::shared_ptr<AVCaptureDevice> device = requireDevice(error);
    // With a null device, || is not reached and the result is false, so a missing device is never
    // described as an unsupported mode.
    return device && focusModeSupported(*device, mode, error);
}

bool OXCaptureDevice::setCaptureDeviceFocusMode(AVCaptureFocusMode mode, NSError* error) {
    const std::shared_ptr<AVCaptureDevice> device = requireDevice(error);
    if (!device || !focusModeSupported(*device, mode, error)) {
        return false;
    }
    // The first lambda makes the device change and records it in the configuration together. The
    // second lambda supplies the setting's name to performLockedConfiguration.
    return performLockedConfiguration(
        *device,
        [&] {
            device->setFocusMode(mode);
            _configuration->setFocusMode(mode);
        },
        [] { return std::string("Focus mode"); }, error);
}

AVCaptureFocusMode OXCaptureDevice::captureDeviceFocusMode() const {
    const std::shared_ptr<AVCaptureDevice> device = internalCaptureDevice();
    // This getter has no error argument, so a missing device is reported as Locked instead of as a
    // failure.
    return device ? device->focusMode() : AVCaptureFocusModeLocked;
}

// Focus point

bool OXCaptureDevice::isFocusPointOfInterestSupported(NSError* error) const {
    const std::shared_ptr<AVCaptureDevice> device = requireDevice(error);
    return device && focusPointSupported(*device, error);
}

bool OXCaptureDevice::setFocusPointOfInterest(CGPoint point, NSError* error) {
    const std::shared_ptr<AVCaptureDevice> device = requireDevice(error);
    if (!device || !focusPointSupported(*device, error)) {
        return false;
    }
    return performLockedConfiguration(
        *device,
        [&] {
            device->setFocusPointOfInterest(point);
            _configuration->setFocusPointOfInterest(point);
            // Setting the mode again makes the device focus at the new point.
            const AVCaptureFocusMode current = device->focusMode();
            // For example, Continuous stays Continuous, while Locked becomes AutoFocus so the
            // device runs one focus pass at the new point. If that mode is unsupported, the point
            // stays set but no refocus is asked for.
            const AVCaptureFocusMode again =
                current != AVCaptureFocusModeLocked ? current : AVCaptureFocusModeAutoFocus;
            if (device->isFocusModeSupported(again)) {
                device->setFocusMode(again);
            }
        },
        [] { return std::string("Point to focus"); }, error);
}

CGPoint OXCaptureDevice::focusPointOfInterest() const {
    // Reads the recorded value, not the device's current point.
    return _configuration->focusPointOfInterest();
}

// Focus range restriction

bool OXCaptureDevice::isCaptureDeviceFocusRangeRestrictionSupported(NSError* error) const {
    const std::shared_ptr<AVCaptureDevice> device = requireDevice(error);
    return device && focusRangeRestrictionSupported(*device, error);
}

bool OXCaptureDevice::setCaptureDeviceFocusRangeRestriction(AVCaptureAutoFocusRangeRestriction restriction,
                                                            NSError* error) {
    const std::shared_ptr<AVCaptureDevice> device = requireDevice(error);
    if (!device || !focusRangeRestrictionSupported(*device, error)) {
        return false;
    }
    // The range is bounded by the enum's first and last values. A value cast from an integer above
    // Far is refused here with the same code used for an unsupported restriction.
    if (restriction < AVCaptureAutoFocusRangeRestrictionNone || restriction > AVCaptureAutoFocusRangeRestrictionFar) {
        // The device raises on a value it does not know.
        return OXCaptureError::fail(error, OXCaptureErrorCodeFocusNotSupported, [&] {
            return NSString_NSStringExtensionMethods::stringWithFormat(
                "Error setting focus range restriction. The focus range restriction '%ld' is not "
                "supported by the current capture device '%s'.",
                static_cast<long>(restriction), device->description().c_str());
        });
    }
    return performLockedConfiguration(
        *device,
        [&] {
            device->setAutoFocusRangeRestriction(restriction);
            _configuration->setFocusRangeRestriction(restriction);
        },
        [] { return std::string("Auto focus range restriction"); }, error);
}

AVCaptureAutoFocusRangeRestriction OXCaptureDevice::captureDeviceFocusRangeRestriction() const {
    const std::shared_ptr<AVCaptureDevice> device = internalCaptureDevice();
    // None is returned when there is no device, which is the same as the configuration's starting
    // value.
    return device ? device->autoFocusRangeRestriction() : AVCaptureAutoFocusRangeRestrictionNone;
}

// Focus locked at a lens position

bool OXCaptureDevice::isLockingFocusWithCustomLensPositionSupported(NSError* error) const {
    const std::shared_ptr<AVCaptureDevice> device = requireDevice(error);
    return device && lensPositionLockSupported(*device);
}

bool OXCaptureDevice::setCaptureDeviceFocusModeLockedWithLensPosition(float lensPosition, NSError* error) {
    const std::shared_ptr<AVCaptureDevice> device = requireDevice(error);
    // A device without support returns false here and writes no error of its own.
    if (!device || !lensPositionLockSupported(*device)) {
        return false;
    }
    // Writing the test as !(in range) refuses NaN as well as values below 0 or above 1. For
    // example, 1.5 fails and 0.0 passes.
    if (!(lensPosition >= 0.0f && lensPosition <= 1.0f)) {
        // The device raises on a lens position out of its range: refused before it is locked.
        return OXCaptureError::fail(error, OXCaptureErrorCodeLensPositionOutOfRange, [&] {
            return NSString_NSStringExtensionMethods::stringWithFormat(
                "Error setting lens position. The supplied value '%f' is not within the supported "
                "lens position range '%f - %f'.",
                static_cast<double>(lensPosition), 0.0, 1.0);
        });
    }
    return performLockedConfiguration(
        *device,
        [&] {
            // A null completion handler means no callback. The configuration records the position
            // as its focus distance.
            device->setFocusModeLockedWithLensPosition(lensPosition, nullptr);
            _configuration->setFocusDistance(lensPosition);
        },
        [] { return std::string("Focus mode locked with lens position"); }, error);
}

float OXCaptureDevice::captureDeviceLensPosition() const {
    const std::shared_ptr<AVCaptureDevice> device = internalCaptureDevice();
    // The respondsToSelector guard covers devices that lack lensPosition. Both that case and a
    // missing device give 0.0.
    return device && device->respondsToSelector("lensPosition") ? device->lensPosition() : 0.0f;
}

// Exposure mode

bool OXCaptureDevice::isExposureModeSupported(AVCaptureExposureMode mode, NSError* error) const {
    const std::shared_ptr<AVCaptureDevice> device = requireDevice(error);
    return device && exposureModeSupported(*device, mode, error);
}

bool OXCaptureDevice::setCaptureDeviceExposureMode(AVCaptureExposureMode mode, NSError* error) {
    const std::shared_ptr<AVCaptureDevice> device = requireDevice(error);
    if (!device || !exposureModeSupported(*device, mode, error)) {
        return false;
    }
    return performLockedConfiguration(
        *device,
        [&] {
            device->setExposureMode(mode);
            _configuration->setExposureMode(mode);
        },
        [] { return std::string("Exposure mode"); }, error);
}

AVCaptureExposureMode OXCaptureDevice::captureDeviceExposureMode() const {
    const std::shared_ptr<AVCaptureDevice> device = internalCaptureDevice();
    return device ? device->exposureMode() : AVCaptureExposureModeLocked;
}

// Exposure point

bool OXCaptureDevice::isExposurePointOfInterestSupported(NSError* error) const {
    const std::shared_ptr<AVCaptureDevice> device = requireDevice(error);
    return device && exposurePointSupported(*device, error);
}

bool OXCaptureDevice::setExposurePointOfInterest(CGPoint point, NSError* error) {
    const std::shared_ptr<AVCaptureDevice> device = requireDevice(error);
    if (!device || !exposurePointSupported(*device, error)) {
        return false;
    }
    return performLockedConfiguration(
        *device,
        [&] {
            device->setExposurePointOfInterest(point);
            _configuration->setExposurePointOfInterest(point);
            // Setting the mode again makes the device expose for the new point.
            const AVCaptureExposureMode current = device->exposureMode();
            // For example, Locked or Custom becomes AutoExpose, so one exposure runs for the new
            // point. ContinuousAutoExposure stays as it is.
            const AVCaptureExposureMode again =
                current == AVCaptureExposureModeLocked || current == AVCaptureExposureModeCustom
                    ? AVCaptureExposureModeAutoExpose
                    : current;
            if (device->isExposureModeSupported(again)) {
                device->setExposureMode(again);
            }
        },
        [] { return std::string("Point to expose"); }, error);
}

CGPoint OXCaptureDevice::exposurePointOfInterest() const {
    return _configuration->exposurePointOfInterest();
}

// Zoom

bool OXCaptureDevice::isZoomFactorSupported(double factor, bool considerUpscaleThreshold, NSError* error) {
    const std::shared_ptr<AVCaptureDevice> device = requireDevice(error);
    return device && zoomFactorSupported(*device, factor, considerUpscaleThreshold, error);
}

// The flag is stored before the range check, so it is recorded even when the factor is refused.
// The lower bound is 1.0, and both bounds are inclusive.
bool OXCaptureDevice::zoomFactorSupported(const AVCaptureDevice& device, double factor, bool considerUpscaleThreshold,
                                          NSError* error) {
    {
        std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
        _internalConsiderUpscaleThreshold = considerUpscaleThreshold;
    }
    const double limit = zoomLimit(device, considerUpscaleThreshold);
    return (factor >= 1.0 && factor <= limit) ||
           OXCaptureError::fail(error, OXCaptureErrorCodeZoomFactorOutOfRange, [&] {
               return NSString_NSStringExtensionMethods::stringWithFormat(
                   "Error setting zoom factor. The supplied value '%f' is not within the supported zoom factor range "
                   "'%f - %f'.",
                   factor, 1.0, limit);
           });
}

bool OXCaptureDevice::setCaptureDeviceZoomFactor(double factor, bool considerUpscaleThreshold, NSError* error) {
    // The limit is the active format's: no format change between the check and the change.
    std::lock_guard<std::recursive_mutex> formatKept(_lockedConfiguration);
    // The device is fetched after formatKept is taken, so the check and the change below both see
    // a format that cannot change in between.
    const std::shared_ptr<AVCaptureDevice> device = requireDevice(error);
    if (!device || !zoomFactorSupported(*device, factor, considerUpscaleThreshold, error)) {
        return false;
    }
    return performLockedConfiguration(
        *device,
        [&] {
            device->setVideoZoomFactor(factor);
            {
                // The same synchronizedMutex that guards _internalConsiderUpscaleThreshold in
                // zoomFactorSupported guards this write.
                std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
                _internalVideoZoomFactor = factor;
            }
            _configuration->setZoomLevel(factor);
        },
        [] { return std::string("Zoom factor"); }, error);
}

double OXCaptureDevice::zoomFactor() const {
    const std::shared_ptr<AVCaptureDevice> device = internalCaptureDevice();
    // Returns 0.0 when there is no device. That is below every factor the zoom check accepts, so
    // it cannot be mistaken for a real zoom.
    return device ? device->videoZoomFactor() : 0.0;
}

double OXCaptureDevice::supportedMaxZoomFactor(bool considerUpscaleThreshold) const {
    const std::shared_ptr<AVCaptureDevice> device = internalCaptureDevice();
    return device ? zoomLimit(*device, considerUpscaleThreshold) : 0.0;
}

// Torch mode

bool OXCaptureDevice::isTorchModeSupported(AVCaptureTorchMode mode, NSError* error) const {
    const std::shared_ptr<AVCaptureDevice> device = requireDevice(error);
    return device && torchModeSupported(*device, mode, error);
}

bool OXCaptureDevice::setCaptureDeviceTorchMode(AVCaptureTorchMode mode, NSError* error) {
    const std::shared_ptr<AVCaptureDevice> device = requireDevice(error);
    // If there is no torch, the result is false and no torch error is written. Only an unsupported
    // mode on a device that has a torch is described in error.
    if (!device || !device->hasTorch() || !torchModeSupported(*device, mode, error)) {
        return false;
    }
    return performLockedConfiguration(
        *device,
        [&] {
            device->setTorchMode(mode);
            _configuration->setTorchMode(mode);
        },
        [] { return std::string("Torch mode"); }, error);
}

AVCaptureTorchMode OXCaptureDevice::captureDeviceTorchMode() const {
    const std::shared_ptr<AVCaptureDevice> device = internalCaptureDevice();
    return device ? device->torchMode() : AVCaptureTorchModeOff;
}

// Torch level

bool OXCaptureDevice::isTorchLevelSupported(float level, NSError* error) const {
    // Only whether a device exists matters here. The level test itself never looks at the device.
    return requireDevice(error) && torchLevelSupported(level, error);
}

bool OXCaptureDevice::setTorchLevel(float level, NSError* error) {
    const std::shared_ptr<AVCaptureDevice> device = requireDevice(error);
    // A device that cannot turn its torch on raises when asked to: refused here instead.
    if (!device || !torchLevelSupported(level, error) || !torchModeSupported(*device, AVCaptureTorchModeOn, error)) {
        return false;
    }
    // applied holds the device call's own result, which writes error directly if it fails. The
    // result at the end needs both the lock and the device call to succeed.
    bool applied = false;
    const bool locked = performLockedConfiguration(
        *device,
        [&] {
            applied = device->setTorchModeOnWithLevel(level, error);
            _configuration->setTorchLevel(level);
        },
        [] { return std::string("Torch level"); }, error);
    return locked && applied;
}

float OXCaptureDevice::torchLevel() const {
    // Returns the recorded level, which is 1.0 until a level has been set.
    return _configuration->torchLevel();
}

// Torch queries

bool OXCaptureDevice::hasTorch(NSError* error) const {
    const std::shared_ptr<AVCaptureDevice> device = requireDevice(error);
    return device && device->hasTorch();
}

bool OXCaptureDevice::isTorchAvailable(NSError* error) const {
    const std::shared_ptr<AVCaptureDevice> device = requireDevice(error);
    // A device without a torch gives false with no error from this method. A device whose torch
    // exists but is unavailable gives the TorchNotAvailable error.
    if (!device || !device->hasTorch()) {
        return false;
    }
    return device->isTorchAvailable() || OXCaptureError::fail(error, OXCaptureErrorCodeTorchNotAvailable, [] {
               return std::string(
                   "Device has torch but it's currently not available. Possible reasons are: Device is "
                   "overheating or battery is not chared enough ");
           });
}

bool OXCaptureDevice::isTorchActive(NSError* error) const {
    const std::shared_ptr<AVCaptureDevice> device = requireDevice(error);
    // False covers three cases without telling them apart: no device, no torch, or a torch that is
    // not active.
    return device && device->hasTorch() && device->isTorchActive();
}
