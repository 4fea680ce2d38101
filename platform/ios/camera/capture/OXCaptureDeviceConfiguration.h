#pragma once

// The settings a capture device wants of its camera: the frame duration and format that take
// effect at the next start of capture, the position the device is found by, and the focus,
// exposure, zoom and torch values the controls applied last.
//
// Any thread: the controls write it on the app's thread while the camera's lifecycle queue reads
// it; every field is read and written under @synchronized(self).

#include "platform/compat/avfoundation/AVCaptureDevice.h"
#include "platform/compat/avfoundation/AVCaptureDeviceFormat.h"
#include "platform/compat/avfoundation/AVCaptureDevicePosition.h"
#include "platform/compat/coregraphics/CGGeometry.h"
#include "platform/compat/coremedia/CMTime.h"
#include "platform/compat/foundation/NSObject.h"

#include <memory>

class OXCaptureDeviceConfiguration : public virtual NSObject {
public:
    OXCaptureDeviceConfiguration() = default;

    // One frame's duration; 1/30 s at first.
    CMTime targetFrameRate() const;
    void setTargetFrameRate(CMTime targetFrameRate);
    // Back at first.
    AVCaptureDevicePosition position() const;
    void setPosition(AVCaptureDevicePosition position);
    // Continuous automatic focus at first.
    AVCaptureFocusMode focusMode() const;
    void setFocusMode(AVCaptureFocusMode focusMode);
    // (-1, -1) at first.
    CGPoint focusPointOfInterest() const;
    void setFocusPointOfInterest(CGPoint focusPointOfInterest);
    // None at first.
    AVCaptureAutoFocusRangeRestriction focusRangeRestriction() const;
    void setFocusRangeRestriction(AVCaptureAutoFocusRangeRestriction focusRangeRestriction);
    // A lens position, applied when greater than -1.0; -1.0 at first.
    float focusDistance() const;
    void setFocusDistance(float focusDistance);
    // Continuous automatic exposure at first.
    AVCaptureExposureMode exposureMode() const;
    void setExposureMode(AVCaptureExposureMode exposureMode);
    // (-1, -1) at first.
    CGPoint exposurePointOfInterest() const;
    void setExposurePointOfInterest(CGPoint exposurePointOfInterest);
    // 1.0 at first.
    double zoomLevel() const;
    void setZoomLevel(double zoomLevel);
    // YES at first.
    bool considerZoomUpscaleThreshold() const;
    void setConsiderZoomUpscaleThreshold(bool considerZoomUpscaleThreshold);
    // NO at first.
    bool torchActive() const;
    void setTorchActive(bool torchActive);
    // Off at first.
    AVCaptureTorchMode torchMode() const;
    void setTorchMode(AVCaptureTorchMode torchMode);
    // 1.0 at first.
    float torchLevel() const;
    void setTorchLevel(float torchLevel);
    // NO at first.
    bool videoMirrored() const;
    void setVideoMirrored(bool videoMirrored);
    // NO at first.
    bool shouldExcludeBinnedVideoFormats() const;
    void setShouldExcludeBinnedVideoFormats(bool shouldExcludeBinnedVideoFormats);
    // The format chosen for the next start of capture; nil at first.
    std::shared_ptr<AVCaptureDeviceFormat> configuredFormat() const;
    void setConfiguredFormat(std::shared_ptr<AVCaptureDeviceFormat> configuredFormat);

private:
    CMTime _targetFrameRate = CMTimeMake(1, 30);
    AVCaptureDevicePosition _position = AVCaptureDevicePositionBack;
    AVCaptureFocusMode _focusMode = AVCaptureFocusModeContinuousAutoFocus;
    CGPoint _focusPointOfInterest{-1, -1};
    AVCaptureAutoFocusRangeRestriction _focusRangeRestriction = AVCaptureAutoFocusRangeRestrictionNone;
    float _focusDistance = -1.0f;
    AVCaptureExposureMode _exposureMode = AVCaptureExposureModeContinuousAutoExposure;
    CGPoint _exposurePointOfInterest{-1, -1};
    double _zoomLevel = 1.0;
    bool _considerZoomUpscaleThreshold = true;
    bool _torchActive = false;
    AVCaptureTorchMode _torchMode = AVCaptureTorchModeOff;
    float _torchLevel = 1.0f;
    bool _videoMirrored = false;
    bool _shouldExcludeBinnedVideoFormats = false;
    std::shared_ptr<AVCaptureDeviceFormat> _configuredFormat;
};
