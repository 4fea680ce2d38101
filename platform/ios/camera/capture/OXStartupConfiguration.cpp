/*
 * Holds the camera startup settings and turns an automatic resolution or frame rate into concrete
 * per-camera values by probing the built-in wide-angle cameras. When neither setting is automatic,
 * resolveCaptureDeviceSettings copies the chosen resolution and frame duration into both the back
 * and front slots. Otherwise it walks a fixed preference list for each position through
 * captureDeviceAtPosition. A camera is accepted when it has a full-range 4:2:0 biplanar format of
 * the preset's width that reaches the rate. Resolutions map to and from session presets through
 * two converters that fall back to 640x480. copy carries the per-position slots;
 * transferStartupConfiguration does not, and neither carries the motion-manager access mode.
 */
#include "platform/ios/camera/capture/OXStartupConfiguration.h"

#include "platform/compat/avfoundation/AVCaptureDevice.h"
#include "platform/compat/avfoundation/AVCaptureDeviceDiscoverySession.h"
#include "platform/compat/avfoundation/AVCaptureDeviceFormat.h"
#include "platform/compat/avfoundation/AVCaptureDeviceInput.h"
#include "platform/compat/avfoundation/AVCaptureSession.h"
#include "platform/compat/avfoundation/AVFrameRateRange.h"
#include "platform/compat/avfoundation/AVMediaFormat.h"
#include "platform/compat/coremedia/CMFormatDescription.h"
#include "platform/compat/corevideo/CVPixelBuffer.h"
#include "platform/ios/OXCaptureDeviceResolution.h"
#include "platform/ios/camera/capture/OXAVCaptureSessionPresetParser.h"
#include "platform/ios/camera/capture/OXExternalCMMotionManagerDataAccessMode.h"

#include <array>
#include <cmath>
#include <utility>

namespace {

// The frames per second a frame duration asks for; 0 (never reached) for a duration that is no
// positive number.
double framesPerSecond(CMTime frameDuration) {
    // Invalid, infinite and indefinite times give 0. Example: CMTimeMake(1, 30) gives 30.0 and
    // CMTimeMake(1, 60) gives 60.0.
    if (!CMTIME_IS_NUMERIC(frameDuration)) {
        return 0;
    }
    const double seconds = CMTimeGetSeconds(frameDuration);
    // A zero or negative duration also gives 0, which formatQualifies then rejects through its
    // rate <= 0 test.
    return seconds > 0 && std::isfinite(seconds) ? 1.0 / seconds : 0;
}

// Whether `format` serves a capture `width` wide at `rate` frames a second.
bool formatQualifies(const AVCaptureDeviceFormat& format, CGFloat width, double rate, bool excludeBinned) {
    // Only the full-range biplanar subtype counts; a video-range format of the same size is
    // rejected.
    if (CMFormatDescriptionGetMediaSubType(format.formatDescription()) !=
        kCVPixelFormatType_420YpCbCr8BiPlanarFullRange) {
        return false;
    }
    const auto& ranges = format.videoSupportedFrameRateRanges();
    // A format without ranges reaches no rate, as the first range of an empty list reads as nil.
    const double maxFrameRate = ranges.empty() || !ranges.front() ? 0 : ranges.front()->maxFrameRate();
    if (rate <= 0 || maxFrameRate < rate) {
        return false;
    }
    // Only the width must match exactly; the height is not compared.
    if (CMVideoFormatDescriptionGetDimensions(format.formatDescription()).width != width) {
        return false;
    }
    // Binned formats are excluded only when the configuration asks for it.
    return !excludeBinned || !format.isVideoBinned();
}

}  // namespace

OXStartupConfiguration::OXStartupConfiguration()
    : _captureDeviceResolution(OXCaptureDeviceResolutionSD640x480),
      _captureDevicePosition(AVCaptureDevicePositionBack),
      _captureDeviceFocusMode(AVCaptureFocusModeContinuousAutoFocus),
      _captureDeviceFocusDistance(-1.0f),
      _captureDeviceFocusRangeRestriction(AVCaptureAutoFocusRangeRestrictionNone),
      _targetFrameRate(CMTimeMake(1, 30)) {}

std::shared_ptr<OXStartupConfiguration> OXStartupConfiguration::makeConfigurationOfSameClass() const {
    return std::make_shared<OXStartupConfiguration>();
}

std::shared_ptr<OXStartupConfiguration> OXStartupConfiguration::copy() const {
    // Built through makeConfigurationOfSameClass, then filled through the setters. The external
    // motion-manager access mode is not copied.
    std::shared_ptr<OXStartupConfiguration> copy = makeConfigurationOfSameClass();
    copy->setCaptureDeviceResolution(captureDeviceResolution());
    copy->setCaptureDevicePosition(captureDevicePosition());
    copy->setCaptureDeviceFocusMode(captureDeviceFocusMode());
    copy->setCaptureDeviceFocusDistance(captureDeviceFocusDistance());
    copy->setCaptureDeviceFocusRangeRestriction(captureDeviceFocusRangeRestriction());
    copy->setTargetFrameRate(targetFrameRate());
    copy->setBackCaptureDeviceResolution(backCaptureDeviceResolution());
    copy->setBackCaptureDeviceTargetFrameRate(backCaptureDeviceTargetFrameRate());
    copy->setFrontCaptureDeviceResolution(frontCaptureDeviceResolution());
    copy->setFrontCaptureDeviceTargetFrameRate(frontCaptureDeviceTargetFrameRate());
    copy->setShouldExcludeBinnedVideoFormats(shouldExcludeBinnedVideoFormats());
    copy->setShouldUseSystemDeviceSensorCalibrationDisplay(shouldUseSystemDeviceSensorCalibrationDisplay());
    return copy;
}

void OXStartupConfiguration::transferStartupConfiguration(const OXStartupConfiguration& source,
                                                          OXStartupConfiguration& destination) {
    // The back and front slots are not transferred, so `destination` keeps its own per-position
    // values.
    destination.setCaptureDeviceResolution(source.captureDeviceResolution());
    destination.setCaptureDevicePosition(source.captureDevicePosition());
    destination.setCaptureDeviceFocusMode(source.captureDeviceFocusMode());
    destination.setCaptureDeviceFocusDistance(source.captureDeviceFocusDistance());
    destination.setCaptureDeviceFocusRangeRestriction(source.captureDeviceFocusRangeRestriction());
    destination.setTargetFrameRate(source.targetFrameRate());
    destination.setShouldExcludeBinnedVideoFormats(source.shouldExcludeBinnedVideoFormats());
    destination.setShouldUseSystemDeviceSensorCalibrationDisplay(
        source.shouldUseSystemDeviceSensorCalibrationDisplay());
}

void OXStartupConfiguration::setExternalCMMotionManagerDataAccessMode(
    std::shared_ptr<OXExternalCMMotionManagerDataAccessMode> mode) {
    // Only stored: no code here reads it.
    _externalCMMotionManagerDataAccessMode = std::move(mode);
}

AVCaptureSessionPreset OXStartupConfiguration::convertedCaptureDevicePreset() const {
    // Auto, or any value the converter does not know, yields the 640x480 preset.
    return convertCaptureDeviceResolutionToCaptureDevicePreset(_captureDeviceResolution);
}

AVCaptureSessionPreset OXStartupConfiguration::maxBackCaptureDevicePreset() const {
    return convertCaptureDeviceResolutionToCaptureDevicePreset(_backCaptureDeviceResolution);
}

AVCaptureSessionPreset OXStartupConfiguration::maxFrontCaptureDevicePreset() const {
    return convertCaptureDeviceResolutionToCaptureDevicePreset(_frontCaptureDeviceResolution);
}

void OXStartupConfiguration::resolveCaptureDeviceSettings() {
    // Either an Auto resolution or a positive-infinity frame duration makes the whole resolution
    // automatic.
    const bool automatic = _captureDeviceResolution == OXCaptureDeviceResolutionAuto ||
                           CMTimeCompare(_targetFrameRate, kCMTimePositiveInfinity) == 0;
    if (!automatic) {
        _backCaptureDeviceResolution = _captureDeviceResolution;
        _frontCaptureDeviceResolution = _captureDeviceResolution;
        _backCaptureDeviceTargetFrameRate = _targetFrameRate;
        _frontCaptureDeviceTargetFrameRate = _targetFrameRate;
        return;
    }

    // Reset before each position's probe. When a probe finds nothing, that position's slots are
    // left as they were.
    NSUInteger resolution = OXCaptureDeviceResolutionSD640x480;
    CMTime frameRate = CMTimeMake(1, 30);
    if (resolveAutomaticCaptureDeviceSettingsForCaptureDevicePosition(AVCaptureDevicePositionBack, &resolution,
                                                                      &frameRate)) {
        _backCaptureDeviceResolution = resolution;
        _backCaptureDeviceTargetFrameRate = frameRate;
    }
    resolution = OXCaptureDeviceResolutionSD640x480;
    frameRate = CMTimeMake(1, 30);
    if (resolveAutomaticCaptureDeviceSettingsForCaptureDevicePosition(AVCaptureDevicePositionFront, &resolution,
                                                                      &frameRate)) {
        _frontCaptureDeviceResolution = resolution;
        _frontCaptureDeviceTargetFrameRate = frameRate;
    }
    // Probed before _captureDeviceResolution and _targetFrameRate are overwritten, so this probe
    // sees the same automatic preferences as the two before it.
    if (resolveAutomaticCaptureDeviceSettingsForCaptureDevicePosition(_captureDevicePosition, &resolution,
                                                                      &frameRate)) {
        _captureDeviceResolution = resolution;
        _targetFrameRate = frameRate;
    } else {
        // Fallback when no camera at the chosen position passes any try: 640x480 at 30 frames a
        // second.
        _captureDeviceResolution = OXCaptureDeviceResolutionSD640x480;
        _targetFrameRate = CMTimeMake(1, 30);
    }
}

AVCaptureSessionPreset OXStartupConfiguration::convertCaptureDeviceResolutionToCaptureDevicePreset(
    NSUInteger resolution) {
    switch (resolution) {
    case OXCaptureDeviceResolutionHD1280x720:
        return AVCaptureSessionPreset1280x720;
    case OXCaptureDeviceResolutionFullHD1920x1080:
        return AVCaptureSessionPreset1920x1080;
    default:
        // Auto, SD and any unknown value all map to 640x480.
        return AVCaptureSessionPreset640x480;
    }
}

NSUInteger OXStartupConfiguration::convertCaptureDevicePresetToCaptureDeviceResolution(
    const AVCaptureSessionPreset& preset) {
    if (preset == AVCaptureSessionPreset1280x720) {
        return OXCaptureDeviceResolutionHD1280x720;
    }
    if (preset == AVCaptureSessionPreset1920x1080) {
        return OXCaptureDeviceResolutionFullHD1920x1080;
    }
    // Any preset other than 1280x720 or 1920x1080 maps to SD.
    return OXCaptureDeviceResolutionSD640x480;
}

bool OXStartupConfiguration::resolveAutomaticCaptureDeviceSettingsForCaptureDevicePosition(
    AVCaptureDevicePosition position, NSUInteger* resolution, CMTime* frameRate) const {
    const CMTime fast = preferredTargetFrameRate(CMTimeMake(1, 60));
    const CMTime normal = preferredTargetFrameRate(CMTimeMake(1, 30));
    const AVCaptureSessionPreset fullHD = preferredCaptureDevicePreset(AVCaptureSessionPreset1920x1080);
    const AVCaptureSessionPreset hd = preferredCaptureDevicePreset(AVCaptureSessionPreset1280x720);
    const AVCaptureSessionPreset sd = preferredCaptureDevicePreset(AVCaptureSessionPreset640x480);
    // The first hit wins. The order is 1080p60, 720p60, 1080p30, 720p30, 480p60, 480p30. A fixed
    // resolution makes all three presets the same, so only the rate varies; a fixed rate makes
    // fast and normal equal. Example: a camera whose 60 fps full-range formats reach only 1280
    // wide resolves to HD at 1/60.
    const std::array<std::pair<const AVCaptureSessionPreset*, CMTime>, 6> tries{{
        {&fullHD, fast},
        {&hd, fast},
        {&fullHD, normal},
        {&hd, normal},
        {&sd, fast},
        {&sd, normal},
    }};
    for (const auto& [preset, rate] : tries) {
        if (captureDeviceAtPosition(position, *preset, rate)) {
            // Either output pointer may be null, in which case that result is not written.
            if (resolution != nullptr) {
                *resolution = convertCaptureDevicePresetToCaptureDeviceResolution(*preset);
            }
            if (frameRate != nullptr) {
                *frameRate = rate;
            }
            return true;
        }
    }
    return false;
}

AVCaptureSessionPreset OXStartupConfiguration::preferredCaptureDevicePreset(
    const AVCaptureSessionPreset& preset) const {
    // An Auto resolution yields the preset proposed by the caller; any other resolution always
    // yields its own converted preset.
    return _captureDeviceResolution == OXCaptureDeviceResolutionAuto ? preset : convertedCaptureDevicePreset();
}

CMTime OXStartupConfiguration::preferredTargetFrameRate(CMTime frameRate) const {
    // Positive infinity stands for an automatic rate and yields the proposal; any other duration
    // yields the configured one.
    return CMTimeCompare(_targetFrameRate, kCMTimePositiveInfinity) != 0 ? _targetFrameRate : frameRate;
}

bool OXStartupConfiguration::captureDeviceAtPosition(AVCaptureDevicePosition position,
                                                     const AVCaptureSessionPreset& preset, CMTime frameRate) const {
    const auto session = std::make_shared<AVCaptureSession>();
    // Lists built-in wide-angle video cameras at every position; the loop below keeps only those
    // at `position`.
    const auto discovery = AVCaptureDeviceDiscoverySession::discoverySessionWithDeviceTypes(
        {AVCaptureDeviceTypeBuiltInWideAngleCamera}, std::optional<AVMediaType>(AVMediaTypeVideo),
        AVCaptureDevicePositionUnspecified);
    const CGFloat width = OXAVCaptureSessionPresetParser::presetSizeFromPreset(preset).width;
    const double rate = framesPerSecond(frameRate);
    for (const std::shared_ptr<AVCaptureDevice>& device : discovery->devices()) {
        if (device->position() != position) {
            continue;
        }
        // A camera whose input cannot be made, or that the session cannot take beside another
        // one, is still examined: its formats are what counts.
        if (const auto input = AVCaptureDeviceInput::deviceInputWithDevice(device);
            input && session->canAddInput(input)) {
            session->addInput(input);
        }
        for (const std::shared_ptr<AVCaptureDeviceFormat>& format : device->formats()) {
            // Null formats are skipped. The first qualifying format of any matching camera answers
            // YES.
            if (format && formatQualifies(*format, width, rate, _shouldExcludeBinnedVideoFormats)) {
                return true;
            }
        }
    }
    return false;
}
