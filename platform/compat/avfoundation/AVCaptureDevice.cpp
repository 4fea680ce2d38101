/*
 * Implements a scripted capture device whose setters mostly share one pattern. Each takes the
 * device mutex, insists that the device is locked for configuration, checks the value against what
 * the device or its active format supports, then stores it. Most failures raise an NSException
 * whose message names the selector; the scripted refusals _lockRefusal and _torchLevelRefusal
 * instead return false and copy out an NSError. Frame durations follow the active format: choosing
 * a format, or passing an invalid duration, resets both to one frame at the format's whole frame
 * rate. Lock and unlock calls are counted so a test can check that they pair up.
 */
#include "platform/compat/avfoundation/AVCaptureDevice.h"

#include "platform/compat/avfoundation/AVCaptureDeviceFormat.h"
#include "platform/compat/avfoundation/AVFrameRateRange.h"
#include "platform/compat/avfoundation/CaptureRig.h"
#include "platform/compat/foundation/NSException.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

// A linear search over a supported-modes vector; neither order nor duplicates affect the answer.
template <typename Mode>
bool contains(const std::vector<Mode>& modes, Mode mode) {
    return std::find(modes.begin(), modes.end(), mode) != modes.end();
}

// Builds messages such as "-[AVCaptureDevice setVideoZoomFactor:] The zoom factor ...", so the
// exception names the method that failed. It never returns.
[[noreturn]] void raise(const char* name, const char* selector, const std::string& why) {
    NSException::raise(name, std::string("-[AVCaptureDevice ") + selector + "] " + why);
}

// The highest frame rate of a format; 0 for one without a range.
double maxFrameRate(const AVCaptureDeviceFormat& format) {
    // Reads only the first range's maximum, and any later ranges are ignored.
    const auto& ranges = format.videoSupportedFrameRateRanges();
    return ranges.empty() ? 0.0 : ranges.front()->maxFrameRate();
}

// A positive, finite duration no shorter than one frame at the format's highest rate.
bool isSupportedFrameDuration(CMTime duration, const AVCaptureDeviceFormat& format) {
    // The check cross-multiplies instead of dividing. For a 30 fps format, 1/30 s gives 1 * 30 >=
    // 30 and is accepted, while 1/60 s gives 30 >= 60 and is refused. A zero or negative value or
    // timescale fails before the product is computed.
    return CMTIME_IS_NUMERIC(duration) && duration.timescale > 0 && duration.value > 0 &&
           static_cast<double>(duration.value) * maxFrameRate(format) >= static_cast<double>(duration.timescale);
}

}  // namespace

AVCaptureDevice::AVCaptureDevice() {
    // Registers lensPosition so that respondsToSelector reports it for every device.
    addSelector("lensPosition");
}

AVAuthorizationStatus AVCaptureDevice::authorizationStatusForMediaType(const AVMediaType& mediaType) {
    // Video is the only known media type. Any other raises before the shared CaptureRig is
    // consulted.
    if (mediaType != AVMediaTypeVideo) {
        NSException::raise(NSInvalidArgumentException,
                           "+[AVCaptureDevice authorizationStatusForMediaType:] Unsupported media type '" + mediaType +
                               "'");
    }
    return ovrix::compat::CaptureRig::shared().authorizationStatus();
}

void AVCaptureDevice::requestAccessForMediaType(const AVMediaType& mediaType,
                                                std::function<void(bool granted)> handler) {
    if (mediaType != AVMediaTypeVideo) {
        NSException::raise(NSInvalidArgumentException,
                           "+[AVCaptureDevice requestAccessForMediaType:completionHandler:] Unsupported media type '" +
                               mediaType + "'");
    }
    // An empty std::function is refused with std::invalid_argument, after the media type check, so
    // the rig is never given a handler it cannot call.
    if (!handler) {
        throw std::invalid_argument("requestAccessForMediaType: needs a completion handler");
    }
    ovrix::compat::CaptureRig::shared().requestAccess(std::move(handler));
}

std::shared_ptr<AVCaptureDeviceFormat> AVCaptureDevice::activeFormat() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _activeFormat;
}

void AVCaptureDevice::setActiveFormat(const std::shared_ptr<AVCaptureDeviceFormat>& format) {
    std::lock_guard<std::mutex> lock(_mutex);
    // The configuration lock is checked before the argument, so an unlocked call raises
    // NSGenericException even when the format is bad.
    requireConfigurationLock("setActiveFormat:");
    // Membership goes by pointer identity, so a format that looks equal but is a different object
    // is refused, and so is nil.
    if (!format || std::find(_formats.begin(), _formats.end(), format) == _formats.end()) {
        raise(NSInvalidArgumentException, "setActiveFormat:", "The format is not one of the device's formats");
    }
    _activeFormat = format;
    // A new format discards any durations set earlier, and both are recomputed from it.
    setDefaultFrameDurations();
}

CMTime AVCaptureDevice::activeVideoMinFrameDuration() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _minFrameDuration;
}

CMTime AVCaptureDevice::activeVideoMaxFrameDuration() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _maxFrameDuration;
}

void AVCaptureDevice::setActiveVideoMinFrameDuration(CMTime duration) {
    changeFrameDuration("setActiveVideoMinFrameDuration:", _minFrameDuration, duration);
}

void AVCaptureDevice::setActiveVideoMaxFrameDuration(CMTime duration) {
    changeFrameDuration("setActiveVideoMaxFrameDuration:", _maxFrameDuration, duration);
}

// Shared by both duration setters. field is the member to overwrite, so the mutex taken here
// guards it.
void AVCaptureDevice::changeFrameDuration(const char* selector, CMTime& field, CMTime duration) {
    std::lock_guard<std::mutex> lock(_mutex);
    requireConfigurationLock(selector);
    // An invalid time such as kCMTimeInvalid means "use the default" and resets both durations,
    // not only field.
    if (!CMTIME_IS_VALID(duration)) {
        setDefaultFrameDurations();
        return;
    }
    if (!isSupportedFrameDuration(duration, *_activeFormat)) {
        raise(NSRangeException, selector, "The frame duration is not supported by the active format");
    }
    // Only this end changes; the other duration keeps its value.
    field = duration;
}

// Generic check-and-store for the enum modes. The message shows the raw number, as in "Unsupported
// focus mode 3".
template <typename Mode>
void AVCaptureDevice::changeMode(const char* selector, const char* kind, const std::vector<Mode>& supported,
                                 Mode& field, Mode mode) {
    std::lock_guard<std::mutex> lock(_mutex);
    requireConfigurationLock(selector);
    if (!contains(supported, mode)) {
        raise(NSInvalidArgumentException, selector, std::string("Unsupported ") + kind + " " + std::to_string(mode));
    }
    field = mode;
}

bool AVCaptureDevice::lockForConfiguration(NSError* error) {
    std::lock_guard<std::mutex> lock(_mutex);
    // The attempt is counted before the refusal check, so refused attempts also appear in
    // lockForConfigurationCount.
    ++_lockCount;
    if (_lockRefusal) {
        // A nil error pointer just drops the scripted NSError, and the false return still reports
        // the refusal.
        if (error != nullptr) {
            *error = *_lockRefusal;
        }
        return false;
    }
    _lockedForConfiguration = true;
    return true;
}

void AVCaptureDevice::unlockForConfiguration() {
    std::lock_guard<std::mutex> lock(_mutex);
    ++_unlockCount;
    // The lock is a flag, not a depth. One unlock ends configuration however many locks came
    // before it, and unlocking while not locked is still counted.
    _lockedForConfiguration = false;
}

bool AVCaptureDevice::isFocusModeSupported(AVCaptureFocusMode mode) const {
    return contains(_focusModes, mode);
}

AVCaptureFocusMode AVCaptureDevice::focusMode() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _focusMode;
}

void AVCaptureDevice::setFocusMode(AVCaptureFocusMode mode) {
    changeMode("setFocusMode:", "focus mode", _focusModes, _focusMode, mode);
}

CGPoint AVCaptureDevice::focusPointOfInterest() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _focusPoint;
}

void AVCaptureDevice::setFocusPointOfInterest(CGPoint point) {
    std::lock_guard<std::mutex> lock(_mutex);
    requireConfigurationLock("setFocusPointOfInterest:");
    if (!_focusPointOfInterestSupported) {
        raise(NSInvalidArgumentException, "setFocusPointOfInterest:", "Setting a focus point is not supported");
    }
    _focusPoint = point;
}

AVCaptureAutoFocusRangeRestriction AVCaptureDevice::autoFocusRangeRestriction() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _rangeRestriction;
}

void AVCaptureDevice::setAutoFocusRangeRestriction(AVCaptureAutoFocusRangeRestriction restriction) {
    std::lock_guard<std::mutex> lock(_mutex);
    requireConfigurationLock("setAutoFocusRangeRestriction:");
    // Checks both the device flag and the enum range from None through Far. The rejected value is
    // printed as a number.
    if (!_autoFocusRangeRestrictionSupported || restriction < AVCaptureAutoFocusRangeRestrictionNone ||
        restriction > AVCaptureAutoFocusRangeRestrictionFar) {
        raise(NSInvalidArgumentException,
              "setAutoFocusRangeRestriction:", "Unsupported focus range restriction " + std::to_string(restriction));
    }
    _rangeRestriction = restriction;
}

float AVCaptureDevice::lensPosition() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _lensPosition;
}

// The std::nullptr_t parameter admits only a nil completion handler, so there is never a callback
// to run.
void AVCaptureDevice::setFocusModeLockedWithLensPosition(float lensPosition, std::nullptr_t) {
    std::lock_guard<std::mutex> lock(_mutex);
    requireConfigurationLock("setFocusModeLockedWithLensPosition:completionHandler:");
    if (!_customLensPositionSupported || !isFocusModeSupported(AVCaptureFocusModeLocked)) {
        raise(NSInvalidArgumentException, "setFocusModeLockedWithLensPosition:completionHandler:",
              "Locking the focus at a lens position is not supported");
    }
    // Written as a negated range test so that NaN, which fails every comparison, is refused as
    // well.
    if (!(lensPosition >= 0.0f && lensPosition <= 1.0f)) {
        raise(NSRangeException, "setFocusModeLockedWithLensPosition:completionHandler:",
              "The lens position " + std::to_string(lensPosition) + " is not within 0.0 - 1.0");
    }
    _lensPosition = lensPosition;
    // A lens position also switches the focus mode to locked, without going through setFocusMode's
    // checks.
    _focusMode = AVCaptureFocusModeLocked;
}

bool AVCaptureDevice::isExposureModeSupported(AVCaptureExposureMode mode) const {
    return contains(_exposureModes, mode);
}

AVCaptureExposureMode AVCaptureDevice::exposureMode() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _exposureMode;
}

void AVCaptureDevice::setExposureMode(AVCaptureExposureMode mode) {
    changeMode("setExposureMode:", "exposure mode", _exposureModes, _exposureMode, mode);
}

CGPoint AVCaptureDevice::exposurePointOfInterest() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _exposurePoint;
}

void AVCaptureDevice::setExposurePointOfInterest(CGPoint point) {
    std::lock_guard<std::mutex> lock(_mutex);
    requireConfigurationLock("setExposurePointOfInterest:");
    if (!_exposurePointOfInterestSupported) {
        raise(NSInvalidArgumentException, "setExposurePointOfInterest:", "Setting an exposure point is not supported");
    }
    _exposurePoint = point;
}

CGFloat AVCaptureDevice::videoZoomFactor() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _zoomFactor;
}

void AVCaptureDevice::setVideoZoomFactor(CGFloat factor) {
    std::lock_guard<std::mutex> lock(_mutex);
    requireConfigurationLock("setVideoZoomFactor:");
    // The upper bound comes from the active format, and 1.0 is always the lower bound.
    const CGFloat limit = _activeFormat->videoMaxZoomFactor();
    if (!(factor >= 1.0 && factor <= limit)) {
        raise(NSRangeException, "setVideoZoomFactor:",
              "The zoom factor " + std::to_string(factor) + " is not within 1.0 - " + std::to_string(limit));
    }
    _zoomFactor = factor;
}

bool AVCaptureDevice::isTorchActive() const {
    std::lock_guard<std::mutex> lock(_mutex);
    // The torch counts as active only with all three: a torch, the torch available now, and the
    // mode on. The level plays no part.
    return _hasTorch && _torchAvailable && _torchMode == AVCaptureTorchModeOn;
}

bool AVCaptureDevice::isTorchModeSupported(AVCaptureTorchMode mode) const {
    return _hasTorch && contains(_torchModes, mode);
}

AVCaptureTorchMode AVCaptureDevice::torchMode() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _torchMode;
}

void AVCaptureDevice::setTorchMode(AVCaptureTorchMode mode) {
    // Without a torch no mode is supported.
    static const std::vector<AVCaptureTorchMode> none;
    // Passing an empty list to changeMode makes every mode raise on a device without a torch.
    changeMode("setTorchMode:", "torch mode", _hasTorch ? _torchModes : none, _torchMode, mode);
}

float AVCaptureDevice::torchLevel() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _torchLevel;
}

bool AVCaptureDevice::setTorchModeOnWithLevel(float torchLevel, NSError* error) {
    std::lock_guard<std::mutex> lock(_mutex);
    requireConfigurationLock("setTorchModeOnWithLevel:error:");
    if (!isTorchModeSupported(AVCaptureTorchModeOn)) {
        raise(NSInvalidArgumentException, "setTorchModeOnWithLevel:error:", "The torch cannot be turned on");
    }
    // NaN fails here too. Unlike the lens position, an out-of-range level raises
    // NSInvalidArgumentException rather than NSRangeException.
    if (!(torchLevel >= 0.0f && torchLevel <= 1.0f)) {
        raise(NSInvalidArgumentException, "setTorchModeOnWithLevel:error:",
              "The torch level " + std::to_string(torchLevel) + " is not within 0.0 - 1.0");
    }
    // The scripted refusal is checked last, after the exceptions, and leaves the mode and level
    // unchanged.
    if (_torchLevelRefusal) {
        if (error != nullptr) {
            *error = *_torchLevelRefusal;
        }
        return false;
    }
    _torchMode = AVCaptureTorchModeOn;
    _torchLevel = torchLevel;
    return true;
}

std::string AVCaptureDevice::description() const {
    return "<AVCaptureDevice: [" + _localizedName + "][" + _uniqueID + "]>";
}

std::size_t AVCaptureDevice::lockForConfigurationCount() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _lockCount;
}

std::size_t AVCaptureDevice::unlockForConfigurationCount() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _unlockCount;
}

// Each setter calls this with _mutex already held. It reads the flag that lockForConfiguration
// sets.
void AVCaptureDevice::requireConfigurationLock(const char* selector) const {
    if (!_lockedForConfiguration) {
        raise(NSGenericException, selector, "May only be called while the device is locked for configuration");
    }
}

// The caller holds _mutex and has set an active format. A first range topping out at 29.97 fps
// floors to 29, which gives 1/29 s for both durations; below 1 fps both become kCMTimeInvalid.
void AVCaptureDevice::setDefaultFrameDurations() {
    const double rate = std::floor(maxFrameRate(*_activeFormat));
    // CMTimeScale is a 32-bit integer, so the rate is capped at 1e9 before the cast.
    _minFrameDuration = rate >= 1.0 ? CMTimeMake(1, static_cast<CMTimeScale>(std::min(rate, 1e9))) : kCMTimeInvalid;
    _maxFrameDuration = _minFrameDuration;
}
