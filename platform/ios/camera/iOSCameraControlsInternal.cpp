/*
 * Implements the running camera's controls as thin wrappers over the capture device. Most queries
 * and setters go through ask and every plain getter goes through read; both lock the weak device
 * only for the length of one call. Points of interest take their own path: setPointOfInterest
 * turns a screen point into surface pixels, then camera-frame pixels, then the device's normalized
 * point, and screenPointOf runs the chain backwards. The mapping is rebuilt from the camera and
 * runtime parameters on every call, so a size change between calls is picked up.
 */
#include "platform/ios/camera/iOSCameraControlsInternal.h"

#include "platform/compat/uikit/UIScreen.h"
#include "platform/ios/camera/iOSTypeConverter.h"
#include "sdk/runtime/platform/PlatformTrackingModule.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace ovrix::ios {

namespace {

// What mapping a point of interest needs: the camera frame, the surface turned by the angle, and
// the main screen's scale, truncated, from screen points to surface pixels.
struct PointMapping {
    sdk::Size<int> frameSize;
    sdk::Size<int> surfaceSize;
    // The camera-to-surface angle, handed unchanged to both conversion directions.
    float angle = 0;
    // 0 marks a missing or unusable scale, which possible() rejects.
    int screenScale = 0;

    // Without any of the sizes and the scale a point maps nowhere (and would divide by zero).
    bool possible() const {
        // All five values must be positive. A 0×720 frame, for instance, would make the
        // normalization in setPointOfInterest divide by zero.
        return frameSize.width > 0 && frameSize.height > 0 && surfaceSize.width > 0 && surfaceSize.height > 0 &&
               screenScale > 0;
    }
};

// The parameters are read afresh on each call, never cached, so the mapping reflects their current
// sizes.
PointMapping currentMapping(const sdk::CameraParameters& camera, const sdk::RuntimeParameters& runtime) {
    PointMapping mapping;
    mapping.frameSize = camera.getCameraFrameSize();
    mapping.surfaceSize = runtime.getSurfaceSize();
    mapping.angle = runtime.getCameraToSurfaceAngle();
    // Without a main screen, screenScale stays 0 and the mapping is impossible.
    if (const std::shared_ptr<UIScreen> screen = UIScreen::mainScreen()) {
        const double scale = std::trunc(screen->scale());
        // A scale of 3.0 gives 3, and 2.6 is truncated to 2. A NaN fails both comparisons, so it
        // gives 0, as does anything below 1 or above 1000. The upper bound keeps the product in
        // scaled() far inside long long.
        mapping.screenScale = scale >= 1 && scale <= 1000 ? static_cast<int>(scale) : 0;
    }
    return mapping;
}

// A screen coordinate times the scale, held within int: the point comes from the app.
int scaled(int coordinate, int scale) {
    // The multiplication is done in long long so it cannot overflow. Then 400 × 3 gives 1200,
    // while INT_MAX × 2 is clamped back to INT_MAX.
    const long long product = static_cast<long long>(coordinate) * scale;
    return static_cast<int>(std::clamp<long long>(product, std::numeric_limits<int>::min(),
                                                  std::numeric_limits<int>::max()));
}

// A camera-frame pixel from a normalized coordinate the device holds, truncated; 0 for NaN and
// held within int.
int framePixelOf(double normalized, int size) {
    // The multiplication is done in float, so 0.25 × 1280 gives 320.
    const float pixel = static_cast<float>(normalized) * static_cast<float>(size);
    // Only NaN compares unequal to itself.
    if (!(pixel == pixel)) {
        return 0;
    }
    // 2147483520 is the largest float below 2^31. Anything smaller converts to int without
    // overflow, so the cast on the last line is defined.
    if (pixel >= 2147483520.0f) {
        return std::numeric_limits<int>::max();
    }
    if (pixel <= -2147483520.0f) {
        return std::numeric_limits<int>::min();
    }
    // The conversion truncates toward zero, so 319.9 becomes 319 and -0.5 becomes 0.
    return static_cast<int>(pixel);
}

sdk::CallStatus unmappablePoint() {
    return sdk::CallStatus::Failure(sdk::Error(
        1920, kCameraControlsErrorDomain,
        "Unable to map the point of interest: the camera frame size or the surface size is not known yet."));
}

// The status of a device call that answered `succeeded`; a refusal without a reason leaves the
// error out-parameter empty, and then there is nothing to convert.
sdk::CallStatus statusOf(bool succeeded, const NSError& error) {
    if (succeeded) {
        return sdk::CallStatus::Success();
    }
    // An empty domain together with a zero code is taken as no error having been written.
    const bool filled = !error.domain().empty() || error.code() != 0;
    // An unwritten error yields the same status as a missing device.
    return iOSTypeConverter::convertNativeError(filled ? &error : nullptr);
}

}  // namespace

// The parameters are held by reference, so they must outlive this object.
iOSCameraControlsInternal::iOSCameraControlsInternal(std::weak_ptr<OXCaptureDevice> captureDevice,
                                                     sdk::CameraParameters& cameraParameters,
                                                     sdk::RuntimeParameters& runtimeParameters)
    : _captureDevice(std::move(captureDevice)),
      _cameraParameters(cameraParameters),
      _runtimeParameters(runtimeParameters) {}

template <typename Call>
sdk::CallStatus iOSCameraControlsInternal::ask(Call&& call) const {
    // The shared pointer keeps the device alive for the whole call, even if its last other owner
    // releases it meanwhile.
    const std::shared_ptr<OXCaptureDevice> device = _captureDevice.lock();
    if (!device) {
        return iOSTypeConverter::convertNativeError(nullptr);
    }
    NSError error;
    // The error out-parameter is looked at only when the call answers false.
    const bool succeeded = call(*device, &error);
    return statusOf(succeeded, error);
}

template <typename Value, typename Read>
Value iOSCameraControlsInternal::read(Read&& read, Value fallback) const {
    const std::shared_ptr<OXCaptureDevice> device = _captureDevice.lock();
    // The read runs only on a live device; otherwise the caller's fallback comes back unchanged.
    return device ? read(*device) : fallback;
}

template <typename Set>
sdk::CallStatus iOSCameraControlsInternal::setPointOfInterest(sdk::Point<int> point, Set&& set) {
    const std::shared_ptr<OXCaptureDevice> device = _captureDevice.lock();
    if (!device) {
        return iOSTypeConverter::convertNativeError(nullptr);
    }
    // The device is checked before the mapping, so a missing device reports its own error even
    // when the sizes are also unknown.
    const PointMapping mapping = currentMapping(_cameraParameters, _runtimeParameters);
    if (!mapping.possible()) {
        return unmappablePoint();
    }
    // At scale 2, the screen point (100, 200) becomes the surface pixel (200, 400).
    const sdk::Point<int> surfacePixel{scaled(point.x, mapping.screenScale), scaled(point.y, mapping.screenScale)};
    const sdk::Point<int> framePixel = sdk::PlatformTrackingModule::convertScreenCoordinateToCameraFrameCoordinate(
        surfacePixel, mapping.surfaceSize, mapping.frameSize, mapping.angle);
    // On a 1280×720 frame, the frame pixel (640, 360) becomes (0.5, 0.5). The division is safe
    // because possible() guaranteed positive sizes.
    const float x = static_cast<float>(framePixel.x) / static_cast<float>(mapping.frameSize.width);
    const float y = static_cast<float>(framePixel.y) / static_cast<float>(mapping.frameSize.height);
    NSError error;
    const bool succeeded = set(*device, CGPoint{static_cast<double>(x), static_cast<double>(y)}, &error);
    return statusOf(succeeded, error);
}

sdk::Point<int> iOSCameraControlsInternal::screenPointOf(CGPoint normalized) const {
    const PointMapping mapping = currentMapping(_cameraParameters, _runtimeParameters);
    if (!mapping.possible()) {
        return {0, 0};
    }
    const sdk::Point<int> framePixel{framePixelOf(normalized.x, mapping.frameSize.width),
                                     framePixelOf(normalized.y, mapping.frameSize.height)};
    const sdk::Point<int> surfacePixel = sdk::PlatformTrackingModule::convertCameraFrameCoordinateToScreenCoordinate(
        framePixel, mapping.frameSize, mapping.surfaceSize, mapping.angle);
    // Integer division truncates, so at scale 3 the surface pixel 1201 maps back to screen point
    // 400. Round trips can therefore drift by under one screen point.
    return {surfacePixel.x / mapping.screenScale, surfacePixel.y / mapping.screenScale};
}

sdk::CallStatus iOSCameraControlsInternal::isFocusModeSupported(FocusMode mode) {
    return ask([mode](OXCaptureDevice& device, NSError* error) {
        return device.isCaptureDeviceFocusModeSupported(iOSTypeConverter::convertToNativeFocusMode(mode), error);
    });
}

sdk::CallStatus iOSCameraControlsInternal::setFocusMode(FocusMode mode) {
    return ask([mode](OXCaptureDevice& device, NSError* error) {
        return device.setCaptureDeviceFocusMode(iOSTypeConverter::convertToNativeFocusMode(mode), error);
    });
}

// Without a device the answer is FocusMode::Locked.
FocusMode iOSCameraControlsInternal::getFocusMode() const {
    return read(
        [](OXCaptureDevice& device) { return iOSTypeConverter::convertFromNativeFocusMode(device.captureDeviceFocusMode()); },
        FocusMode::Locked);
}

sdk::CallStatus iOSCameraControlsInternal::isFocusPointOfInterestSupported() {
    return ask([](OXCaptureDevice& device, NSError* error) { return device.isFocusPointOfInterestSupported(error); });
}

sdk::CallStatus iOSCameraControlsInternal::setFocusPointOfInterest(sdk::Point<int> point) {
    return setPointOfInterest(point, [](OXCaptureDevice& device, CGPoint normalized, NSError* error) {
        return device.setFocusPointOfInterest(normalized, error);
    });
}

sdk::Point<int> iOSCameraControlsInternal::getFocusPointOfInterest() const {
    // The device's point is read first, with (0, 0) standing in when there is no device, and that
    // point then goes through screenPointOf.
    return screenPointOf(read([](OXCaptureDevice& device) { return device.focusPointOfInterest(); }, CGPoint{0, 0}));
}

sdk::CallStatus iOSCameraControlsInternal::isAutoFocusRangeRestrictionSupported() {
    return ask([](OXCaptureDevice& device, NSError* error) {
        return device.isCaptureDeviceFocusRangeRestrictionSupported(error);
    });
}

sdk::CallStatus iOSCameraControlsInternal::setAutoFocusRangeRestriction(AutoFocusRangeRestriction restriction) {
    return ask([restriction](OXCaptureDevice& device, NSError* error) {
        return device.setCaptureDeviceFocusRangeRestriction(
            iOSTypeConverter::convertToNativeAutoFocusRangeRestriction(restriction), error);
    });
}

AutoFocusRangeRestriction iOSCameraControlsInternal::getAutoFocusRangeRestriction() const {
    return read(
        [](OXCaptureDevice& device) {
            return iOSTypeConverter::convertFromNativeAutoFocusRangeRestriction(
                device.captureDeviceFocusRangeRestriction());
        },
        AutoFocusRangeRestriction::None);
}

sdk::CallStatus iOSCameraControlsInternal::isLockedFocusModeWithLensPositionSupported() {
    return ask([](OXCaptureDevice& device, NSError* error) {
        return device.isLockingFocusWithCustomLensPositionSupported(error);
    });
}

sdk::CallStatus iOSCameraControlsInternal::setLockedFocusModeWithLensPosition(float lensPosition) {
    return ask([lensPosition](OXCaptureDevice& device, NSError* error) {
        // The lens position is passed on unchecked; the device decides whether to accept it.
        return device.setCaptureDeviceFocusModeLockedWithLensPosition(lensPosition, error);
    });
}

float iOSCameraControlsInternal::getLockedLensPosition() const {
    return read([](OXCaptureDevice& device) { return device.captureDeviceLensPosition(); }, 0.0f);
}

sdk::CallStatus iOSCameraControlsInternal::isExposureModeSupported(ExposureMode mode) {
    return ask([mode](OXCaptureDevice& device, NSError* error) {
        return device.isExposureModeSupported(iOSTypeConverter::convertToNativeExposureMode(mode), error);
    });
}

sdk::CallStatus iOSCameraControlsInternal::setExposureMode(ExposureMode mode) {
    return ask([mode](OXCaptureDevice& device, NSError* error) {
        return device.setCaptureDeviceExposureMode(iOSTypeConverter::convertToNativeExposureMode(mode), error);
    });
}

ExposureMode iOSCameraControlsInternal::getExposureMode() const {
    return read(
        [](OXCaptureDevice& device) {
            return iOSTypeConverter::convertFromNativeExposureMode(device.captureDeviceExposureMode());
        },
        ExposureMode::Locked);
}

sdk::CallStatus iOSCameraControlsInternal::isExposurePointOfInterestSupported() {
    return ask([](OXCaptureDevice& device, NSError* error) { return device.isExposurePointOfInterestSupported(error); });
}

sdk::CallStatus iOSCameraControlsInternal::setExposurePointOfInterest(sdk::Point<int> point) {
    return setPointOfInterest(point, [](OXCaptureDevice& device, CGPoint normalized, NSError* error) {
        return device.setExposurePointOfInterest(normalized, error);
    });
}

sdk::Point<int> iOSCameraControlsInternal::getExposurePointOfInterest() const {
    return screenPointOf(read([](OXCaptureDevice& device) { return device.exposurePointOfInterest(); }, CGPoint{0, 0}));
}

sdk::CallStatus iOSCameraControlsInternal::isZoomFactorSupported(float factor, bool considerUpscaleThreshold) {
    return ask([factor, considerUpscaleThreshold](OXCaptureDevice& device, NSError* error) {
        // The float factor is widened to double for the device, and the flag is passed through as
        // given.
        return device.isZoomFactorSupported(static_cast<double>(factor), considerUpscaleThreshold, error);
    });
}

float iOSCameraControlsInternal::getMaximumZoomFactor(bool considerUpscaleThreshold) {
    return read(
        [considerUpscaleThreshold](OXCaptureDevice& device) {
            // The device's double is narrowed to float; without a device the answer is 0.
            return static_cast<float>(device.supportedMaxZoomFactor(considerUpscaleThreshold));
        },
        0.0f);
}

sdk::CallStatus iOSCameraControlsInternal::setZoomFactor(float factor, bool considerUpscaleThreshold) {
    return ask([factor, considerUpscaleThreshold](OXCaptureDevice& device, NSError* error) {
        return device.setCaptureDeviceZoomFactor(static_cast<double>(factor), considerUpscaleThreshold, error);
    });
}

float iOSCameraControlsInternal::getZoomFactor() const {
    return read([](OXCaptureDevice& device) { return static_cast<float>(device.zoomFactor()); }, 0.0f);
}

sdk::CallStatus iOSCameraControlsInternal::hasTorch() {
    return ask([](OXCaptureDevice& device, NSError* error) { return device.hasTorch(error); });
}

sdk::CallStatus iOSCameraControlsInternal::isTorchAvailable() {
    return ask([](OXCaptureDevice& device, NSError* error) { return device.isTorchAvailable(error); });
}

sdk::CallStatus iOSCameraControlsInternal::isTorchActive() {
    return ask([](OXCaptureDevice& device, NSError* error) { return device.isTorchActive(error); });
}

sdk::CallStatus iOSCameraControlsInternal::isTorchModeSupported(TorchMode mode) {
    return ask([mode](OXCaptureDevice& device, NSError* error) {
        return device.isTorchModeSupported(iOSTypeConverter::convertToNativeTorchMode(mode), error);
    });
}

sdk::CallStatus iOSCameraControlsInternal::setTorchMode(TorchMode mode) {
    return ask([mode](OXCaptureDevice& device, NSError* error) {
        return device.setCaptureDeviceTorchMode(iOSTypeConverter::convertToNativeTorchMode(mode), error);
    });
}

TorchMode iOSCameraControlsInternal::getTorchMode() const {
    // Without a device the answer is TorchMode::Off.
    return read(
        [](OXCaptureDevice& device) { return iOSTypeConverter::convertFromNativeTorchMode(device.captureDeviceTorchMode()); },
        TorchMode::Off);
}

sdk::CallStatus iOSCameraControlsInternal::isTorchLevelSupported(float level) {
    return ask([level](OXCaptureDevice& device, NSError* error) { return device.isTorchLevelSupported(level, error); });
}

sdk::CallStatus iOSCameraControlsInternal::setTorchLevel(float level) {
    // The level is passed on unchecked, as in isTorchLevelSupported; the device decides what it
    // accepts.
    return ask([level](OXCaptureDevice& device, NSError* error) { return device.setTorchLevel(level, error); });
}

float iOSCameraControlsInternal::getTorchLevel() const {
    return read([](OXCaptureDevice& device) { return device.torchLevel(); }, 0.0f);
}

}  // namespace ovrix::ios
