/*
 * Finds the built-in wide-angle camera at the configured position, once camera authorization is
 * granted, and caches its field of view and minimum zoom under the instance's recursive mutex
 * (synchronizedMutex). setFormatFramerate picks a capture format and stores it with the frame
 * duration in the configuration, under the configuration's own mutex.
 * applyTargetFrameRateConfiguration later reads that pair under the same mutex. It applies the
 * pair only when the format belongs to the current device and reaches the rate. Every device
 * change passes through performLockedConfiguration, which serializes callers on
 * _lockedConfiguration and unlocks the device on every exit. Failures go through
 * OXCaptureError::fail, whose message comes from a callback.
 */
#include "platform/ios/camera/capture/OXCaptureDevice.h"

#include "platform/compat/avfoundation/AVCaptureDeviceDiscoverySession.h"
#include "platform/compat/avfoundation/AVCaptureDeviceFormat.h"
#include "platform/compat/avfoundation/AVCaptureSessionPreset.h"
#include "platform/compat/avfoundation/AVFrameRateRange.h"
#include "platform/compat/avfoundation/AVMediaFormat.h"
#include "platform/compat/coremedia/CMFormatDescription.h"
#include "platform/compat/corevideo/CVPixelBuffer.h"
#include "platform/compat/foundation/NSLog.h"
#include "platform/compat/foundation/NSString_NSStringExtensionMethods.h"
#include "platform/ios/camera/capture/OXAVCaptureSessionPresetParser.h"
#include "platform/ios/camera/capture/OXCaptureError.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace {

using DeviceLock = std::lock_guard<std::recursive_mutex>;

// Environment variable read on each setFormatFramerate call to decide whether the examined formats
// are logged.
constexpr char kLogFormatsVariable[] = "OXLogAvailableAVFoundationFormats";

// Absent, or present and reading as true.
bool shouldLogExaminedFormats() {
    // Read anew per call, so a change to the environment takes effect at the next format
    // selection.
    const char* value = std::getenv(kLogFormatsVariable);
    return value == nullptr || NSString_NSStringExtensionMethods::boolValue(value);
}

double maxFrameRateOf(const AVCaptureDeviceFormat& format) {
    const auto& ranges = format.videoSupportedFrameRateRanges();
    // Only the first supported range counts; a format without ranges gives 0, which fails every
    // positive request. Example: ranges with maxima 60 then 30 yield 60.
    return ranges.empty() ? 0.0 : ranges.front()->maxFrameRate();
}

// A frame duration the caller can mean: a positive number of seconds.
bool isPositiveDuration(CMTime duration) {
    // Rejects invalid, indefinite and infinite times as well as zero or negative values and
    // timescales; 1/30 passes, 0/30 and 1/0 do not.
    return CMTIME_IS_NUMERIC(duration) && duration.timescale > 0 && duration.value > 0;
}

// '420v' of exactly width x height, reaching `framesPerSecond`.
bool matchesRequest(const AVCaptureDeviceFormat& format, int32_t framesPerSecond, int32_t width, int32_t height) {
    if (CMFormatDescriptionGetMediaSubType(format.formatDescription()) !=
        kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange) {
        return false;
    }
    // Written as a negated >= so a NaN maximum rejects too; a format topping at 30 fails a request
    // of 60 but passes 24.
    if (!(maxFrameRateOf(format) >= framesPerSecond)) {
        return false;
    }
    const CMVideoDimensions dimensions = CMVideoFormatDescriptionGetDimensions(format.formatDescription());
    // Exact on both sides: a 1080x1920 format does not satisfy a 1920x1080 request.
    return dimensions.width == width && dimensions.height == height;
}

}  // namespace

std::vector<std::shared_ptr<AVCaptureDevice>> OXCaptureDevice::videoCaptureDevices() {
    // Cameras of every position are discovered; createAVCaptureDevice tells front and back apart.
    return AVCaptureDeviceDiscoverySession::discoverySessionWithDeviceTypes({AVCaptureDeviceTypeBuiltInWideAngleCamera},
                                                                            AVMediaType(AVMediaTypeVideo),
                                                                            AVCaptureDevicePositionUnspecified)
        ->devices();
}

OXCaptureDevice::OXCaptureDevice(std::weak_ptr<OXCaptureDeviceDelegate> delegate)
    : _delegate(std::move(delegate)), _configuration(std::make_shared<OXCaptureDeviceConfiguration>()) {}

std::shared_ptr<AVCaptureDevice> OXCaptureDevice::internalCaptureDevice() const {
    // The device is held weakly, so this can be nil once it is released; the lock pairs this read
    // with configureInternalCaptureDevice's write.
    DeviceLock lock(synchronizedMutex());
    return _captureDevice.lock();
}

std::optional<std::string> OXCaptureDevice::localizedName() const {
    if (std::shared_ptr<AVCaptureDevice> device = internalCaptureDevice()) {
        return device->localizedName();
    }
    return std::nullopt;
}

AVCaptureDevicePosition OXCaptureDevice::captureDevicePosition() const {
    return _configuration->position();
}

float OXCaptureDevice::videoFieldOfView() const {
    DeviceLock lock(synchronizedMutex());
    return _internalVideoFieldOfView;
}

CMTime OXCaptureDevice::getFrameRate() const {
    return _configuration->targetFrameRate();
}

bool OXCaptureDevice::lockForRuntimeChanges(NSError* error) {
    // exchange sets the flag and returns its old value in one atomic step, so of two racing
    // callers exactly one sees false.
    if (_lockedForRuntimeChanges.exchange(true)) {
        // A second lock is reported, not refused.
        OXCaptureError::fail(error, OXCaptureErrorCodeAlreadyLocked, [] {
            return std::string(
                "A lock was already aquired. Recursive locks are not supported. Balance calls of "
                "`lockForRuntimeChanges:` with `unlockFromRuntimeChanges`.");
        });
    }
    // YES in both cases; a repeated lock shows only through the written error.
    return true;
}

bool OXCaptureDevice::unlockFromRuntimeChanges() {
    // Returns the old flag: NO when no lock was held, and the flag stays false.
    return _lockedForRuntimeChanges.exchange(false);
}

bool OXCaptureDevice::setCaptureDevicePosition(AVCaptureDevicePosition position, NSError* error) {
    // Only reads the flag; the position change neither takes nor releases it.
    if (!_lockedForRuntimeChanges.load()) {
        return OXCaptureError::fail(error, OXCaptureErrorCodePositionChangeNotLocked, [] {
            return std::string(
                "Changing the capture device position requires a lock. Please call `lockForRuntimeChanges:` before "
                "calling this method and balance it with a call to `unlockFromRuntimeChanges` to finalize capture "
                "device position change.");
        });
    }
    // Kept so a failed configuration can restore it: switching back to front without authorization
    // leaves the position at back.
    const AVCaptureDevicePosition previous = _configuration->position();
    _configuration->setPosition(position);
    // Success includes finding no camera at the position: the device becomes nil while the new
    // position is kept.
    if (!configureInternalCaptureDevice(error)) {
        // The current device stays, and so does the position it was found by.
        _configuration->setPosition(previous);
        return false;
    }
    return true;
}

bool OXCaptureDevice::configureInternalCaptureDevice(NSError* error) {
    // Checked before any lookup so an unauthorized call leaves the previous device in place; every
    // status other than authorized fails.
    if (AVCaptureDevice::authorizationStatusForMediaType(AVMediaTypeVideo) != AVAuthorizationStatusAuthorized) {
        return OXCaptureError::fail(error, OXCaptureErrorCodeNotAuthorized, [] {
            return std::string(
                "Camera authorization status is not determined or denied. Please show an alert or make the user "
                "aware that he has to grant access to the camera in order to use the Ovrix SDK. Camera access can be "
                "provided in Settings app.");
        });
    }
    // Discovery calls the platform, so it runs outside the instance lock.
    std::shared_ptr<AVCaptureDevice> device = createAVCaptureDevice(_configuration->position());
    {
        DeviceLock lock(synchronizedMutex());
        // Replaces the weak reference, with nil when no camera matched.
        _captureDevice = device;
    }
    // Passing the local strong pointer configures this device, not whatever _captureDevice holds
    // by the time the settings are applied.
    configureAVCaptureDevice(device);
    return true;
}

std::shared_ptr<AVCaptureDevice> OXCaptureDevice::createAVCaptureDevice(AVCaptureDevicePosition position) {
    std::shared_ptr<AVCaptureDevice> found;
    // No break: when several cameras share the position the last one in discovery order wins; none
    // gives nil.
    for (std::shared_ptr<AVCaptureDevice>& device : videoCaptureDevices()) {
        if (device->position() == position) {
            found = std::move(device);
        }
    }
    return found;
}

void OXCaptureDevice::configureAVCaptureDevice(const std::shared_ptr<AVCaptureDevice>& device) {
    // No camera at the position: the cached field of view and zoom keep their previous values.
    if (!device) {
        return;
    }
    {
        DeviceLock lock(synchronizedMutex());
        // Cached for videoFieldOfView and the next applyRuntimeParameter; the zoom restarts at the
        // device's minimum, not the previous setting.
        _internalVideoFieldOfView = device->activeFormat()->videoFieldOfView();
        _internalVideoZoomFactor = device->minAvailableVideoZoomFactor();
    }
    // The configured focus, as far as the device takes it; refusals are not reported.
    setCaptureDeviceFocusMode(_configuration->focusMode());
    const float focusDistance = _configuration->focusDistance();
    // A distance above -1 locks the lens there; -1 or lower leaves focus to the mode just set. An
    // out-of-range value such as 2.0 reaches the setter and is refused there.
    if (focusDistance > -1.0f) {
        setCaptureDeviceFocusModeLockedWithLensPosition(focusDistance);
    }
    setCaptureDeviceFocusRangeRestriction(_configuration->focusRangeRestriction());
}

bool OXCaptureDevice::setFormatFramerate(CMTime frameRate, int32_t width, int32_t height, NSError* error) {
    // The caller passes one frame's duration as 1 / rate, so the timescale is the rate.
    const int32_t framesPerSecond = frameRate.timescale;
    std::shared_ptr<AVCaptureDeviceFormat> chosen;
    const std::shared_ptr<AVCaptureDevice> device = internalCaptureDevice();
    // Without a device, or with a duration that is not positive, the loop is skipped and the call
    // ends with error 110.
    if (device && isPositiveDuration(frameRate)) {
        const bool logFormats = shouldLogExaminedFormats();
        const bool excludeBinned = _configuration->shouldExcludeBinnedVideoFormats();
        // At the smallest preset's width a binned format is better than none.
        const bool binnedAsLastResort =
            width ==
            OXAVCaptureSessionPresetParser::presetSizeFromPreset(std::string(AVCaptureSessionPreset640x480)).width;
        // Overwritten by each binned match, so the fallback is the last matching binned format in
        // the device's order.
        std::shared_ptr<AVCaptureDeviceFormat> latestBinned;
        for (const std::shared_ptr<AVCaptureDeviceFormat>& format : device->formats()) {
            // Logging comes before matching, so every format up to and including the chosen one is
            // written.
            if (logFormats) {
                NSLog("%s", format->description().c_str());
            }
            if (!matchesRequest(*format, framesPerSecond, width, height)) {
                continue;
            }
            // The first match in the device's order wins unless binned formats are excluded and
            // this one is binned.
            if (!excludeBinned || !format->isVideoBinned()) {
                chosen = format;
                break;
            }
            // At other widths a binned match is discarded, so a 1280x720 request with only binned
            // matches fails.
            if (binnedAsLastResort) {
                latestBinned = format;
            }
        }
        // Reached only when no unbinned match exists; latestBinned is nil unless the width was the
        // preset's.
        if (!chosen) {
            chosen = std::move(latestBinned);
        }
    }
    if (!chosen) {
        return OXCaptureError::fail(error, OXCaptureErrorCodeNoMatchingFormat, [framesPerSecond] {
            return NSString_NSStringExtensionMethods::stringWithFormat(
                "No AVCaptureDeviceFormat found which fulfills the given target frame rate and size requirements.\n"
                "\tRequested target frame rate: %d\n\tRequested capture device preset.\n\nConsider choosing one of "
                "these alternative formats:\nFalling back to a default frame rate and capture device preset.",
                framesPerSecond);
        });
    }
    // Format and duration change together: the lifecycle queue reads them as a pair.
    DeviceLock pair(_configuration->synchronizedMutex());
    _configuration->setConfiguredFormat(std::move(chosen));
    _configuration->setTargetFrameRate(frameRate);
    return true;
}

void OXCaptureDevice::applyRuntimeParameter() {
    // Format first, so the zoom check below measures against the newly active format's limits.
    applyTargetFrameRateConfiguration(internalCaptureDevice());
    double zoomFactor = 1.0;
    bool considerUpscaleThreshold = false;
    {
        // Both values are copied under the instance lock, which is released before the device is
        // called.
        DeviceLock lock(synchronizedMutex());
        zoomFactor = _internalVideoZoomFactor;
        considerUpscaleThreshold = _internalConsiderUpscaleThreshold;
    }
    // A local error is always passed, so a failure's message is built and logged; the caller gets
    // nothing back.
    NSError error;
    if (!setCaptureDeviceZoomFactor(zoomFactor, considerUpscaleThreshold, &error)) {
        NSLog("%s", error.localizedDescription().c_str());
    }
}

void OXCaptureDevice::applyTargetFrameRateConfiguration(const std::shared_ptr<AVCaptureDevice>& device) {
    std::shared_ptr<AVCaptureDeviceFormat> format;
    CMTime frameDuration;
    {
        DeviceLock pair(_configuration->synchronizedMutex());
        format = _configuration->configuredFormat();
        frameDuration = _configuration->targetFrameRate();
    }
    // No device, or nothing selected yet: the device keeps whatever format it has.
    if (!device || !format) {
        return;
    }
    // A format chosen for the camera used before a switch whose format selection failed, or a
    // pair set through the configuration's accessors, would make the device raise.
    const auto& formats = device->formats();
    // shared_ptr equality compares the format objects by identity, not by content.
    if (std::find(formats.begin(), formats.end(), format) == formats.end()) {
        NSLog("The configured capture format %s is not one of the formats of %s; the device keeps its format.",
              format->description().c_str(), device->description().c_str());
        return;
    }
    if (!isPositiveDuration(frameDuration) ||
        !(static_cast<double>(frameDuration.value) * maxFrameRateOf(*format) >= frameDuration.timescale)) {
        NSLog(
            "The configured frame duration %lld/%d is not supported by the capture format %s; the device keeps its "
            "format.",
            static_cast<long long>(frameDuration.value), frameDuration.timescale, format->description().c_str());
        return;
    }
    // The overload that takes the device configures the strong pointer held here; with no error
    // out-parameter a refused lock leaves only an ignored NO.
    performLockedConfiguration(
        *device,
        [&] {
            device->setActiveFormat(format);
            // Equal minimum and maximum durations fix the rate: 1/30 holds capture at exactly 30
            // fps.
            device->setActiveVideoMinFrameDuration(frameDuration);
            device->setActiveVideoMaxFrameDuration(frameDuration);
        },
        [] { return std::string("Target frame rate"); }, nullptr);
}

bool OXCaptureDevice::performLockedConfiguration(const std::function<void()>& configuration,
                                                 const std::function<std::string()>& errorMessageConfigurationHandler,
                                                 NSError* error) {
    // requireDevice has already written 106 when there is no device, so only NO remains to return.
    const std::shared_ptr<AVCaptureDevice> device = requireDevice(error);
    return device && performLockedConfiguration(*device, configuration, errorMessageConfigurationHandler, error);
}

bool OXCaptureDevice::performLockedConfiguration(AVCaptureDevice& device, const std::function<void()>& configuration,
                                                 const std::function<std::string()>& errorMessageConfigurationHandler,
                                                 NSError* error) {
    // Held across lock, change and unlock so no other thread's unlockForConfiguration ends this
    // change midway; recursive so the same thread may re-enter.
    std::lock_guard<std::recursive_mutex> oneAtATime(_lockedConfiguration);
    NSError lockError;
    // A refused lock returns before the Unlock guard exists, so no unlock is sent for a lock never
    // taken.
    if (!device.lockForConfiguration(&lockError)) {
        return OXCaptureError::fail(error, OXCaptureErrorCodeConfigurationLockRefused, [&] {
            // A missing label callback prints as "(null)".
            const std::string label = errorMessageConfigurationHandler ? errorMessageConfigurationHandler() : "(null)";
            return NSString_NSStringExtensionMethods::stringWithFormat(
                "Error locking capture device for configuration. %s changes could not be applied.\nUnderlying error: "
                "'%s'",
                label.c_str(), lockError.localizedDescription().c_str());
        });
    }
    // Unlocked on every way out, a change that raises included.
    struct Unlock {
        AVCaptureDevice& device;
        ~Unlock() { device.unlockForConfiguration(); }
    } unlock{device};
    // An empty configuration still locks and unlocks the device and answers YES.
    if (configuration) {
        configuration();
    }
    return true;
}

std::shared_ptr<AVCaptureDevice> OXCaptureDevice::requireDevice(NSError* error) const {
    std::shared_ptr<AVCaptureDevice> device = internalCaptureDevice();
    // The error is written but nil is still returned; callers test the pointer, not the error.
    if (!device) {
        OXCaptureError::fail(error, OXCaptureErrorCodeNoCaptureDevice, [] {
            return std::string("Either the camera permission is not given or the camera is not started.");
        });
    }
    return device;
}
